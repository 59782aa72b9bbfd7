// The page script's source files: how they are joined into the served app.js, and the rule on shared state.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher } = require('../helper');

const SRC = path.resolve(__dirname, '../../../ui/src');
const sources = () => fs.readdirSync(SRC).filter((f) => f.endsWith('.js')).sort();

test('no source file keeps top-level mutable variables; shared state lives in the app object only', () => {
  const offenders = [];
  for (const f of sources()) {
    fs.readFileSync(path.join(SRC, f), 'utf8').split('\n').forEach((line, i) => {
      if (/^(let|var)\s/.test(line)) offenders.push(`${f}:${i + 1}: ${line}`);
    });
  }
  assert.deepEqual(offenders, []);
  assert.equal(sources()[sources().length - 1], '99-start.js', 'start-up runs after every part is defined');
});

test('the served app.js is the source files joined in name order', async () => {
  const launcher = await startLauncher();
  try {
    const served = await (await fetch(new URL('/app.js', launcher.url))).text();
    let at = 0;
    for (const f of sources()) {
      const text = fs.readFileSync(path.join(SRC, f), 'utf8');
      const found = served.indexOf(text, at);
      assert.ok(found >= at, `${f} appears whole and after the files before it (rebuild the launcher after editing ui/src)`);
      at = found + text.length;
    }
    assert.match(served, /^\/\/ .*\n'use strict';\n/, 'the joined script runs in strict mode');
  } finally {
    await launcher.stop();
  }
});
