// Controller navigation: the backend's presses move the focus, activate, go back and start the game;
// hints along the bottom edge say what the buttons do. What a press means is decided here only.

const Pad = (() => {
  const MOVES = {
    DpadUp: 'up', DpadDown: 'down', DpadLeft: 'left', DpadRight: 'right',
    LeftStickUp: 'up', LeftStickDown: 'down', LeftStickLeft: 'left', LeftStickRight: 'right',
  };
  // Held inputs repeat; only moving and changing a value in place should act on a repeat.
  const REPEATS = new Set(Object.keys(MOVES));
  const NAVIGABLE = 'button, a[href], input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"])';
  const KEPT_PRESSES = 64;

  const accepted = []; // numbers of the presses acted on, newest last; their repeats act too
  let shown = false; // controller mode: the focus ring and the hints are shown
  let family = 'xbox'; // of the controller pressed last, as the backend names it
  // The page was shown without a control of its own (preparing, building); the first one it gets
  // (a way back after a failure) takes the focus.
  let awaitingStart = false;
  const pictures = {}; // family -> { input name: data URL }, or a promise while it loads

  // ---- what can take the focus ----
  function usable(el) {
    if (!el || el.disabled || el.closest('[hidden], [inert]')) return false;
    if (el.closest('details:not([open])') && el.tagName !== 'SUMMARY') return false;
    const r = box(el);
    if (r.width <= 0 || r.height <= 0) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  }
  // A switch's checkbox is a hidden dot; the switch around it is what the player sees.
  const box = (el) => (el.closest('.switch') || el).getBoundingClientRect();

  function scopes() {
    const dlg = document.querySelector('dialog[open]');
    if (dlg) return [dlg];
    const out = [document.querySelector('.topbar'), document.querySelector('main > .page.active')];
    if (!$('mini').hidden) out.push($('mini'));
    return out.filter(Boolean);
  }

  const candidates = () => scopes().flatMap((s) => [...s.querySelectorAll(NAVIGABLE)]).filter(usable);

  function current() {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return scopes().some((s) => s.contains(el)) && el.matches(NAVIGABLE) && usable(el) ? el : null;
  }

  // The page's own first control (or the dialog's), null on a page without any.
  function pageStart() {
    const dlg = document.querySelector('dialog[open]');
    if (dlg) return candidates()[0] || null;
    // Where the focus starts is the page's to say (Frame.part's `controller`); else its first control.
    for (const sel of Frame.controllerPlan(app.page).start) {
      const el = document.querySelector(`#page-${app.page} ${sel}`);
      if (usable(el)) return el;
    }
    return candidates().find((el) => el.closest('main')) || null;
  }

  // Where a press lands when nothing has the focus: the page's start, else the top bar.
  const startControl = () => pageStart() || candidates()[0] || null;

  // Positions as if the page were one long sheet: the top bar above everything in the scrolled
  // area, the bars fixed at the bottom below it, so a move never skips what is scrolled away.
  function place(el) {
    const r = box(el);
    const main = $('main');
    let dy = 0;
    if (main.contains(el) && !el.closest('.save-bar')) dy = main.scrollTop;
    else if (!el.closest('.topbar') && !el.closest('dialog')) dy = main.scrollHeight - main.clientHeight;
    return { left: r.left, right: r.right, top: r.top + dy, bottom: r.bottom + dy };
  }

  // The nearest control in a direction: distance along it, plus the sideways offset weighed more
  // so a control in the same row or column wins over a closer one off to the side.
  function nearest(from, dir) {
    const a = place(from);
    const acx = (a.left + a.right) / 2;
    const acy = (a.top + a.bottom) / 2;
    let best = null;
    let bestScore = Infinity;
    for (const el of candidates()) {
      if (el === from || el.contains(from) || from.contains(el)) continue;
      const b = place(el);
      const bcx = (b.left + b.right) / 2;
      const bcy = (b.top + b.bottom) / 2;
      const gap = (lo1, hi1, lo2, hi2) => Math.max(0, lo2 - hi1, lo1 - hi2);
      let along;
      let side;
      if (dir === 'down' || dir === 'up') {
        const ahead = dir === 'down' ? bcy > acy + 1 && b.bottom > a.bottom : bcy < acy - 1 && b.top < a.top;
        if (!ahead) continue;
        along = dir === 'down' ? Math.max(0, b.top - a.bottom) : Math.max(0, a.top - b.bottom);
        side = gap(a.left, a.right, b.left, b.right);
      } else {
        const ahead = dir === 'right' ? bcx > acx + 1 && b.right > a.right : bcx < acx - 1 && b.left < a.left;
        if (!ahead) continue;
        along = dir === 'right' ? Math.max(0, b.left - a.right) : Math.max(0, a.left - b.right);
        side = gap(a.top, a.bottom, b.top, b.bottom) * 2;
      }
      const score = along + side * 2 + Math.hypot(bcx - acx, bcy - acy) / 100;
      if (score < bestScore) {
        bestScore = score;
        best = el;
      }
    }
    return best;
  }

  function focusOn(el) {
    if (!el) return;
    awaitingStart = false;
    el.focus({ preventScroll: true });
    (el.closest('.switch') || el).scrollIntoView({ block: 'nearest', inline: 'nearest' });
    drawHints();
  }

  // ---- changing a value in place ----
  const segOf = (el) => (el.tagName === 'BUTTON' && el.parentElement && el.parentElement.classList.contains('seg') ? el.parentElement : null);
  const stepsInPlace = (el) => !!el && (segOf(el) || el.tagName === 'SELECT' || (el.tagName === 'INPUT' && (el.type === 'range' || el.type === 'number')));

  function fire(el) {
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // True when the press was used up here (also at the end of a range, which stays put).
  function changeInPlace(el, dir) {
    if (dir !== 'left' && dir !== 'right') return false;
    const up = dir === 'right';
    const seg = segOf(el);
    if (seg) {
      const buttons = [...seg.querySelectorAll('button')].filter(usable);
      const next = buttons[buttons.indexOf(el) + (up ? 1 : -1)];
      if (!next) return false; // leave the group sideways
      next.click();
      focusOn(next);
      return true;
    }
    if (el.tagName === 'SELECT') {
      const options = [...el.options];
      let i = el.selectedIndex + (up ? 1 : -1);
      while (options[i] && options[i].disabled) i += up ? 1 : -1;
      if (options[i]) {
        el.selectedIndex = i;
        fire(el);
      }
      return true;
    }
    if (el.tagName === 'INPUT' && (el.type === 'range' || el.type === 'number')) {
      const before = el.value;
      // An empty or out-of-range number field steps from where the browser puts it.
      try { if (up) el.stepUp(); else el.stepDown(); } catch { return true; }
      if (el.value !== before) fire(el);
      return true;
    }
    return false;
  }

  // ---- the meaning of each press ----
  function move(dir) {
    const from = current();
    if (!from) return focusOn(startControl());
    if (changeInPlace(from, dir)) return drawHints();
    // A page's scrolling box scrolls before the focus leaves it.
    if ((dir === 'up' || dir === 'down') && Frame.controllerPlan(app.page).scrolls.some((sel) => from.matches(sel))) {
      const before = from.scrollTop;
      from.scrollTop += dir === 'down' ? 120 : -120;
      if (from.scrollTop !== before) return;
    }
    const next = nearest(from, dir);
    if (next) focusOn(next);
  }

  function activate() {
    const el = current();
    if (!el) return focusOn(startControl());
    if (el.tagName === 'SELECT') {
      // No list can be opened from script everywhere; South steps through the choices instead.
      el.selectedIndex = (el.selectedIndex + 1) % Math.max(1, el.options.length);
      fire(el);
      return;
    }
    if (el.tagName === 'INPUT' && el.type !== 'checkbox' && el.type !== 'radio') return;
    el.click();
    // Whatever the click did, the ring should land on something the player can see.
    setTimeout(() => { if (shown && !current()) focusOn(pageStart()); }, 0);
  }

  function backOut() {
    const dlg = document.querySelector('dialog[open]');
    if (dlg) {
      dlg.close();
      return;
    }
    const t = $('toast');
    if (!t.hidden) {
      t.hidden = true;
      return;
    }
    if (UTILITY.includes(app.page)) {
      go(app.lastMain);
      return;
    }
    const back = document.querySelector(`#page-${app.page} .actions .btn[id$="-back"]`);
    if (usable(back)) back.click();
  }

  function tab(step) {
    // Shoulder buttons step through the page's own tabs.
    const t = Frame.controllerPlan(app.page).tabs;
    if (!t || document.querySelector('dialog[open]')) return;
    const items = [...document.querySelectorAll(`#page-${app.page} ${t.items}`)].filter((b) => !b.disabled);
    const at = items.findIndex(t.current);
    const next = items[at + step];
    if (!next) return;
    next.click();
    // The clicked tab may be redrawn; find the one now current.
    const now = [...document.querySelectorAll(`#page-${app.page} ${t.items}`)].find(t.current);
    focusOn(now && usable(now) ? now : startControl());
  }

  function startPlaying() {
    if (!canPlay() || app.launching || document.querySelector('dialog[open]')) return;
    if (app.page !== 'play') go('play');
    Play.startGame();
  }

  // ---- when a press counts ----
  function onPress(p) {
    if (!p || typeof p.button !== 'string') return;
    if (p.repeat) {
      if (!accepted.includes(p.press) || !REPEATS.has(p.button)) return;
    } else {
      // Not while the game (or anything else) is in front, not before the page knows the backend,
      // and not while the Controls page waits for a button to bind.
      if (!document.hasFocus() || document.visibilityState !== 'visible' || !app.state) return;
      if (Controls.capturing()) return;
      accepted.push(p.press);
      if (accepted.length > KEPT_PRESSES) accepted.shift();
    }
    if (typeof p.family === 'string') setFamily(p.family);
    const wasShown = shown;
    show(true);
    // The first press after the mouse or keyboard only shows where the focus is, so a control the
    // mouse left focused is not pressed again by surprise.
    if (!wasShown && (MOVES[p.button] || p.button === 'South')) {
      focusOn(current() || startControl());
      return;
    }
    const dir = MOVES[p.button];
    if (dir) move(dir);
    else if (p.button === 'South') activate();
    else if (p.button === 'East') backOut();
    else if (p.button === 'LeftShoulder') tab(-1);
    else if (p.button === 'RightShoulder') tab(1);
    else if (p.button === 'Start') startPlaying();
    drawHints();
  }

  function show(on) {
    if (shown === on) return;
    shown = on;
    if (!on) awaitingStart = false;
    document.documentElement.classList.toggle('pad-nav', on);
    $('pad-hints').hidden = !on;
    if (on) drawHints();
  }

  // ---- hints ----
  function setFamily(f) {
    if (f === family) return;
    family = f;
    drawHints();
  }

  function loadPictures(f) {
    if (pictures[f]) return;
    pictures[f] = invoke('prompt_pictures', { family: f })
      .then((map) => { pictures[f] = map; drawHints(); })
      .catch(() => { pictures[f] = {}; drawHints(); });
  }

  function capNode(name) {
    const hasPictures = family === 'xbox' || family === 'playstation';
    if (hasPictures) loadPictures(family);
    const map = pictures[family];
    const [text, style] = Controls.capFor(family, name);
    if (hasPictures && map && typeof map.then !== 'function' && map[name]) {
      const img = document.createElement('img');
      img.className = 'pad-cap';
      img.src = map[name];
      img.alt = text;
      img.translate = false;
      return img;
    }
    const span = document.createElement('span');
    span.className = 'pad-cap text' + (style === 'face' ? ' face' : '');
    span.textContent = text;
    span.translate = false;
    return span;
  }

  function hintsNow() {
    const out = [];
    if (document.querySelector('dialog[open]')) {
      out.push([['South'], tr('Choose')], [['East'], tr('Cancel')]);
      return out;
    }
    const el = current();
    if (el && stepsInPlace(el)) out.push([['DpadLeft', 'DpadRight'], tr('Change')]);
    if (el && !(el.tagName === 'INPUT' && el.type !== 'checkbox')) out.push([['South'], tr('Select')]);
    const t = Frame.controllerPlan(app.page).tabs;
    if (t && document.querySelectorAll(`#page-${app.page} ${t.items}`).length > 1) {
      out.push([['LeftShoulder', 'RightShoulder'], t.label()]);
    }
    if (!$('toast').hidden) out.push([['East'], tr('Close')]);
    else if (UTILITY.includes(app.page) || usable(document.querySelector(`#page-${app.page} .actions .btn[id$="-back"]`))) {
      out.push([['East'], tr('Back')]);
    }
    if (canPlay() && !app.launching) out.push([['Start'], tr('Play')]);
    return out;
  }

  function drawHints() {
    if (!shown) return;
    const bar = $('pad-hints');
    const items = hintsNow();
    // While no press has a meaning to show (a build running), an empty bar would only cover the page.
    bar.hidden = items.length === 0;
    const sig = family + '|' + JSON.stringify(items) + '|' + (pictures[family] && typeof pictures[family].then !== 'function');
    if (bar.dataset.sig === sig) return;
    bar.dataset.sig = sig;
    bar.replaceChildren(...items.map(([names, label]) => {
      const item = document.createElement('span');
      item.className = 'pad-hint';
      for (const n of names) item.append(capNode(n));
      const text = document.createElement('span');
      text.textContent = label;
      item.append(text);
      return item;
    }));
  }

  function wire() {
    listen('gamepad-input', onPress);
    // The mouse, a touch or a key hands the page back: ring and hints go.
    const leave = () => show(false);
    document.addEventListener('mousedown', leave, true);
    document.addEventListener('wheel', leave, { capture: true, passive: true });
    document.addEventListener('touchstart', leave, { capture: true, passive: true });
    document.addEventListener('keydown', leave, true);
    // Layout changes fire mouse moves that did not move; only a real move counts.
    document.addEventListener('mousemove', (e) => { if (e.movementX || e.movementY) leave(); }, true);
    document.addEventListener('focusin', drawHints);
    // A toast coming or going changes what East does.
    new MutationObserver(drawHints).observe($('toast'), { attributes: true, attributeFilter: ['hidden'] });
  }

  function pageShown() {
    awaitingStart = false;
    if (!shown) return;
    // After the frame has finished switching, so the new page's controls are laid out.
    // A new page starts at its own first control, not on whatever opened it.
    // A page without controls of its own (preparing, building) leaves the focus nowhere rather
    // than on a top bar button that would leave the page by surprise.
    setTimeout(() => {
      const el = current();
      if (!el || !el.closest('main > .page.active, dialog[open]')) {
        const start = pageStart();
        if (start) focusOn(start);
        else {
          if (el) el.blur();
          awaitingStart = true;
        }
      }
      drawHints();
    }, 0);
  }

  function update() {
    if (shown && awaitingStart && !current()) {
      const start = pageStart();
      if (start && start.closest('main > .page.active')) focusOn(start);
    }
    drawHints();
  }

  Frame.part({ pages: ['welcome', ...WIZARD, ...UTILITY], shown: pageShown, update, wire });
  return Object.freeze({ active: () => shown });
})();
