// The example page's script: a few of the program's commands and events, as a web application would
// use them. Every answer, error and event is also sent to examples/serve.py, which prints it.
'use strict';
(function () {
  const corvane = window.__CORVANE__;
  const $ = (id) => document.getElementById(id);
  // Larger proxies are only described: the page would hold the whole file to play it.
  const PLAYABLE_BYTES = 64 * 1024 * 1024;

  function report(kind, name, value) {
    fetch('/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: kind, name: name, value: value }),
    }).catch(function () {});
  }

  function show(id, text, failed) {
    $(id).textContent = text;
    $(id).classList.toggle('error', Boolean(failed));
  }

  // A refused call rejects with the error text itself, a string.
  async function call(command, args, reported) {
    try {
      const answer = await corvane.invoke(command, args);
      report('answer', command, reported ? reported(answer) : answer);
      return answer;
    } catch (error) {
      report('error', command, String(error));
      throw error;
    }
  }

  // The token lets the browser extension use the bridge: it is never shown whole.
  function masked(config) {
    const token = config.token || '';
    return Object.assign({}, config, { token: token.slice(0, 5) + '…' + ' (' + token.length + ' characters)' });
  }

  async function showBridge() {
    try {
      const config = await call('get_flow_bridge_config', null, masked);
      const shown = masked(config);
      show('bridge', 'The bridge for the browser extension listens on 127.0.0.1:' + config.port + '; its token is ' +
        shown.token + '; result images go to ' + (config.outputDir || 'no folder yet') + '.');
    } catch (error) {
      show('bridge', error, true);
    }
  }

  // The engine's media player plays no corvane-file: address, but fetch reads one, and a blob plays.
  async function showProxy(proxy) {
    const source = corvane.convertFileSrc(proxy);
    const head = await fetch(source, { headers: { Range: 'bytes=0-0' } });
    const size = Number((head.headers.get('Content-Range') || '').split('/')[1]);
    const served = { status: head.status, type: head.headers.get('Content-Type'), size: size };
    report('fetch', 'convertFileSrc', served);
    if (!(size <= PLAYABLE_BYTES)) return served.type + ', ' + size + ' bytes';
    const blob = await (await fetch(source)).blob();
    const player = $('player');
    if (player.src) URL.revokeObjectURL(player.src);
    player.src = URL.createObjectURL(blob);
    player.hidden = false;
    return served.type + ', ' + size + ' bytes, playing below';
  }

  async function useVideo(path) {
    show('video', path);
    show('fps', '…');
    show('proxy', '…');
    try {
      show('fps', (await call('probe_clip_edit_video_fps', { path: path })) + ' frames per second');
    } catch (error) {
      show('fps', error, true);
    }
    try {
      const proxy = await call('create_clip_edit_source_proxy_video_file', { path: path, targetHeight: 240 });
      show('proxy', proxy);
      show('proxy', proxy + ' (' + (await showProxy(proxy)) + ')');
    } catch (error) {
      show('proxy', String(error), true);
    }
  }

  async function choose() {
    let path;
    try {
      path = await call('select_clip_edit_video_file');
    } catch (error) {
      show('video', error, true);
      return;
    }
    if (path === null) {
      show('video', 'none chosen: the dialog was cancelled');
      return;
    }
    await useVideo(path);
  }

  function dropped(event) {
    const where = ' at ' + event.payload.position.x + ', ' + event.payload.position.y;
    const paths = event.payload.paths.join(', ');
    if (event.event === 'file-drop-hover') {
      show('drop', 'Held over the window' + where + ': ' + paths);
      return;
    }
    report('event', event.event, event.payload);
    if (event.event === 'file-drop-cancelled') {
      show('drop', 'Taken away again: ' + paths);
      return;
    }
    show('drop', 'Dropped' + where + ': ' + paths);
    useVideo(event.payload.paths[0]);
  }

  async function start() {
    if (!corvane) {
      $('outside').hidden = false;
      $('choose').disabled = true;
      return;
    }
    $('choose').addEventListener('click', choose);
    await Promise.all(['file-drop-hover', 'file-drop', 'file-drop-cancelled'].map(function (name) {
      return corvane.event.listen(name, dropped);
    }));
    await showBridge();
    report('ready', 'page', true);
  }

  start();
})();
