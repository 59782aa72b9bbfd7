// Launching a built game from the page: one launch per activation, and the runtime shown in Settings after a build.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  BUILDER_ENV, makeGameDisc, startLauncher, preparedLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes, activePage,
} = require('../helper');

const LONG = { timeout: 240000 };

let browser;
let work;
let prepared; // a stopped launcher whose data folder holds a prepared game, a build and one save state
let releases;

function script(name, lines) {
  const file = path.join(work, name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

async function start(opts = {}) {
  const launcher = await startLauncher({ reuse: prepared, releases, ...opts });
  return launcher;
}

before(async () => {
  ({ browser, work } = await openScratch('launch'));
  let iso;
  ({ iso, releases } = makeGameDisc(work));
  prepared = await preparedLauncher({
    iso, releases, rememberDisc: true,
    env: { ...BUILDER_ENV, QUARN_STANDIN_SCRIPT: script('first-run.txt', ['save first A state to resume', 'exit 0']) },
    then: async (launcher) => {
      await launcher.invoke('launch_game', { stateId: null, episode: null, skipMenus: null });
      for (let i = 0; i < 100 && (await launcher.invoke('game_running')); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal((await launcher.invoke('list_states')).length, 1);
    },
  });
});

after(() => closeScratch({ browser, work }));

// Each way a player activates a launch twice in quick succession.
const doubles = [
  ['a double-click on Play', async (page) => {
    await page.dblclick('#play-btn');
  }],
  ['a double-click on the resume link', async (page) => {
    await page.locator('#resume-link').waitFor();
    await page.dblclick('#resume-link');
  }],
  ['Enter twice on "Play from here"', async (page) => {
    await page.click('.icon-btn[data-page=states]');
    await page.locator('#state-list .state-play').waitFor();
    await page.focus('#state-list .state-play');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
  }],
];

for (const [name, activate] of doubles) {
  test(`${name} launches the game once and shows no error`, LONG, async () => {
    const release = path.join(work, 'release-' + name.replace(/\W+/g, '-'));
    const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('hold.txt', [`wait ${release}`, 'exit 0']) } });
    try {
      const page = await openPage(browser, launcher);
      await page.locator('#page-play.active').waitFor();
      await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
      const launches = [];
      page.on('request', (r) => { if (r.url().endsWith('/invoke/launch_game')) launches.push(r); });
      await activate(page);
      await page.locator('#stop-btn').waitFor();
      // Give a second call time to arrive and fail, had there been one.
      await page.waitForTimeout(1500);
      assert.equal(launches.length, 1);
      assert.equal(await page.locator('#toast.err').count(), 0, 'no error toast');
      assert.equal(await activePage(page), 'play');
      fs.writeFileSync(release, '');
      await page.locator('#play-btn').waitFor({ timeout: 10000 });
      assert.deepEqual(page.errors, []);
    } finally {
      await launcher.stop({ keep: true });
    }
  });
}

test('the focus goes from Play to Stop as the game starts and back to Play as it stops', LONG, async () => {
  // Never written: only Stop ends this game.
  const never = path.join(work, 'never-written');
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('until-stopped.txt', [`wait ${never}`, 'exit 0']) } });
  try {
    const page = await openPage(browser, launcher);
    await page.locator('#page-play.active').waitFor();
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.focus('#play-btn');
    await page.keyboard.press('Enter');
    await page.locator('#stop-btn').waitFor();
    await page.waitForFunction(() => document.activeElement.id === 'stop-btn', null, { timeout: 5000 })
      .catch(async () => assert.fail(`the focus is on "${await focused()}", not on Stop`));
    await page.keyboard.press('Enter');
    await page.locator('#play-btn').waitFor();
    await page.waitForFunction(() => document.activeElement.id === 'play-btn' && !app.state.running, null, { timeout: 10000 })
      .catch(async () => assert.fail(`the focus is on "${await focused()}", not on Play`));
    assert.equal(await launcher.invoke('game_running'), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('the focus stays on its save state row when the list reloads for a new state and for the game ending', LONG, async () => {
  const go = path.join(work, 'go-focus');
  const release = path.join(work, 'release-focus');
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('focus.txt', [`wait ${go}`, 'save second Later', `wait ${release}`, 'exit 0']) } });
  try {
    const page = await openPage(browser, launcher);
    await page.locator('#page-play.active').waitFor();
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    await page.click('.icon-btn[data-page=states]');
    await page.locator('li[data-id=first] .state-del').focus();
    const focused = () => page.evaluate(() => [document.activeElement.className, document.activeElement.closest('li')?.dataset.id]);

    fs.writeFileSync(go, '');
    await page.locator('li[data-id=second]').waitFor();
    assert.deepEqual(await focused(), ['state-del', 'first'], 'after "state-saved"');
    fs.writeFileSync(release, '');
    await page.waitForFunction(() => !document.querySelector('li[data-id=first] .state-play').disabled, null, { timeout: 10000 });
    assert.deepEqual(await focused(), ['state-del', 'first'], 'after "game-exit"');
    // Deleting the new state leaves the focus on the row that took its place.
    await page.locator('li[data-id=second] .state-del').click();
    await page.click('#confirm-yes');
    await page.locator('li[data-id=second]').waitFor({ state: 'detached' });
    assert.deepEqual(await focused(), ['state-del', 'first']);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('after a build Settings shows the built runtime as such, and clearing a custom one goes back to it', LONG, async () => {
  const launcher = await start();
  try {
    const built = (await launcher.invoke('get_state')).settings.runtime_override;
    assert.ok(built && built.includes(`${path.sep}builds${path.sep}`), built);
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=files]');
    assert.equal(await page.inputValue('#runtime-path'), '', 'the built runtime is no custom path');
    assert.equal(await page.locator('#runtime-note').textContent(), 'Now using the game built from your disc.');
    await shotBothSizes(page, 'settings-files-built');

    // Saving the form keeps the built runtime.
    await page.click('#save-settings');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    assert.equal((await launcher.invoke('get_state')).settings.runtime_override, built);

    // A custom runtime replaces it; clearing the field brings the built one back.
    const exe = path.join(work, 'QuarnNative.exe');
    fs.writeFileSync(exe, '');
    await page.fill('#runtime-path', exe);
    await page.waitForFunction(() => document.getElementById('save-status').textContent === '');
    await page.click('#save-settings');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    assert.equal((await launcher.invoke('get_state')).settings.runtime_override, exe);
    assert.equal(await page.inputValue('#runtime-path'), exe);
    assert.equal(await page.locator('#runtime-note').textContent(), '');
    await page.fill('#runtime-path', '');
    await page.waitForFunction(() => document.getElementById('save-status').textContent === '');
    await page.click('#save-settings');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    const state = await launcher.invoke('get_state');
    assert.equal(state.settings.runtime_override, built);
    assert.equal(state.runtime_ready, true, 'the game can still be played');

    // A custom runtime that is not there: Play says so.
    await page.fill('#runtime-path', path.join(work, 'gone', 'QuarnNative.exe'));
    await page.click('#save-settings');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    await page.click('#page-settings .back');
    assert.equal(await page.isDisabled('#play-btn'), true);
    assert.equal(await page.locator('#play-hint').textContent(), 'The custom runtime set in Settings under Files is missing.');
    await shotBothSizes(page, 'play-custom-runtime-missing');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('with a custom runtime stored before the page loaded, clearing it goes back to the built one and Play starts that', LONG, async () => {
  const ran = path.join(work, 'custom-ran');
  const custom = script('custom-runtime.sh', ['#!/bin/sh', `: > '${ran}'`, 'exit 0']);
  fs.chmodSync(custom, 0o755);
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('built-ran.txt', ['out the built runtime ran', 'exit 0']) } });
  try {
    const before = await launcher.invoke('get_state');
    const built = before.built_runtime;
    assert.ok(built && built.includes(`${path.sep}builds${path.sep}`), String(built));
    await launcher.invoke('save_settings', { settings: { ...before.settings, runtime_override: custom } });
    const page = await openPage(browser, launcher);
    // A fresh page session that never saw the built runtime in the settings. (The page drops the
    // token from its address, so a reload is loading the launcher's address again.)
    await page.goto(launcher.url);
    await page.locator('#page-play.active').waitFor();
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=files]');
    assert.equal(await page.inputValue('#runtime-path'), custom);
    assert.equal(await page.locator('#runtime-note').textContent(), '');

    await page.fill('#runtime-path', '');
    await page.click('#save-settings');
    await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
    const after = await launcher.invoke('get_state');
    assert.equal(after.settings.runtime_override, built);
    assert.equal(after.runtime_label, 'built from your disc');
    assert.equal(await page.inputValue('#runtime-path'), '');
    assert.equal(await page.locator('#runtime-note').textContent(), 'Now using the game built from your disc.');
    assert.equal(await page.locator('#about-runtime').textContent(), 'Runtime: built from your disc');
    await shot(page, 'settings-files-back-to-built');

    await page.click('#page-settings .back');
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    for (let i = 0; i < 100 && !(await launcher.invoke('get_logs')).includes('the built runtime ran'); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok((await launcher.invoke('get_logs')).includes('the built runtime ran'));
    assert.equal(fs.existsSync(ran), false, 'the custom runtime did not run');
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled, null, { timeout: 10000 });
    assert.equal(await page.locator('#toast.err').count(), 0, 'no error toast');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('Play with unsaved Settings asks: go back, play without them, or save and play', LONG, async () => {
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('quick.txt', ['exit 0']) } });
  try {
    const page = await openPage(browser, launcher);
    const launches = [];
    page.on('request', (r) => { if (r.url().endsWith('/invoke/launch_game')) launches.push(r); });
    await page.click('.icon-btn[data-page=settings]');
    await page.click('#seg-res [data-value="4"]');
    await page.click('.section-list [data-section=game]');
    await page.selectOption('#language', 'fr');
    await page.click('#page-settings .back');
    const ask = page.locator('#ask');

    // Go back: no launch, and the edits are where they were left.
    await page.click('#play-btn');
    await ask.waitFor();
    assert.equal(await page.locator('#ask-text').textContent(), 'Your changes on the Settings page are not saved. '
      + 'The game starts with the saved settings unless you save them first.');
    assert.deepEqual(await page.locator('#ask-actions button').allTextContents(), ['Go back', 'Play without them', 'Save and play']);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Save and play');
    await shotBothSizes(page, 'play-unsaved-settings');
    await page.click('#ask-actions button >> text=Go back');
    assert.equal(await activePage(page), 'settings');
    assert.equal(await page.inputValue('#language'), 'fr');
    assert.equal(launches.length, 0);

    // Play without them: the stored settings start, the edits stay unsaved.
    await page.click('#page-settings .back');
    await page.click('#play-btn');
    await page.click('#ask-actions button >> text=Play without them');
    await page.waitForFunction(() => app.state && !app.launching);
    assert.equal(launches.length, 1);
    let stored = (await launcher.invoke('get_state')).settings;
    assert.deepEqual([stored.language, stored.resolution_scale], ['en', 2]);
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled && !app.state.running);

    // Save and play: stored first, then started.
    await page.click('#play-btn');
    await page.click('#ask-actions button >> text=Save and play');
    await page.waitForFunction(() => app.state && !app.launching && app.state.settings.language === 'fr');
    assert.equal(launches.length, 2);
    stored = (await launcher.invoke('get_state')).settings;
    assert.deepEqual([stored.language, stored.resolution_scale], ['fr', 4]);
    // Nothing is left to ask about.
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled && !app.state.running);
    await page.click('#play-btn');
    await page.waitForFunction(() => !app.launching);
    assert.equal(await ask.isVisible(), false);
    assert.equal(launches.length, 3);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('Clear on the Log page holds for the launcher run, and an empty log says so in words', LONG, async () => {
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('talk.txt', ['out said before the clear', 'exit 0']) } });
  try {
    const page = await openPage(browser, launcher);
    await page.click('#play-btn');
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view', { hasText: 'said before the clear' }).waitFor();
    assert.equal(await page.locator('#log-empty').isVisible(), false);
    await page.waitForFunction(() => app.state && !app.state.running && !app.launching);
    await page.click('#log-clear');
    await page.locator('#log-empty').waitFor();
    assert.equal(await page.locator('#log-empty').textContent(),
      'Cleared. New lines from the builder and the game show here as they come.');
    assert.equal(await page.isDisabled('#log-copy'), true, 'nothing to copy');
    await shotBothSizes(page, 'log-cleared');

    // Leaving and coming back, or reloading, does not bring the cleared lines back.
    await page.click('#page-logs .back');
    await Promise.all([page.waitForResponse('**/invoke/get_logs'), page.click('.icon-btn[data-page=logs]')]);
    assert.equal(await page.locator('#log-empty').isVisible(), true);
    await page.reload();
    await page.locator('#page-logs.active').waitFor();
    await page.waitForFunction(() => !document.getElementById('log-empty').hidden);
    assert.equal(await page.locator('#log-view').textContent(), '');

    // What comes after the clear shows, live and after a reopen.
    await page.click('#page-logs .back');
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.click('.icon-btn[data-page=logs]');
    await page.locator('#log-view', { hasText: 'said before the clear' }).waitFor();
    const shown = (await page.locator('#log-view').textContent()).split('\n').filter((l) => l.includes('said before the clear'));
    assert.equal(shown.length, 1, 'only the new run\'s line');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('a line the game logs while the Log page loads stays shown when the older answer arrives after it', LONG, async () => {
  const go = path.join(work, 'go-late-line');
  const line = 'logged while the page loaded';
  const launcher = await start({ env: { QUARN_STANDIN_SCRIPT: script('late-line.txt', [`wait ${go}`, `out ${line}`, 'exit 0']) } });
  try {
    const page = await openPage(browser, launcher);
    await page.waitForFunction(() => !document.getElementById('play-btn').disabled);
    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    // The backend answers before the game logs its line; the page gets that answer only once the
    // line's own event has reached it and is shown.
    await page.route('**/invoke/get_logs', async (route) => {
      const response = await route.fetch();
      fs.writeFileSync(go, '');
      await page.locator('#log-view', { hasText: line }).waitFor();
      await route.fulfill({ response });
    }, { times: 1 });
    const answered = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/invoke/get_logs'));
    await page.click('.icon-btn[data-page=logs]');
    await answered;
    await page.waitForFunction(() => !app.state.running, null, { timeout: 10000 });
    // Whatever the page does with the late answer happens within moments; the line must outlive it.
    for (let i = 0; i < 10; i++) {
      assert.ok((await page.locator('#log-view').textContent()).includes(line), 'the line is still shown');
      await page.waitForTimeout(100);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});

test('the Play page\'s links keep their place as the resume link comes and goes, and an old error goes with its page', LONG, async () => {
  const launcher = await start();
  try {
    const page = await openPage(browser, launcher);
    await page.locator('#resume-link').waitFor();
    // Measured on the settled page, not during its fade-in.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
    const linksAt = () => page.locator('#change-disc').evaluate((b) => b.getBoundingClientRect().top);
    const shown = await linksAt();
    await page.evaluate(() => { document.getElementById('resume-link').hidden = true; });
    assert.equal(await linksAt(), shown, 'the links do not move when the resume link hides or shows');
    await page.evaluate(() => { document.getElementById('resume-link').hidden = false; });

    // An error about one page does not stay over the next.
    await page.evaluate(() => toast('A failure on the Play page.', true));
    await page.click('.icon-btn[data-page=about]');
    assert.equal(await page.locator('#toast').isVisible(), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop({ keep: true });
  }
});
