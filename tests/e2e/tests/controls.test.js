// The Controls page with virtual controllers attached inside the launcher through its testing seam.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REPO, makeGameDisc, startLauncher, launchBrowser, openPage, shot } = require('../helper');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const start = () => startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
const pad = (launcher, args) => launcher.invoke('test_gamepad', args);
const attach = (launcher, name, vendor = 0, product = 0) => pad(launcher, { action: 'attach', name, vendor, product });

async function openControls(launcher) {
  const page = await openPage(browser, launcher);
  await page.click('.icon-btn[data-page=controls]');
  await page.locator('#ctl-strip .player').first().waitFor();
  return page;
}

const mapFile = async (launcher, slot = 0) =>
  path.join((await launcher.invoke('get_state')).data_dir, 'profile', 'input-maps', `controller-${slot}.txt`);

// A save deletes a slot's map before writing it again, so the file can be missing for a moment.
function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

async function waitForFile(file, text) {
  for (let i = 0; i < 100; i++) {
    if (readIfThere(file)?.includes(text)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${file} never held ${text}: ${readIfThere(file) ?? '(missing)'}`);
}

const row = (page, key) => page.locator(`#ctl-map .map-row[data-key="${key}"]`);
const strip = (page) => page.locator('#ctl-strip .player').evaluateAll((bs) => bs.map((b) => [
  b.querySelector('b').textContent, b.querySelector('.p-name').textContent, b.querySelector('.p-sub').textContent]));

test('the strip follows controllers as they come and go, and a pressed button lights its row', async () => {
  const launcher = await start();
  try {
    const page = await openControls(launcher);
    assert.deepEqual(await strip(page), [
      ['Player 1', 'Not connected', 'Waiting for a controller'],
      ['Player 2', 'Not connected', 'Plug in a second controller for co-op'],
    ]);
    assert.equal(await page.locator('#ctl-pad-name').textContent(), 'No controller in this slot yet');

    const first = await attach(launcher, 'Xbox 360 Controller', 0x045e, 0x028e);
    await page.locator('#ctl-strip .player.connected').waitFor();
    assert.equal(await page.locator('#ctl-pad-name').textContent(), 'Xbox 360 Controller');
    assert.equal(await row(page, 'a').locator('.cap').first().textContent(), 'A');
    await shot(page, 'controls-one-controller');

    await pad(launcher, { action: 'press', id: first.id, button: 'South' });
    await page.locator('#ctl-map .map-row.lit[data-key="a"]').waitFor();
    await page.locator('#ctl-strip .player.live').waitFor();
    await page.locator('#ctl-drawing .part.lit[data-key="a"]').waitFor();
    await pad(launcher, { action: 'release', id: first.id, button: 'South' });
    await page.locator('#ctl-map .map-row.lit').waitFor({ state: 'detached' });
    // The drawn Nunchuk stick follows the left stick, up on screen for up.
    await pad(launcher, { action: 'axis', id: first.id, axis: 1, value: -32768 });
    await page.waitForFunction(() => document.getElementById('ctl-stick').getAttribute('transform') === 'translate(0.00 -11.00)');

    const ps = await attach(launcher, 'DualSense Wireless Controller');
    await attach(launcher, 'Pro Controller');
    await attach(launcher, 'Generic USB Pad');
    await page.waitForFunction(() => document.querySelectorAll('#ctl-strip .player.connected').length === 4);
    await page.click('#ctl-strip .player[data-slot="1"]');
    await page.locator('#ctl-map .map-row[data-key="a"] .cap.ps-x').waitFor();
    assert.equal(await page.locator('#ctl-device').isVisible(), false);
    await shot(page, 'controls-four-controllers');

    // The first controller leaves: the others move up one slot each.
    await pad(launcher, { action: 'detach', id: first.id });
    await page.waitForFunction(() => document.querySelectorAll('#ctl-strip .player.connected').length === 3);
    const pads = await launcher.invoke('list_gamepads');
    assert.deepEqual(pads.map((p) => [p.slot, p.name]), [[0, 'DualSense Wireless Controller'], [1, 'Pro Controller'], [2, 'Generic USB Pad']]);
    assert.equal(pads[0].id, ps.id);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('binding by capture stores the button and rewrites the map; Escape, unplugging and the timeout end a capture', async () => {
  const launcher = await start();
  try {
    const page = await openControls(launcher);
    const p = await attach(launcher, 'Xbox 360 Controller', 0x045e, 0x028e);
    await page.locator('#ctl-strip .player.connected').waitFor();

    await row(page, 'b').locator('.map-main').click();
    await row(page, 'b').locator('.map-value', { hasText: 'Press a button…' }).waitFor();
    await pad(launcher, { action: 'press', id: p.id, button: 'North' });
    await row(page, 'b').locator('.cap', { hasText: 'Y' }).waitFor();
    await pad(launcher, { action: 'release', id: p.id, button: 'North' });
    await waitForFile(await mapFile(launcher), 'b=Mouse:Right,North\n');
    await page.locator('#ctl-status', { hasText: 'Saved' }).waitFor();
    assert.equal((await launcher.invoke('get_state')).settings.controls.pads['0'].bindings.b, 'Mouse:Right,North');

    // "+" adds beside what is there.
    await row(page, 'b').locator('[data-act=add]').click();
    await row(page, 'b').locator('.map-value', { hasText: 'Press another…' }).waitFor();
    await pad(launcher, { action: 'axis', id: p.id, axis: 5, value: 32767 });
    await waitForFile(await mapFile(launcher), 'b=Mouse:Right,North,RightTrigger\n');
    await pad(launcher, { action: 'axis', id: p.id, axis: 5, value: -32768 });

    await row(page, 'a').locator('.map-main').click();
    await row(page, 'a').locator('.map-value', { hasText: 'Press a button…' }).waitFor();
    await page.keyboard.press('Escape');
    await row(page, 'a').locator('.map-value', { hasText: 'Press a button…' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('#page-controls').evaluate((s) => s.classList.contains('active')), true);

    // Unplugged mid-capture: the page stops waiting when the capture times out.
    await row(page, 'a').locator('.map-main').click();
    await pad(launcher, { action: 'detach', id: p.id });
    await page.locator('#ctl-strip .player.connected').waitFor({ state: 'detached' });
    await page.locator('#toast', { hasText: 'No controller button detected. For keys, select Keyboard & mouse.' })
      .waitFor({ timeout: 10000 });
    await row(page, 'a').locator('.map-value', { hasText: 'Press a button…' }).waitFor({ state: 'detached' });
    assert.equal(await launcher.invoke('poll_capture'), null);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('the keyboard view binds a key and a mouse button, unbinds, and reset brings the default back', async () => {
  const launcher = await start();
  try {
    const page = await openControls(launcher);
    await page.click('#ctl-device [data-value=kbm]');
    await page.locator('#ctl-hint', { hasText: 'Click an input, then press the key or mouse button for it.' }).waitFor();
    await row(page, 'stick_up').waitFor();
    assert.equal(await row(page, 'a').locator('.map-value').textContent(), 'SpaceLMB');
    await shot(page, 'controls-keyboard-view');

    await row(page, 'one').locator('.map-main').click();
    await row(page, 'one').locator('.map-value', { hasText: 'Press a key or mouse button…' }).waitFor();
    await page.keyboard.press('j');
    await waitForFile(await mapFile(launcher), 'one=West,Key:J\n');

    await row(page, 'two').locator('.map-main').click();
    await page.waitForTimeout(300);
    const box = await row(page, 'two').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 5);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await waitForFile(await mapFile(launcher), 'two=North,Mouse:Right\n');

    await row(page, 'plus').locator('.map-main').click();
    await page.keyboard.press('NumpadMultiply');
    await waitForFile(await mapFile(launcher), 'plus=Start,Key:Keypad *\n');

    // Unbinding here keeps the controller's part; unbinding both leaves the input unbound.
    await row(page, 'a').locator('[data-act=unbind]').click();
    await waitForFile(await mapFile(launcher), 'a=South\n');
    await page.click('#ctl-device [data-value=pad]');
    await row(page, 'a').locator('[data-act=unbind]').click();
    await waitForFile(await mapFile(launcher), 'a=\n');
    await row(page, 'a').locator('.map-value', { hasText: 'Unbound' }).waitFor();

    await page.click('#ctl-reset');
    await page.locator('#toast', { hasText: 'Player 1 uses the default layout again.' }).waitFor();
    const file = await mapFile(launcher);
    const text = () => readIfThere(file);
    for (let i = 0; i < 100 && (text() === null || /^[a-z_]+=(?!left|right|true|false|both|\d)/m.test(text())); i++) {
      await page.waitForTimeout(50);
    }
    assert.equal(fs.readFileSync(file, 'utf8').split('\n')[1], 'nunchuk_stick=left');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('pointer and motion choices are stored, and the slider covers the stored range', async () => {
  const launcher = await start();
  try {
    const page = await openControls(launcher);
    await page.click('summary:has-text("Pointer & motion")');
    await page.selectOption('#ctl-pointer', 'gyro');
    await page.check('#ctl-motion', { force: true });
    await page.locator('#ctl-sens').fill('4');
    await waitForFile(await mapFile(launcher), 'motion_sensitivity=4.00\n');
    const text = fs.readFileSync(await mapFile(launcher), 'utf8');
    assert.match(text, /^pointer=gyro$/m);
    assert.match(text, /^motion=true$/m);
    assert.equal(await page.locator('#ctl-sens-val').textContent(), '4.0x');
    assert.deepEqual(await page.locator('#ctl-sens').evaluate((s) => [s.min, s.max, s.step]), ['0.1', '4', '0.1']);
    await page.click('.icon-btn[data-page=settings]');
    for (const id of ['#pointer-speed', '#gyro']) {
      assert.deepEqual(await page.locator(id).evaluate((s) => [s.min, s.max]), ['0.1', '5'], id);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('while the game runs the page says changes apply live and saves say so; the badge goes when it stops', { timeout: 240000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-controls-'));
  const release = path.join(work, 'release');
  const script = path.join(work, 'script.txt');
  fs.writeFileSync(script, `wait ${release}\nexit 0\n`);
  const { iso, releases } = makeGameDisc(work);
  const launcher = await startLauncher({
    releases,
    env: {
      QUARN_TEST_GAMEPADS: '1',
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_STANDIN_SCRIPT: script,
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    await launcher.invoke('prepare_game', { iso });
    await launcher.invoke('build_runtime');
    const page = await openPage(browser, launcher);
    await page.locator('#page-play.active').waitFor();
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    // Every save rebuilds the running game's prompt pack from the game font, which the test disc's
    // archive lacks; a real game has it, so the prepared game gets an archive that does.
    const rcf = path.join((await launcher.invoke('get_state')).game_dir, 'files', 'default.rcf');
    const gen = spawnSync('python3', [path.join(REPO, 'tests/fixtures/fontgen/fontgen.py'), '--out', rcf], { encoding: 'utf8' });
    assert.equal(gen.status, 0, gen.stderr);
    const pack = path.join((await launcher.invoke('get_state')).data_dir, 'profile', 'button-prompts.bin');
    fs.rmSync(pack, { force: true });
    await page.click('.icon-btn[data-page=controls]');
    await page.locator('#ctl-strip .player').first().waitFor();
    const badge = page.locator('#ctl-live');
    assert.equal(await badge.isVisible(), true);
    assert.equal(await badge.textContent(), 'Game running · changes apply live');
    // The status shows for a moment only; every text it takes is kept.
    await page.evaluate(() => {
      window.statuses = [];
      const st = document.getElementById('ctl-status');
      new MutationObserver(() => window.statuses.push(st.textContent)).observe(st, { childList: true, characterData: true, subtree: true });
    });

    const file = await mapFile(launcher);
    const before = fs.readFileSync(file, 'utf8');
    assert.doesNotMatch(before, /^one=/m, 'the launch wrote the map with the default for 1');
    await page.click('#ctl-device [data-value=kbm]');
    await row(page, 'one').locator('.map-main').click();
    await row(page, 'one').locator('.map-value', { hasText: 'Press a key or mouse button…' }).waitFor();
    await page.keyboard.press('k');
    await waitForFile(file, 'one=West,Key:K\n');
    assert.notEqual(fs.readFileSync(file, 'utf8'), before);
    await page.waitForFunction(() => window.statuses.includes('Saved · applied in game'));
    assert.ok(fs.existsSync(pack), 'the prompt pack follows the new bindings');
    await shot(page, 'controls-game-running');

    fs.writeFileSync(release, '');
    await badge.waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal((await launcher.invoke('get_state')).running, false);
    // With the game gone a save says only that.
    const seen = await page.evaluate(() => window.statuses.length);
    await row(page, 'two').locator('.map-main').click();
    await page.keyboard.press('l');
    await waitForFile(file, 'two=North,Key:L\n');
    await page.waitForFunction((n) => window.statuses.slice(n).includes('Saved'), seen);
    assert.deepEqual((await page.evaluate(() => window.statuses)).slice(seen).filter((t) => t !== ''), ['Saved']);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('the keyboard and mouse summary shows player 1 as bound, not a fixed table', async () => {
  const launcher = await start();
  try {
    const page = await openControls(launcher);
    const summary = () => page.locator('#ctl-kbm-table tr').evaluateAll((rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
    assert.deepEqual(await summary(), [['Point', 'Mouse'], ['Move', 'W A S D'], ['A', 'Space / LMB'], ['B', 'RMB'],
      ['Start (+)', 'Enter'], ['D-pad', '↑ ↓ ← →']]);
    await page.click('#ctl-device [data-value=kbm]');
    await row(page, 'a').locator('.map-main').click();
    await page.keyboard.press('j');
    await waitForFile(await mapFile(launcher), 'a=South,Key:J\n');
    await row(page, 'stick_left').locator('[data-act=unbind]').click();
    await page.waitForFunction(() => document.querySelector('#ctl-kbm-table tr:nth-child(3) td').textContent === 'J');
    assert.deepEqual((await summary()).slice(1, 3), [['Move', 'W — S D'], ['A', 'J']]);
    await page.locator('details.fold:has(#ctl-kbm-table)').evaluate((d) => { d.open = true; });
    await shot(page, 'controls-keyboard-summary');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
