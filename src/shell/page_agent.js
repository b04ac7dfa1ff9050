// The bridge agent: runs in a script world of its own in the top frame only, so neither the page's
// scripts nor any frame can reach the native message handler. It forwards the page API's calls with
// the frame's real origin and hands answers, events and channel messages back as DOM events.
(function () {
  'use strict';
  const handler = window.webkit.messageHandlers.corvane;
  // A document's origin never changes, and this script runs once per document.
  const origin = location.origin;
  // A call's text is its id, its head and a payload of UTF-8, each within its bound (page_wire.hpp). A longer
  // text is refused here, before it is copied anywhere; the native side checks the payload's exact size.
  const MAX_HEAD = @WIRE_HEAD_MAX@;
  const MAX_CALL_TEXT = @WIRE_CALL_MAX@ + MAX_HEAD;
  // The payloads of the calls in flight, whichever page sent them, may add up to this many bytes of UTF-8
  // (page_protocol.hpp). This document's are counted here too, from sending to the answer, in UTF-16 units
  // (each at least one byte), so that a call over the bound is refused before its text is copied into the
  // program; the native side's exact count, which also holds an earlier page's calls, stands behind this
  // one. A call the native side drops unanswered (a forged head) stays counted, which holds back only the
  // page that forged it.
  const MAX_IN_FLIGHT = @WIRE_CALLS_IN_FLIGHT_MAX@;
  // A refusal is worded as the program words it: the command's name goes in place of the {}.
  const [REFUSED_BEFORE, REFUSED_AFTER] = '@WIRE_INVALID_ARGUMENTS@'.split('{}');
  let inFlight = 0;
  // Pulls of a streamed answer kept in flight, so that the next piece is on its way while one is used.
  const AHEAD = 3;
  const send = function (type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  };
  const reply = function (id, ok, text) {
    send('__corvane_reply', id + '\n' + (ok ? '@WIRE_REPLY_OK@' : '@WIRE_REPLY_ERROR@') + '\n' + text);
  };
  // The native side answers with the text of the reply's rejection (see wkg.page_bridge.cpp).
  const textOf = function (err) {
    return String(err && err.message !== undefined ? err.message : err);
  };

  function refuse(id, d, n, why) {
    const head = d.slice(n + 1, n + 1 + MAX_HEAD);
    let command = '';
    try {
      command = String(JSON.parse(head.slice(0, head.indexOf('\n'))).c);
    } catch (x) {
      // the head is unreadable too: the text names no command
    }
    reply(id, false, REFUSED_BEFORE + command + REFUSED_AFTER + why);
  }

  // Pieces of a long answer go to the page API as they come, each as a head event and a body event, so
  // that a piece is never copied into a longer text.
  function pull(id, name) {
    let over = false;
    const next = function () {
      handler.postMessage('@WIRE_PULL@' + name).then(function () {}, function (err) {
        if (over) return;
        const piece = textOf(err);
        if (piece.charAt(0) !== '@WIRE_PIECE_MORE@') over = true;
        send('__corvane_reply_head', id + '\n@WIRE_PIECE_HEAD@');
        send('__corvane_reply_body', piece);
        if (!over) next();
      });
    };
    for (let i = 0; i < AHEAD; ++i) next();
  }

  // A call is "id\nhead\npayload"; the native side gets "origin\nhead\npayload" and reads the head.
  document.addEventListener('__corvane_call', function (e) {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const n = d.slice(0, 24).indexOf('\n');
    const id = Number(d.slice(0, n));
    if (n < 1 || !Number.isSafeInteger(id)) return;
    if (d.length > MAX_CALL_TEXT) {
      refuse(id, d, n, '@WIRE_CALL_TOO_LARGE@');
      return;
    }
    // The head is JSON on one line: the payload starts after its line break.
    const headEnd = d.indexOf('\n', n + 1);
    const size = headEnd < 0 ? 0 : d.length - headEnd - 1;
    if (inFlight + size > MAX_IN_FLIGHT) {
      refuse(id, d, n, "@WIRE_CALLS_IN_FLIGHT_TOO_LARGE@");
      return;
    }
    inFlight += size;
    handler.postMessage(origin + d.slice(n)).then(function () {
      inFlight -= size;
    }, function (err) {
      inFlight -= size;
      const text = textOf(err);
      const kind = text.charAt(0);
      if (kind === '@WIRE_REPLY_OK@') {
        reply(id, true, text.slice(1));
      } else if (kind === '@WIRE_REPLY_STREAM@') {
        pull(id, text.slice(1));
      } else {
        reply(id, false, kind === '@WIRE_REPLY_ERROR@' ? text.slice(1) : text);
      }
    });
  });
  window.__corvaneEvent = function (event, payload) {
    send('__corvane_event', JSON.stringify({ event: event, payload: payload }));
  };
  window.__corvaneChannel = function (id, message) {
    send('__corvane_channel', JSON.stringify({ id: id, message: message }));
  };
})();
