// The bridge to the backend: `invoke` for commands, `listen` for events, over the loopback HTTP server.

const Bridge = (() => {
  // The token arrives in the fragment so it never reaches a server log; drop it from the address
  // bar straight away so it is not copied along with the URL.
  const token = (() => {
    const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    return m ? decodeURIComponent(m[1]) : '';
  })();
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);

  const noContact = () => tr('The launcher is not responding.');

  async function invoke(cmd, args = {}) {
    let res;
    try {
      res = await fetch('/invoke/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quarn-Token': token },
        body: JSON.stringify(args),
      });
    } catch {
      throw noContact();
    }
    const type = res.headers.get('Content-Type') || '';
    if (res.status === 200) {
      try {
        if (type.startsWith('application/octet-stream')) return await res.arrayBuffer();
        return await res.json();
      } catch {
        throw noContact();
      }
    }
    // Rejections carry the error text as a JSON string; callers show String(e) unchanged.
    let body = '';
    try { body = await res.text(); } catch { throw noContact(); }
    let text = body;
    try {
      const parsed = JSON.parse(body);
      if (typeof parsed === 'string') text = parsed;
    } catch { /* not JSON: show the body as it came */ }
    throw text || tr('Request failed ({status}).', { status: String(res.status) });
  }

  const handlers = new Map();
  const reconnectHandlers = [];
  let streamOpen = false;

  function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    if (!streamOpen) {
      streamOpen = true;
      readEvents();
    }
  }

  // Events sent while the stream was down are lost; whoever keeps a picture of the backend
  // registers here to catch up once the stream is back.
  function onReconnect(handler) {
    reconnectHandlers.push(handler);
  }

  function dispatchBlock(block) {
    const data = [];
    for (const line of block.split(/\r\n|\r|\n/)) {
      if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
    }
    if (!data.length) return;
    let msg;
    try { msg = JSON.parse(data.join('\n')); } catch { return; }
    for (const h of handlers.get(msg && msg.event) || []) {
      try { h(msg.payload); } catch (e) { console.error(e); }
    }
  }

  async function readEvents() {
    let connectedBefore = false;
    for (;;) {
      try {
        const res = await fetch('/events', { headers: { 'X-Quarn-Token': token } });
        if (res.ok && res.body) {
          if (connectedBefore) for (const h of reconnectHandlers) h();
          connectedBefore = true;
          const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
          let buf = '';
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buf += value;
            let m;
            while ((m = /\r?\n\r?\n/.exec(buf))) {
              dispatchBlock(buf.slice(0, m.index));
              buf = buf.slice(m.index + m[0].length);
            }
          }
        }
      } catch { /* stream dropped: reconnect below */ }
      await sleep(1000);
    }
  }

  return Object.freeze({ invoke, listen, onReconnect });
})();

const { invoke, listen } = Bridge;
