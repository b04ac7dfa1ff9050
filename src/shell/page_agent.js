// The bridge agent: runs in a script world of its own in the top frame only, so neither the page's
// scripts nor any frame can reach the native message handler. It forwards the page API's calls with
// the frame's real origin and hands answers, events and channel messages back as DOM events.
(function () {
  'use strict';
  const handler = window.webkit.messageHandlers.corvane;
  // A document's origin never changes, and this script runs once per document.
  const origin = location.origin;
  // Answers longer than this go as a head and a body event, so the body is never copied into a longer text.
  const LARGE = 1 << 20;
  const send = function (type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  };
  // A call is "id\nhead\npayload"; the native side gets "origin\nhead\npayload" and reads the head.
  document.addEventListener('__corvane_call', function (e) {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const n = d.indexOf('\n');
    const id = Number(d.slice(0, n));
    if (n < 1 || !Number.isSafeInteger(id)) return;
    handler.postMessage(origin + d.slice(n)).then(
      function (v) {
        if (v.length <= LARGE) {
          send('__corvane_reply', id + '\n1\n' + v);
          return;
        }
        send('__corvane_reply_head', id + '\n1');
        send('__corvane_reply_body', v);
      },
      function (err) { send('__corvane_reply', id + '\n0\n' + String(err && err.message !== undefined ? err.message : err)); });
  });
  window.__corvaneEvent = function (event, payload) {
    send('__corvane_event', JSON.stringify({ event: event, payload: payload }));
  };
  window.__corvaneChannel = function (id, message) {
    send('__corvane_channel', JSON.stringify({ id: id, message: message }));
  };
})();
