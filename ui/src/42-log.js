// The Log page: the builder's and the game's output, kept to the newest lines.

const Log = (() => {
  // Shown lines, newest last. The backend keeps its lines without the marks the page gives them
  // ("[builder] ", "! "), so the page also remembers, for the lines it got as events, which
  // backend line became which shown line; opening the page uses that to show every line in the
  // same form. Progress lines drive the build's bar and are not shown here.
  let lines = [];
  let live = []; // { raw, shown } of every line received as an event, newest last
  let pending = []; // lines loaded from the backend whose events are still on their way: { raw, index }
  let timer = 0;
  let autoScroll = true;

  const isProgress = (raw) => raw.startsWith('@progress|');

  function keep(list, max, cut) {
    return list.length > max ? list.slice(-cut) : list;
  }

  function schedule() {
    if (app.page === 'logs' && !timer) timer = setTimeout(draw, 100);
  }

  function receive(entries) {
    for (const { raw, shown } of entries) {
      live.push({ raw, shown });
      if (pending.length && pending[0].raw === raw) {
        // Already shown, loaded before its event arrived: give it its mark instead of a copy.
        const { index } = pending.shift();
        if (index !== null && lines[index] !== undefined) lines[index] = shown;
        continue;
      }
      pending = [];
      if (shown !== null) lines.push(shown);
    }
    live = keep(live, 5000, 4000);
    if (lines.length > 2500) {
      pending = [];
      lines = lines.slice(-2000);
    }
    schedule();
  }

  function appendBuilder(raws) {
    receive(raws.map((raw) => ({ raw, shown: isProgress(raw) ? null : '[builder] ' + raw })));
  }

  function onGameLog(batch) {
    if (!Array.isArray(batch)) return;
    receive(batch.map((e) => {
      const raw = e && typeof e.line === 'string' ? e.line : '';
      return { raw, shown: (e && e.stream === 'err' ? '! ' : '') + raw };
    }));
  }

  function draw() {
    clearTimeout(timer);
    timer = 0;
    const view = $('log-view');
    view.textContent = lines.length ? lines.join('\n') + '\n' : '';
    if (autoScroll) view.scrollTop = view.scrollHeight;
  }

  // Lines the page received itself take the form it gave them. The backend may hold a few lines
  // more than have arrived as events; those are kept as they are and marked when their events come.
  function fromBackend(loaded) {
    let end = -1;
    if (live.length) {
      const newest = live[live.length - 1].raw;
      for (let i = loaded.length - 1; i >= 0 && i >= loaded.length - 1000; i--) {
        if (loaded[i] === newest) { end = i; break; }
      }
    }
    const shown = loaded.map((raw) => (isProgress(raw) ? null : raw));
    for (let i = end, j = live.length - 1; i >= 0 && j >= 0 && loaded[i] === live[j].raw; i--, j--) {
      shown[i] = live[j].shown;
    }
    const out = [];
    const tail = [];
    loaded.forEach((raw, i) => {
      if (end >= 0 && i > end) tail.push({ raw, index: shown[i] === null ? null : out.length });
      if (shown[i] !== null) out.push(shown[i]);
    });
    const drop = Math.max(0, out.length - 2000);
    pending = tail.map((p) => ({ raw: p.raw, index: p.index === null ? null : p.index - drop }))
      .map((p) => (p.index !== null && p.index < 0 ? { raw: p.raw, index: null } : p));
    return out.slice(drop);
  }

  async function open() {
    let loaded = null;
    try {
      loaded = await invoke('get_logs');
      if (!Array.isArray(loaded)) loaded = [];
    } catch (e) {
      toast(String(e), true);
    }
    if (loaded) lines = fromBackend(loaded.map((l) => String(l)));
    else lines = lines.slice(-2000);
    autoScroll = true;
    draw();
  }

  async function copy() {
    const text = $('log-view').textContent;
    try {
      if (navigator.clipboard && window.isSecureContext) {
        await navigator.clipboard.writeText(text);
      } else {
        // Some web views offer no async clipboard; the selection-based copy still works there.
        const area = document.createElement('textarea');
        area.value = text;
        area.setAttribute('readonly', '');
        area.style.position = 'fixed';
        area.style.opacity = '0';
        document.body.append(area);
        area.select();
        const ok = document.execCommand('copy');
        area.remove();
        if (!ok) throw new Error('copy refused');
      }
      toast('Log copied.');
    } catch {
      toast('Could not copy.', true);
    }
  }

  function wire() {
    $('log-copy').addEventListener('click', copy);
    $('log-clear').addEventListener('click', () => {
      lines = [];
      pending = [];
      $('log-view').textContent = '';
    });
    $('log-view').addEventListener('scroll', () => {
      const v = $('log-view');
      autoScroll = v.scrollHeight - v.scrollTop - v.clientHeight <= 30;
    });
    listen('game-log', onGameLog);
  }

  Frame.part({ pages: ['logs'], shown: open, wire });
  return Object.freeze({ appendBuilder });
})();
