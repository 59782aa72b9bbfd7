// The frame: the parts of the page register here; page switching, the state refresh, the top bar and start-up.

const Frame = (() => {
  // Each part is { pages, shown(p), update(), wire(), starting(), controller }, every member optional:
  // `shown` runs when one of `pages` is switched to, `update` after every refresh, `wire` once
  // at start-up, `starting` once after the first refresh and before the home page is chosen.
  // `controller` says, by page name, how controller navigation treats that page's own markup:
  // { start: [selectors where the focus starts, first usable wins], tabs: { items, current(el),
  // label } stepped by the shoulder buttons, scrolls: [selectors scrolled by up/down before the
  // focus leaves them] }.
  const parts = [];
  let refreshIssued = 0;
  let refreshApplied = 0;
  let pollBusy = false;
  let catchingUp = false;
  let changedAgain = false;

  function part(def) {
    parts.push({ pages: [], ...def });
  }

  // What the parts declared for controller navigation on page `p`, merged.
  function controllerPlan(p) {
    const plan = { start: [], tabs: null, scrolls: [] };
    for (const pt of parts) {
      const own = pt.controller && pt.controller[p];
      if (!own) continue;
      plan.start.push(...(own.start || []));
      plan.tabs = own.tabs || plan.tabs;
      plan.scrolls.push(...(own.scrolls || []));
    }
    return plan;
  }

  // The page shown and the one to go back to, kept in this tab's session so a reload comes back
  // to them.
  const PLACE = 'quarn-place';

  function remember() {
    try { sessionStorage.setItem(PLACE, JSON.stringify({ page: app.page, lastMain: app.lastMain })); } catch { /* kept in memory only */ }
  }

  // The page to come back to after a reload, when it still makes sense: a finished preparation
  // with nothing to show leaves the road where the state says it is.
  function placeBeforeReload() {
    let place = null;
    try { place = JSON.parse(sessionStorage.getItem(PLACE) || 'null'); } catch { return null; }
    const known = (p) => WIZARD.includes(p) || UTILITY.includes(p) || p === 'welcome';
    if (!place || !known(place.page) || !known(place.lastMain) || UTILITY.includes(place.lastMain)) return null;
    const s = app.state;
    const prepareShown = s.preparing || (s.last_failure && s.last_failure.step === 'prepare');
    if (place.page === 'prepare' && !prepareShown) return null;
    if (place.lastMain === 'prepare' && !prepareShown) place.lastMain = homePage();
    return place;
  }

  // Where Back leads from a utility page, when the road moved on while the player was there.
  function leadBackTo(p) {
    app.lastMain = p;
    remember();
  }

  function go(p) {
    Notify.pageChanged(p);
    app.page = p;
    if (!UTILITY.includes(p)) app.lastMain = p;
    remember();
    for (const s of document.querySelectorAll('main > .page')) s.classList.toggle('active', s.id === 'page-' + p);
    markSteps();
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

  // Translators: the names of the four steps from disc to game, said by screen readers.
  const stepNames = () => [tr('Disc'), tr('Prepare'), tr('Build'), tr('Play')];

  // The step dots, and the same in words for screen readers. A step whose last run failed is
  // marked so, not shown as done.
  function markSteps() {
    const step = WIZARD.indexOf(app.page);
    $('steps').hidden = step < 0;
    const f = app.state && app.state.last_failure;
    const failedAt = f && !(f.step === 'build' && runtimeReady()) ? WIZARD.indexOf(f.step === 'build' ? 'build' : 'prepare') : -1;
    document.querySelectorAll('#steps .dot').forEach((d, i) => {
      d.classList.toggle('on', i === step);
      d.classList.toggle('failed', i === failedAt && i !== step);
      d.classList.toggle('done', step >= 0 && i < step && i !== failedAt);
    });
    if (step < 0) return;
    const names = stepNames();
    let text = tr('Step {number} of {count}: {step}.', { number: step + 1, count: WIZARD.length, step: names[step] });
    if (failedAt >= 0 && failedAt !== step) text += ' ' + tr('{step} did not finish.', { step: names[failedAt] });
    $('steps-text').textContent = text;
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
  // The control that had the focus last. When it goes (hidden or disabled, as Play does while the
  // game starts and runs) the focus would fall to the page body; it moves to the control that took
  // its place instead, once there is one.
  let lastFocused = null;
  const usable = (el) => el && el.isConnected && !el.disabled && !el.hidden && el.getClientRects().length > 0;

  function keepFocus() {
    const a = document.activeElement;
    if ((a && a !== document.body) || !lastFocused || usable(lastFocused)) return;
    const partner = lastFocused.dataset.focusPartner && $(lastFocused.dataset.focusPartner);
    if (usable(partner)) partner.focus({ preventScroll: true });
  }

  function redraw() {
    if (!app.state) return;
    markSteps();
    for (const pt of parts) if (pt.update) pt.update();
    keepFocus();
  }

  // Another view, or the backend on its own, changed what this page shows. One refresh at a time,
  // and one more after it when further changes came in meanwhile.
  async function catchUp() {
    if (catchingUp) {
      changedAgain = true;
      return;
    }
    catchingUp = true;
    do {
      changedAgain = false;
      await refresh();
    } while (changedAgain);
    catchingUp = false;
  }

  function showStale(text) {
    const banner = $('banner');
    banner.textContent = text;
    banner.hidden = false;
  }

  async function pollRunning() {
    if (pollBusy || !app.state || Bridge.isStale()) return;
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
    // A desktop program's window has no browser menu: Back, Forward and Reload have no place in
    // it. Text fields keep theirs for cutting and pasting.
    document.addEventListener('contextmenu', (e) => {
      if (!app.state || !app.state.window) return;
      if (e.target.closest && e.target.closest('textarea, input:not([type]), input[type=text], input[type=number]')) return;
      e.preventDefault();
    });
    Bridge.onReconnect(() => { if (app.state) catchUp(); });
    Bridge.onStale(showStale);
    document.addEventListener('focusin', (e) => { lastFocused = e.target; });
    listen('state-changed', catchUp);
  }

  async function start() {
    await Texts.load();
    wire();
    for (const pt of parts) if (pt.wire) pt.wire();
    await refresh();
    for (const pt of parts) if (pt.starting) await pt.starting();
    const place = app.state && placeBeforeReload();
    if (place) {
      app.lastMain = place.lastMain;
      go(place.page);
    } else {
      go(homePage());
    }
    setInterval(pollRunning, 2000);
  }

  return Object.freeze({ part, controllerPlan, go, refresh, redraw, start, leadBackTo });
})();

const { go, refresh } = Frame;
