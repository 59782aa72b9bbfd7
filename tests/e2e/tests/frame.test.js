// The page frame against a fresh launcher: start page, top bar, utility pages, keyboard use, confirmation.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher, launchBrowser, openPage, shot, activePage } = require('../helper');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a first start lands on Welcome and the frame leads to every built page', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    assert.equal(await activePage(page), 'welcome');
    assert.equal(await page.locator('.page.active').count(), 1);
    assert.ok(!page.url().includes('token='), 'the token is cleared from the address');
    assert.equal(await page.locator('#steps').isVisible(), false, 'no step dots on Welcome');
    assert.equal(await page.locator('#page-welcome h1').textContent(), 'Welcome');
    assert.equal(await page.locator('#page-welcome img').getAttribute('alt'), 'Velmora Zentrik');
    assert.deepEqual(await page.locator('.tools .icon-btn').evaluateAll((bs) => bs.map((b) => b.title)),
      ['Soundtrack', 'Settings', 'Episodes', 'Save states', 'Controls', 'Log', 'About']);
    await shot(page, 'welcome');

    // Keyboard only: Enter on "Get started" opens the disc page with the first dot on.
    await page.focus('#welcome-start');
    await page.keyboard.press('Enter');
    assert.equal(await activePage(page), 'disc');
    assert.equal(await page.locator('#steps').isVisible(), true);
    assert.deepEqual(await page.locator('#steps .dot').evaluateAll((ds) => ds.map((d) => d.className)),
      ['dot on', 'dot', 'dot', 'dot']);
    assert.equal(await page.locator('#disc-chips').isVisible(), false);
    assert.equal(await page.locator('#disc-continue').isVisible(), false);
    assert.equal(await page.locator('#disc-use-prepared').isVisible(), false);
    await shot(page, 'disc-empty');

    // About shows the version and the runtime line; its own button goes back to the wizard page.
    await page.click('.icon-btn[data-page=about]');
    assert.equal(await activePage(page), 'about');
    assert.equal(await page.locator('#steps').isVisible(), false);
    assert.equal(await page.locator('#about-version').textContent(), 'v0.1.8');
    assert.equal(await page.locator('#about-runtime').textContent(), 'Runtime: not built yet');
    await shot(page, 'about');
    await page.click('.icon-btn[data-page=about]');
    assert.equal(await activePage(page), 'disc');

    // Space on an icon button opens its page; the back arrow returns to the last wizard page.
    await page.focus('.icon-btn[data-page=logs]');
    await page.keyboard.press('Space');
    assert.equal(await activePage(page), 'logs');
    await shot(page, 'log-empty');
    await page.click('#page-logs .back');
    assert.equal(await activePage(page), 'disc');

    await page.click('.icon-btn[data-page=states]');
    assert.equal(await activePage(page), 'states');
    await page.locator('#states-empty').waitFor();
    assert.equal(await page.locator('#states-empty').textContent(),
      'No save states yet. Start the game and press F1 to save one.');
    assert.equal(await page.locator('#state-list li').count(), 0);
    await shot(page, 'states-empty');

    // Switching from one utility page to another keeps the wizard page to return to.
    await page.click('.icon-btn[data-page=settings]');
    await page.click('#page-settings .back');
    assert.equal(await activePage(page), 'disc');

    // Escape leaves a utility page as its back arrow does, also from inside a field.
    for (const name of ['settings', 'episodes', 'logs', 'states', 'about']) {
      await page.click(`.icon-btn[data-page=${name}]`);
      if (name === 'settings') await page.focus('#win-w');
      await page.keyboard.press('Escape');
      assert.equal(await activePage(page), 'disc', `Escape left ${name}`);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});

test('every control of a page is reachable with Tab and shows where the focus is', async () => {
  const launcher = await startLauncher();
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=settings]');
    const seen = [];
    for (let i = 0; i < 60 && !seen.includes('save-settings'); i++) {
      await page.keyboard.press('Tab');
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el.matches('.switch input') ? el.nextElementSibling : el);
        const name = el.id || el.dataset.section || el.dataset.value || el.getAttribute('aria-label') || el.textContent.trim();
        return { name, outline: style.outlineStyle };
      });
      seen.push(info.name);
      assert.notEqual(info.outline, 'none', `focus on ${info.name} is visible`);
    }
    for (const name of ['Save states', 'About', 'Back', 'graphics', 'files', '3', '16:9', 'borderless', 'win-w', 'win-h', '16',
      'fps-mode', 'sw-pacing', 'sw-glide', 'sw-vsync', 'save-settings']) {
      assert.ok(seen.includes(name), `${name} was reached with Tab (seen: ${seen.join(', ')})`);
    }
    // Enter and Space both work a switch and a segment.
    await page.focus('#sw-vsync');
    await page.keyboard.press('Enter');
    assert.equal(await page.isChecked('#sw-vsync'), true);
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('#sw-vsync'), false);
    await page.focus('#seg-display [data-value=borderless]');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('#seg-display [data-value=borderless]', 'aria-pressed'), 'true');
    await page.focus('#seg-display [data-value=windowed]');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#seg-display [data-value=windowed]', 'aria-pressed'), 'true');
  } finally {
    await launcher.stop();
  }
});

// A game folder left by a preparation: something for Delete to delete.
const withGameFiles = { before: (dataHome) => fs.mkdirSync(path.join(dataHome, 'io.quarn.launcher', 'game', 'KXVP4A'), { recursive: true }) };

test('a confirmation is an in-page dialog that Escape and Cancel dismiss without acting', async () => {
  const launcher = await startLauncher(withGameFiles);
  try {
    const page = await openPage(browser, launcher);
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=files]');
    assert.equal(await page.locator('#set-graphics').isVisible(), false);
    await page.click('#reset-files');
    const dialog = page.locator('dialog#confirm');
    await dialog.waitFor();
    assert.equal(await page.locator('#confirm-text').textContent(),
      'Delete the prepared game files? You can prepare them again from your ISO.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-no', 'the safe answer has the focus');
    await shot(page, 'confirm-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reset-files', 'focus returns to the button');
    assert.equal(await activePage(page), 'settings', 'Escape closed only the dialog');

    await page.click('#reset-files');
    await dialog.waitFor();
    await page.click('#confirm-no');
    await dialog.waitFor({ state: 'hidden' });
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#toast').isVisible(), false, 'nothing was deleted, so nothing was reported');
    assert.equal(await activePage(page), 'settings');
  } finally {
    await launcher.stop();
  }
});

// WCAG contrast of two CSS colours given as rgb()/rgba() texts.
function contrast(fg, bg) {
  const lum = (c) => {
    const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

test('small print and placeholders are readable, and a toast lets clicks through to what is under it', async () => {
  const launcher = await startLauncher(withGameFiles);
  try {
    const page = await openPage(browser, launcher);
    const colours = await page.evaluate(() => {
      const input = document.getElementById('runtime-path');
      return {
        fine: getComputedStyle(document.querySelector('#page-welcome .fine')).color,
        body: getComputedStyle(document.body).backgroundColor,
        placeholder: getComputedStyle(input, '::placeholder').color,
        field: getComputedStyle(input).backgroundColor,
      };
    });
    assert.ok(contrast(colours.fine, colours.body) >= 4.5, `fine print ${colours.fine} on ${colours.body}`);
    assert.ok(contrast(colours.placeholder, colours.field) >= 4.5, `placeholder ${colours.placeholder} on ${colours.field}`);

    // A toast over the button that is clicked: the click reaches the button.
    await page.setViewportSize({ width: 900, height: 600 });
    await page.click('.icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=files]');
    await page.click('#reset-files');
    await page.click('#confirm-yes');
    await page.locator('#toast').waitFor();
    const box = await page.locator('#toast').boundingBox();
    const under = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.id || '', { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    assert.notEqual(under, 'toast', 'the toast is not a click target');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
