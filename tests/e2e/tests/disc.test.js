// The disc page with synthetic disc images: choosing, remembering, unsupported and unreadable discs.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  makeDisc, startLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes, activePage,
} = require('../helper');

let browser;
let discs;
before(async () => {
  ({ browser, work: discs } = await openScratch('discs'));
});
after(() => closeScratch({ browser, work: discs }));

const chips = (page) => page.locator('#disc-chips .chip').evaluateAll((cs) => cs.map((c) => [c.textContent, c.classList.contains('bad')]));
const toast = (page) => page.locator('#toast');

// Choosing a disc ends with a save and a refresh; wait for both before judging what is hidden.
async function settled(page, launcher, file) {
  for (let i = 0; i < 100 && (await launcher.invoke('get_state')).settings.iso_path !== file; i++) await page.waitForTimeout(100);
  await page.waitForTimeout(300);
}

test('a chosen disc shows its chips and message, is remembered, and brings the next start to Disc', async () => {
  // Markup in a title must arrive as text.
  const iso = makeDisc(discs, 'velmora', ['--id', 'KXVP4A', '--title', 'Velmora <b>Zentrik</b> é']);
  const size = fs.statSync(iso).size;
  const first = await startLauncher({ dialog: ['cancel', iso] });
  let remembered = false;
  try {
    const page = await openPage(browser, first);
    await page.click('#welcome-start');

    // A cancelled dialog changes nothing.
    await page.click('#disc-choose');
    await page.waitForFunction(() => !document.getElementById('disc-choose').disabled);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#disc-chips').isVisible(), false);
    assert.equal((await first.invoke('get_state')).settings.iso_path, null);

    await page.click('#disc-choose');
    await page.locator('#disc-chips').waitFor();
    assert.deepEqual(await chips(page), [
      ['Velmora <b>Zentrik</b> é', false], ['KXVP4A', false], ['ISO', false], [(size / 1e6).toFixed(0) + ' MB', false]]);
    assert.equal(await page.locator('#page-disc b').count(), 0);
    assert.equal(await page.locator('#disc-text').textContent(), 'PAL release. Ready to prepare.');
    await page.locator('#disc-continue').waitFor();
    assert.equal(await page.locator('#disc-continue').textContent(), 'Continue');
    await shot(page, 'disc-chosen');
    // The path is saved at once.
    for (let i = 0; i < 100 && (await first.invoke('get_state')).settings.iso_path !== iso; i++) await page.waitForTimeout(100);
    assert.equal((await first.invoke('get_state')).settings.iso_path, iso);
    assert.deepEqual(page.errors, []);
    remembered = true;
  } finally {
    // The data folder lives on for the restart below, or goes now if this half failed.
    await first.stop({ keep: remembered });
  }

  const second = await startLauncher({ reuse: first });
  try {
    const page = await openPage(browser, second);
    await page.locator('#disc-chips').waitFor();
    assert.equal(await activePage(page), 'disc');
    assert.equal((await chips(page))[1][0], 'KXVP4A');
    assert.equal(await page.locator('#disc-text').textContent(), 'PAL release. Ready to prepare.');
    await page.locator('#disc-continue').waitFor();
  } finally {
    await second.stop();
  }
});

test('unsupported discs show their ID chip marked bad and offer no way on', async () => {
  const gc = makeDisc(discs, 'other', ['--kind', 'gc', '--id', 'GZLE01', '--title', '']);
  const region = makeDisc(discs, 'region', ['--id', 'KXVJ4A', '--title', 'Velmora'], ['--wbfs', 'region.wbfs']);
  const launcher = await startLauncher({ dialog: [gc, region] });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.locator('#disc-chips').waitFor();
    const gcChips = await chips(page);
    assert.deepEqual(gcChips.slice(0, 3), [['Unknown title', false], ['GZLE01', true], ['ISO', false]]);
    assert.equal(await page.locator('#disc-text').textContent(),
      'This is not Velmora (disc ID GZLE01). This build supports PAL (KXVP4A) or USA (KXVE4A).');
    await settled(page, launcher, gc);
    assert.equal(await page.locator('#disc-continue').isVisible(), false);
    await shot(page, 'disc-unsupported');

    await page.click('#disc-choose');
    await page.locator('#chip-id', { hasText: 'KXVJ4A' }).waitFor();
    assert.deepEqual((await chips(page)).slice(0, 3), [['Velmora', false], ['KXVJ4A', true], ['WBFS', false]]);
    assert.equal(await page.locator('#disc-text').textContent(),
      'This is a different region/version of the game (KXVJ4A). This build supports PAL (KXVP4A) or USA (KXVE4A).');
    await settled(page, launcher, region);
    assert.equal(await page.locator('#disc-continue').isVisible(), false);
  } finally {
    await launcher.stop();
  }
});

test('an unreadable image is reported, and a remembered image that has gone is passed over quietly', async () => {
  const junk = path.join(discs, 'notes.iso');
  fs.writeFileSync(junk, 'this is not a disc image');
  const launcher = await startLauncher({ dialog: [junk] });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.locator('#toast.err').waitFor();
    assert.match(await toast(page).textContent(), /^Could not read this disc image: ./);
    assert.equal(await page.locator('#disc-chips').isVisible(), false);
    assert.equal((await launcher.invoke('get_state')).settings.iso_path, null);

    const gone = path.join(discs, 'moved-away.iso');
    await launcher.invoke('save_settings', { settings: { ...(await launcher.invoke('get_state')).settings, iso_path: gone } });
    const again = await openPage(browser, launcher);
    await again.waitForTimeout(500);
    assert.equal(await activePage(again), 'disc');
    assert.equal(await again.locator('#disc-chips').isVisible(), false);
    assert.equal(await again.locator('#toast').isVisible(), false);
    assert.equal(await again.locator('#disc-text').textContent(),
      'Select your Velmora disc image (PAL or USA): ISO, WBFS, RVZ, WIA, CISO or GCZ.');
  } finally {
    await launcher.stop();
  }
});

// Edits left unsaved on the Settings page, then a disc chosen: only the disc path is stored.
const abandoned = [
  ['an invalid custom frame rate', async (page) => {
    await page.selectOption('#fps-mode', 'custom');
    await page.fill('#fps-value', '5');
  }, async (page) => {
    assert.equal(await page.inputValue('#fps-value'), '5');
  }],
  ['valid edits (4x, width 1920)', async (page) => {
    await page.click('#seg-res [data-value="4"]');
    await page.fill('#win-w', '1920');
  }, async (page) => {
    assert.equal(await page.locator('#seg-res [aria-pressed=true]').textContent(), '4x · 2560×2112');
    assert.equal(await page.inputValue('#win-w'), '1920');
  }],
];

for (const [name, edit, stillShown] of abandoned) {
  test(`choosing a disc after leaving ${name} unsaved stores the disc and nothing else`, async () => {
    const iso = makeDisc(discs, 'abandoned', ['--id', 'KXVP4A', '--title', 'Velmora']);
    const launcher = await startLauncher({ dialog: [iso] });
    try {
      const page = await openPage(browser, launcher);
      const before = (await launcher.invoke('get_state')).settings;
      await page.click('.icon-btn[data-page=settings]');
      await edit(page);
      await page.click('#page-settings .back');
      await page.click('#welcome-start');
      await page.click('#disc-choose');
      await page.locator('#disc-chips').waitFor();
      await settled(page, launcher, iso);
      assert.equal(await page.locator('#toast.err').count(), 0, 'no error shown');
      assert.deepEqual((await launcher.invoke('get_state')).settings, { ...before, iso_path: iso });

      // The edits are still on the Settings page, marked as not saved.
      await page.click('.icon-btn[data-page=settings]');
      await stillShown(page);
      assert.equal(await page.locator('#unsaved-note').isVisible(), true);
      assert.equal(await page.locator('#discard-settings').isVisible(), true);
      await shotBothSizes(page, 'settings-unsaved');
      await page.click('#discard-settings');
      assert.equal(await page.locator('#unsaved-note').isVisible(), false);
      assert.equal(await page.inputValue('#win-w'), '1280', 'discarding shows the stored values again');
      assert.equal(await page.inputValue('#fps-value'), '120');
      assert.deepEqual(page.errors, []);
    } finally {
      await launcher.stop();
    }
  });
}
