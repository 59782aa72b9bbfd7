// The saves' backups on the Save states page (the Backups view, restore, undoing a deletion, export
// and import) and the crash report on the Play page, by mouse, keyboard and controller.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes } = require('../helper');

const LONG = { timeout: 240000 };
let browser;
let work;
before(async () => {
  ({ browser, work } = await openScratch('backups'));
});
after(() => closeScratch({ browser, work }));

const standIn = () => path.resolve(path.dirname(process.env.QUARN_LAUNCHER), '../../tests/launch/quarn_stand_in_runtime');

// What the game keeps: two states, and a save of its own deep in the profile.
function seed(profile) {
  const put = (rel, bytes) => {
    fs.mkdirSync(path.dirname(path.join(profile, rel)), { recursive: true });
    fs.writeFileSync(path.join(profile, rel), bytes);
  };
  put('savestates/first.tsstate', 'first state');
  put('savestates/first.json', JSON.stringify({ format: 1, saved_ms: Date.now() - 60000, note: 'Harbour' }));
  put('savestates/second.tsstate', Buffer.from([0, 1, 2, 255]));
  put('savestates/second.json', JSON.stringify({ format: 1, saved_ms: Date.now(), note: 'Gate' }));
  put('nand/title/00010000/data/slot0.sav', 'game save one');
  put('config.toml', '# the launcher writes this');
}

function saves(profile) {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name !== 'config.toml') out[path.relative(profile, p)] = fs.readFileSync(p).toString('hex');
    }
  };
  if (fs.existsSync(profile)) walk(profile);
  return out;
}

async function profileOf(launcher) {
  return path.join((await launcher.invoke('get_state')).data_dir, 'profile');
}

test('delete and undo, the Backups view with a restore by keyboard, export and import by mouse', LONG, async () => {
  const launcher = await startLauncher();
  try {
    const profile = await profileOf(launcher);
    seed(profile);
    const seeded = saves(profile);
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#state-list li').nth(1).waitFor();

    // A deletion, then its undo from the bar the page shows: the state's files come back byte for byte.
    await page.locator('li[data-id=second] .state-del').click();
    await page.click('#confirm-yes');
    await page.locator('li[data-id=second]').waitFor({ state: 'detached' });
    assert.equal(fs.existsSync(path.join(profile, 'savestates/second.tsstate')), false);
    await page.locator('#state-undo').waitFor();
    await shotBothSizes(page, 'states-undo');
    await page.click('#state-undo-btn');
    await page.locator('li[data-id=second]').waitFor();
    assert.deepEqual(saves(profile), seeded);
    assert.equal(await page.locator('#state-undo').isVisible(), false);

    // Played on: a state added, the game's save rewritten.
    fs.writeFileSync(path.join(profile, 'savestates/third.tsstate'), 'third');
    fs.writeFileSync(path.join(profile, 'nand/title/00010000/data/slot0.sav'), 'game save two');
    const later = saves(profile);

    // The Backups view: the one backup the deletion took, with what it holds.
    await page.click('#backups-btn');
    await page.locator('#backup-list li').first().waitFor();
    const rows = await page.locator('#backup-list li').evaluateAll((lis) => lis.map((li) => li.textContent));
    assert.equal(rows.length, 1);
    assert.match(rows[0], /^Today, \d\d:\d\dBefore a deletion · 2 states added · 1 other save file changed · 5 files/);
    assert.match(await page.locator('#backups-usage').textContent(), /^Backups use \d+ bytes of at most 2\.0 GB\./);
    await shotBothSizes(page, 'backups-view');

    // Restore by keyboard: the button, then Tab to the confirmation's yes.
    await page.focus('#backup-list .backup-restore');
    await page.keyboard.press('Enter');
    await page.locator('dialog#confirm').waitFor();
    assert.equal(await page.locator('#confirm-yes').textContent(), 'Restore');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.locator('#toast:not(.err)').filter({ hasText: 'Saves restored.' }).waitFor();
    assert.deepEqual(saves(profile), seeded);
    // The saves it replaced are the newest backup now, and restoring that one brings them back.
    await page.locator('#backup-list li').nth(1).waitFor();
    await page.locator('#backup-list li').first().locator('.backup-restore').click();
    await page.click('#confirm-yes');
    // That restore backed up the restored saves first: a third backup.
    await page.locator('#backup-list li').nth(2).waitFor();
    assert.deepEqual(saves(profile), later);
    await page.keyboard.press('Escape');
    await page.locator('dialog#backups-dlg').waitFor({ state: 'hidden' });

    // Export to a folder the player picks, then import it over changed saves.
    const carry = path.join(work, 'carry');
    fs.mkdirSync(carry);
    launcher.answerDialog(carry);
    await page.click('#export-btn');
    await page.locator('#toast').filter({ hasText: 'Saves exported to ' }).waitFor();
    const [zip] = fs.readdirSync(carry);
    assert.match(zip, /^velmora-saves-\d{4}-\d\d-\d\d-\d{4}\.zip$/);
    fs.rmSync(path.join(profile, 'savestates'), { recursive: true });
    launcher.answerDialog(path.join(carry, zip));
    await page.click('#import-btn');
    await page.locator('#toast').filter({ hasText: 'Saves imported (6 files).' }).waitFor();
    assert.deepEqual(saves(profile), later);
    await page.locator('li[data-id=third]').waitFor();
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

const padAction = (launcher, args) => launcher.invoke('test_gamepad', args);
async function tap(launcher, id, button) {
  await padAction(launcher, { action: 'press', id, button });
  await padAction(launcher, { action: 'release', id, button });
}
// Presses a direction until the focus matches `selector`.
async function steer(page, launcher, id, button, selector, most = 12) {
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((sel) => !!document.activeElement && document.activeElement.matches(sel), selector)) return;
    await tap(launcher, id, button);
    await page.waitForTimeout(60);
  }
  await page.waitForFunction((sel) => document.activeElement && document.activeElement.matches(sel), selector, { timeout: 3000 })
    .catch(async (e) => {
      const at = await page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.className));
      throw new Error(`focus never reached ${selector}; it is on ${at}: ${e.message}`);
    });
}

test('a restore from the Backups view, an undone deletion, an export and an import by controller alone', LONG, async () => {
  const launcher = await startLauncher({ env: { QUARN_TEST_GAMEPADS: '1' } });
  try {
    const profile = await profileOf(launcher);
    seed(profile);
    const seeded = saves(profile);
    const page = await openPage(browser, launcher);
    const pad = (await padAction(launcher, { action: 'attach', name: 'XInput Test Pad', vendor: 0, product: 0 })).id;
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#state-list li').nth(1).waitFor();

    // Delete the newest state and bring it back, all by pad.
    await tap(launcher, pad, 'South');
    await steer(page, launcher, pad, 'DpadDown', '.state-del');
    await steer(page, launcher, pad, 'DpadUp', 'li[data-id=second] .state-del');
    await tap(launcher, pad, 'South');
    await page.locator('dialog#confirm').waitFor();
    await steer(page, launcher, pad, 'DpadRight', '#confirm-yes');
    await tap(launcher, pad, 'South');
    await page.locator('#state-undo').waitFor();
    await steer(page, launcher, pad, 'DpadUp', '#state-undo-btn');
    await tap(launcher, pad, 'South');
    await page.locator('li[data-id=second]').waitFor();
    assert.deepEqual(saves(profile), seeded);

    // Played on; then the Backups view, Restore, and the confirmation, by pad.
    fs.writeFileSync(path.join(profile, 'savestates/third.tsstate'), 'third');
    await steer(page, launcher, pad, 'DpadUp', '.page-head .btn');
    await steer(page, launcher, pad, 'DpadLeft', '#backups-btn');
    await tap(launcher, pad, 'South');
    await page.locator('#backup-list li').first().waitFor();
    await steer(page, launcher, pad, 'DpadDown', '#backup-list .backup-restore');
    await shot(page, 'backups-pad');
    await tap(launcher, pad, 'South');
    await page.locator('dialog#confirm').waitFor();
    await steer(page, launcher, pad, 'DpadRight', '#confirm-yes');
    await tap(launcher, pad, 'South');
    await page.locator('#toast').filter({ hasText: 'Saves restored.' }).waitFor();
    assert.deepEqual(saves(profile), seeded);
    // East closes the view.
    await tap(launcher, pad, 'East');
    await page.locator('dialog#backups-dlg').waitFor({ state: 'hidden' });

    // Export and import by pad.
    const carry = path.join(work, 'carry-pad');
    fs.mkdirSync(carry);
    launcher.answerDialog(carry);
    await steer(page, launcher, pad, 'DpadRight', '#export-btn');
    await tap(launcher, pad, 'South');
    await page.locator('#toast').filter({ hasText: 'Saves exported to ' }).waitFor();
    const [zip] = fs.readdirSync(carry);
    fs.rmSync(path.join(profile, 'savestates'), { recursive: true });
    launcher.answerDialog(path.join(carry, zip));
    await steer(page, launcher, pad, 'DpadRight', '#import-btn');
    await tap(launcher, pad, 'South');
    await page.locator('#toast').filter({ hasText: 'Saves imported (' }).waitFor();
    assert.deepEqual(saves(profile), seeded);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a crashed game offers a crash report on the Play page, saved where the player chooses by mouse, keyboard and controller', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'crash'));
  const go = path.join(work, 'crash-go');
  const launcher = await startLauncher({
    releases, env: { QUARN_TEST_GAMEPADS: '1', QUARN_STANDIN: `out up\nwait ${go}\nout frame 1\nraise 11` },
  });
  try {
    const settings = (await launcher.invoke('get_state')).settings;
    await launcher.invoke('save_settings', { settings: { ...settings, iso_path: iso, runtime_override: standIn() } });
    await launcher.invoke('prepare_game', { iso });
    const page = await openPage(browser, launcher);
    await page.locator('#play-btn:not(:disabled)').waitFor();
    assert.equal(await page.locator('#crash-box').isVisible(), false);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();

    // While the game runs its saves are its own: no restore, no import.
    fs.mkdirSync(path.join(launcher.dataHome, 'io.quarn.launcher/profile/savestates'), { recursive: true });
    fs.writeFileSync(path.join(launcher.dataHome, 'io.quarn.launcher/profile/savestates/a.tsstate'), 'a');
    await launcher.invoke('delete_state', { id: 'nothing' });
    const [backup] = (await launcher.invoke('list_backups')).backups;
    await assert.rejects(launcher.invoke('restore_backup', { id: backup.id }), { message: 'Close the game before restoring saves.' });
    await assert.rejects(launcher.invoke('import_saves', { path: iso }), { message: 'Close the game before importing saves.' });
    await page.click('.icon-btn[data-page=states]');
    await page.click('#backups-btn');
    await page.locator('#backup-list .backup-restore').waitFor();
    assert.equal(await page.locator('#backup-list .backup-restore').isDisabled(), true);
    assert.equal(await page.locator('#import-btn').isDisabled(), true);
    await page.keyboard.press('Escape');
    await page.click('#page-states .back');

    fs.writeFileSync(go, '');
    await page.locator('#crash-box').waitFor();
    assert.equal(await page.locator('#crash-text').textContent(),
      'The game crashed: signal 11 (SIGSEGV, an invalid memory access). Save a crash report to attach it to a bug report. Nothing is sent anywhere.');
    await shotBothSizes(page, 'play-crashed');

    // By mouse, by keyboard and by controller: each saves the report where the player chose.
    const reports = [];
    const saveInto = async (name, activate) => {
      const dir = path.join(work, name);
      fs.mkdirSync(dir);
      launcher.answerDialog(dir);
      await activate();
      await page.locator('#toast').filter({ hasText: 'Crash report saved to ' + dir }).waitFor();
      reports.push(...fs.readdirSync(dir).map((f) => path.join(dir, f)));
    };
    await saveInto('by-mouse', () => page.click('#crash-report-btn'));
    await saveInto('by-keyboard', async () => {
      await page.focus('#crash-report-btn');
      await page.keyboard.press('Enter');
    });
    const pad = (await padAction(launcher, { action: 'attach', name: 'XInput Test Pad', vendor: 0, product: 0 })).id;
    await saveInto('by-pad', async () => {
      await tap(launcher, pad, 'South');
      await steer(page, launcher, pad, 'DpadDown', '#crash-report-btn');
      await tap(launcher, pad, 'South');
    });
    assert.equal(reports.length, 3);
    const file = reports[0];
    const report = fs.readFileSync(file, 'utf8');
    assert.match(report, /^Velmora Launcher crash report\n/);
    assert.match(report, /\nThe game crashed: signal 11 /);
    assert.match(report, /\nframe 1\n/);
    assert.equal(report.includes(iso), false);

    // The next launch clears it.
    await page.click('#play-btn');
    await page.locator('#crash-box').waitFor({ state: 'hidden' });
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('a backup that fails does not stop the launch, and the Save states page says so', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'failing'));
  const launcher = await startLauncher({ releases, env: { QUARN_STANDIN: 'out started\nexit 0' } });
  try {
    const settings = (await launcher.invoke('get_state')).settings;
    await launcher.invoke('save_settings', { settings: { ...settings, iso_path: iso, runtime_override: standIn() } });
    await launcher.invoke('prepare_game', { iso });
    const data = (await launcher.invoke('get_state')).data_dir;
    seed(path.join(data, 'profile'));
    // A file where the backups' folder goes.
    fs.writeFileSync(path.join(data, 'backups'), 'in the way');
    const page = await openPage(browser, launcher);
    await page.locator('#play-btn:not(:disabled)').waitFor();
    await page.click('#play-btn');
    await page.waitForFunction(async () => (await invoke('get_logs')).includes('started'));
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#states-backup-failure').waitFor();
    assert.match(await page.locator('#states-backup-failure').textContent(), /^The last backup of your saves failed: /);
    await shotBothSizes(page, 'states-backup-failed');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
