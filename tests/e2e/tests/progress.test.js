// Builder progress lines as the event stream delivers them: which line of a batch counts, and odd percents.
//
// The stand-in builder only prints well-formed progress, so these batches are handed to the page
// on its own event stream (same framing as the bridge's); everything else goes to the real backend.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startLauncher, launchBrowser, openPage } = require('../helper');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const sse = (...records) => records.map((r) => `data: ${JSON.stringify(r)}\n\n`).join('');
const batch = (...lines) => ({ event: 'runtime-build-log', payload: lines.map((line) => ({ line })) });

test('of a batch only the newest progress line is shown, with the percent parsed and clamped', async () => {
  const launcher = await startLauncher();
  try {
    const bodies = [
      sse(batch('@progress|12|Reading the DOL', 'plain output', '@progress|42.57|Compiling 3 of 9')),
      sse(batch('@progress|abc|Odd percent')),
      sse(batch('@progress|150|Linking'), batch('only a line, no progress')),
      sse(batch('@progress|7')),
    ];
    const gates = bodies.map(() => { let open; const p = new Promise((r) => { open = r; }); return { p, open }; });
    let served = 0;
    // Each body is one connection of the stream; the page reconnects after it ends.
    const page = await openPage(browser, launcher, {
      setup: (p) => p.route('**/events', async (route) => {
        if (served >= bodies.length) return route.continue();
        const i = served++;
        await gates[i].p;
        await route.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream' }, body: bodies[i] });
      }),
    });
    // Opening the Log page reloads it from the backend; let that finish before lines arrive.
    await Promise.all([page.waitForResponse('**/invoke/get_logs'), page.click('.icon-btn[data-page=logs]')]);
    await page.waitForTimeout(100);
    const status = page.locator('#build-status');
    const width = () => page.locator('#build-fill').evaluate((f) => f.style.width);

    gates[0].open();
    await page.waitForFunction(() => document.getElementById('build-status').textContent.startsWith('42%'), null, { timeout: 10000 });
    assert.equal(await status.textContent(), '42%  Compiling 3 of 9');
    assert.equal(await width(), '42.6%');
    assert.equal(await page.locator('#build-bar').evaluate((b) => b.hidden), false);
    await page.locator('#log-view', { hasText: '[builder] plain output' }).waitFor();
    // Progress lines drive the bar; the Log page shows the builder's other lines only.
    const log = await page.locator('#log-view').textContent();
    assert.match(log, /(^|\n)\[builder\] plain output\n$/);
    assert.doesNotMatch(log, /@progress/);

    gates[1].open();
    await page.waitForFunction(() => document.getElementById('build-status').textContent.includes('Odd'), null, { timeout: 10000 });
    assert.equal(await status.textContent(), '0%  Odd percent');
    assert.equal(await width(), '0%');

    gates[2].open();
    await page.locator('#log-view', { hasText: 'only a line, no progress' }).waitFor({ timeout: 10000 });
    assert.equal(await status.textContent(), '100%  Linking', 'a batch without progress leaves the bar alone');
    assert.equal(await width(), '100%');

    gates[3].open();
    await page.waitForFunction(() => document.getElementById('build-status').textContent.startsWith('7%'), null, { timeout: 10000 });
    assert.equal(await status.textContent(), '7%  ');
    assert.deepEqual(page.errors, []);
  } finally {
    await launcher.stop();
  }
});
