// The Log page: the builder's and the game's output, kept to the newest lines.

const Log = (() => {
  let lines = [];
  let timer = 0;
  let autoScroll = true;

  function append(more) {
    for (const l of more) lines.push(l);
    if (lines.length > 2500) lines = lines.slice(-2000);
    if (app.page === 'logs' && !timer) timer = setTimeout(draw, 100);
  }

  function draw() {
    clearTimeout(timer);
    timer = 0;
    const view = $('log-view');
    view.textContent = lines.length ? lines.join('\n') + '\n' : '';
    if (autoScroll) view.scrollTop = view.scrollHeight;
  }

  async function open() {
    let loaded = [];
    try {
      loaded = await invoke('get_logs');
      if (!Array.isArray(loaded)) loaded = [];
    } catch (e) {
      toast(String(e), true);
      loaded = lines;
    }
    lines = loaded.slice(-2000);
    autoScroll = true;
    draw();
  }

  function onGameLog(batch) {
    if (!Array.isArray(batch)) return;
    append(batch.map((e) => (e && e.stream === 'err' ? '! ' : '') + (e && typeof e.line === 'string' ? e.line : '')));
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
      $('log-view').textContent = '';
    });
    $('log-view').addEventListener('scroll', () => {
      const v = $('log-view');
      autoScroll = v.scrollHeight - v.scrollTop - v.clientHeight <= 30;
    });
    listen('game-log', onGameLog);
  }

  Frame.part({ pages: ['logs'], shown: open, wire });
  return Object.freeze({ append });
})();
