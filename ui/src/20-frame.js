// The frame: the parts of the page register here; page switching, the state refresh, the top bar and start-up.

const Frame = (() => {
  // Each part is { pages, shown(p), update(), wire(), starting() }, every member optional:
  // `shown` runs when one of `pages` is switched to, `update` after every refresh, `wire` once
  // at start-up, `starting` once after the first refresh and before the home page is chosen.
  const parts = [];
  let refreshIssued = 0;
  let refreshApplied = 0;
  let pollBusy = false;

  function part(def) {
    parts.push({ pages: [], ...def });
  }

  function go(p) {
    app.page = p;
    if (!UTILITY.includes(p)) app.lastMain = p;
    for (const s of document.querySelectorAll('main > .page')) s.classList.toggle('active', s.id === 'page-' + p);
    const step = WIZARD.indexOf(p);
    $('steps').hidden = step < 0;
    document.querySelectorAll('#steps .dot').forEach((d, i) => {
      d.classList.toggle('on', i === step);
      d.classList.toggle('done', step >= 0 && i < step);
    });
    for (const b of document.querySelectorAll('.tools .icon-btn')) {
      if (b.dataset.page === p) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    }
    for (const pt of parts) if (pt.shown && pt.pages.includes(p)) pt.shown(p);
    $('main').scrollTop = 0;
    // Keyboard users would otherwise be left on a button that just disappeared.
    const active = document.activeElement;
    if (!active || active === document.body || active.closest('.page:not(.active)')) {
      const h = document.querySelector('#page-' + p + ' h1');
      if (h) h.focus({ preventScroll: true });
    }
  }

  async function refresh() {
    const seq = ++refreshIssued;
    let s;
    try {
      s = await invoke('get_state');
    } catch (e) {
      toast(String(e), true);
      return;
    }
    // Overlapping calls may answer in any order; an older view must not overwrite a newer one.
    if (seq < refreshApplied) return;
    refreshApplied = seq;
    app.state = s;
    redraw();
  }

  // Brings every part in line with `app` as it is now, without asking the backend.
  function redraw() {
    if (!app.state) return;
    for (const pt of parts) if (pt.update) pt.update();
  }

  async function pollRunning() {
    if (pollBusy || !app.state) return;
    pollBusy = true;
    try {
      const running = await invoke('game_running');
      if (running !== !!app.state.running) await refresh();
    } catch { /* the next poll tries again */ }
    pollBusy = false;
  }

  async function openFolder(which) {
    try {
      await invoke('open_folder', { which });
    } catch (e) {
      toast(String(e), true);
    }
  }

  function wire() {
    for (const b of document.querySelectorAll('.tools .icon-btn')) {
      b.addEventListener('click', () => go(app.page === b.dataset.page ? app.lastMain : b.dataset.page));
    }
    for (const b of document.querySelectorAll('.page .back')) b.addEventListener('click', () => go(app.lastMain));
    for (const b of document.querySelectorAll('[data-folder]')) b.addEventListener('click', () => openFolder(b.dataset.folder));
    // Switches are checkboxes, which browsers toggle with Space only; Enter should work as well.
    for (const box of document.querySelectorAll('.switch input')) {
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !box.disabled) {
          e.preventDefault();
          box.click();
        }
      });
    }
    // Escape leaves a utility page the way its back arrow does, unless a dialog or a control
    // has a use for the key.
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented || !UTILITY.includes(app.page)) return;
      if (document.querySelector('dialog[open]')) return;
      go(app.lastMain);
    });
    Bridge.onReconnect(() => { if (app.state) refresh(); });
  }

  async function start() {
    await Texts.load();
    wire();
    for (const pt of parts) if (pt.wire) pt.wire();
    await refresh();
    for (const pt of parts) if (pt.starting) await pt.starting();
    go(homePage());
    setInterval(pollRunning, 2000);
  }

  return Object.freeze({ part, go, refresh, redraw, start });
})();

const { go, refresh } = Frame;
