// The Save states page over save states written into the states folder the way the runtime writes them.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher, launchBrowser, openPage, shot, activePage } = require('../helper');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A 2 × 2 24-bit Windows bitmap, orange and dark.
function bitmap() {
  const b = Buffer.alloc(70);
  b.write('BM', 0, 'latin1');
  b.writeUInt32LE(70, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(2, 18);
  b.writeInt32LE(2, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(16, 34);
  const px = [0x2b, 0x8a, 0xff, 0x17, 0x15, 0x14];
  for (const row of [54, 62]) Buffer.from([...px, 0, 0]).copy(b, row);
  return b;
}

function writeState(dir, id, { sidecar, thumbnail = false }) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, id + '.tsstate'), 'state bytes');
  if (sidecar) fs.writeFileSync(path.join(dir, id + '.json'), JSON.stringify(sidecar));
  if (thumbnail) fs.writeFileSync(path.join(dir, id + '.bmp'), bitmap());
}

const two = (n) => String(n).padStart(2, '0');
const clock = (d) => `${two(d.getHours())}:${two(d.getMinutes())}`;

test('save states are listed newest first with thumbnail, time and note, and can be deleted after confirming', async () => {
  const launcher = await startLauncher();
  try {
    const dir = path.join((await launcher.invoke('get_state')).data_dir, 'profile', 'savestates');
    const now = new Date();
    const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 9, 7);
    const old = new Date(2024, 10, 3, 14, 5);
    writeState(dir, 'today', { sidecar: { format: 1, saved_ms: now.getTime(), note: 'Harbour <i>gate</i>' }, thumbnail: true });
    writeState(dir, 'yesterday', { sidecar: { format: 1, saved_ms: yesterday.getTime(), note: '' } });
    writeState(dir, 'old_format', { sidecar: { format: 2, saved_ms: old.getTime(), note: 'Episode 4' } });
    writeState(dir, 'no_sidecar', {});
    fs.utimesSync(path.join(dir, 'no_sidecar.tsstate'), old.getTime() / 1000 - 86400, old.getTime() / 1000 - 86400);

    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#state-list li').nth(3).waitFor();
    assert.equal(await page.locator('#states-empty').isVisible(), false);
    const rows = await page.locator('#state-list li').evaluateAll((lis) => lis.map((li) => ({
      id: li.dataset.id,
      when: li.querySelector('strong').textContent,
      sub: li.querySelector('.sub').textContent,
      play: !li.querySelector('.state-play').disabled,
      thumb: li.querySelector('img').getAttribute('src') || '',
    })));
    assert.deepEqual(rows.map((r) => r.id), ['today', 'yesterday', 'old_format', 'no_sidecar']);
    assert.equal(rows[0].when, `Today, ${clock(now)}`);
    assert.equal(rows[1].when, `Yesterday, 09:07`);
    assert.equal(rows[2].when, '3 Nov, 14:05');
    assert.equal(rows[0].sub, 'Harbour <i>gate</i>');
    assert.equal(await page.locator('#state-list i').count(), 0, 'notes are text, never markup');
    assert.equal(rows[1].sub, '');
    assert.equal(rows[2].sub, 'Episode 4 · Saved by an incompatible runtime version');
    assert.equal(rows[3].sub, 'Saved by an incompatible runtime version');
    assert.deepEqual(rows.map((r) => r.play), [true, true, false, false]);
    assert.match(rows[0].thumb, /^data:image\/bmp;base64,Qk/);
    assert.equal(rows[1].thumb, '');
    await page.waitForFunction(() => document.querySelector('#state-list img').naturalWidth === 2);
    assert.equal(await page.locator('#state-list .state-del').first().getAttribute('title'), 'Delete');
    await shot(page, 'states-list');

    // Escape keeps the state; confirming deletes its files and the row.
    await page.locator('li[data-id=old_format] .state-del').click();
    await page.locator('dialog#confirm').waitFor();
    assert.equal(await page.locator('#confirm-text').textContent(), 'Delete this save state?');
    await page.keyboard.press('Escape');
    await page.locator('dialog#confirm').waitFor({ state: 'hidden' });
    assert.ok(fs.existsSync(path.join(dir, 'old_format.tsstate')));
    await page.locator('li[data-id=old_format] .state-del').click();
    await page.click('#confirm-yes');
    await page.locator('li[data-id=old_format]').waitFor({ state: 'detached' });
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith('old_format')), []);
    // The focus moves to the row that took the deleted one's place, not to the page body.
    assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.closest('li')?.dataset.id]),
      ['state-del', 'no_sidecar']);
    assert.equal(await page.locator('#state-list li').count(), 3);

    // Starting from a state before the game is prepared: the refusal is shown and Play is restored.
    await page.locator('li[data-id=today] .state-play').click();
    await page.locator('#toast.err').waitFor();
    assert.equal(await page.locator('#toast').textContent(), 'Prepare the game from your ISO first.');
    assert.equal(await page.locator('#play-btn').textContent(), 'Play');
    assert.equal(await activePage(page), 'states');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
