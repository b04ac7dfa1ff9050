// The child-process plug-in's part of the page API: window.__CORVANE__.shell, and links that ask for
// a new window go to the system's default handler instead.
(function () {
  'use strict';
  const api = window.__CORVANE__;
  if (!api || api.shell) return;
  const invoke = api.invoke;
  api.shell = {
    open: function (path, openWith) { return invoke('plugin:shell|open', { path: path, with: openWith }); },
    execute: function (program, args, options) {
      return invoke('plugin:shell|execute', { program: program, args: args || [], options: options || {} });
    },
    // onEvent receives { event: 'Stdout' | 'Stderr' | 'Error' | 'Terminated', payload }.
    spawn: function (program, args, options, onEvent) {
      const channel = api.channel(onEvent || function () {});
      return invoke('plugin:shell|spawn', { program: program, args: args || [], options: options || {}, onEvent: channel });
    },
  };
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    invoke('plugin:shell|open', { path: href }).catch(function () {});
  }, true);
})();
