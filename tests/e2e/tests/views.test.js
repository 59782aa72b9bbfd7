// The page as a desktop program's window: reloads, several views of one launcher, work that runs
// while a view opens, reloads or looks elsewhere.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, BUILDER_ENV, makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shotBothSizes, activePage,
} = require('../helper');

const LONG = { timeout: 240000 };
let browser;
let work;
let game;

before(async () => {
  ({ browser, work } = await openScratch('views'));
  // Large enough that the preparation reports progress before it is held.
  game = makeGameDisc(work, ['--large-data', '200000000']);
});
after(() => closeScratch({ browser, work }));

// A view that hears no events: what it shows is as old as its last own call.
const deaf = { setup: (p) => p.route('**/events', () => {}) };
const release = (file) => fs.writeFileSync(file, '');

// Does `act` and waits until the save it causes has been answered.
async function saving(page, command, act) {
  await Promise.all([page.waitForResponse(`**/invoke/${command}`), act()]);
}

async function reloaded(page) {
  await page.reload();
  await page.waitForFunction(() => document.querySelector('main > .page.active') !== null);
}

test('a reload on every page comes back to that page, working, with one event stream', async () => {
  const launcher = await startLauncher();
  try {
    const missing = [];
    const page = await openPage(browser, launcher, {
      setup: (p) => p.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); }),
    });
    await page.click('#welcome-start');
    for (const p of ['disc', 'music', 'settings', 'episodes', 'states', 'controls', 'logs', 'about']) {
      if (p !== 'disc') await page.click(`.icon-btn[data-page=${p}]`);
      await reloaded(page);
      assert.equal(await activePage(page), p, `a reload on ${p} stays there`);
      assert.ok(!page.url().includes('token='), 'the token stays out of the address');
      assert.equal(await page.locator('#banner').isVisible(), false);
      assert.equal(await page.locator('#toast.err').isVisible(), false, `no error after a reload on ${p}`);
    }
    // Back from the last utility page still leads to the wizard page before them.
    await page.click('#page-about .back');
    assert.equal(await activePage(page), 'disc');

    // After one more reload the page opens one stream and hears through it.
    const streams = [];
    page.on('request', (r) => { if (r.url().endsWith('/events')) streams.push(r); });
    await reloaded(page);
    await page.click('.icon-btn[data-page=episodes]');
    assert.equal(await page.isChecked('#sw-direct'), true);
    await launcher.invoke('set_start_direct', { direct: false });
    await page.waitForFunction(() => !document.getElementById('sw-direct').checked);
    assert.equal(streams.length, 1);
    // Every load asks for the icon too, and gets the launcher's own.
    assert.deepEqual(missing, []);
    const icon = await fetch(new URL('/favicon.ico', launcher.url));
    assert.equal(icon.headers.get('content-type'), 'image/vnd.microsoft.icon');
    assert.deepEqual(Buffer.from(await icon.arrayBuffer()), fs.readFileSync(path.join(REPO, 'assets/icon/io.quarn.launcher.ico')));
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a page of an earlier launcher run says so once instead of asking forever', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    let streams = 0;
    page.on('request', (r) => { if (r.url().endsWith('/events')) streams += 1; });
    // Another run's token: what a tab left open across a restart on a fixed port carries.
    await page.evaluate(() => sessionStorage.setItem('quarn-token', 'f'.repeat(64)));
    await reloaded(page);
    const banner = page.locator('#banner');
    await banner.waitFor();
    assert.equal(await banner.textContent(), 'This page belongs to an earlier start of the launcher. '
      + 'Open the address it printed when it started (or restart it) to continue.');
    await page.click('.icon-btn[data-page=settings]');
    await page.click('#save-settings');
    assert.equal(await page.locator('#toast.err').isVisible(), false, 'the banner says it, not a toast');
    assert.equal(streams, 1, 'a refused stream is not asked for again');
    await shotBothSizes(page, 'stale-page');
  } finally {
    await launcher.stop();
  }
});

test('settings and bindings saved in one view survive a save from a view that never saw them', async () => {
  const launcher = await startLauncher();
  try {
    const live = await openPage(browser, launcher);
    const stale = await openPage(browser, launcher, deaf);
    for (const p of [live, stale]) await p.click('.icon-btn[data-page=settings]');

    // The live view saves French; the stale view, its form still English, saves anisotropy.
    await live.click('.section-list [data-section=game]');
    await live.selectOption('#language', 'fr');
    await saving(live, 'save_settings', () => live.click('#save-settings'));
    await stale.click('#seg-aniso [data-value="8"]');
    await saving(stale, 'save_settings', () => stale.click('#save-settings'));
    let s = (await launcher.invoke('get_state')).settings;
    assert.equal(s.language, 'fr');
    assert.equal(s.anisotropy, 8);
    // The other way round: the stale view saves first, the live one after.
    await stale.click('.section-list [data-section=game]');
    await stale.selectOption('#language', 'de');
    await saving(stale, 'save_settings', () => stale.click('#save-settings'));
    // The live view, its form clean, shows the stale view's save by itself.
    await live.locator('#seg-aniso [data-value="8"][aria-pressed=true]').waitFor({ state: 'attached', timeout: 1000 });
    await live.click('.section-list [data-section=graphics]');
    await live.click('#seg-aniso [data-value="16"]');
    await saving(live, 'save_settings', () => live.click('#save-settings'));
    s = (await launcher.invoke('get_state')).settings;
    assert.equal(s.language, 'de');
    assert.equal(s.anisotropy, 16);

    // Bindings: the live view binds J to "1"; the stale view, its editor from before, moves the
    // Nunchuk stick; and the other way round with the stick first.
    for (const p of [live, stale]) {
      await p.click('.icon-btn[data-page=controls]');
      await p.locator('#ctl-map [data-key=one]').first().waitFor();
    }
    await live.click('#ctl-device [data-value=kbm]');
    await live.locator('.map-row[data-key=one] .map-main').click();
    await saving(live, 'save_controls', () => live.keyboard.press('j'));
    await saving(stale, 'save_controls', () => stale.click('#ctl-map [data-stick=right]'));
    let pad = (await launcher.invoke('get_state')).settings.controls.pads['0'];
    assert.equal(pad.bindings.one, 'West,Key:J');
    assert.equal(pad.nunchuk_stick, 'right');

    await saving(stale, 'save_controls', () => stale.click('#ctl-map [data-stick=left]'));
    // The live view takes the stick up by itself before its next edit.
    await live.locator('#ctl-map [data-stick=left][aria-pressed=true]').waitFor({ timeout: 1000 });
    await live.locator('.map-row[data-key=two] .map-main').click();
    await saving(live, 'save_controls', () => live.keyboard.press('k'));
    pad = (await launcher.invoke('get_state')).settings.controls.pads['0'];
    assert.deepEqual([pad.bindings.one, pad.bindings.two, pad.nunchuk_stick], ['West,Key:J', 'North,Key:K', 'left']);
    assert.deepEqual([...live.errors, ...stale.errors], []);
  } finally {
    await launcher.stop();
  }
});

test('views opened, reloaded or elsewhere during a preparation and a build all see them through', LONG, async () => {
  const prepared = path.join(work, 'prepare-go');
  const built = path.join(work, 'build-go');
  const launcher = await startLauncher({
    dialog: [game.iso],
    releases: game.releases,
    env: { ...BUILDER_ENV, QUARN_TEST_PREPARE_WAIT_FOR: prepared, QUARN_STANDIN_BUILD_WAIT_FOR: built },
  });
  try {
    const a = await openPage(browser, launcher);
    await a.click('#welcome-start');
    await a.click('#disc-choose');
    await a.click('#disc-continue');
    await a.waitForFunction(() => / of .* · /.test(document.getElementById('prepare-status').textContent), null, LONG);
    const progress = await a.locator('#prepare-status').textContent();

    // Reloaded halfway: the same page, the same progress, no way back while it runs.
    await reloaded(a);
    assert.equal(await activePage(a), 'prepare');
    assert.equal(await a.locator('#prepare-status').textContent(), progress);
    assert.equal(await a.locator('#prepare-back').isVisible(), false);
    // A view opened halfway starts there too.
    const b = await openPage(browser, launcher);
    assert.equal(await activePage(b), 'prepare');
    assert.equal(await b.locator('#prepare-status').textContent(), progress);
    await shotBothSizes(b, 'prepare-joined-halfway');

    // The player who started it looks at Settings meanwhile and stays there.
    await a.click('.icon-btn[data-page=settings]');
    await a.click('.section-list [data-section=files]');
    release(prepared);
    await a.locator('#toast', { hasText: 'Your game files are ready. Building the native game now.' }).waitFor(LONG);
    assert.equal(await activePage(a), 'settings');
    assert.equal(await a.locator('#set-files').isVisible(), true);
    await b.waitForFunction(() => document.getElementById('build-status').textContent.startsWith('10%'), null, LONG);
    assert.equal(await activePage(b), 'build');

    // Halfway through the build: a reload and a fresh view show it running, with its progress.
    await reloaded(b);
    assert.equal(await activePage(b), 'build');
    assert.equal(await b.locator('#build-status').textContent(), '10%  Reading the function index');
    assert.equal(await b.locator('#build-start').isVisible(), false);
    assert.equal(await b.locator('#build-back').isVisible(), false);
    const c = await openPage(browser, launcher);
    assert.equal(await activePage(c), 'build');
    assert.equal(await c.locator('#build-status').textContent(), '10%  Reading the function index');
    await shotBothSizes(c, 'build-joined-halfway');

    release(built);
    for (const view of [b, c]) {
      await view.waitForFunction(() => document.querySelector('#page-play.active'), null, LONG);
      assert.equal(await view.isDisabled('#play-btn'), false);
      assert.equal(await view.locator('#toast').textContent(), 'Your game is ready.');
    }
    await a.locator('#toast', { hasText: 'Your game is ready.' }).waitFor(LONG);
    assert.equal(await activePage(a), 'settings');
    await a.click('#page-settings .back');
    assert.equal(await activePage(a), 'play', 'Back leads where the road went');
    assert.deepEqual([...a.errors, ...b.errors, ...c.errors], []);
  } finally {
    await launcher.stop();
  }
});

test('without a display the Disc page takes a typed path through the same inspection', async () => {
  const launcher = await startLauncher({ dialog: false, releases: game.releases });
  const folder = path.join(work, 'Spiele für Велмора');
  fs.mkdirSync(folder, { recursive: true });
  const disc = path.join(folder, 'Velmora ü.iso');
  fs.copyFileSync(game.iso, disc);
  const notADisc = path.join(folder, 'notes.iso');
  fs.writeFileSync(notADisc, 'not a disc image'.repeat(100));
  try {
    await assert.rejects(launcher.invoke('pick_iso'), { message: 'No file dialog can be shown: the launcher has no display.' });
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    assert.equal(await page.locator('#disc-choose').isVisible(), false, 'no button that can only refuse');
    assert.equal(await page.locator('#disc-path-form').isVisible(), true);

    await page.press('#disc-path', 'Enter');
    assert.equal(await page.locator('#toast.err').textContent(), 'Type or paste the path of your disc image first.');

    // A refused file: the reason, and the typed path stays for mending.
    let expected = '';
    await launcher.invoke('inspect_iso', { path: notADisc }).catch((e) => { expected = e.message; });
    assert.ok(expected);
    await page.fill('#disc-path', notADisc);
    await page.press('#disc-path', 'Enter');
    await page.locator('#toast.err', { hasText: expected }).waitFor();
    assert.equal(await page.inputValue('#disc-path'), notADisc);
    assert.equal(await page.locator('#disc-chips').isVisible(), false);

    // Pasted as a file manager copies it: in quotes.
    await page.fill('#disc-path', `  "${disc}" `);
    await page.click('#disc-path-form button[type=submit]');
    await page.locator('#disc-chips').waitFor();
    assert.equal(await page.locator('#chip-id').textContent(), 'KXVP4A');
    assert.equal(await page.locator('#disc-continue').isVisible(), true);
    await page.waitForFunction(() => app.state.settings.iso_path !== null);
    assert.equal((await launcher.invoke('get_state')).settings.iso_path, disc);
    await shotBothSizes(page, 'disc-typed-path');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('unsaved Settings survive a reload, and a save afterwards stores them', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=settings]');
    await page.click('#seg-aniso [data-value="16"]');
    await page.click('.section-list [data-section=game]');
    await page.selectOption('#language', 'nl');
    await reloaded(page);
    assert.equal(await activePage(page), 'settings');
    assert.equal(await page.locator('#unsaved-note').isVisible(), true);
    assert.equal(await page.inputValue('#language'), 'nl');
    assert.equal(await page.locator('#seg-aniso [aria-pressed=true]').getAttribute('data-value'), '16');
    await saving(page, 'save_settings', () => page.click('#save-settings'));
    const s = (await launcher.invoke('get_state')).settings;
    assert.deepEqual([s.language, s.anisotropy], ['nl', 16]);
    // Saved, the next reload has nothing left over.
    await reloaded(page);
    assert.equal(await page.locator('#unsaved-note').isVisible(), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
