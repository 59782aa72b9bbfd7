// The main road on a synthetic disc: choose, prepare, build with the stand-in builder, play, save, stop.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes, activePage,
} = require('../helper');

const LONG = { timeout: 180000 };

let browser;
let work;
let iso;
let releases;

before(async () => {
  ({ browser, work } = await openScratch('road'));
  // Enough data that extracting it takes several progress reports even from a warm cache on an idle machine.
  ({ iso, releases } = makeGameDisc(work, ['--large-data', '800000000']));
});

after(() => closeScratch({ browser, work }));

// Records every text a element shows, so a test can tell the bar moved rather than jumped.
async function watchText(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    window.__seen = window.__seen || {};
    const seen = (window.__seen[sel] = [el.textContent]);
    new MutationObserver(() => { if (seen[seen.length - 1] !== el.textContent) seen.push(el.textContent); })
      .observe(el, { childList: true, characterData: true, subtree: true });
  }, selector);
}
const seenTexts = (page, selector) => page.evaluate((sel) => window.__seen[sel], selector);

function runtimeScript(lines) {
  const file = path.join(work, 'runtime-script.txt');
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

test('from disc to game: prepare, build, play, save a state, read the log, stop', LONG, async () => {
  const release = path.join(work, 'release-game');
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: {
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_STANDIN_SCRIPT: runtimeScript([]),
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    const page = await openPage(browser, launcher);
    assert.equal(await activePage(page), 'welcome');
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.locator('#disc-continue').waitFor();
    assert.equal(await page.locator('#disc-text').textContent(), 'PAL release. Ready to prepare.');

    // Prepare: the bar moves through several reports, then the build starts by itself.
    await page.evaluate(() => {
      window.__widths = [];
      const fill = document.getElementById('prepare-fill');
      // Several reports can land in one task; each record's old value keeps every width shown.
      const widthOf = (style) => parseFloat(((style || '').match(/width:\s*([\d.]+)%/) || [])[1]);
      new MutationObserver((records) => {
        for (const r of records.slice(1)) window.__widths.push(widthOf(r.oldValue));
        window.__widths.push(parseFloat(fill.style.width));
      }).observe(fill, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    });
    await watchText(page, '#prepare-status');
    await watchText(page, '#build-status');
    await page.click('#disc-continue');
    assert.equal(await activePage(page), 'prepare');
    assert.equal(await page.locator('#steps .dot.on').count(), 1);
    await page.waitForFunction(() => document.querySelector('#page-build.active'), null, LONG);
    const widths = await page.evaluate(() => window.__widths);
    assert.ok(widths.some((w) => w > 0 && w < 100), `an intermediate width was shown: ${widths}`);
    const statuses = await seenTexts(page, '#prepare-status');
    assert.equal(statuses[0], 'Reading disc…');
    assert.ok(statuses.some((t) => /^\d+% · \d+ MB of \d+ MB · large\/blob_\d+\.bin$/.test(t)), statuses.join(' | '));
    assert.equal(statuses[statuses.length - 1], 'Verifying…');

    // Build with the stand-in builder: its progress lines drive the bar.
    assert.equal(await page.locator('#build-h').textContent(), 'Building the native game');
    assert.equal(await page.locator('#build-text').textContent(), 'Compiling the game for your PC. This runs once and can take a while.');
    assert.equal(await page.locator('#build-back').isVisible(), false);
    assert.equal(await page.locator('#build-start').isVisible(), false);
    await shot(page, 'build-running');
    await page.waitForFunction(() => document.querySelector('#page-play.active'), null, LONG);
    assert.equal(await page.locator('#toast').textContent(), 'Your game is ready.');
    const builds = await seenTexts(page, '#build-status');
    assert.ok(builds.includes('Starting the build…'), builds.join(' | '));
    assert.ok(builds.some((t) => /^\d{1,3}% {2}\S/.test(t)), builds.join(' | '));

    // Play page: the composed logo replaced the wordmark.
    await page.waitForFunction(() => document.querySelector('#page-play img.logo-img').src.startsWith('blob:'));
    assert.equal(await page.locator('#page-play img.logo-img').evaluate((i) => i.classList.contains('wordmark')), false);
    assert.equal(await page.isDisabled('#play-btn'), false);
    assert.equal(await page.locator('#stop-btn').isVisible(), false);
    assert.equal(await page.locator('#resume-link').isVisible(), false, 'no save state yet');
    assert.equal(await page.locator('#rebuild-game').isVisible(), true);
    assert.deepEqual(await page.locator('#steps .dot').evaluateAll((ds) => ds.map((d) => d.className)),
      ['dot done', 'dot done', 'dot done', 'dot on']);
    await shot(page, 'play-ready');
    const state = await launcher.invoke('get_state');
    assert.equal(state.runtime_label, 'built from your disc');

    // First run: output on both streams while the Log page is open, a save state, then a clean
    // exit that shows no toast. The stand-in waits for `go` so the lines arrive as live events.
    const go = path.join(work, 'go');
    runtimeScript([`wait ${go}`, 'out Velmora stand-in says hello', 'err something on standard error',
      'save road1 Harbour gate', `wait ${release}`, 'exit 0']);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    assert.equal(await page.locator('#play-btn').isVisible(), false);
    assert.equal(await page.locator('#play-hint').textContent(), 'Game is running.');
    await shot(page, 'play-running');
    await page.click('.icon-btn[data-page=logs]');
    await page.waitForTimeout(300);
    fs.writeFileSync(go, '');
    await page.locator('#toast', { hasText: 'Save state stored.' }).waitFor();
    await page.locator('#log-view', { hasText: '[SaveState] saved road1' }).waitFor();
    const log = await page.locator('#log-view').textContent();
    assert.match(log, /^Velmora stand-in says hello$/m);
    assert.match(log, /^! something on standard error$/m);
    assert.ok(log.endsWith('\n'));
    await shot(page, 'log-game');
    // Reopening loads the backend's copy, which has no marks; the lines keep the form they were shown in.
    await page.click('#page-logs .back');
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view', { hasText: 'stand-in says hello' }).waitFor();
    const reopened = await page.locator('#log-view').textContent();
    assert.match(reopened, /^! something on standard error$/m);
    assert.doesNotMatch(reopened, /^something on standard error$/m);
    await page.click('#page-logs .back');
    assert.equal(await page.locator('#resume-link').isVisible(), false, 'hidden while the game runs');

    await page.click('.icon-btn[data-page=states]');
    await page.locator('li[data-id=road1]').waitFor();
    assert.equal(await page.locator('li[data-id=road1] .sub').textContent(), 'Harbour gate');
    assert.equal(await page.isDisabled('li[data-id=road1] .state-play'), true, 'not while the game runs');
    await shot(page, 'states-running');

    fs.writeFileSync(release, '');
    await page.click('#page-states .back');
    await page.locator('#play-btn').waitFor({ timeout: 10000 });
    await page.waitForTimeout(600);
    assert.equal(await page.locator('#toast.err').isVisible(), false, 'a clean exit shows no error');
    assert.equal(await page.locator('#stop-btn').isVisible(), false);
    assert.equal(await page.locator('#resume-link').isVisible(), true);
    assert.match(await page.locator('#resume-link').textContent(), /^Continue from save state · Today, \d\d:\d\d$/);
    await shot(page, 'play-resume');

    // Second run from the save state; Stop ends it and the exit code is reported.
    fs.rmSync(release);
    runtimeScript(['lines 3000', `wait ${release}`]);
    const before = await page.locator('#log-view').textContent();
    await page.click('#resume-link');
    await page.locator('#stop-btn').waitFor();
    for (let i = 0; i < 100 && !(await launcher.invoke('get_logs')).includes('line 3000'); i++) await page.waitForTimeout(100);
    await page.waitForTimeout(500);
    assert.equal(await page.locator('#log-view').textContent(), before, 'no redraw while the log page is closed');
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view', { hasText: 'line 3000' }).waitFor();
    const lines = (await page.locator('#log-view').textContent()).split('\n');
    assert.equal(lines.length, 2001, 'the newest 2000 lines and a final line break');
    assert.equal(lines[1999], 'line 3000');
    assert.equal(await page.locator('#log-view').evaluate((v) => v.scrollHeight - v.scrollTop - v.clientHeight <= 30), true);
    await page.click('#page-logs .back');
    // A stop the player asked for is no error, though the game reports exit code 1.
    await page.click('#stop-btn');
    await page.locator('#toast', { hasText: 'Game stopped.' }).waitFor();
    assert.equal(await page.locator('#toast.err').count(), 0);
    await page.locator('#play-btn').waitFor();
    await shotBothSizes(page, 'play-stopped');

    // The second run started from the chosen state.
    const backendLog = await launcher.invoke('get_logs');
    assert.ok(backendLog.some((l) => l.startsWith('[SaveState] loaded') && l.endsWith('road1.tsstate')));

    // Clear empties only the view; the backend keeps its log for the next opening.
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view', { hasText: 'line 3000' }).waitFor();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('#log-copy');
    await page.locator('#toast', { hasText: 'Log copied.' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.locator('#log-view').textContent());
    await page.click('#log-clear');
    assert.equal(await page.locator('#log-view').textContent(), '');
    assert.ok((await launcher.invoke('get_logs')).includes('line 3000'));

    // Deleting the prepared files forgets the disc and returns to the disc page with the wordmark.
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=files]');
    await page.click('#reset-files');
    await page.click('#confirm-yes');
    await page.locator('#toast', { hasText: 'Prepared game files deleted.' }).waitFor();
    assert.equal(await activePage(page), 'disc');
    assert.equal(await page.locator('#disc-chips').isVisible(), false);
    assert.equal(await page.locator('#disc-continue').isVisible(), false);
    assert.equal(await page.locator('#disc-use-prepared').isVisible(), false);
    assert.equal((await launcher.invoke('get_state')).game_ready, false);
    assert.equal(await page.locator('#page-play img.logo-img').getAttribute('src'), 'images/zentrik.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a failed preparation and a failed build say so in place and offer a way back', LONG, async () => {
  const wrong = releases.map((r) => (r.disc_id === 'KXVP4A' ? { ...r, dol_sha256: 'a'.repeat(64) } : r));
  const launcher = await startLauncher({ dialog: [iso], releases: wrong });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.click('#disc-continue');
    await page.locator('#prepare-back').waitFor(LONG);
    assert.equal(await page.locator('#prepare-h').textContent(), 'Something went wrong');
    assert.match(await page.locator('#prepare-lead').textContent(),
      /^This disc's main\.dol does not match the supported PAL release \(disc [0-9a-f]{12}…, expected aaaaaaaaaaaa…\)\. Use a clean KXVP4A dump\.$/);
    assert.equal(await page.locator('#prepare-status').textContent(), '');
    assert.equal(await page.locator('#toast.err').textContent(), await page.locator('#prepare-lead').textContent());
    await shot(page, 'prepare-failed');
    await page.click('#prepare-back');
    assert.equal(await activePage(page), 'disc');
    assert.equal(await page.locator('#disc-continue').textContent(), 'Continue');
  } finally {
    await launcher.stop();
  }

  const failing = await startLauncher({
    dialog: [iso],
    releases,
    env: { QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'), QUARN_STANDIN_BUILD_FAIL: '7', PYTHONDONTWRITEBYTECODE: '1' },
  });
  try {
    const page = await openPage(browser, failing);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.click('#disc-continue');
    await page.locator('#build-h', { hasText: 'The build did not finish' }).waitFor(LONG);
    // One pointer to the log: the builder's failure text already has one, so none is added.
    const text = await page.locator('#build-text').textContent();
    assert.match(text, /^Native build failed with exit code: 7\. /);
    assert.equal(text.match(/\bLog\b/g).length, 1, text);
    assert.equal(await page.locator('#build-bar').isVisible(), false);
    assert.equal(await page.locator('#build-status').isVisible(), false);
    // The reason stays in place through later refreshes.
    await page.evaluate(() => refresh());
    assert.equal(await page.locator('#build-text').textContent(), text);
    assert.equal(await page.locator('#build-start').textContent(), 'Start build');
    assert.equal(await page.locator('#build-start').isVisible(), true);
    assert.equal(await page.locator('#build-back').isVisible(), true);
    await shotBothSizes(page, 'build-failed');
    await page.click('.icon-btn[data-page=logs]');
    // The builder's output is kept by the backend, so the Log page shows it after the build, in
    // the same form as the lines that arrived live and without the raw progress lines.
    await page.waitForFunction(() => document.getElementById('log-view').textContent.trim() !== '');
    const logLines = (await page.locator('#log-view').textContent()).split('\n').filter((l) => l);
    assert.deepEqual(logLines.filter((l) => !l.startsWith('[builder] ') || l.includes('@progress|')), []);
    await page.click('#page-logs .back');
    await page.click('#build-back');
    assert.equal(await activePage(page), 'play', 'the game itself is prepared');
    assert.equal(await page.isDisabled('#play-btn'), true, 'but there is no runtime to play');
    // The step that failed is the one shown, with what to do, not a fresh "build first".
    assert.equal(await page.locator('#play-hint').textContent(),
      `The build did not finish: ${text} Choose "Rebuild game" below to try again.`);
    assert.deepEqual(await page.locator('#steps .dot').evaluateAll((ds) => ds.map((d) => d.className)),
      ['dot done', 'dot done', 'dot failed', 'dot on']);
    assert.equal(await page.locator('#steps-text').textContent(), 'Step 4 of 4: Play. Build did not finish.');
    await shotBothSizes(page, 'play-after-failed-build');
  } finally {
    await failing.stop();
  }
});

test('without any event the 2-second poll still notices the game ending', LONG, async () => {
  const release = path.join(work, 'release-quiet');
  const script = path.join(work, 'quiet-script.txt');
  fs.writeFileSync(script, `wait ${release}\nexit 0\n`);
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: { QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'), QUARN_STANDIN_SCRIPT: script, PYTHONDONTWRITEBYTECODE: '1' },
  });
  try {
    // The event stream never answers, so only commands and the poll can tell the page anything.
    const page = await openPage(browser, launcher, { setup: (p) => p.route('**/events', () => {}) });
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.click('#disc-continue');
    await page.waitForFunction(() => document.querySelector('#page-play.active'), null, LONG);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    fs.writeFileSync(release, '');
    await page.locator('#play-btn').waitFor({ timeout: 6000 });
    assert.equal(await page.locator('#stop-btn').isVisible(), false);
    assert.equal(await page.locator('#play-hint').textContent(), '');
  } finally {
    await launcher.stop();
  }
});
