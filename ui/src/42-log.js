// The Log page: the builder's and the game's output, kept to the newest lines.

const Log = (() => {
  // Shown lines, newest last. The backend keeps its lines without the marks the page gives them
  // ("[builder] ", "! "), so the page remembers the form it gave each line it got as an event;
  // opening the page shows the backend's lines in those forms. Progress lines drive the build's
  // bar and are not shown here.
  let lines = [];
  const forms = new Map(); // raw line → shown form, newest last
  // Lines loaded from the backend whose events may still be on their way (the backend stores a
  // line before its batch is sent): raw → indexes into `lines`. An event for one of them marks
  // it instead of adding a copy. Short-lived, as such events arrive within a batch interval.
  let pending = new Map();
  let pendingTimer = 0;
  let timer = 0;
  let autoScroll = true;

  const isProgress = (raw) => raw.startsWith('@progress|');

  function remember(raw, shown) {
    forms.delete(raw);
    forms.set(raw, shown);
    if (forms.size > 5000) forms.delete(forms.keys().next().value);
  }

  // Past `max` lines, keeps the newest `keep`.
  function trim(max, keep) {
    if (lines.length <= max) return;
    const drop = lines.length - keep;
    lines = lines.slice(drop);
    for (const [raw, at] of pending) pending.set(raw, at.map((i) => i - drop).filter((i) => i >= 0));
  }

  function schedule() {
    if (app.page === 'logs' && !timer) timer = setTimeout(draw, 100);
  }

  // Lines that came as events while the backend's lines were on their way: the answer may have
  // been made before they were logged (events and answers travel on different connections).
  let arrivedDuringLoad = null;

  function receive(entries) {
    if (arrivedDuringLoad) arrivedDuringLoad.push(...entries);
    for (const { raw, shown } of entries) {
      remember(raw, shown);
      if (shown === null) continue;
      const waiting = pending.get(raw);
      if (waiting && waiting.length) {
        lines[waiting.shift()] = shown;
        continue;
      }
      lines.push(shown);
    }
    trim(2500, 2000);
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
    // An empty log says so in words, and whether it was cleared.
    view.hidden = lines.length === 0;
    $('log-empty').hidden = lines.length > 0;
    $('log-empty').textContent = clearedMark() !== null
      ? tr('Cleared. New lines from the builder and the game show here as they come.')
      : tr('Nothing has been logged in this launcher run yet. The builder\'s and the game\'s output shows here.');
    $('log-copy').disabled = lines.length === 0;
    $('log-clear').disabled = lines.length === 0;
    if (autoScroll) view.scrollTop = view.scrollHeight;
  }

  // "Clear" holds for this launcher run, a reload of the page included: the count of the run's
  // lines at the time is kept, and a later load asks only for the lines after it.
  const CLEARED = 'quarn-log-cleared';
  let memoryMark = null;
  let lastAppended = 0;
  function clearedMark() {
    try {
      const v = JSON.parse(sessionStorage.getItem(CLEARED) || 'null');
      if (Number.isSafeInteger(v)) return v;
    } catch { /* see below */ }
    return memoryMark;
  }
  function setClearedMark(count) {
    memoryMark = count;
    try { sessionStorage.setItem(CLEARED, JSON.stringify(count)); } catch { /* held in this page only */ }
  }

  // The backend's lines in the forms the page gave them; lines after the last one the page knows
  // may still arrive as events and wait for them in `pending`.
  function fromBackend(loaded) {
    let lastKnown = -1;
    loaded.forEach((raw, i) => { if (forms.has(raw)) lastKnown = i; });
    lines = [];
    pending = new Map();
    loaded.forEach((raw, i) => {
      if (isProgress(raw)) return;
      if (forms.has(raw)) {
        lines.push(forms.get(raw));
        return;
      }
      if (i > lastKnown) pending.set(raw, [...(pending.get(raw) || []), lines.length]);
      lines.push(raw);
    });
    trim(2000, 2000);
    clearTimeout(pendingTimer);
    pendingTimer = setTimeout(() => { pending = new Map(); }, 2000);
  }

  // Keeps the lines that arrived during the load and that the backend's answer does not hold.
  function keepArrived(loaded, arrived) {
    const held = new Set(loaded);
    for (const { raw, shown } of arrived) if (shown !== null && !held.has(raw)) lines.push(shown);
    trim(2500, 2000);
  }

  async function open() {
    let loaded = null;
    arrivedDuringLoad = [];
    try {
      const answer = await invoke('get_logs', { after: clearedMark() || 0 });
      loaded = answer && Array.isArray(answer.lines) ? answer.lines.map((l) => String(l)) : [];
      if (answer && Number.isSafeInteger(answer.appended)) lastAppended = answer.appended;
    } catch (e) {
      toast(String(e), true);
    }
    const arrived = arrivedDuringLoad;
    arrivedDuringLoad = null;
    if (loaded) {
      fromBackend(loaded);
      keepArrived(loaded, arrived);
    } else {
      lines = lines.slice(-2000);
    }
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
      toast(tr('Log copied.'));
    } catch {
      toast(tr('Could not copy.'), true);
    }
  }

  function wire() {
    $('log-copy').addEventListener('click', copy);
    $('log-clear').addEventListener('click', async () => {
      lines = [];
      pending = new Map();
      // What the backend holds now is what was cleared: at once as far as this page knows, then
      // as the backend counts it.
      setClearedMark(lastAppended);
      draw();
      try {
        const answer = await invoke('get_logs', { after: Number.MAX_SAFE_INTEGER });
        if (answer && Number.isSafeInteger(answer.appended)) setClearedMark(lastAppended = answer.appended);
      } catch (e) {
        toast(String(e), true);
      }
      draw();
    });
    $('log-view').addEventListener('scroll', () => {
      const v = $('log-view');
      autoScroll = v.scrollHeight - v.scrollTop - v.clientHeight <= 30;
    });
    listen('game-log', onGameLog);
  }

  // The log scrolls under the d-pad before the focus leaves it.
  Frame.part({ pages: ['logs'], shown: open, wire, controller: { logs: { start: ['#log-copy'], scrolls: ['#log-view'] } } });
  return Object.freeze({ appendBuilder });
})();
