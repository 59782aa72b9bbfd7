// Shared test fixtures: start the launcher's --serve on a fresh data folder and open its page in Chromium.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ARTIFACTS = path.join(__dirname, 'artifacts');
const REPO = path.resolve(__dirname, '../..');
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function launcherBinary() {
  const bin = process.env.QUARN_LAUNCHER;
  if (!bin) throw new Error('Set QUARN_LAUNCHER to the launcher binary (run.sh does this).');
  return path.resolve(bin);
}

// The disc generator is built beside the launcher in a testing build.
function discgenBinary() {
  if (process.env.QUARN_DISCGEN) return path.resolve(process.env.QUARN_DISCGEN);
  return path.resolve(path.dirname(launcherBinary()), '../../tests/fixtures/discgen/quarn-discgen');
}

// Writes a synthetic disc image; `args` are extra quarn-discgen options (--id, --kind, --title, ...).
// `out` is the output option and file, e.g. ['--wbfs', 'x.wbfs']; the ISO is written beside it.
function makeDisc(dir, name, args = [], out = null) {
  fs.mkdirSync(dir, { recursive: true });
  const iso = path.join(dir, name + '.iso');
  const extra = out ? [out[0], path.join(dir, out[1])] : [];
  const r = spawnSync(discgenBinary(), [...args, '--iso', iso, ...extra], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`quarn-discgen failed (${r.status}): ${r.stderr || r.error}`);
  return out ? path.join(dir, out[1]) : iso;
}

// A disc the launcher can prepare, build and launch: a PAL disc whose archive carries a front-end
// package with a title logo, and a release table that accepts its main.dol. `args` are extra
// quarn-discgen options. Returns { iso, releases }.
function makeGameDisc(dir, args = []) {
  const files = path.join(dir, 'files');
  fs.mkdirSync(files, { recursive: true });
  const rcf = spawnSync('python3', [path.join(REPO, 'tests/fixtures/rcfgen/rcfgen.py'), 'default-rcf',
    '--release', 'PAL', '--out', path.join(files, 'default.rcf')], { encoding: 'utf8' });
  if (rcf.status !== 0) throw new Error(`rcfgen failed (${rcf.status}): ${rcf.stderr || rcf.error}`);
  const dump = path.join(dir, 'dump');
  const iso = makeDisc(dir, 'velmora', ['--id', 'KXVP4A', '--title', 'Velmora', '--files', files, ...args, '--dump', dump]);
  const dol = crypto.createHash('sha256').update(fs.readFileSync(path.join(dump, 'sys/main.dol'))).digest('hex');
  const releases = [
    { disc_id: 'KXVP4A', region: 'PAL', dol_sha256: dol, function_index: 'data/function-index.tsv',
      ext_interrupt_dispatch: 0x803B9574, sched_lock_offset: 0x2950, frontend_package_size: 1632026 },
    { disc_id: 'KXVE4A', region: 'USA', dol_sha256: '0'.repeat(64), function_index: 'data/regions/KXVE4A/function-index.tsv',
      ext_interrupt_dispatch: 0x803B7EE4, sched_lock_offset: 0x2A28, frontend_package_size: 1603285 },
  ];
  return { iso, releases };
}

// Starts `<binary> --serve --port 0` with its own XDG_DATA_HOME. Options:
//   dialog:   answers for pick_iso, one per call (a path or "cancel"); `false` for none at all:
//             the launcher runs without a display, as on a machine reached over SSH
//   releases: rows replacing the supported-release table
//   env:      extra environment variables
//   before(dataHome): runs before the launcher starts, to seed files
//   reuse:    an earlier launcher stopped with { keep: true }, whose data folder this one takes over
// Data folders kept for a later launcher ({ keep: true }) go when the test file ends.
const keptRoots = new Set();
process.on('exit', () => {
  for (const root of keptRoots) fs.rmSync(root, { recursive: true, force: true });
});

async function startLauncher(opts = {}) {
  const root = opts.reuse ? opts.reuse.root : fs.mkdtempSync(path.join(os.tmpdir(), 'quarn-e2e-'));
  const dataHome = path.join(root, 'xdg');
  fs.mkdirSync(dataHome, { recursive: true });
  // A builder configured in the developer's shell must not leak into the test.
  const env = { ...process.env };
  delete env.QUARN_NATIVE_BUILDER_ROOT;
  // The page speaks English unless a test asks for a language.
  Object.assign(env, { XDG_DATA_HOME: dataHome, GSETTINGS_BACKEND: 'memory', LC_ALL: 'C.UTF-8' }, opts.env || {});
  const dialogFile = path.join(root, 'dialog.txt');
  fs.writeFileSync(dialogFile, (opts.dialog || []).map((l) => l + '\n').join(''));
  if (opts.dialog === false) {
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
  } else {
    env.QUARN_TEST_FILE_DIALOG = dialogFile;
  }
  if (opts.releases) {
    const file = path.join(root, 'releases.json');
    fs.writeFileSync(file, JSON.stringify(opts.releases));
    env.QUARN_TEST_RELEASES = file;
  }
  if (opts.before) await opts.before(dataHome);

  const child = spawn(launcherBinary(), ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('launcher printed no address; stderr:\n' + stderr)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      // The address stands in a sentence of the launcher's language; the token is letters and digits.
      const m = /http:\/\/127\.0\.0\.1:\d+\/index\.html#token=[0-9A-Za-z_-]+/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`launcher exited with ${code}; stderr:\n${stderr}`)); });
  });
  const base = new URL(url);
  const token = base.hash.replace(/^#token=/, '');

  return {
    url,
    root,
    dataHome,
    dialogFile,
    get stderr() { return stderr; },
    // Talks to the backend directly, the same way the page does.
    async invoke(cmd, args = {}) {
      const res = await fetch(`${base.origin}/invoke/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quarn-Token': token },
        body: JSON.stringify(args),
      });
      const body = await res.text();
      if (res.status !== 200) throw new Error(JSON.parse(body));
      return JSON.parse(body);
    },
    answerDialog(...lines) {
      fs.appendFileSync(dialogFile, lines.map((l) => l + '\n').join(''));
    },
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await gone;
        clearTimeout(timer);
      }
      if (keep) keptRoots.add(root);
      else fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// A game prepared from `iso` (and its runtime built, unless `build` is false) by a launcher that is
// then stopped with its data folder kept, for later launchers to take over (`reuse`).
// `rememberDisc` saves the disc in the settings first, as choosing it on the Disc page does;
// `then(launcher)` runs last, while it still serves.
async function preparedLauncher({ iso, releases, env, build = true, rememberDisc = false, then } = {}) {
  const launcher = await startLauncher({ releases, env });
  try {
    if (rememberDisc) {
      const { settings } = await launcher.invoke('get_state');
      await launcher.invoke('save_settings', { settings: { ...settings, iso_path: iso } });
    }
    await launcher.invoke('prepare_game', { iso });
    if (build) await launcher.invoke('build_runtime');
    if (then) await then(launcher);
  } finally {
    await launcher.stop({ keep: true });
  }
  return launcher;
}

// The stand-in tree of the native builder, for launchers that build the runtime.
const BUILDER_ENV = { QUARN_NATIVE_BUILDER_ROOT: path.join(REPO, 'native-builder'), PYTHONDONTWRITEBYTECODE: '1' };

async function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: process.env.QUARN_CHROMIUM || '/usr/bin/chromium', headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] });
}

// Opens the page at the window's size; page errors are collected so a test can assert there were none.
// `setup(page)` runs before the page loads, for routes that must see the very first requests.
async function openPage(browser, launcher, { setup } = {}) {
  const context = await browser.newContext({ viewport: { width: 1040, height: 700 }, locale: 'en-GB' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (setup) await setup(page);
  await page.goto(launcher.url);
  await page.waitForFunction(() => document.querySelector('main > .page.active') !== null);
  return page;
}

// `settle: false` shoots at once, for a state that lasts only moments.
async function shot(page, name, { settle = true } = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  // Let the page-switch animation finish so the picture shows the settled page.
  if (settle) await page.waitForTimeout(250);
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// The window's size and its minimum: a changed state is looked at in both.
async function shotBothSizes(page, name, options) {
  await shot(page, name, options);
  const size = page.viewportSize();
  await page.setViewportSize({ width: 900, height: 600 });
  await shot(page, name + '-900x600', options);
  await page.setViewportSize(size);
}

// A browser and a scratch folder for one test file: opened in its `before`, closed and removed in
// its `after`.
async function openScratch(name, browserArgs = []) {
  return { browser: await launchBrowser(browserArgs), work: fs.mkdtempSync(path.join(os.tmpdir(), `quarn-e2e-${name}-`)) };
}

async function closeScratch({ browser, work }) {
  await browser?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
}

const activePage = (page) => page.evaluate(() => document.querySelector('main > .page.active').id.replace(/^page-/, ''));

module.exports = {
  REPO, BUILDER_ENV, makeDisc, makeGameDisc, startLauncher, preparedLauncher, launchBrowser, openScratch, closeScratch,
  openPage, shot, shotBothSizes, activePage, ARTIFACTS,
};
