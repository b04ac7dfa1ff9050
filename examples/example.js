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

  // Resolves once the player's time has moved on after its "playing" event: only then is it playing.
  // Rejects with what the player says when it cannot play the file.
  function played(player) {
    return new Promise(function (resolve, reject) {
      let from = null;
      function done(outcome, value) {
        player.removeEventListener('playing', started);
        player.removeEventListener('timeupdate', moved);
        player.removeEventListener('error', failed);
        outcome(value);
      }
      function started() {
        if (from === null) from = player.currentTime;
      }
      function moved() {
        if (from !== null && player.currentTime > from) done(resolve, player.currentTime);
      }
      function failed() {
        const error = player.error;
        done(reject, 'the player cannot play it (' + (error ? error.code + ': ' + (error.message || 'no detail') : 'no detail') + ')');
      }
      player.addEventListener('playing', started);
      player.addEventListener('timeupdate', moved);
      player.addEventListener('error', failed);
      player.play().catch(function (error) {
        done(reject, 'the player cannot play it (' + String(error) + ')');
      });
    });
  }

  // The engine's media player plays no corvane-file: address, but fetch reads one, and a blob plays.
  async function showProxy(proxy) {
    const source = corvane.convertFileSrc(proxy);
    const head = await fetch(source, { headers: { Range: 'bytes=0-0' } });
    const size = Number((head.headers.get('Content-Range') || '').split('/')[1]);
    const served = { status: head.status, type: head.headers.get('Content-Type'), size: size };
    report('fetch', 'convertFileSrc', served);
    const described = proxy + ' (' + served.type + ', ' + size + ' bytes';
    if (!(size <= PLAYABLE_BYTES)) {
      show('proxy', described + ')');
      return;
    }
    show('proxy', described + ', loading)');
    const blob = await (await fetch(source)).blob();
    const player = $('player');
    if (player.src) URL.revokeObjectURL(player.src);
    player.src = URL.createObjectURL(blob);
    player.hidden = false;
    try {
      const time = await played(player);
      report('playing', 'proxy', { currentTime: time });
      show('proxy', described + ', playing below)');
    } catch (error) {
      report('error', 'proxy', error);
      show('proxy', described + '): ' + error, true);
    }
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
      await showProxy(proxy);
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
