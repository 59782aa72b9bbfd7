// The bridge to the backend: `invoke` for commands, `listen` for events, over the loopback HTTP server.

const Bridge = (() => {
  // The token arrives in the fragment, so it never reaches a server log; it is dropped from the
  // address at once (not copied with the URL, not kept in the history) and kept in this tab's
  // session storage, which a reload keeps and which no other tab, site or port can read. A cookie
  // would not do: cookies ignore the port, so every other server on 127.0.0.1 would be sent it.
  const KEY = 'quarn-token';
  const token = (() => {
    const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    let t = m ? decodeURIComponent(m[1]) : '';
    try {
      if (t) sessionStorage.setItem(KEY, t);
      else t = sessionStorage.getItem(KEY) || '';
    } catch { /* storage refused: this load still works, a reload asks for the address again */ }
    return t;
  })();
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);

  // A token the launcher does not know: this tab belongs to an earlier run. Said once, in words.
  const noContact = () => tr('The launcher is not responding.');
  const staleText = () => tr('This page belongs to an earlier start of the launcher. Open the address it printed '
    + 'when it started (or restart it) to continue.');
  let stale = false;
  const staleHandlers = [];
  function onStale(handler) {
    staleHandlers.push(handler);
    if (stale) handler(staleText());
  }
  function markStale() {
    if (stale) return;
    stale = true;
    for (const h of staleHandlers) h(staleText());
  }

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
    if (res.status === 403) {
      markStale();
      throw staleText();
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

  // Events sent while the stream was down (or before it first opened) are lost; whoever keeps a
  // picture of the backend registers here to catch up each time the stream opens.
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
    for (;;) {
      try {
        const res = await fetch('/events', { headers: { 'X-Quarn-Token': token } });
        // Refused: no later try can succeed, so the page says so once instead of asking forever.
        if (res.status === 403) {
          markStale();
          return;
        }
        if (res.ok && res.body) {
          for (const h of reconnectHandlers) h();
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

  return Object.freeze({ invoke, listen, onReconnect, onStale, isStale: () => stale });
})();

const { invoke, listen } = Bridge;
