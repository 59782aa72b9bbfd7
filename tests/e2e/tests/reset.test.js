// Deleting the prepared game files: refused while a preparation or a build runs, and honest when nothing was prepared.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { REPO, makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shot } = require('../helper');

const LONG = { timeout: 240000 };
let browser;
let work;

before(async () => {
  ({ browser, work } = await openScratch('reset'));
});
after(() => closeScratch({ browser, work }));

async function filesSection(page) {
  await page.click('.icon-btn[data-page=settings]');
  await page.click('.section-list [data-section=files]');
}

test('Delete is unavailable while a preparation and then a build run, and says why', LONG, async () => {
  const { iso, releases } = makeGameDisc(work, ['--large-data', '400000000']);
  const release = path.join(work, 'release-build');
  const prepared = path.join(work, 'release-preparation');
  // The preparation is held after its first progress until the test lets it go: on a fast machine it would
  // otherwise end before the page could be looked at.
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: {
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_TEST_PREPARE_WAIT_FOR: prepared,
      QUARN_STANDIN_BUILD_WAIT_FOR: release,
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.click('#disc-continue');
    await filesSection(page);
    assert.equal(await page.isDisabled('#reset-files'), true, 'not while preparing');
    assert.equal(await page.locator('#reset-note').textContent(), 'Wait for the preparation to finish.');
    await shot(page, 'settings-reset-preparing', { settle: false });
    fs.writeFileSync(prepared, '');

    // The build starts by itself after the preparation and waits for the release file.
    await page.waitForFunction(() => document.getElementById('reset-note').textContent === 'Wait for the build to finish.', null, LONG);
    assert.equal(await page.isDisabled('#reset-files'), true, 'not while building');
    fs.writeFileSync(release, '');
    await page.waitForFunction(() => !document.getElementById('reset-files').disabled, null, LONG);
    assert.equal(await page.locator('#reset-note').textContent(), '');
    const state = await launcher.invoke('get_state');
    assert.equal(state.game_ready, true, 'nothing undid the preparation');
    assert.equal(state.runtime_ready, true);
    assert.equal(await page.locator('#toast', { hasText: 'Prepared game files deleted.' }).count(), 0);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('with nothing prepared, Delete is not offered and the page says why', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    await filesSection(page);
    assert.equal(await page.locator('#reset-files').isVisible(), false);
    assert.equal(await page.locator('#reset-note').textContent(), 'No game files are prepared yet.');
    // A game folder left by an unfinished preparation is something to delete.
    fs.mkdirSync(path.join(launcher.dataHome, 'io.quarn.launcher', 'game', 'KXVP4A', 'files'), { recursive: true });
    await page.evaluate(() => refresh());
    assert.equal(await page.locator('#reset-files').isVisible(), true);
    assert.equal(await page.locator('#reset-note').textContent(), '');
    await page.click('#reset-files');
    await page.click('#confirm-yes');
    await page.locator('#toast', { hasText: 'Prepared game files deleted.' }).waitFor();
    assert.equal(await page.locator('#reset-files').isVisible(), false);
  } finally {
    await launcher.stop();
  }
});
