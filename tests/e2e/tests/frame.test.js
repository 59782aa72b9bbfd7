// The page frame against a fresh launcher: start page, top bar, utility pages, keyboard use, confirmation.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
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
      ['Settings', 'Save states', 'Log', 'About']);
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

test('a confirmation is an in-page dialog that Escape and Cancel dismiss without acting', async () => {
  const launcher = await startLauncher();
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
