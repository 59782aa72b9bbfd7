// Checking and repairing the game files from the page: Settings → Files with the mouse and with a
// controller, the offer on the Play page after the game ended with an error, and a disc that moved.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  REPO, BUILDER_ENV, makeGameDisc, startLauncher, preparedLauncher, openScratch, closeScratch, openPage, shot, activePage,
} = require('../helper');

const LONG = { timeout: 240000 };

let browser;
let work;
let prepared; // a stopped launcher whose data folder holds a prepared and built game
let releases;
let iso;
let fileCount;

function script(name, lines) {
  const file = path.join(work, name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

const gameDir = (launcher) => path.join(launcher.dataHome, 'io.quarn.launcher', 'game', 'KXVP4A');

function flip(file, at) {
  const bytes = fs.readFileSync(file);
  bytes[at] ^= 0x55;
  fs.writeFileSync(file, bytes);
}

before(async () => {
  ({ browser, work } = await openScratch('gamefiles'));
  ({ iso, releases } = makeGameDisc(work));
  prepared = await preparedLauncher({
    iso, releases, env: BUILDER_ENV, rememberDisc: true,
    then: async (launcher) => { fileCount = (await launcher.invoke('verify_game')).files; },
  });
});

after(() => closeScratch({ browser, work }));

async function filesSection(page) {
  await page.click('.icon-btn[data-page=settings]');
  await page.click('.section-list [data-section=files]');
}

const outcome = (page, text) =>
  page.waitForFunction((t) => document.getElementById('check-outcome').textContent.startsWith(t), text, LONG);

test('the check names damaged and missing files, keeps added ones, and the repair mends them', LONG, async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  try {
    const page = await openPage(browser, launcher);
    await filesSection(page);
    await page.click('#check-files');
    const all = `All ${fileCount.toLocaleString('en-US')} game files are intact.`;
    await outcome(page, all);
    assert.equal(await page.isHidden('#repair-files'), true, 'nothing to repair');

    const game = gameDir(launcher);
    flip(path.join(game, 'files', 'default.rcf'), 4000);
    fs.rmSync(path.join(game, 'sys', 'bi2.bin'));
    fs.mkdirSync(path.join(game, 'files', 'mods'));
    fs.writeFileSync(path.join(game, 'files', 'mods', 'mine.txt'), 'mine');
    await page.click('#check-files');
    await outcome(page, '2 files are damaged (1 missing): files/default.rcf, sys/bi2.bin. Repair them from your disc?');
    assert.match(await page.locator('#check-outcome').textContent(), /1 file was added to the game folder and kept: files\/mods\/mine\.txt\.$/);
    await shot(page, 'settings-check-damaged');
    await page.click('#repair-files');
    await outcome(page, all);
    assert.equal(fs.readFileSync(path.join(game, 'files', 'mods', 'mine.txt'), 'utf8'), 'mine');
    assert.equal(fs.existsSync(path.join(game, 'sys', 'bi2.bin')), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('by controller alone: the check and the repair', LONG, async () => {
  const launcher = await startLauncher({ reuse: prepared, releases, env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    await filesSection(page);
    const { id } = await launcher.invoke('test_gamepad', { action: 'attach', name: 'XInput Test Pad', vendor: 0, product: 0 });
    const tap = async (button) => {
      await launcher.invoke('test_gamepad', { action: 'press', id, button });
      await launcher.invoke('test_gamepad', { action: 'release', id, button });
    };
    const isOn = (sel) => page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), sel);
    flip(path.join(gameDir(launcher), 'files', 'default.rcf'), 5000);
    // The first press shows where the focus is; then the pad walks from the section list to the check.
    await tap('South');
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
    for (const button of ['DpadRight', ...Array(12).fill('DpadDown')]) {
      if (await isOn('#check-files')) break;
      const before = await page.evaluate(() => document.activeElement);
      await tap(button);
      await page.waitForFunction((b) => document.activeElement !== b, before, { timeout: 3000 }).catch(() => {});
    }
    assert.equal(await isOn('#check-files'), true, 'the pad reaches the check');
    await tap('South');
    await outcome(page, '1 file is damaged: files/default.rcf. Repair them from your disc?');
    // The focus moves to the repair, so one more press mends it.
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'repair-files');
    await tap('South');
    await outcome(page, 'All ');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('the Play page offers the check after the game ended with an error', LONG, async () => {
  const launcher = await startLauncher({
    reuse: prepared,
    releases,
    env: { QUARN_STANDIN_SCRIPT: script('crash.txt', ['exit 3']) },
  });
  try {
    const page = await openPage(browser, launcher);
    assert.equal(await activePage(page), 'play');
    assert.equal(await page.isHidden('#crash-offer'), true);
    await page.click('#play-btn');
    await page.locator('#crash-offer').waitFor({ state: 'visible', timeout: 60000 });
    await shot(page, 'play-crash-offer');
    await page.click('#crash-check');
    assert.equal(await activePage(page), 'settings');
    await outcome(page, 'All ');
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('a repair without the disc says so and leads to the Disc page', LONG, async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  const moved = iso + '.moved';
  try {
    fs.renameSync(iso, moved);
    const page = await openPage(browser, launcher);
    await filesSection(page);
    flip(path.join(gameDir(launcher), 'files', 'default.rcf'), 6000);
    await page.click('#check-files');
    await outcome(page, '1 file is damaged');
    await page.click('#repair-files');
    await outcome(page, 'Your disc image is no longer at ');
    assert.match(await page.locator('#check-outcome').textContent(), /Choose your disc image again on the Disc page, then repair\.$/);
    await page.click('#repair-choose-disc');
    assert.equal(await activePage(page), 'disc');
  } finally {
    fs.renameSync(moved, iso);
    await launcher.stop({ keep: true });
  }
});

test('after a game started straight in an episode with the chosen prompts, the check reports only real damage', LONG, async () => {
  const game = gameDir(prepared);
  const archive = path.join(game, 'files', 'default.rcf');
  const record = path.join(game, '.quarn-game-files');
  const bi2 = path.join(game, 'sys', 'bi2.bin');
  const kept = { archive: fs.readFileSync(archive), record: fs.readFileSync(record), bi2: fs.readFileSync(bi2) };
  // The disc's archive replaced by one with the menu script and the game font; a prompt picture of
  // an odd size makes the launch write the chosen prompts into the font rather than a pack.
  const gen = path.join(work, 'edits');
  fs.mkdirSync(gen, { recursive: true });
  const menuScript = path.join(gen, 'menu.bfig');
  execFileSync('python3', [path.join(REPO, 'tests/fixtures/menugen/menugen.py'), '--out', path.join(gen, 'menu.rcf'), '--script-out', menuScript]);
  execFileSync('python3', [path.join(REPO, 'tests/fixtures/fontgen/fontgen.py'), '--out', archive, '--menu-script', menuScript, '--size', '1=48']);
  fs.rmSync(record);
  const release = path.join(gen, 'release');
  const launcher = await startLauncher({
    reuse: prepared,
    releases,
    env: { QUARN_STANDIN_SCRIPT: script('until-released.txt', [`wait ${release}`, 'exit 0']) },
  });
  try {
    assert.equal((await launcher.invoke('verify_game')).record_made, true);
    const asPrepared = fs.readFileSync(archive);
    const settings = (await launcher.invoke('get_state')).settings;
    await launcher.invoke('save_settings', { settings: { ...settings, button_prompts: 'keyboard', start_direct: true } });

    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=episodes]');
    const episode = page.locator('#episode-list .episode-btn[data-id=L3_E1A]');
    await episode.waitFor();
    await page.waitForFunction(() => !document.querySelector('#episode-list .episode-btn').disabled);
    await episode.click();
    await page.locator('#stop-btn').waitFor();
    assert.equal(fs.existsSync(archive + '.direct'), true, 'the direct start is pending');
    assert.equal(fs.existsSync(archive + '.prompts'), true, 'the prompt pictures are pending');
    fs.writeFileSync(release, '');
    await page.locator('#play-btn').waitFor({ state: 'visible', timeout: 15000 });
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled, null, { timeout: 15000 });
    assert.equal(fs.existsSync(archive + '.prompts'), true, 'the edits stay after the game ended');

    flip(bi2, 100);
    await filesSection(page);
    await page.click('#check-files');
    await outcome(page, '1 file is damaged: sys/bi2.bin. Repair them from your disc?');
    assert.doesNotMatch(await page.locator('#check-outcome').textContent(), /added/);
    assert.equal(Buffer.compare(fs.readFileSync(archive), asPrepared), 0, 'the archive is back as prepared');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
    fs.writeFileSync(archive, kept.archive);
    fs.writeFileSync(record, kept.record);
    fs.writeFileSync(bi2, kept.bi2);
    for (const left of ['.direct', '.prompts']) fs.rmSync(archive + left, { force: true });
  }
});

test('the Disc page lists the images already on this computer, and one activation chooses one', LONG, async () => {
  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(home, 'Downloads', 'wii'), { recursive: true });
  fs.linkSync(iso, path.join(home, 'Downloads', 'wii', 'Velmora.iso'));
  const launcher = await startLauncher({ releases, env: { HOME: home, USER: 'nobody-here' } });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    assert.equal(await activePage(page), 'disc');
    const found = page.locator('#found-list button');
    await found.first().waitFor();
    assert.equal(await found.count(), 1);
    assert.match(await found.first().textContent(), /^Velmora · PAL \(KXVP4A\) · ISO · \d+ MB · Velmora\.iso$/);
    await shot(page, 'disc-found');
    await found.first().click();
    await page.locator('#disc-continue').waitFor();
    assert.equal(await page.locator('#chip-id').textContent(), 'KXVP4A');
    const state = await launcher.invoke('get_state');
    assert.equal(state.settings.iso_path, path.join(home, 'Downloads', 'wii', 'Velmora.iso'));
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
