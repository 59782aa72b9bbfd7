// The Settings page against the real settings commands: form filling, dirty tracking, derived values, live switches.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher, launchBrowser, openPage, shot, shotBothSizes } = require('../helper');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openSettings(launcher) {
  const page = await openPage(browser, launcher);
  await page.click('.icon-btn[data-page=settings]');
  return page;
}

const stored = async (launcher) => (await launcher.invoke('get_state')).settings;
const toastText = (page) => page.locator('#toast').textContent();
const statusCleared = (page) => page.waitForFunction(() => document.getElementById('save-status').textContent === '');

// Waits out the previous "Saved" so the one awaited belongs to this click.
async function save(page) {
  await statusCleared(page);
  await page.click('#save-settings');
  await page.locator('#save-status', { hasText: 'Saved' }).waitFor();
}

test('the form shows the stored settings and every section in turn', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    // Defaults of a fresh data folder.
    assert.equal(await page.locator('#seg-res [aria-pressed=true]').textContent(), '2x · 1280×1056');
    assert.equal(await page.locator('#seg-aspect [aria-pressed=true]').textContent(), '16:9');
    assert.equal(await page.locator('#seg-display [aria-pressed=true]').textContent(), 'Windowed');
    assert.equal(await page.locator('#seg-aniso [aria-pressed=true]').textContent(), 'Off');
    assert.equal(await page.inputValue('#win-w'), '1280');
    assert.equal(await page.inputValue('#win-h'), '720');
    assert.equal(await page.locator('#res-hint').textContent(), '1280×720 → 2x recommended.');
    assert.equal(await page.inputValue('#fps-mode'), 'custom');
    assert.equal(await page.inputValue('#fps-value'), '120');
    assert.equal(await page.isChecked('#sw-pacing'), true);
    assert.equal(await page.isChecked('#sw-glide'), false);
    assert.equal(await page.isDisabled('#glide-ms'), true, 'duration is only editable with smooth camera on');
    assert.equal(await page.isDisabled('#game-speed'), true, 'a custom frame rate takes priority over game speed');
    await shot(page, 'settings-graphics');

    await page.click('.section-list [data-section=input]');
    assert.equal(await page.locator('#set-graphics').isVisible(), false);
    assert.equal(await page.inputValue('#input-mode'), '6');
    assert.equal(await page.locator('#input-note').textContent(), 'Keyboard for movement, mouse as the pointer.');
    assert.equal(await page.locator('#pointer-speed-val').textContent(), '0.4×');
    assert.equal(await page.locator('#gyro-val').textContent(), '1.0×');
    await page.selectOption('#input-mode', '4');
    assert.equal(await page.locator('#input-note').textContent(),
      "Pointer follows the controller's gyro when it has one (DualShock/DualSense/Switch Pro); otherwise the right stick.");
    await shot(page, 'settings-input');

    await page.click('.section-list [data-section=game]');
    assert.equal(await page.inputValue('#language'), 'en');
    await shot(page, 'settings-game');

    await page.click('.section-list [data-section=compat]');
    assert.equal(await page.isChecked('#sw-fifo'), true);
    assert.equal(await page.inputValue('#batching'), 'adaptive4');
    await shot(page, 'settings-compat');

    await page.click('.section-list [data-section=files]');
    const state = await launcher.invoke('get_state');
    assert.equal(await page.locator('#data-dir').textContent(), state.data_dir);
    assert.equal(await page.getAttribute('#runtime-path', 'placeholder'), 'path to QuarnNative.exe');
    await shot(page, 'settings-files');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('typed values survive a background refresh until they are saved', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    // While the form is clean, a refresh brings in values stored elsewhere.
    await launcher.invoke('save_settings', { settings: { ...(await stored(launcher)), window_width: 1920 } });
    await page.evaluate(() => refresh());
    assert.equal(await page.inputValue('#win-w'), '1920');

    await page.fill('#win-w', '1600');
    await launcher.invoke('save_settings', { settings: { ...(await stored(launcher)), window_width: 2000, vsync: true } });
    await page.evaluate(() => refresh());
    assert.equal(await page.inputValue('#win-w'), '1600', 'the typed width stays');
    assert.equal(await page.isChecked('#sw-vsync'), false, 'the dirty form is not overwritten at all');

    // A segment click alone also makes the form dirty.
    await page.click('#seg-aniso [data-value="8"]');
    await page.evaluate(() => refresh());
    assert.equal(await page.locator('#seg-aniso [aria-pressed=true]').textContent(), '8x');

    await save(page);
    const s = await stored(launcher);
    assert.equal(s.window_width, 1600, 'a field changed here and elsewhere takes what was typed here');
    assert.equal(s.anisotropy, 8);
    assert.equal(s.vsync, true, 'a field saved elsewhere and not touched here is not put back');
    assert.equal(await page.isChecked('#sw-vsync'), true, 'the saved form shows what is stored');
    await statusCleared(page);

    // Clean again: the next refresh takes stored values once more.
    await launcher.invoke('save_settings', { settings: { ...s, window_width: 2560 } });
    await page.evaluate(() => refresh());
    assert.equal(await page.inputValue('#win-w'), '2560');
  } finally {
    await launcher.stop();
  }
});

test('aspect clicks set the height and the hint follows the window size', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    await page.fill('#win-w', '1920');
    await page.click('#seg-aspect [data-value="4:3"]');
    assert.equal(await page.inputValue('#win-h'), '1440');
    assert.equal(await page.locator('#res-hint').textContent(), '1920×1440 → 3x recommended.');

    await page.fill('#win-w', '1366');
    await page.click('#seg-aspect [data-value="16:9"]');
    assert.equal(await page.inputValue('#win-h'), '770');
    assert.equal(await page.locator('#res-hint').textContent(), '1366×770 → 2x recommended.');

    await page.fill('#win-h', '2200');
    assert.equal(await page.locator('#res-hint').textContent(),
      '1366×2200 → 4x recommended. 4x is the maximum, so this window runs below native.');
    await page.fill('#win-w', '');
    assert.equal(await page.locator('#res-hint').textContent(),
      'This window → 4x recommended. 4x is the maximum, so this window runs below native.');
    // An empty width counts as 1280 for the aspect click.
    await page.click('#seg-aspect [data-value="4:3"]');
    assert.equal(await page.inputValue('#win-h'), '960');
    await page.fill('#win-h', '');
    assert.equal(await page.locator('#res-hint').textContent(), '');

    await save(page);
    const s = await stored(launcher);
    assert.equal(s.widescreen, false);
    assert.equal(s.window_width, 1280, 'an empty width is saved as 1280');
    assert.equal(s.window_height, 720, 'an empty height is saved as 720');
  } finally {
    await launcher.stop();
  }
});

test('frame rate mode, game speed and the custom runtime are saved as the record expects', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    await page.selectOption('#fps-mode', 'regional');
    assert.equal(await page.isDisabled('#fps-value'), true);
    assert.equal(await page.isDisabled('#game-speed'), false);
    await page.click('.section-list [data-section=game]');
    for (const [value, label] of [['1.5', '1.5x'], ['1.25', '1.25x'], ['2', '2.0x'], ['4', '4.0x']]) {
      await page.locator('#game-speed').evaluate((el, v) => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, value);
      assert.equal(await page.locator('#game-speed-val').textContent(), label);
    }
    await page.click('.section-list [data-section=files]');
    await page.fill('#runtime-path', '   ');
    await save(page);
    let s = await stored(launcher);
    assert.equal(s.custom_fps, null);
    assert.equal(s.game_speed, 4);
    assert.equal(s.runtime_override, null, 'a field of spaces is no runtime');

    // An existing custom runtime is saved trimmed and shows up as the runtime in About.
    const exe = path.join(launcher.root, 'QuarnNative.exe');
    fs.writeFileSync(exe, '');
    await page.fill('#runtime-path', `  ${exe}  `);
    await save(page);
    s = await stored(launcher);
    assert.equal(s.runtime_override, exe);
    assert.equal(await page.locator('#about-runtime').textContent(), 'Runtime: custom runtime');

    // The backend refuses a frame rate out of range; the page shows its text unchanged.
    await page.click('.section-list [data-section=graphics]');
    await page.selectOption('#fps-mode', 'custom');
    await page.fill('#fps-value', '9.99');
    await page.click('#save-settings');
    await page.locator('#toast.err').waitFor();
    assert.equal(await toastText(page), 'Custom FPS must be a finite number between 10 and 1000.');
    assert.equal((await stored(launcher)).custom_fps, null);
    await shot(page, 'settings-error-toast');
  } finally {
    await launcher.stop();
  }
});

test('the live switches save at once and return to the stored state when the backend refuses', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    await page.click('#seg-res [data-value="3"]'); // dirty; the live switches must not depend on it

    await page.click('label:has(#sw-pacing) .track');
    await page.waitForFunction(() => !document.getElementById('sw-pacing').disabled);
    assert.equal((await stored(launcher)).frame_pacing, false);

    await page.click('label:has(#sw-glide) .track');
    await page.waitForFunction(() => !document.getElementById('glide-ms').disabled);
    await page.fill('#glide-ms', '9000');
    await page.locator('#glide-ms').press('Tab');
    await page.waitForFunction(() => !document.getElementById('sw-glide').disabled);
    assert.equal(await page.inputValue('#glide-ms'), '500');
    let s = await stored(launcher);
    assert.equal(s.camera_glide, true);
    assert.equal(s.camera_glide_ms, 500);
    assert.equal(s.resolution_scale, 2, 'live switches leave the unsaved form alone');

    // Make the profile folder impossible to create: every live save now fails.
    const profile = path.join((await launcher.invoke('get_state')).data_dir, 'profile');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.writeFileSync(profile, 'not a folder');

    await page.click('label:has(#sw-pacing) .track');
    await page.locator('#toast.err').waitFor();
    await page.waitForFunction(() => !document.getElementById('sw-pacing').disabled);
    assert.equal(await page.isChecked('#sw-pacing'), false, 'the switch returns to its stored state');
    assert.equal((await stored(launcher)).frame_pacing, false);
    await shot(page, 'settings-live-switch-failed');

    await page.click('label:has(#sw-glide) .track');
    await page.waitForFunction(() => !document.getElementById('sw-glide').disabled);
    assert.equal(await page.isChecked('#sw-glide'), true);
    assert.equal(await page.isDisabled('#glide-ms'), false);
    assert.equal(await page.inputValue('#glide-ms'), '500');
    s = await stored(launcher);
    assert.equal(s.camera_glide, true);
  } finally {
    await launcher.stop();
  }
});

test('a state answer that arrives late does not overwrite a newer one', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    const s = await stored(launcher);
    await launcher.invoke('save_settings', { settings: { ...s, window_width: 1111 } });
    // Hold the next get_state answer back until a later one has been shown.
    let release;
    const held = new Promise((r) => { release = r; });
    let holding = true;
    await page.route('**/invoke/get_state', async (route) => {
      if (!holding) return route.continue();
      holding = false;
      const response = await route.fetch();
      await held;
      await route.fulfill({ response });
    });
    const late = page.evaluate(() => refresh());
    await page.waitForTimeout(200);
    await launcher.invoke('save_settings', { settings: { ...s, window_width: 2222 } });
    await page.evaluate(() => refresh());
    assert.equal(await page.inputValue('#win-w'), '2222');
    release();
    await late;
    assert.equal(await page.inputValue('#win-w'), '2222', 'the older answer was dropped');
  } finally {
    await launcher.stop();
  }
});

test('a control reached with Tab is never under the save bar, at the window size and the minimum', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    for (const size of [{ width: 1040, height: 700 }, { width: 900, height: 600 }]) {
      await page.setViewportSize(size);
      for (const section of ['graphics', 'input', 'game', 'compat', 'files']) {
        await page.click(`.section-list [data-section=${section}]`);
        const seen = [];
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press('Tab');
          const info = await page.evaluate(() => {
            const el = document.activeElement;
            if (!el.closest('#settings-form')) return { outside: el.id || el.dataset.section || '' };
            const box = (el.matches('.switch input') ? el.nextElementSibling : el).getBoundingClientRect();
            const bar = document.querySelector('#page-settings .save-bar').getBoundingClientRect();
            return { name: el.id || el.dataset.value || el.textContent.trim(), top: box.top, bottom: box.bottom, barTop: bar.top };
          });
          // From the section button, Tab passes the other section buttons before the form.
          if (info.outside !== undefined) {
            if (seen.length || info.outside === 'save-settings') break;
            continue;
          }
          seen.push(info.name);
          assert.ok(info.bottom <= info.barTop, `${size.width}×${size.height} ${section}: ${info.name} (bottom ${info.bottom}) is clear of the bar (top ${info.barTop})`);
          assert.ok(info.top >= 0, `${info.name} is in view`);
        }
        assert.ok(seen.length > 0, `${section} has controls`);
      }
    }
    await shot(page, 'settings-files-900x600');
  } finally {
    await launcher.stop();
  }
});

test('a camera glide duration being typed survives a refresh and is saved when committed', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    await page.click('label:has(#sw-glide) .track');
    await page.waitForFunction(() => !document.getElementById('glide-ms').disabled);
    await page.fill('#glide-ms', '350');
    await page.evaluate(() => refresh());
    assert.equal(await page.inputValue('#glide-ms'), '350', 'the typed value stays');
    await page.locator('#glide-ms').press('Tab');
    await page.waitForFunction(() => !document.getElementById('sw-glide').disabled);
    for (let i = 0; i < 100 && (await stored(launcher)).camera_glide_ms !== 350; i++) await page.waitForTimeout(100);
    assert.equal((await stored(launcher)).camera_glide_ms, 350);
  } finally {
    await launcher.stop();
  }
});

test('unavailable controls say why beside them, and each setting has one name', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openSettings(launcher);
    assert.equal(await page.locator('#seg-display [data-value=borderless]').textContent(), 'Fullscreen');
    assert.match(await page.locator('#seg-display + .help').textContent(), /^Fullscreen fills the screen/);
    await page.click('.section-list [data-section=game]');
    assert.equal(await page.isDisabled('#game-speed'), true);
    assert.equal(await page.locator('#game-speed-note').textContent(), 'Not used while the frame rate limit under Graphics is Custom.');
    await shotBothSizes(page, 'settings-game-speed-reason');
    await page.click('.section-list [data-section=graphics]');
    await page.selectOption('#fps-mode', 'regional');
    await page.click('.section-list [data-section=game]');
    assert.equal(await page.locator('#game-speed-note').isVisible(), false);
  } finally {
    await launcher.stop();
  }
});
