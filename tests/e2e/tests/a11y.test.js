// axe-core over every page of the launcher and the states a player meets on them: no violation.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  REPO, BUILDER_ENV, makeGameDisc, startLauncher, preparedLauncher, openScratch, closeScratch, openPage, shotBothSizes,
} = require('../helper');

const LONG = { timeout: 300000 };
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
let browser;
let work;
let game;
let prepared; // a stopped launcher whose data folder holds a prepared and built game

before(async () => {
  ({ browser, work } = await openScratch('a11y'));
  const gen = spawnSync('python3', [path.join(REPO, 'tests/fixtures/soundgen/soundgen.py'), 'demo', '--seconds', '1.5',
    '--out', path.join(work, 'files', 'sound.rcf')], { encoding: 'utf8' });
  if (gen.status !== 0) throw new Error(`soundgen failed: ${gen.stderr}`);
  game = makeGameDisc(work);
  prepared = await preparedLauncher({ ...game, env: BUILDER_ENV });
});
after(() => closeScratch({ browser, work }));

// Runs axe over the whole document as it is now; `where` names the state in the failure.
async function noViolations(page, where) {
  // Evaluated, not added as a script element: the page's own policy allows no inline script.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  // Colours are judged on the settled page, not halfway through a page's fade-in.
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.impact} ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
  assert.deepEqual(violations, [], `axe on ${where}`);
}

async function eachSection(page, where) {
  for (const section of ['graphics', 'input', 'game', 'compat', 'files']) {
    await page.click(`.section-list [data-section=${section}]`);
    await noViolations(page, `${where}, Settings ${section}`);
  }
}

test('a fresh launcher: every page, the settings sections, both controller views, dialogs', LONG, async () => {
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const page = await openPage(browser, launcher);
    await noViolations(page, 'Welcome');
    await page.click('#welcome-start');
    await noViolations(page, 'Disc, nothing chosen');
    for (const p of ['music', 'episodes', 'states', 'logs', 'about']) {
      await page.click(`.icon-btn[data-page=${p}]`);
      await page.waitForTimeout(0);
      await noViolations(page, `${p} without a game`);
    }
    await page.click('.icon-btn[data-page=settings]');
    await eachSection(page, 'no game');
    await page.click('.section-list [data-section=graphics]');
    await page.click('#seg-aniso [data-value="8"]');
    await noViolations(page, 'Settings with unsaved edits');
    await page.click('.icon-btn[data-page=controls]');
    await page.locator('#ctl-map .map-row').first().waitFor();
    await page.locator('details.fold').evaluateAll((ds) => ds.forEach((d) => { d.open = true; }));
    await noViolations(page, 'Controls, controller view, folds open');
    await page.click('#ctl-device [data-value=kbm]');
    await noViolations(page, 'Controls, keyboard view');
    await page.locator('#ctl-map .map-row[data-key=a] .map-main').click();
    await noViolations(page, 'Controls, waiting for a key');
    await page.keyboard.press('Escape');
    await page.click('#page-controls .back');
    await page.click('#disc-choose');
    await page.locator('#toast.err').waitFor();
    await noViolations(page, 'an error toast');
    // A page of an earlier run, with its banner.
    await page.evaluate(() => sessionStorage.setItem('quarn-token', '0'.repeat(64)));
    await page.reload();
    await page.locator('#banner').waitFor();
    await noViolations(page, 'the banner of a page from an earlier run');
  } finally {
    await launcher.stop();
  }
});

test('a served page without a display: the typed paths', LONG, async () => {
  const launcher = await startLauncher({ reuse: prepared, releases: game.releases, dialog: false });
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').first().waitFor();
    await noViolations(page, 'Soundtrack with the export folder field');
    await page.click('#page-music .back');
    await page.click('#change-disc');
    await noViolations(page, 'Disc with the path field');
    await page.fill('#disc-path', game.iso);
    await page.press('#disc-path', 'Enter');
    await page.locator('#disc-chips').waitFor();
    await noViolations(page, 'Disc with a typed disc shown');
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('a prepared and built game: play, a running game, states, music and the mini player, dialogs', LONG, async () => {
  const go = path.join(work, 'game-go');
  const script = path.join(work, 'a11y-script.txt');
  fs.writeFileSync(script, ['out hello from the game', 'err a warning', 'save a11y A saved state', `wait ${go}`, 'exit 3'].join('\n') + '\n');
  const launcher = await startLauncher({ reuse: prepared, releases: game.releases, env: { QUARN_STANDIN_SCRIPT: script } });
  try {
    const page = await openPage(browser, launcher);
    await page.locator('#page-play.active').waitFor();
    await noViolations(page, 'Play, ready');
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    await noViolations(page, 'Play, game running');
    for (const p of ['episodes', 'states', 'logs', 'controls']) {
      await page.click(`.icon-btn[data-page=${p}]`);
      await page.waitForTimeout(0);
      await noViolations(page, `${p} while the game runs`);
    }
    fs.writeFileSync(go, '');
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#state-list .state-row').first().waitFor();
    await page.locator('#toast.err').waitFor();
    await noViolations(page, 'Save states with a state, after a failed exit');
    await page.click('#state-list .state-del');
    await page.locator('#confirm[open]').waitFor();
    await noViolations(page, 'the delete confirmation');
    await page.click('#confirm-no');

    await page.click('.icon-btn[data-page=music]');
    await page.locator('#track-list li').first().waitFor();
    await noViolations(page, 'Soundtrack, tracks listed');
    await page.locator('#track-list .track-play').first().click();
    await page.locator('#player').waitFor();
    await noViolations(page, 'Soundtrack, a track loaded');
    await page.click('.icon-btn[data-page=settings]');
    await page.locator('#mini').waitFor();
    await eachSection(page, 'with the mini player');
    // At the smallest window nothing of a page stays under the mini player: the last help line of
    // Compatibility once scrolled to the end, and the log's whole box.
    await page.setViewportSize({ width: 900, height: 600 });
    const clear = async (selector) => {
      const [mini, box] = [await page.locator('#mini').boundingBox(), await page.locator(selector).boundingBox()];
      return box.y + box.height <= mini.y || box.x + box.width <= mini.x;
    };
    await page.click('.section-list [data-section=compat]');
    await page.evaluate(() => { const m = document.getElementById('main'); m.scrollTop = m.scrollHeight; });
    assert.ok(await clear('#set-compat .field:last-child .help'), 'the last help line of Compatibility');
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view').waitFor();
    assert.ok(await clear('#log-view'), 'the log');
    await page.setViewportSize({ width: 1040, height: 700 });
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=compat]');
    await page.evaluate(() => { const m = document.getElementById('main'); m.scrollTop = m.scrollHeight; });
    await shotBothSizes(page, 'settings-compat-mini-player');
    await page.click('.icon-btn[data-page=episodes]');
    await page.locator('#episode-list .episode-btn').first().waitFor();
    await noViolations(page, 'Episodes, game ready, mini player');

    // Unsaved settings before a launch: the question.
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=graphics]');
    await page.click('#seg-res [data-value="3"]');
    await page.click('#page-settings .back');
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.locator('#ask[open]').waitFor();
    await noViolations(page, 'the unsaved settings question');
    await page.click('#ask-actions button >> text=Go back');
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('work under way and its failures: prepare and build running, and failed', LONG, async () => {
  const prepared2 = path.join(work, 'prepare-go');
  const built = path.join(work, 'build-go');
  const big = makeGameDisc(path.join(work, 'big'), ['--large-data', '200000000']);
  const launcher = await startLauncher({
    dialog: [big.iso],
    releases: big.releases,
    env: { ...BUILDER_ENV, QUARN_TEST_PREPARE_WAIT_FOR: prepared2, QUARN_STANDIN_BUILD_WAIT_FOR: built, QUARN_STANDIN_BUILD_FAIL: '7' },
  });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.locator('#disc-chips').waitFor();
    await noViolations(page, 'Disc with a chosen disc');
    await page.click('#disc-continue');
    await page.waitForFunction(() => / of .* · /.test(document.getElementById('prepare-status').textContent), null, LONG);
    await noViolations(page, 'Prepare, running');
    fs.writeFileSync(prepared2, '');
    await page.waitForFunction(() => document.getElementById('build-status').textContent.startsWith('10%'), null, LONG);
    await noViolations(page, 'Build, running');
    fs.writeFileSync(built, '');
    await page.locator('#build-h', { hasText: 'The build did not finish' }).waitFor(LONG);
    await noViolations(page, 'Build, failed');
    await page.click('#build-back');
    await noViolations(page, 'Play after a failed build');
  } finally {
    await launcher.stop();
  }
  const wrong = game.releases.map((r) => (r.disc_id === 'KXVP4A' ? { ...r, dol_sha256: 'a'.repeat(64) } : r));
  const refusing = await startLauncher({ dialog: [game.iso], releases: wrong });
  try {
    const page = await openPage(browser, refusing);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.click('#disc-continue');
    await page.locator('#prepare-back').waitFor(LONG);
    await noViolations(page, 'Prepare, failed');
  } finally {
    await refusing.stop();
  }
});
