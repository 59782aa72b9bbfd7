// The whole launcher driven by a controller alone: virtual controllers inside the launcher through
// its testing seam, presses heard by the page as events, on a handheld-sized 1280 × 800 screen.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shot, activePage,
} = require('../helper');

const LONG = { timeout: 240000 };
const HANDHELD = { width: 1280, height: 800 };

let browser;
let work;

before(async () => {
  ({ browser, work } = await openScratch('pad'));
});
after(() => closeScratch({ browser, work }));

// Virtual controllers named like an Xbox pad get the library's Xbox layout guess, under which the
// virtual buttons land elsewhere; "XInput" names the Xbox family for the page and keeps the plain layout.
const padAction = (launcher, args) => launcher.invoke('test_gamepad', args);
const attach = async (launcher, name, vendor = 0, product = 0) =>
  (await padAction(launcher, { action: 'attach', name, vendor, product })).id;
// Each test action runs between two scans of the watcher, so a press and its release are always
// at least one scan apart.
async function tap(launcher, id, button) {
  await padAction(launcher, { action: 'press', id, button });
  await padAction(launcher, { action: 'release', id, button });
}

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el && el !== document.body ? (el.id || el.dataset.page || el.dataset.section || el.textContent.trim()) : null;
});
async function waitFocus(page, selector) {
  await page.waitForFunction((sel) => document.activeElement && document.activeElement.matches(sel), selector)
    .catch(async (e) => { throw new Error(`focus never reached ${selector}; it is on ${await focused(page)}: ${e.message}`); });
}
const waitPage = (page, name) => page.waitForFunction((n) => document.querySelector(`#page-${n}.active`), name, LONG);
const hints = (page) => page.locator('#pad-hints .pad-hint').evaluateAll((items) => items.map((i) =>
  [...i.querySelectorAll('.pad-cap')].map((c) => c.alt || c.textContent).join('') + ' ' + i.lastChild.textContent));

// Presses a direction until the focus matches `selector` (a few steps at most).
async function steer(page, launcher, id, button, selector, most = 12) {
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((sel) => !!document.activeElement && document.activeElement.matches(sel), selector)) return;
    const before = await page.evaluate(() => document.activeElement);
    await tap(launcher, id, button);
    await page.waitForFunction((b) => document.activeElement !== b, before, { timeout: 3000 }).catch(() => {});
  }
  await waitFocus(page, selector);
}

// Opens a utility page through the top bar with the d-pad and South.
async function openByPad(page, launcher, id, name) {
  await steer(page, launcher, id, 'DpadUp', '.topbar .icon-btn');
  const order = await page.locator('.tools .icon-btn').evaluateAll((bs) => bs.map((b) => b.dataset.page));
  const at = await page.evaluate(() => document.activeElement.dataset.page);
  const dir = order.indexOf(name) > order.indexOf(at) ? 'DpadRight' : 'DpadLeft';
  await steer(page, launcher, id, dir, `.icon-btn[data-page=${name}]`);
  await tap(launcher, id, 'South');
  await waitPage(page, name);
}

// Nothing may stick out sideways or be cut off, and the focus ring must be on screen.
async function assertFits(page, what) {
  const bad = await page.evaluate(() => {
    const out = [];
    const main = document.getElementById('main');
    if (document.documentElement.scrollWidth > innerWidth) out.push('page wider than the screen');
    if (main.scrollWidth > main.clientWidth) out.push('main scrolls sideways');
    const el = document.activeElement;
    if (el && el !== document.body && !el.matches('h1')) {
      const r = (el.closest('.switch') || el).getBoundingClientRect();
      if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) out.push(`focus off screen: ${el.id || el.className}`);
      const hints = document.getElementById('pad-hints');
      if (!hints.hidden && r.bottom > hints.getBoundingClientRect().top + 1) out.push(`focus under the hints: ${el.id || el.className}`);
      const bar = document.querySelector('main > .page.active .save-bar');
      if (bar && !bar.contains(el) && r.bottom > bar.getBoundingClientRect().top + 1) out.push(`focus under the save bar: ${el.id}`);
    }
    return out;
  });
  assert.deepEqual(bad, [], what);
}

async function padShot(page, name) {
  await assertFits(page, name);
  await shot(page, 'pad-' + name);
}

test('the main road by controller alone, every page at 1280 × 800, a save state deleted after one refusal', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'road'));
  const release = path.join(work, 'release-road');
  const buildGo = path.join(work, 'go-build');
  const script = path.join(work, 'road-script.txt');
  fs.writeFileSync(script, ['save pad1 Harbour gate', `wait ${release}`, 'exit 0'].join('\n') + '\n');
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: {
      QUARN_TEST_GAMEPADS: '1',
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_STANDIN_BUILD_WAIT_FOR: buildGo,
      QUARN_STANDIN_SCRIPT: script,
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    const page = await openPage(browser, launcher);
    await page.setViewportSize(HANDHELD);
    const pad = await attach(launcher, 'XInput Test Pad');
    assert.equal(await activePage(page), 'welcome');
    assert.equal(await page.locator('#pad-hints').isVisible(), false);

    // The first press only shows where the focus is; the hints appear in the controller's pictures.
    await tap(launcher, pad, 'South');
    await waitFocus(page, '#welcome-start');
    assert.equal(await activePage(page), 'welcome');
    await page.locator('#pad-hints img.pad-cap').first().waitFor();
    assert.deepEqual(await hints(page), ['A Select']);
    assert.match(await page.locator('#pad-hints img.pad-cap').first().getAttribute('src'), /^data:image\/png;base64,/);
    await padShot(page, 'welcome');

    await tap(launcher, pad, 'South');
    await waitPage(page, 'disc');
    await waitFocus(page, '#disc-choose');
    await tap(launcher, pad, 'South');
    await page.locator('#disc-continue').waitFor();
    await padShot(page, 'disc');
    await tap(launcher, pad, 'DpadRight');
    await waitFocus(page, '#disc-continue');
    await tap(launcher, pad, 'South');
    await waitPage(page, 'build');
    // The builder waits, so the page stays building: no press has anything to offer here, so no
    // empty hint bar covers the page, though the controller still drives it.
    await page.locator('#build-status').waitFor();
    await page.waitForFunction(() => document.getElementById('pad-hints').hidden);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('pad-nav')), true);
    assert.deepEqual(await hints(page), []);
    await padShot(page, 'build');
    fs.writeFileSync(buildGo, '');
    await waitPage(page, 'play');
    assert.equal(await page.locator('#pad-hints').isVisible(), true);
    await waitFocus(page, '#play-btn');
    const playHints = await hints(page);
    assert.ok(playHints.includes('A Select') && playHints.includes('Menu Play'), playHints.join(' | '));
    await padShot(page, 'play');

    // Every utility page opens from the top bar and East brings the player back.
    for (const name of ['music', 'settings', 'episodes', 'states', 'controls', 'logs', 'about']) {
      await openByPad(page, launcher, pad, name);
      await page.waitForTimeout(300);
      await padShot(page, name);
      // East closes a toast before it leaves a page; the build's toast may still be up.
      await page.locator('#toast').waitFor({ state: 'hidden' });
      await tap(launcher, pad, 'East');
      await waitPage(page, 'play');
    }
    await waitFocus(page, '#play-btn');

    // Play, then Stop: the stop button takes the focus once Play has gone.
    await tap(launcher, pad, 'South');
    await page.locator('#stop-btn').waitFor();
    await page.locator('#toast', { hasText: 'Save state stored.' }).waitFor();
    await tap(launcher, pad, 'DpadDown');
    await waitFocus(page, '#stop-btn');
    await padShot(page, 'play-running');
    await tap(launcher, pad, 'South');
    await page.locator('#toast', { hasText: 'Game stopped.' }).waitFor();
    await page.locator('#play-btn').waitFor();
    await page.locator('#resume-link').waitFor();

    // A confirmation refused with East, then accepted with South.
    await openByPad(page, launcher, pad, 'states');
    await page.locator('li[data-id=pad1]').waitFor();
    await steer(page, launcher, pad, 'DpadRight', 'li[data-id=pad1] .state-del');
    await tap(launcher, pad, 'South');
    await page.locator('#confirm[open]').waitFor();
    await waitFocus(page, '#confirm-no');
    assert.deepEqual(await hints(page), ['A Choose', 'B Cancel']);
    await padShot(page, 'confirm');
    await tap(launcher, pad, 'East');
    await page.locator('#confirm[open]').waitFor({ state: 'detached' });
    assert.equal(await activePage(page), 'states', 'East closed only the dialog');
    assert.equal(await page.locator('li[data-id=pad1]').count(), 1);
    await tap(launcher, pad, 'South');
    await page.locator('#confirm[open]').waitFor();
    await tap(launcher, pad, 'DpadRight');
    await waitFocus(page, '#confirm-yes');
    await tap(launcher, pad, 'South');
    await page.locator('#states-empty').waitFor();
    assert.equal((await launcher.invoke('list_states')).length, 0);

    // Start starts the game from any page once it can.
    await openByPad(page, launcher, pad, 'settings');
    fs.rmSync(release, { force: true });
    fs.writeFileSync(script, `wait ${release}\nexit 0\n`);
    await tap(launcher, pad, 'Start');
    await waitPage(page, 'play');
    await page.locator('#stop-btn').waitFor();
    assert.equal((await launcher.invoke('get_state')).running, true);
    fs.writeFileSync(release, '');
    await page.locator('#play-btn').waitFor({ timeout: 10000 });
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a failed preparation by controller: the focus waits on the way back, and East and South do what the hints say', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'failing'));
  const wrong = releases.map((r) => (r.disc_id === 'KXVP4A' ? { ...r, dol_sha256: 'a'.repeat(64) } : r));
  const launcher = await startLauncher({ dialog: [iso], releases: wrong, env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    await page.setViewportSize(HANDHELD);
    const pad = await attach(launcher, 'XInput Test Pad');
    await tap(launcher, pad, 'South');
    await waitFocus(page, '#welcome-start');
    await tap(launcher, pad, 'South');
    await waitPage(page, 'disc');
    await waitFocus(page, '#disc-choose');
    await tap(launcher, pad, 'South');
    await page.locator('#disc-continue').waitFor();
    await steer(page, launcher, pad, 'DpadRight', '#disc-continue');
    // The page has nothing to focus while it prepares; its way back takes the focus once shown.
    const prepareAndFail = async () => {
      await tap(launcher, pad, 'South');
      await waitPage(page, 'prepare');
      await page.locator('#prepare-back').waitFor(LONG);
      await waitFocus(page, '#prepare-back');
    };
    await prepareAndFail();
    assert.equal(await page.locator('#prepare-h').textContent(), 'Something went wrong');
    await page.locator('#toast.err').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#pad-hints .pad-hint').length === 2);
    assert.deepEqual(await hints(page), ['A Select', 'B Close']);
    await padShot(page, 'prepare-failed');

    // East closes the error first, then goes back.
    await tap(launcher, pad, 'East');
    await page.locator('#toast').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => [...document.querySelectorAll('#pad-hints .pad-hint')].some((h) => h.lastChild.textContent === 'Back'));
    assert.deepEqual(await hints(page), ['A Select', 'B Back']);
    assert.equal(await activePage(page), 'prepare');
    await waitFocus(page, '#prepare-back');
    await tap(launcher, pad, 'East');
    await waitPage(page, 'disc');
    await waitFocus(page, '#disc-continue');

    // South on the way back goes back too, toast or not.
    await prepareAndFail();
    await tap(launcher, pad, 'South');
    await waitPage(page, 'disc');
    await waitFocus(page, '#disc-continue');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a setting changed and saved by controller; shoulders switch sections, a held direction repeats, East closes a toast', LONG, async () => {
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    await page.setViewportSize(HANDHELD);
    const pad = await attach(launcher, 'DualSense Wireless Controller');
    await tap(launcher, pad, 'DpadDown');
    await waitFocus(page, '#welcome-start');
    // PlayStation pictures for a PlayStation controller.
    await page.locator('#pad-hints img.pad-cap[alt="✕"]').waitFor();

    await openByPad(page, launcher, pad, 'settings');
    await waitFocus(page, '.section-list button[data-section=graphics]');
    assert.deepEqual(await hints(page), ['✕ Select', 'L1R1 Section', '○ Back']);
    // A held direction walks down the Graphics section by itself.
    await tap(launcher, pad, 'DpadRight');
    await waitFocus(page, '#seg-res button');
    await page.evaluate(() => {
      window.__trail = [];
      document.addEventListener('focusin', (e) => window.__trail.push(e.target.getBoundingClientRect().top + document.getElementById('main').scrollTop));
    });
    await padAction(launcher, { action: 'press', id: pad, button: 'DpadDown' });
    // Held until it has walked on its own, however slowly a loaded machine repeats.
    await page.waitForFunction(() => window.__trail.length >= 4, null, { timeout: 20000 }).catch(() => {});
    await padAction(launcher, { action: 'release', id: pad, button: 'DpadDown' });
    const trail = await page.evaluate(() => window.__trail);
    assert.ok(trail.length >= 4, `one press moved ${trail.length} steps`);
    assert.ok(trail.every((y, i) => i === 0 || y > trail[i - 1]), `always downwards: ${trail}`);

    // Shoulders: Graphics → Input → Game.
    await tap(launcher, pad, 'RightShoulder');
    await waitFocus(page, '.section-list button[data-section=input]');
    await tap(launcher, pad, 'RightShoulder');
    await waitFocus(page, '.section-list button[data-section=game]');
    assert.equal(await page.locator('#set-game').isVisible(), true);
    await tap(launcher, pad, 'LeftShoulder');
    await waitFocus(page, '.section-list button[data-section=input]');
    await tap(launcher, pad, 'RightShoulder');
    await waitFocus(page, '.section-list button[data-section=game]');

    await tap(launcher, pad, 'LeftShoulder');
    await waitFocus(page, '.section-list button[data-section=input]');

    // The left stick moves like the d-pad; left and right change a choice or a slider in place.
    await padAction(launcher, { action: 'axis', id: pad, axis: 0, value: 32767 });
    await padAction(launcher, { action: 'axis', id: pad, axis: 0, value: 0 });
    await waitFocus(page, '#input-mode');
    assert.equal(await page.inputValue('#input-mode'), '6');
    await tap(launcher, pad, 'DpadRight');
    await page.waitForTimeout(100);
    assert.equal(await page.inputValue('#input-mode'), '6', 'the last choice stays the last');
    await tap(launcher, pad, 'DpadLeft');
    await page.locator('#input-note', { hasText: "Pointer follows the controller's gyro when it has one" }).waitFor();
    assert.equal(await page.inputValue('#input-mode'), '4');
    await steer(page, launcher, pad, 'DpadDown', '#pointer-speed');
    assert.deepEqual(await hints(page), ['←→ Change', 'L1R1 Section', '○ Back']);
    const speed = Number(await page.inputValue('#pointer-speed'));
    await tap(launcher, pad, 'DpadRight');
    await page.waitForFunction((v) => Number(document.getElementById('pointer-speed').value) > v, speed);
    const raised = Number((speed + 0.1).toFixed(1));
    assert.equal(await page.locator('#pointer-speed-val').textContent(), raised.toFixed(1) + '×');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pointer-speed', 'the focus stayed on the slider');
    await page.locator('#unsaved-note').waitFor();
    await steer(page, launcher, pad, 'DpadDown', '.save-bar button');
    await steer(page, launcher, pad, 'DpadRight', '#save-settings');
    await padShot(page, 'settings-save');
    await tap(launcher, pad, 'South');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    const saved = (await launcher.invoke('get_state')).settings;
    assert.equal(saved.pointer_speed, raised);
    assert.equal(saved.input_mode, 4);

    // A toast is closed by East before East leaves the page.
    await page.evaluate(() => toast('Something to read.'));
    await page.locator('#toast').waitFor();
    assert.ok((await hints(page)).includes('○ Close'));
    await tap(launcher, pad, 'East');
    await page.locator('#toast').waitFor({ state: 'hidden' });
    assert.equal(await activePage(page), 'settings');
    await tap(launcher, pad, 'East');
    await waitPage(page, 'welcome');

    // A controller without pictures gets lettered caps.
    const generic = await attach(launcher, 'Generic USB Pad');
    await tap(launcher, generic, 'DpadDown');
    await page.locator('#pad-hints .pad-cap.text', { hasText: 'A' }).waitFor();

    // The mouse takes over again: ring and hints go, and the keyboard works as before.
    await page.mouse.move(10, 400);
    await page.mouse.move(30, 420);
    await page.locator('#pad-hints').waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('pad-nav')), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('presses are ignored while the page lacks focus, when held from before it had focus, and during a capture', async () => {
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    // Headless pages all count as focused unless told otherwise; let focus follow the front page.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    await page.bringToFront();
    await page.waitForFunction(() => document.hasFocus());
    const pad = await attach(launcher, 'XInput Test Pad');
    const padMode = () => page.evaluate(() => document.documentElement.classList.contains('pad-nav'));

    // The game (here another page) is in front: nothing happens.
    const other = await page.context().newPage();
    await other.bringToFront();
    await page.waitForFunction(() => !document.hasFocus());
    await tap(launcher, pad, 'South');
    await tap(launcher, pad, 'DpadDown');
    // A button pressed in the game and still held when the launcher comes back repeats, and still
    // does nothing.
    await padAction(launcher, { action: 'press', id: pad, button: 'DpadDown' });
    await page.waitForTimeout(200);
    await page.bringToFront();
    await page.waitForFunction(() => document.hasFocus());
    await page.waitForTimeout(800);
    await padAction(launcher, { action: 'release', id: pad, button: 'DpadDown' });
    assert.equal(await padMode(), false);
    assert.equal(await activePage(page), 'welcome');
    // A fresh press counts.
    await tap(launcher, pad, 'DpadDown');
    await waitFocus(page, '#welcome-start');
    assert.equal(await padMode(), true);

    // During a capture on the Controls page the presses bind, and do not navigate.
    await page.click('.icon-btn[data-page=controls]');
    await page.locator('#ctl-strip .player.connected').waitFor();
    const row = page.locator('#ctl-map .map-row[data-key="b"]');
    await row.locator('.map-main').click();
    await row.locator('.map-value', { hasText: 'Press a button…' }).waitFor();
    const focusSpot = () => page.evaluate(() => {
      const el = document.activeElement;
      return [el.closest('[data-key]') && el.closest('[data-key]').dataset.key, el.dataset.act];
    });
    const before = await focusSpot();
    await padAction(launcher, { action: 'press', id: pad, button: 'DpadDown' });
    await row.locator('.cap', { hasText: '↓' }).waitFor();
    // Held on past the capture: its repeats are the capture's too.
    await page.waitForTimeout(800);
    await padAction(launcher, { action: 'release', id: pad, button: 'DpadDown' });
    assert.equal(await padMode(), false, 'the capture press did not wake the controller mode');
    assert.deepEqual(await focusSpot(), before);
    assert.equal(await activePage(page), 'controls');
    assert.equal((await launcher.invoke('get_state')).settings.controls.pads['0'].bindings.b, 'Mouse:Right,DpadDown');
    // East during a capture binds East; it does not leave the page.
    await row.locator('.map-main').click();
    await row.locator('.map-value', { hasText: 'Press a button…' }).waitFor();
    await tap(launcher, pad, 'East');
    await row.locator('.cap', { hasText: 'B' }).waitFor();
    assert.equal(await activePage(page), 'controls');
    // Afterwards the controller navigates again.
    await tap(launcher, pad, 'East');
    await waitPage(page, 'welcome');
    assert.deepEqual(page.errors, []);
    await other.close();
  } finally {
    await launcher.stop();
  }
});

test('on a 1280 × 800 touch screen every page fits and every target is at least 40 px across', async () => {
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const context = await browser.newContext({ viewport: HANDHELD, hasTouch: true, locale: 'en-GB' });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(launcher.url);
    await page.waitForFunction(() => document.querySelector('main > .page.active') !== null);
    await attach(launcher, 'DualSense Wireless Controller');
    for (const name of ['welcome', 'disc', 'build', 'play', 'music', 'settings', 'episodes', 'states', 'controls', 'logs', 'about']) {
      await page.evaluate((p) => go(p), name);
      if (name === 'controls') await page.locator('#ctl-strip .player.connected').waitFor();
      const sections = name === 'settings' ? ['graphics', 'input', 'game', 'compat', 'files'] : [null];
      for (const section of sections) {
        if (section) await page.tap(`.section-list [data-section=${section}]`);
        await page.evaluate(() => document.querySelectorAll('main > .page.active details').forEach((d) => { d.open = true; }));
        const where = name + (section ? ':' + section : '');
        const bad = await page.evaluate(() => {
          const out = [];
          const main = document.getElementById('main');
          if (document.documentElement.scrollWidth > innerWidth || main.scrollWidth > main.clientWidth) out.push('scrolls sideways');
          const targets = '.topbar button, main > .page.active :is(button, input, select, summary)';
          for (const el of document.querySelectorAll(targets)) {
            const r = (el.closest('.switch') || el).getBoundingClientRect();
            // A control kept in place while hidden (the resume link) is no target until it shows.
            if (!r.width || !r.height || getComputedStyle(el).visibility === 'hidden') continue;
            const what = el.id || el.className || el.textContent.trim().slice(0, 24);
            // Layout snaps to fractions of a pixel, which differ between Chromium builds: a 40 px
            // target may measure 39.98, so the check works on the same whole pixels it reports.
            if (Math.round(r.width) < 40 || Math.round(r.height) < 40) out.push(`${what} is ${Math.round(r.width)} × ${Math.round(r.height)}`);
            if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) out.push(`${what} cuts its content`);
          }
          return out;
        });
        assert.deepEqual(bad, [], where);
        await shot(page, 'touch-' + where.replace(':', '-'));
      }
    }
    assert.deepEqual(page.errors, []);
    await context.close();
  } finally {
    await launcher.stop();
  }
});

// One family rule, owned by the backend: the pad list the page reads and the hints the page draws
// agree for every kind of name, an Xbox pad over Bluetooth ("Xbox Wireless Controller") included.
test('each controller family the backend names is the one the hints show', LONG, async () => {
  const rows = [
    // name, family in list_gamepads, the South cap in the hints, whether it is a prompt picture
    ['Xbox Wireless Controller', 'xbox', 'A', true],
    ['Xbox Series X Controller', 'xbox', 'A', true],
    ['Wireless Controller', 'playstation', '✕', true],
    ['DualSense Wireless Controller', 'playstation', '✕', true],
    ['Pro Controller', 'nintendo', 'B', false],
    ['Generic USB Pad', 'generic', 'A', false],
  ];
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    const pictures = {
      xbox: await launcher.invoke('prompt_pictures', { family: 'xbox' }),
      playstation: await launcher.invoke('prompt_pictures', { family: 'playstation' }),
    };
    assert.notEqual(pictures.xbox.South, pictures.playstation.South);
    for (const [name, family, cap, picture] of rows) {
      const pad = await attach(launcher, name);
      // The list is the watcher's next scan.
      let listed = [];
      for (let i = 0; i < 100 && !(listed.length === 1 && listed[0].id === pad); i++) {
        if (i) await new Promise((r) => setTimeout(r, 20));
        listed = await launcher.invoke('list_gamepads');
      }
      assert.deepEqual(listed.map((p) => [p.name, p.family]), [[name, family]], name);
      // A fresh page, so the press only brings the hints up, whichever button the library's layout
      // guess makes of it; the focus on the start button then asks for the South hint.
      await page.reload();
      await page.waitForFunction(() => document.querySelector('#page-welcome.active'));
      await tap(launcher, pad, 'South');
      await page.focus('#welcome-start');
      const south = await page.waitForFunction(({ want, picture }) => {
        const c = document.querySelector('#pad-hints .pad-hint .pad-cap');
        if (!c || document.getElementById('pad-hints').hidden) return null;
        const shown = c.tagName === 'IMG' ? c.alt : c.textContent;
        return shown === want && (c.tagName === 'IMG') === picture ? { src: c.getAttribute('src') } : null;
      }, { want: cap, picture }, { timeout: 10000 }).then((h) => h.jsonValue())
        .catch(async () => { throw new Error(`${name}: hints show ${JSON.stringify(await hints(page))}`); });
      if (picture) assert.equal(south.src, pictures[family].South, name);
      await padAction(launcher, { action: 'detach', id: pad });
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
