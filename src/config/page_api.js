// The page API, injected at document start in the top frame of every page: window.__CORVANE__.
// Calls travel as DOM events to the bridge agent, which lives in a script world of its own; this
// script holds the run's invoke key, which the native side checks on every call.
(function (key) {
  'use strict';
  if (window.__CORVANE__) return;
  // Taken before any page script runs, so that a page replacing them cannot break its own calls.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const on = EventTarget.prototype.addEventListener;
  const off = EventTarget.prototype.removeEventListener;
  const Event_ = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const Buffer_ = ArrayBuffer;
  const Promise_ = Promise;
  const Map_ = Map;
  const String_ = String;
  let nextCall = 1;
  const pending = new Map_();  // call id -> { resolve, reject }

  const defineProperty = Object.defineProperty;
  const keysOf = Object.keys;
  // A call's payload may hold at most this many bytes of UTF-8; a larger one is refused before it is sent.
  const MAX_PAYLOAD = @WIRE_CALL_MAX@;
  // Refused in the program's words: the command's name goes in place of the {}.
  const [REFUSED_BEFORE, REFUSED_AFTER] = '@WIRE_INVALID_ARGUMENTS@'.split('{}');

  function tooLarge(text) {
    if (text.length > MAX_PAYLOAD) return true;
    if (text.length * 3 <= MAX_PAYLOAD) return false;
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (c < 0x80) {
        bytes += 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (c >= 0xd800 && c < 0xdc00) {
        bytes += 4;  // with the low surrogate after it: the stringified payload holds no lone one
        ++i;
      } else {
        bytes += 3;
      }
    }
    return bytes > MAX_PAYLOAD;
  }

  function settle(head, text) {
    const n = head.indexOf('\n');
    const id = Number(head.slice(0, n));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (head.charAt(n + 1) !== '@WIRE_REPLY_OK@') {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (x) {
      call.reject(String_(x));
      return;
    }
    call.resolve(value);
  }

  // A long answer comes in pieces, each a status (more follow, the last, or failed: an error text
  // follows) and one instruction that adds to the value, so that no step handles all of the answer: a
  // complete value, a batch of array elements or of object members, the key of the next value, open an
  // array or object, close it, a fragment or the last fragment of a string. The codes are the build's
  // (shell/page_wire.hpp).
  function member(object, key, value) {
    defineProperty(object, key, { value: value, writable: true, enumerable: true, configurable: true });
  }
  function place(b, value, key) {
    const top = b.stack[b.stack.length - 1];
    if (top === undefined) {
      b.root = value;
    } else if (top.array) {
      top.array[top.array.length] = value;
    } else {
      member(top.object || (top.object = {}), key, value);
    }
  }
  function fragment(text) {
    return text.indexOf('\\') < 0 ? text : parse('"' + text + '"');
  }
  function add(b, op, text) {
    switch (op) {
      case '@WIRE_VALUE@':
        place(b, parse(text), b.key);
        return;
      case '@WIRE_KEY@':
        b.key = parse(text);
        return;
      case '@WIRE_OPEN_ARRAY@':
      case '@WIRE_OPEN_OBJECT@':
        b.stack[b.stack.length] = op === '@WIRE_OPEN_ARRAY@' ? { array: [], key: b.key } : { object: null, key: b.key };
        return;
      case '@WIRE_CLOSE@': {
        const top = b.stack[b.stack.length - 1];
        b.stack.length -= 1;
        place(b, top.array || top.object || {}, top.key);
        return;
      }
      case '@WIRE_ARRAY_BATCH@': {
        const batch = parse(text);
        const array = b.stack[b.stack.length - 1].array;
        for (let i = 0; i < batch.length; ++i) array[array.length] = batch[i];
        return;
      }
      case '@WIRE_MEMBER_BATCH@': {
        const batch = parse(text);
        const top = b.stack[b.stack.length - 1];
        if (!top.object) {
          top.object = batch;
          return;
        }
        const names = keysOf(batch);
        for (let i = 0; i < names.length; ++i) member(top.object, names[i], batch[names[i]]);
        return;
      }
      case '@WIRE_FRAGMENT@':
      case '@WIRE_LAST_FRAGMENT@':
        if (b.text === null) {
          b.text = '';
          b.textKey = b.key;
        }
        b.text += fragment(text);
        if (op === '@WIRE_LAST_FRAGMENT@') {
          place(b, b.text, b.textKey);
          b.text = null;
        }
        return;
      default:
        throw new Error('an answer piece of an unknown kind');
    }
  }
  function piece(id, text) {
    const call = pending.get(id);
    if (!call) return;
    const status = text.charAt(0);
    if (status !== '@WIRE_PIECE_MORE@' && status !== '@WIRE_PIECE_LAST@') {
      pending.delete(id);
      call.reject(status === '@WIRE_PIECE_FAILED@' ? text.slice(1) : text);
      return;
    }
    const b = call.builder || (call.builder = { stack: [], key: undefined, text: null, textKey: undefined, root: undefined });
    try {
      add(b, text.charAt(1), text.slice(2));
    } catch (x) {
      pending.delete(id);
      call.reject(String_(x));
      return;
    }
    if (status === '@WIRE_PIECE_LAST@') {
      pending.delete(id);
      call.resolve(b.root);
    }
  }

  // An answer comes back as one event "id\n<ok>\nJSON" or "id\n<error>\nerror text"; a piece of a long answer
  // as a head event "id\n<piece head>" directly followed by a body event, so that its text is never copied.
  on.call(doc, '__corvane_reply', function (e) {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const n = d.indexOf('\n');
    settle(d.slice(0, n + 2), d.slice(n + 3));
  });
  let largeHead = null;
  on.call(doc, '__corvane_reply_head', function (e) {
    largeHead = typeof e.detail === 'string' ? e.detail : null;
  });
  on.call(doc, '__corvane_reply_body', function (e) {
    const head = largeHead;
    largeHead = null;
    if (head === null || typeof e.detail !== 'string') return;
    const n = head.indexOf('\n');
    if (head.charAt(n + 1) === '@WIRE_PIECE_HEAD@') piece(Number(head.slice(0, n)), e.detail);
  });

  function invoke(cmd, args) {
    return new Promise_(function (resolve, reject) {
      const id = nextCall++;
      const bytes = args instanceof Buffer_ || isView(args);
      let body = 'null';
      if (!bytes && args !== undefined) {
        try {
          body = stringify(args);
        } catch (e) {
          reject(String_(e));
          return;
        }
        if (body === undefined) body = 'null';
        if (tooLarge(body)) {
          reject(REFUSED_BEFORE + String_(cmd) + REFUSED_AFTER + '@WIRE_CALL_TOO_LARGE@');
          return;
        }
      }
      pending.set(id, { resolve: resolve, reject: reject });
      // The id goes first so that the agent can route the answer without reading the head.
      const head = '{"k":"' + key + '","i":' + id + ',"c":' + stringify(String_(cmd)) + ',"b":' + (bytes ? 1 : 0) + '}';
      dispatch.call(doc, new Event_('__corvane_call', { detail: id + '\n' + head + '\n' + body }));
    });
  }

  // Callbacks the native side calls by number: event handlers and channels.
  let nextCallback = 1;
  const handlers = new Map_();  // id -> { event, fn }
  const channels = new Map_();  // id -> fn

  on.call(doc, '__corvane_event', function (e) {
    let m;
    try {
      m = parse(e.detail);
    } catch (x) {
      return;
    }
    for (const [id, h] of handlers) {
      if (h.event !== m.event) continue;
      try {
        h.fn({ event: m.event, id: id, payload: m.payload });
      } catch (x) {
        setTimeout(function () { throw x; });
      }
    }
  });
  on.call(doc, '__corvane_channel', function (e) {
    let m;
    try {
      m = parse(e.detail);
    } catch (x) {
      return;
    }
    const fn = channels.get(m.id);
    if (fn) fn(m.message);
  });

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function listen(event, fn) {
    const id = nextCallback++;
    handlers.set(id, { event: String_(event), fn: fn });
    return invoke('plugin:event|listen', { event: String_(event), handler: id }).then(
      function () { return function () { return unlisten(event, id); }; },
      function (e) { handlers.delete(id); throw e; });
  }

  const api = {
    invoke: invoke,
    event: {
      listen: listen,
      unlisten: unlisten,
      emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
      },
    },
    convertFileSrc: function (path) {
      return 'corvane-file://localhost/' + encodeURIComponent(String_(path));
    },
    // A number under which the native side can send messages to `fn` while this page lives.
    channel: function (fn) {
      const id = nextCallback++;
      channels.set(id, fn);
      return id;
    },
  };
  Object.defineProperty(window, '__CORVANE__', { value: api, enumerable: false, configurable: false, writable: false });
})('__CORVANE_INVOKE_KEY__');
