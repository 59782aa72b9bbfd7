// The Soundtrack page and the mini player over a prepared game whose sound archive soundgen made.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, makeGameDisc, startLauncher, preparedLauncher, openScratch, closeScratch, openPage, shot,
} = require('../helper');

let browser;
let work;
let prepared;
let releases;

before(async () => {
  // Tracks that end by themselves start the next one without a click.
  ({ browser, work } = await openScratch('sound', ['--autoplay-policy=no-user-gesture-required']));
  const gen = spawnSync('python3', [path.join(REPO, 'tests/fixtures/soundgen/soundgen.py'), 'demo', '--seconds', '1.5',
    '--out', path.join(work, 'files', 'sound.rcf')], { encoding: 'utf8' });
  if (gen.status !== 0) throw new Error(`soundgen failed: ${gen.stderr}`);
  let iso;
  ({ iso, releases } = makeGameDisc(work));
  prepared = await preparedLauncher({ iso, releases, build: false });
});

after(() => closeScratch({ browser, work }));

const titles = (page) => page.locator('#track-list .track-info strong').allTextContents();
const nowTitle = (page) => page.locator('#player-title').textContent();
const onRow = (page) => page.locator('#track-list .track-row.on strong').allTextContents();

// Counts the audio element's `playing` events, so a test can wait for real playback.
async function watchAudio(page) {
  await page.evaluate(() => {
    window.playingCount = 0;
    document.getElementById('audio').addEventListener('playing', () => { window.playingCount += 1; });
  });
}

async function waitPlaying(page, title) {
  await page.waitForFunction((t) => {
    const a = document.getElementById('audio');
    return window.playingCount > 0 && !a.paused && document.getElementById('player-title').textContent === t;
  }, title);
}

test('before the game is prepared the page shows the backend\'s reason and no tracks', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=music]');
    await page.waitForFunction(() => document.getElementById('music-note').textContent.startsWith('Prepare'));
    assert.equal(await page.locator('#music-note').textContent(),
      'Prepare your game first. The soundtrack is read from your disc files.');
    assert.equal(await page.locator('#track-list li').count(), 0);
    // Nothing to choose from or export without a game: no tabs, no export button, no folder field.
    assert.equal(await page.locator('#music-cats').isVisible(), false);
    assert.equal(await page.locator('#music-export').isVisible(), false);
    assert.equal(await page.locator('#music-folder-form').isVisible(), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('categories, playback, the stored volume and the player bar', async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  try {
    const page = await openPage(browser, launcher, { setup: (p) => p.addInitScript(() => localStorage.setItem('volume', '50')) });
    await watchAudio(page);
    assert.equal(await page.evaluate(() => document.getElementById('audio').volume), 0.25);
    assert.equal(await page.locator('#mini-volume').inputValue(), '50');

    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').nth(4).waitFor();
    assert.deepEqual(await titles(page), ['Harbour', 'Lanterns', 'Level Completed · Menus', 'Stairs', 'Voodoo · Episodes 2–3']);
    assert.equal(await page.locator('#music-export').textContent(), 'Export all music (5)');
    assert.equal(await page.locator('#track-list li').first().getAttribute('title'), 'quarn_idea90_harbour.wav');
    assert.equal(await page.locator('#track-list .track-time').nth(1).textContent(), '0:09');
    assert.equal(await page.locator('#player').isVisible(), false);

    await page.click('#music-cats [data-cat=favourites]');
    assert.deepEqual(await titles(page), ['Level Completed · Menus', 'Voodoo · Episodes 2–3', 'Stairs']);
    assert.equal(await page.locator('#music-export').textContent(), 'Export favourites (3)');
    await page.click('#music-cats [data-cat=ambience]');
    assert.deepEqual(await titles(page), ['Cave Drips', 'Wind Loop · Episode 2']);
    assert.equal(await page.locator('#music-export').textContent(), 'Export all ambience (2)');
    await page.click('#music-cats [data-cat=music]');

    await page.locator('#track-list .track-play').first().click();
    await waitPlaying(page, 'Harbour');
    assert.deepEqual(await onRow(page), ['Harbour']);
    assert.equal(await page.locator('#player').isVisible(), true);
    await page.waitForFunction(() => / \/ 0:02$/.test(document.getElementById('player-time').textContent));
    await shot(page, 'soundtrack-playing');

    // The name plays too; pressing the playing track's button pauses it.
    await page.locator('#track-list .track-info').nth(1).click();
    await waitPlaying(page, 'Lanterns');
    await page.locator('#track-list .track-play').nth(1).click();
    await page.waitForFunction(() => document.getElementById('audio').paused);
    // The button follows the element's "pause" event, which comes a moment after `paused` turns true.
    await page.locator('#player-toggle[aria-label="Play"]').waitFor();
    await page.click('#player-toggle');
    await page.waitForFunction(() => !document.getElementById('audio').paused);

    // Seeking moves the position.
    await page.locator('#player-seek').fill('500');
    assert.ok(Math.abs(await page.evaluate(() => document.getElementById('audio').currentTime) - 4.5) < 0.3);

    // Volume changes are stored and reach both sliders.
    await page.locator('#player-volume').fill('30');
    assert.equal(await page.evaluate(() => localStorage.getItem('volume')), '30');
    assert.equal(await page.locator('#mini-volume').inputValue(), '30');
    assert.ok(Math.abs(await page.evaluate(() => document.getElementById('audio').volume) - 0.09) < 1e-9);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('a second choice while the first still loads plays only the second', async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  try {
    const page = await openPage(browser, launcher, {
      setup: (p) => p.route('**/invoke/get_track_wav', async (route) => {
        // The first track's answer comes late.
        if (JSON.parse(route.request().postData()).id === firstId) await new Promise((r) => setTimeout(r, 1500));
        await route.continue();
      }),
    });
    const list = await launcher.invoke('list_soundtrack');
    const firstId = list.find((t) => t.role === 'Harbour').id;
    await watchAudio(page);
    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').nth(4).waitFor();
    await page.locator('#track-list .track-play').nth(0).click();
    await page.locator('#track-list .track-play').nth(1).click();
    await waitPlaying(page, 'Lanterns');
    await page.waitForTimeout(2000);
    assert.equal(await nowTitle(page), 'Lanterns');
    assert.deepEqual(await onRow(page), ['Lanterns']);
    assert.equal(await page.evaluate(() => window.playingCount), 1);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('previous, next, the end of a track and the mini player on another page', async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  try {
    const page = await openPage(browser, launcher);
    await watchAudio(page);
    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').nth(4).waitFor();
    await page.locator('#track-list .track-play').nth(1).click();
    await waitPlaying(page, 'Lanterns');
    assert.equal(await page.locator('#mini').isVisible(), false);

    await page.click('.icon-btn[data-page=settings]');
    assert.equal(await page.locator('#mini').isVisible(), true);
    assert.equal(await page.locator('#mini-title').textContent(), 'Lanterns');
    await shot(page, 'soundtrack-mini-player');

    // Five seconds in, previous restarts the track.
    await page.evaluate(() => { document.getElementById('audio').currentTime = 5; });
    await page.click('#mini-prev');
    assert.ok(await page.evaluate(() => document.getElementById('audio').currentTime) < 1);
    assert.equal(await page.locator('#mini-title').textContent(), 'Lanterns');
    // Two seconds in, it goes to the previous track.
    await page.evaluate(() => { document.getElementById('audio').currentTime = 2; });
    await page.click('#mini-prev');
    await waitPlaying(page, 'Harbour');
    await page.click('#mini-next');
    await waitPlaying(page, 'Lanterns');

    // Pause from the mini player: its equaliser stops.
    await page.click('#mini-toggle');
    await page.waitForFunction(() => document.getElementById('audio').paused);
    // Drawn on the element's "pause" event, a moment after `paused` turns true.
    await page.locator('#mini.paused').waitFor();
    assert.equal(await page.locator('#mini').getAttribute('class'), 'mini-player paused');

    // The end of a track plays the next visible one; the end of the last favourite stops.
    await page.click('#mini-open');
    await page.click('#music-cats [data-cat=favourites]');
    await page.locator('#track-list .track-play').nth(1).click();
    await waitPlaying(page, 'Voodoo · Episodes 2–3');
    // The title changes before the next track's sound arrives, while the element still reports the
    // previous track as ended: wait until the last favourite itself plays before waiting for its end.
    await page.waitForFunction(() => {
      const a = document.getElementById('audio');
      return document.getElementById('player-title').textContent === 'Stairs' && !a.paused && !a.ended;
    }, null, { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById('audio').ended, null, { timeout: 10000 });
    await page.waitForTimeout(500);
    assert.equal(await nowTitle(page), 'Stairs');
    assert.equal(await page.evaluate(() => document.getElementById('audio').paused), true);

    // Close stops playback and hides both players.
    await page.click('.icon-btn[data-page=about]');
    await page.click('#mini-close');
    assert.equal(await page.locator('#mini').isVisible(), false);
    assert.equal(await page.evaluate(() => document.getElementById('audio').getAttribute('src')), null);
    await page.click('.icon-btn[data-page=music]');
    assert.equal(await page.locator('#player').isVisible(), false);
    assert.deepEqual(await onRow(page), []);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('exporting all music, one track, and a cancelled folder choice', async () => {
  const launcher = await startLauncher({ reuse: prepared, releases });
  const folder = path.join(work, 'Exports für Müzik 音楽');
  fs.mkdirSync(folder, { recursive: true });
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').nth(4).waitFor();
    await page.evaluate(() => {
      // Each report with the note as the page left it: this listener runs right after the page's own.
      window.progress = [];
      listen('export-progress', (p) => window.progress.push({ ...p, note: document.getElementById('music-note').textContent }));
      window.notes = [];
      new MutationObserver(() => window.notes.push(document.getElementById('music-note').textContent))
        .observe(document.getElementById('music-note'), { childList: true, characterData: true, subtree: true });
    });
    // The progress comes over the event stream and the answer over its own request, so on a loaded
    // machine the answer can overtake it. Hold the answer until every report has reached the page.
    let release;
    const released = new Promise((r) => { release = r; });
    await page.route('**/invoke/export_tracks', async (route) => {
      const response = await route.fetch();
      await released;
      await route.fulfill({ response });
    });
    launcher.answerDialog(folder);
    await page.click('#music-export');
    await page.waitForFunction(() => window.progress.length > 0);
    const first = (await page.evaluate(() => window.progress))[0];
    assert.deepEqual([first.done, first.total], [0, 5]);
    assert.equal(first.note, `Exporting 1 of 5: ${first.file}`);
    await page.waitForFunction(() => window.progress.some((p) => p.done === 5 && p.total === 5));
    const progress = await page.evaluate(() => window.progress);
    assert.deepEqual(progress.map((p) => p.done), [0, 1, 2, 3, 4, 5]);
    assert.ok(progress.slice(0, 5).every((p) => /^[a-z0-9_]+\.wav$/.test(p.file)), JSON.stringify(progress));
    // Each report showed in turn, and the last one cleared the note for the answer.
    assert.deepEqual(progress.map((p) => p.note),
      [...progress.slice(0, 5).map((p, i) => `Exporting ${i + 1} of 5: ${p.file}`), '']);
    assert.equal((await page.evaluate(() => window.notes))[0], 'Choose a folder to export to…');
    assert.equal(await page.locator('#music-export').isDisabled(), true, 'no second export while one runs');
    release();
    await page.waitForFunction(() => document.getElementById('music-note').textContent.startsWith('Exported'));
    await page.unroute('**/invoke/export_tracks');
    assert.equal(await page.locator('#music-note').textContent(), 'Exported 5 tracks as WAV files.');
    assert.equal(await page.locator('#toast').textContent(), 'Export finished.');
    const music = path.join(folder, 'Velmora Soundtrack', 'Music');
    assert.deepEqual(fs.readdirSync(music).sort(), ['quarn_idea82_voodoo.wav', 'quarn_idea90_harbour.wav',
      'quarn_idea91_lanterns.wav', 'quarn_idea_stairs.wav', 'quarn_level_completed.wav']);
    assert.equal(fs.readFileSync(path.join(music, 'quarn_idea90_harbour.wav')).subarray(0, 4).toString(), 'RIFF');

    launcher.answerDialog(folder);
    await page.locator('#track-list .track-export').first().click();
    await page.waitForFunction(() => document.getElementById('music-note').textContent === 'Exported 1 track as WAV files.');
    assert.ok(fs.existsSync(path.join(music, 'quarn_idea90_harbour.wav')));

    launcher.answerDialog('cancel');
    await page.click('#music-export');
    await page.waitForFunction(() => document.getElementById('music-note').textContent === '');
    assert.equal(fs.readdirSync(music).length, 5);
    await shot(page, 'soundtrack-exported');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('without a display the export goes to a typed folder', async () => {
  const launcher = await startLauncher({ reuse: prepared, releases, dialog: false });
  const folder = path.join(work, 'Typed für 音楽');
  fs.mkdirSync(folder, { recursive: true });
  try {
    await assert.rejects(launcher.invoke('export_tracks', { ids: [0] }),
      { message: 'No folder picker can be shown: the launcher has no display.' });
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').nth(4).waitFor();
    assert.equal(await page.locator('#music-folder-form').isVisible(), true);
    assert.equal(await page.locator('#music-folder-help').textContent(),
      'Paste or type the full path of the folder the WAV files go to, then choose an export.');
    await page.click('#music-export');
    assert.equal(await page.locator('#music-note').textContent(), 'Type the folder to export to in the field above first.');

    const missing = path.join(folder, 'not made');
    await page.fill('#music-folder', missing);
    await page.click('#music-export');
    await page.locator('#music-note', { hasText: 'There is no folder' }).waitFor();
    assert.equal(await page.locator('#music-note').textContent(), `There is no folder at ${missing}.`);
    assert.equal(fs.existsSync(missing), false, 'no folder is made from a typing slip');

    await page.fill('#music-folder', `"${folder}"`);
    await page.locator('#track-list .track-export').first().click();
    await page.locator('#music-note', { hasText: 'Exported 1 track as WAV files.' }).waitFor();
    assert.deepEqual(fs.readdirSync(path.join(folder, 'Velmora Soundtrack', 'Music')), ['quarn_idea90_harbour.wav']);
    await shot(page, 'soundtrack-typed-folder');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});
