// The launcher in other languages. A made-up language marks every text of the catalogue and makes it
// 40 % longer: a text without its marks escaped the catalogue, and a page that has no room for the
// longer wording shows it cut off or overlapping at 900 × 600. German and French players take the
// main road by mouse, keyboard and controller.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  REPO, makeDisc, makeGameDisc, startLauncher, openScratch, closeScratch, openPage, shot, shotBothSizes,
} = require('../helper');

const LONG = { timeout: 300000 };
const SMALL = { width: 900, height: 600 };

let browser;
let work;

before(async () => {
  ({ browser, work } = await openScratch('texts'));
});
after(() => closeScratch({ browser, work }));

// Every letter a player can see or hear read out, outside translate="no", must sit between the made-up
// language's marks ⟦ ⟧; values put into a text (a disc's title, a count) sit inside its marks too.
function unmarkedTexts() {
  const out = [];
  // An option is shown with its list; everything else by its own boxes.
  const shown = (el) => {
    const box = el.tagName === 'OPTION' ? el.closest('select') : el;
    return !!box && box.getClientRects().length > 0 && getComputedStyle(box).visibility !== 'hidden';
  };
  const data = (el) => !!el.closest('[translate="no"], script, style, svg, template');
  const letters = /\p{L}/u;
  const unmarkedIn = (text, depth) => {
    for (const ch of text) {
      if (ch === '⟦') depth++;
      else if (ch === '⟧') depth = Math.max(0, depth - 1);
      else if (depth === 0 && letters.test(ch)) return { depth, bad: true };
    }
    return { depth, bad: false };
  };
  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
  let depth = 0;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    const skip = !el || data(el) || !shown(el);
    const r = unmarkedIn(n.data, depth);
    depth = r.depth;
    if (r.bad && !skip) out.push(`text "${n.data.trim().slice(0, 60)}" in <${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}>`);
  }
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')) {
    if (data(el) || !(shown(el) || el.tagName === 'TITLE')) continue;
    for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
      const value = el.getAttribute(name);
      if (value && unmarkedIn(value, 0).bad) out.push(`${name} "${value.slice(0, 60)}" of <${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}>`);
    }
  }
  if (unmarkedIn(document.title, 0).bad) out.push(`the window title "${document.title}"`);
  return out;
}

// Text that sticks out of a box that clips it, runs past the window's sides, or lies over other text.
function misfits() {
  const out = [];
  // Text clipped away on purpose for screen readers only is no text on screen.
  const forScreenReaders = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.clip !== 'auto' || (style.clipPath && style.clipPath !== 'none')) return true;
    }
    return false;
  };
  const main = document.getElementById('main');
  if (document.documentElement.scrollWidth > innerWidth + 1) out.push('the page is wider than the window');
  if (main.scrollWidth > main.clientWidth + 1) out.push('the page scrolls sideways');
  const layerOf = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      if (e.matches('dialog[open]') || /fixed|sticky/.test(getComputedStyle(e).position)) return e;
    }
    return null;
  };
  const boxes = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.data.trim() || !el || el.closest('svg, template, select, .log') || el.getClientRects().length === 0) continue;
    // A closed <details> keeps its content laid out but never shows it.
    if (!el.checkVisibility({ contentVisibilityAuto: true, opacityProperty: true, visibilityProperty: true })) continue;
    if (forScreenReaders(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const what = `"${n.data.trim().slice(0, 40)}"`;
    for (const r of range.getClientRects()) {
      if (r.width < 1 || r.height < 1) continue;
      if (r.left < -1 || r.right > innerWidth + 1) out.push(`${what} runs past the window's side`);
      // Text wider than the box it is laid out in spills over whatever stands beside that box.
      let own = el;
      while (own.parentElement && /^(inline|contents)$/.test(getComputedStyle(own).display)) own = own.parentElement;
      const o = own.getBoundingClientRect();
      if (r.left < o.left - 1 || r.right > o.right + 1) out.push(`${what} sticks out of ${own.id || own.className || own.tagName.toLowerCase()}`);
      // The nearest box that clips: text outside it is cut off (scrolling boxes only sideways).
      for (let box = el; box && box !== document.body; box = box.parentElement) {
        const style = getComputedStyle(box);
        const clipsX = style.overflowX !== 'visible';
        const clipsY = style.overflowY !== 'visible';
        if (!clipsX && !clipsY && style.textOverflow !== 'ellipsis') continue;
        const b = box.getBoundingClientRect();
        const scrolls = /auto|scroll/.test(style.overflowY);
        if (clipsX && (r.left < b.left - 1 || r.right > b.right + 1)) out.push(`${what} is cut off at the side of ${box.id || box.className}`);
        if (clipsY && !scrolls && (r.top < b.top - 1 || r.bottom > b.bottom + 1)) out.push(`${what} is cut off at the foot of ${box.id || box.className}`);
        if (box.scrollWidth > box.clientWidth + 1 && style.overflowX === 'hidden') out.push(`${what} does not fit in ${box.id || box.className}`);
        break;
      }
      boxes.push({ r, what, el });
    }
  }
  // Two runs of text over each other (a line box and the next one may touch, not cross).
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i].r;
      const b = boxes[j].r;
      const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (x > 2 && y > 2) {
        // Text that scrolls under a bar pinned over the page, a dialog, a toast or the hints is covered
        // by an opaque layer, not overlapped: only text of the same layer can collide.
        if (layerOf(boxes[i].el) !== layerOf(boxes[j].el)) continue;
        out.push(`${boxes[i].what} lies over ${boxes[j].what}`);
      }
    }
  }
  return [...new Set(out)];
}

async function checkPseudo(page, where) {
  assert.deepEqual(await page.evaluate(unmarkedTexts), [], `${where}: text outside the catalogue`);
  assert.deepEqual(await page.evaluate(misfits), [], `${where}: text that has no room at 900 × 600`);
  await shot(page, 'qps-' + where);
}

const tapPad = async (launcher, id, button) => {
  await launcher.invoke('test_gamepad', { action: 'press', id, button });
  await launcher.invoke('test_gamepad', { action: 'release', id, button });
};

function standIn(name, lines) {
  const file = path.join(work, name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

test('the checks see a text left out of the catalogue and a text with no room', async () => {
  const launcher = await startLauncher({ env: { LC_ALL: 'qps' } });
  try {
    const page = await openPage(browser, launcher);
    await page.setViewportSize(SMALL);
    await page.locator('#welcome-start').waitFor();
    assert.deepEqual(await page.evaluate(unmarkedTexts), []);
    assert.deepEqual(await page.evaluate(misfits), []);
    await page.evaluate(() => {
      const p = document.createElement('p');
      p.textContent = 'Written straight into the page';
      document.querySelector('#page-welcome').append(p);
    });
    assert.deepEqual(await page.evaluate(unmarkedTexts), ['text "Written straight into the page" in <p>']);
    await page.evaluate(() => {
      const b = document.querySelector('#welcome-start');
      b.style.cssText = 'width: 60px; overflow: hidden; white-space: nowrap';
    });
    assert.ok((await page.evaluate(misfits)).some((m) => /cut off|does not fit/.test(m)));
  } finally {
    await launcher.stop();
  }
});

test('the made-up language through every page and state at 900 × 600: every text marked, nothing cut off', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'qps'));
  const other = makeDisc(path.join(work, 'qps-other'), 'other', ['--id', 'RZZE01', '--title', 'Some Other Game']);
  const buildGo = path.join(work, 'qps-build-go');
  const release = path.join(work, 'qps-release');
  const launcher = await startLauncher({
    dialog: [other, iso],
    releases,
    env: {
      LC_ALL: 'qps',
      QUARN_TEST_GAMEPADS: '1',
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_STANDIN_BUILD_WAIT_FOR: buildGo,
      QUARN_STANDIN_SCRIPT: standIn('qps-run.txt', ['save qps1 Harbour gate', `wait ${release}`, 'exit 0']),
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    const page = await openPage(browser, launcher);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.setViewportSize(SMALL);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'qps');
    await checkPseudo(page, 'welcome');
    await page.click('#welcome-start');
    await checkPseudo(page, 'disc');
    await page.click('#disc-choose');
    await page.locator('#disc-chips').waitFor();
    await checkPseudo(page, 'disc-unsupported');
    await page.click('#disc-choose');
    await page.locator('#disc-continue').waitFor();
    await checkPseudo(page, 'disc-supported');
    await page.click('#disc-continue');
    await page.locator('#page-build.active #build-status').waitFor(LONG);
    await checkPseudo(page, 'build-running');
    fs.writeFileSync(buildGo, '');
    await page.locator('#page-play.active').waitFor(LONG);
    await page.locator('#toast:not([hidden])').waitFor();
    await checkPseudo(page, 'play-ready-toast');

    await page.click('#play-btn');
    await page.locator('#stop-btn').waitFor();
    await page.locator('#resume-link:not([hidden])').waitFor({ state: 'attached' }).catch(() => {});
    await checkPseudo(page, 'play-running');
    await page.click('#stop-btn');
    await page.locator('#play-btn').waitFor();
    await checkPseudo(page, 'play-stopped');

    const utility = async (name) => {
      await page.click(`.tools .icon-btn[data-page=${name}]`);
      await page.locator(`#page-${name}.active`).waitFor();
      await page.waitForTimeout(200);
    };
    await utility('settings');
    for (const section of ['graphics', 'input', 'game', 'compat', 'files']) {
      await page.click(`.section-list [data-section=${section}]`);
      await checkPseudo(page, 'settings-' + section);
    }
    await page.click('.section-list [data-section=graphics]');
    await page.selectOption('#fps-mode', 'custom');
    await page.locator('#unsaved-note:not([hidden])').waitFor();
    await page.click('.section-list [data-section=game]');
    await checkPseudo(page, 'settings-unsaved');
    await page.click('#discard-settings');

    await utility('episodes');
    await page.locator('#episode-list .episode-btn').first().waitFor();
    await checkPseudo(page, 'episodes');
    await utility('music');
    await page.waitForFunction(() => document.getElementById('track-list').children.length > 0
      || document.getElementById('music-note').textContent !== '');
    await checkPseudo(page, 'music');
    await utility('states');
    await page.locator('li[data-id=qps1]').waitFor();
    await checkPseudo(page, 'states');
    await page.click('li[data-id=qps1] .state-del');
    await page.locator('#confirm[open]').waitFor();
    await checkPseudo(page, 'states-confirm');
    await page.click('#confirm-yes');
    await page.locator('#states-empty:not([hidden])').waitFor();
    await checkPseudo(page, 'states-empty');

    const pad = (await launcher.invoke('test_gamepad', { action: 'attach', name: 'XInput Test Pad', vendor: 0, product: 0 })).id;
    await utility('controls');
    await page.locator('#ctl-strip .player.connected').waitFor();
    await checkPseudo(page, 'controls');
    await page.click('#ctl-map [data-key=a] .map-main');
    await page.locator('#ctl-map .wait').waitFor();
    await checkPseudo(page, 'controls-capture');
    await page.keyboard.press('Escape');
    await page.click('#ctl-device [data-value=kbm]');
    await page.evaluate(() => document.querySelectorAll('#page-controls details').forEach((d) => { d.open = true; }));
    await checkPseudo(page, 'controls-keyboard');
    await utility('logs');
    await checkPseudo(page, 'logs');
    await utility('about');
    await checkPseudo(page, 'about');

    // Driven by the controller: the hints along the bottom say what the buttons do.
    await tapPad(launcher, pad, 'South');
    await page.locator('#pad-hints:not([hidden]) .pad-hint').first().waitFor();
    await checkPseudo(page, 'about-pad-hints');
    assert.deepEqual(page.errors, []);
  } finally {
    fs.writeFileSync(release, '');
    await launcher.stop();
  }
});

// The catalogue the page took, to say what a German or French player must see.
async function catalogueOf(launcher) {
  const c = await launcher.invoke('page_texts');
  const fill = (text, values = {}) => text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
  return (english, values) => {
    assert.ok(c.texts[english], `the ${c.language} catalogue has "${english}"`);
    return fill(c.texts[english], values);
  };
}

// One input at a time: how a click, Enter or South reaches a control.
function driver(page, launcher, input, pad) {
  if (input === 'mouse') return { press: (sel) => page.click(sel), start: async () => {} };
  if (input === 'keyboard') {
    return {
      start: async () => {},
      press: async (sel) => {
        await page.locator(sel).waitFor();
        for (let i = 0; i < 40 && !(await page.evaluate((s) => document.activeElement.matches(s), sel)); i++) {
          await page.keyboard.press('Tab');
        }
        assert.ok(await page.evaluate((s) => document.activeElement.matches(s), sel), `Tab reaches ${sel}`);
        await page.keyboard.press('Enter');
      },
    };
  }
  // Controller: the d-pad moves the focus to the control, South presses it.
  // Right first: the Disc page's Continue sits beside Choose, above the typed path and the found discs.
  const moves = ['DpadRight', 'DpadDown', 'DpadUp', 'DpadLeft'];
  return {
    start: () => tapPad(launcher, pad, 'South'),
    press: async (sel) => {
      await page.locator(sel).waitFor();
      for (let i = 0; i < 16 && !(await page.evaluate((s) => document.activeElement.matches(s), sel)); i++) {
        const before = await page.evaluate(() => document.activeElement);
        await tapPad(launcher, pad, moves[Math.floor(i / 4) % 4]);
        await page.waitForFunction((b) => document.activeElement !== b, before, { timeout: 2000 }).catch(() => {});
      }
      assert.ok(await page.evaluate((s) => document.activeElement.matches(s), sel), `the d-pad reaches ${sel}`);
      await tapPad(launcher, pad, 'South');
    },
  };
}

async function road(language, locale, input) {
  const dir = path.join(work, `${language}-${input}`);
  const { iso, releases } = makeGameDisc(dir);
  const release = path.join(dir, 'release');
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: {
      LC_ALL: locale,
      QUARN_TEST_GAMEPADS: '1',
      QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'),
      QUARN_STANDIN_SCRIPT: standIn(`${language}-${input}.txt`, ['save road1 Harbour gate', `wait ${release}`, 'exit 0']),
      PYTHONDONTWRITEBYTECODE: '1',
    },
  });
  try {
    const t = await catalogueOf(launcher);
    const page = await openPage(browser, launcher);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    const pad = input === 'controller'
      ? (await launcher.invoke('test_gamepad', { action: 'attach', name: 'XInput Test Pad', vendor: 0, product: 0 })).id : null;
    const { press, start } = driver(page, launcher, input, pad);
    assert.equal(await page.evaluate(() => document.documentElement.lang), language);
    assert.equal(await page.locator('#welcome-h').textContent(), t('Welcome'));
    // The game starts in the player's language too.
    assert.equal((await launcher.invoke('get_state')).settings.language, language);
    await start();
    await press('#welcome-start');
    await page.locator('#page-disc.active').waitFor();
    await press('#disc-choose');
    await page.locator('#disc-continue').waitFor();
    assert.equal(await page.locator('#disc-text').textContent(), t('{region} release. Ready to prepare.', { region: 'PAL' }));
    assert.equal(await page.locator('#disc-continue').textContent(), t('Continue'));
    await press('#disc-continue');
    await page.locator('#page-play.active').waitFor(LONG);
    assert.equal(await page.locator('#toast').textContent(), t('Your game is ready.'));
    assert.equal(await page.locator('#play-btn').textContent(), t('Play'));
    await press('#play-btn');
    await page.locator('#stop-btn').waitFor();
    await page.locator('#toast', { hasText: t('Save state stored.') }).waitFor();
    assert.equal(await page.locator('#stop-btn').textContent(), t('Stop game'));
    await press('#stop-btn');
    await page.locator('#toast', { hasText: t('Game stopped.') }).waitFor();
    await page.locator('#resume-link:not([hidden])').waitFor();
    assert.ok((await page.locator('#resume-link').textContent()).startsWith(t('Continue from save state · {time}', { time: '' })));
    await shot(page, `road-${language}-${input}`);
    assert.deepEqual(page.errors, []);
  } finally {
    fs.writeFileSync(release, '');
    await launcher.stop();
  }
}

for (const [language, locale] of [['de', 'de_DE.UTF-8'], ['fr', 'fr_FR.UTF-8']]) {
  for (const input of ['mouse', 'keyboard', 'controller']) {
    test(`a ${language} player's road from disc to game by ${input}`, LONG, () => road(language, locale, input));
  }
}

test('every page in German at 900 × 600 and 1040 × 700, and a change of launcher language in Settings', LONG, async () => {
  const { iso, releases } = makeGameDisc(path.join(work, 'de-pages'));
  const launcher = await startLauncher({
    dialog: [iso],
    releases,
    env: { LC_ALL: 'de_DE.UTF-8', QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'), PYTHONDONTWRITEBYTECODE: '1' },
  });
  try {
    const page = await openPage(browser, launcher);
    const both = async (name) => {
      for (const size of [SMALL, { width: 1040, height: 700 }]) {
        await page.setViewportSize(size);
        assert.deepEqual(await page.evaluate(misfits), [], `${name} at ${size.width} × ${size.height}`);
      }
      await shotBothSizes(page, 'de-' + name);
    };
    await both('welcome');
    await page.click('#welcome-start');
    await page.click('#disc-choose');
    await page.locator('#disc-continue').waitFor();
    await both('disc');
    await page.click('#disc-continue');
    await page.locator('#page-play.active').waitFor(LONG);
    await both('play');
    for (const name of ['music', 'settings', 'episodes', 'states', 'controls', 'logs', 'about']) {
      await page.click(`.tools .icon-btn[data-page=${name}]`);
      await page.locator(`#page-${name}.active`).waitFor();
      await page.waitForTimeout(300);
      if (name === 'settings') {
        for (const section of ['graphics', 'input', 'game', 'compat', 'files']) {
          await page.click(`.section-list [data-section=${section}]`);
          await both('settings-' + section);
        }
      } else {
        await both(name);
      }
    }

    // The choice in Settings takes effect at once, is stored, and "System" follows the system again.
    const t = await catalogueOf(launcher);
    await page.click('.tools .icon-btn[data-page=settings]');
    await page.click('.section-list [data-section=game]');
    assert.equal(await page.locator('#launcher-language').inputValue(), 'system');
    assert.deepEqual(await page.locator('#launcher-language option').evaluateAll((os) => os.map((o) => o.textContent)),
      [t('System'), 'English', 'Français', 'Deutsch', 'Español', 'Italiano', 'Nederlands']);
    await page.selectOption('#launcher-language', 'it');
    await page.click('#save-settings');
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    const it = await catalogueOf(launcher);
    assert.equal(await page.locator('#settings-h').textContent(), it('Settings'));
    assert.equal(await page.locator('.section-list [data-section=game]').textContent(), it('Game'));
    const stored = JSON.parse(fs.readFileSync(path.join(launcher.dataHome, 'io.quarn.launcher', 'settings.json'), 'utf8'));
    assert.equal(stored.launcher_language, 'it');
    await page.selectOption('#launcher-language', 'system');
    await page.click('#save-settings');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    assert.equal(await page.locator('#settings-h').textContent(), t('Settings'));
  } finally {
    await launcher.stop();
  }
});
