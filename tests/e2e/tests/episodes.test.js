// The Episodes page: the list, its switch, and starting an episode straight in and through the menus
// with the stand-in runtime, which runs on the edited archive.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, BUILDER_ENV, makeGameDisc, startLauncher, preparedLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes, activePage,
} = require('../helper');

const LONG = { timeout: 300000 };

let browser;
let work;
let prepared; // a stopped launcher whose data folder holds a prepared game and a build
let releases;
let iso;
let archive; // the prepared game's files/default.rcf
let preparedBytes;
let info;
const expected = {};

function findFile(dir, name) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (p.endsWith(name)) return p;
  }
  return null;
}

function menugen(args) {
  const r = spawnSync('python3', [path.join(REPO, 'tests/fixtures/menugen/menugen.py'), ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`menugen failed: ${r.stderr}`);
}

function scriptInArchive(size) {
  return fs.readFileSync(archive).subarray(info.script_offset, info.script_offset + size);
}

function script(name, lines) {
  const file = path.join(work, name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

before(async () => {
  ({ browser, work } = await openScratch('episodes'));
  ({ iso, releases } = makeGameDisc(work));
  prepared = await preparedLauncher({ iso, releases, env: BUILDER_ENV, rememberDisc: true });
  // The prepared game gets an archive with a menu script, boot movies and test levels; the title
  // art is already composed, so launches leave the rest of the archive alone.
  archive = findFile(prepared.dataHome, path.join('files', 'default.rcf'));
  assert.ok(archive, 'prepared default.rcf');
  const gen = path.join(work, 'gen');
  fs.mkdirSync(gen);
  expected.direct = path.join(gen, 'direct-SoundTest');
  expected.menu = path.join(gen, 'menu-L3_E1A');
  menugen(['--out', archive, '--info-out', path.join(gen, 'info.json'),
    '--expect-direct', 'SoundTest=' + expected.direct, '--expect-menu', 'L3_E1A=' + expected.menu]);
  info = JSON.parse(fs.readFileSync(path.join(gen, 'info.json'), 'utf8'));
  preparedBytes = fs.readFileSync(archive);
});

after(() => closeScratch({ browser, work }));

test('episodes start straight in and through the menus; a plain Play puts the archive back', LONG, async () => {
  const record = archive + '.direct';
  const release1 = path.join(work, 'release-1');
  const release2 = path.join(work, 'release-2');
  const release3 = path.join(work, 'release-3');
  // One script for the three launches: the first waits for the direct start's record to be there.
  const launcher = await startLauncher({
    reuse: prepared,
    releases,
    env: { QUARN_STANDIN_SCRIPT: script('runs.txt', ['out started', `wait ${release1}`, 'exit 0']) },
  });
  try {
    const page = await openPage(browser, launcher);
    await page.locator('#page-play.active').waitFor();
    await page.click('.icon-btn[data-page=episodes]');
    assert.equal(await activePage(page), 'episodes');
    await page.locator('#episode-list .episode-btn[data-id=AI_pathfind]').waitFor();

    // Worlds in order, then the test levels with their hints.
    const headings = await page.locator('#episode-list h2').allTextContents();
    assert.deepEqual(headings, ['World 1', 'World 2', 'World 3', 'World 4', 'World 5', 'Test levels']);
    const l3 = page.locator('#episode-list .episode-btn[data-id=L3_E1A]');
    assert.equal(await l3.locator('strong').textContent(), 'Episode 9');
    assert.equal(await l3.locator('.sub').textContent(), 'L3_E1A');
    const hints = await page.locator('#episode-list .episode-btn[data-id=SoundTest] .sub').textContent();
    assert.equal(hints, 'empty room, no scenery');
    assert.equal(await page.locator('#episode-list .episode-btn').count(), 23);
    await page.waitForFunction(() => !document.querySelector('#episode-list .episode-btn').disabled);
    assert.equal(await page.isChecked('#sw-direct'), true);
    await shot(page, 'episodes');

    // Straight in: the test level, with the runtime started on the edited archive.
    await page.click('#episode-list .episode-btn[data-id=SoundTest]');
    await page.locator('#stop-btn').waitFor();
    assert.equal(await activePage(page), 'play');
    assert.ok(fs.existsSync(record), 'the undo record is there while the game runs');
    assert.deepEqual(scriptInArchive(fs.statSync(expected.direct).size), fs.readFileSync(expected.direct));
    const logs = await launcher.invoke('get_logs');
    const gameFolder = logs.find((l) => l.startsWith('game folder: ')).slice('game folder: '.length);
    assert.equal(path.join(gameFolder, 'files', 'default.rcf'), archive);
    assert.ok(logs.includes('started'));
    // While it runs, nothing on the page can start another.
    await page.click('.icon-btn[data-page=episodes]');
    assert.equal(await page.locator('#episode-list .episode-btn:not(:disabled)').count(), 0);
    assert.equal(await page.isDisabled('#sw-direct'), true);
    assert.equal(await page.locator('#episodes-why').textContent(), 'The game is running. Close it to start at another episode.');
    fs.writeFileSync(release1, '');
    await page.waitForFunction(() => !document.querySelector('#episode-list .episode-btn').disabled, null, { timeout: 15000 });

    // Through the menus: the switch off is stored, the menus start at the episode, no record.
    fs.writeFileSync(path.join(work, 'runs.txt'), ['out second', `wait ${release2}`, 'exit 0'].join('\n') + '\n');
    await page.click('label.switch:has(#sw-direct)');
    await page.waitForTimeout(300);
    assert.equal((await launcher.invoke('get_state')).settings.start_direct, false);
    await page.click('#episode-list .episode-btn[data-id=L3_E1A]');
    await page.locator('#stop-btn').waitFor();
    assert.equal(fs.existsSync(record), false);
    assert.deepEqual(scriptInArchive(info.script_size), fs.readFileSync(expected.menu));
    fs.writeFileSync(release2, '');
    await page.locator('#play-btn').waitFor({ timeout: 15000 });

    // Play boots normally: the archive is byte for byte as prepared.
    fs.writeFileSync(path.join(work, 'runs.txt'), ['out third', `wait ${release3}`, 'exit 0'].join('\n') + '\n');
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    assert.ok(fs.readFileSync(archive).equals(preparedBytes), 'prepared bytes back');
    fs.writeFileSync(release3, '');
    await page.locator('#play-btn').waitFor({ timeout: 15000 });
    assert.equal(await page.locator('#toast.err').count(), 0, 'no error toast');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('a failed switch change goes back and says why', LONG, async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  try {
    const page = await openPage(browser, launcher, {
      setup: (p) => p.route('**/invoke/set_start_direct', (route) => route.fulfill({
        status: 400, contentType: 'application/json', body: JSON.stringify('Could not save: disk full'),
      })),
    });
    await page.click('.icon-btn[data-page=episodes]');
    const before = await page.isChecked('#sw-direct');
    await page.click('label.switch:has(#sw-direct)');
    await page.locator('#toast.err').waitFor();
    assert.equal(await page.locator('#toast').textContent(), 'Could not save: disk full');
    assert.equal(await page.isChecked('#sw-direct'), before);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('without a prepared game the list has no test levels and nothing to start; preparing one rebuilds it', LONG, async () => {
  const launcher = await startLauncher({ releases });
  try {
    // The test levels are planted in the archive after the preparation, behind the launcher's
    // back; a page hearing of the preparation at once would build its list before they are there.
    // This one hears nothing and learns of it from the refresh below.
    const page = await openPage(browser, launcher, { setup: (p) => p.route('**/events', () => {}) });
    await page.click('.icon-btn[data-page=episodes]');
    await page.locator('#episode-list .episode-btn[data-id=L5_E3]').waitFor();
    assert.equal(await page.locator('#episode-list .episode-btn').count(), 20);
    assert.deepEqual(await page.locator('#episode-list h2').allTextContents(),
      ['World 1', 'World 2', 'World 3', 'World 4', 'World 5']);
    assert.equal(await page.locator('#episode-list .episode-btn:not(:disabled)').count(), 0);
    assert.equal(await page.locator('#episodes-why').textContent(), 'Prepare the game from your disc first.');
    await shotBothSizes(page, 'episodes-no-game');

    await launcher.invoke('prepare_game', { iso });
    const files = findFile(launcher.dataHome, path.join('files', 'default.rcf'));
    menugen(['--out', files, '--test-levels', 'SoundTest']);
    await page.evaluate(() => refresh());
    await page.locator('#episode-list .episode-btn[data-id=SoundTest]').waitFor();
    assert.equal(await page.locator('#episode-list .episode-btn').count(), 21);
    assert.equal(await page.locator('#episode-list h2').last().textContent(), 'Test levels');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
