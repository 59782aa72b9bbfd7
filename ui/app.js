// Launcher page logic: talks to the backend bridge and drives every page of the window.
'use strict';

/* ------------------------------------------------------------------ bridge */

// The token arrives in the fragment so it never reaches a server log; drop it from the address
// bar straight away so it is not copied along with the URL.
const token = (() => {
  const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : '';
})();
if (location.hash) history.replaceState(null, '', location.pathname + location.search);

const NO_CONTACT = 'The launcher is not responding.';

async function invoke(cmd, args = {}) {
  let res;
  try {
    res = await fetch('/invoke/' + cmd, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quarn-Token': token },
      body: JSON.stringify(args),
    });
  } catch {
    throw NO_CONTACT;
  }
  const type = res.headers.get('Content-Type') || '';
  if (res.status === 200) {
    try {
      if (type.startsWith('application/octet-stream')) return await res.arrayBuffer();
      return await res.json();
    } catch {
      throw NO_CONTACT;
    }
  }
  // Rejections carry the error text as a JSON string; callers show String(e) unchanged.
  let body = '';
  try { body = await res.text(); } catch { throw NO_CONTACT; }
  let text = body;
  try {
    const parsed = JSON.parse(body);
    if (typeof parsed === 'string') text = parsed;
  } catch { /* not JSON: show the body as it came */ }
  throw text || `Request failed (${res.status}).`;
}

const eventHandlers = new Map();
let eventStreamOpen = false;

function listen(event, handler) {
  if (!eventHandlers.has(event)) eventHandlers.set(event, []);
  eventHandlers.get(event).push(handler);
  if (!eventStreamOpen) {
    eventStreamOpen = true;
    readEvents();
  }
}

function dispatchEventBlock(block) {
  const data = [];
  for (const line of block.split(/\r\n|\r|\n/)) {
    if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
  }
  if (!data.length) return;
  let msg;
  try { msg = JSON.parse(data.join('\n')); } catch { return; }
  for (const h of eventHandlers.get(msg && msg.event) || []) {
    try { h(msg.payload); } catch (e) { console.error(e); }
  }
}

async function readEvents() {
  let connectedBefore = false;
  for (;;) {
    try {
      const res = await fetch('/events', { headers: { 'X-Quarn-Token': token } });
      if (res.ok && res.body) {
        // Events sent while the stream was down are lost; catch up on the state instead.
        if (connectedBefore && state) refresh();
        connectedBefore = true;
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
        let buf = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buf += value;
          let m;
          while ((m = /\r?\n\r?\n/.exec(buf))) {
            dispatchEventBlock(buf.slice(0, m.index));
            buf = buf.slice(m.index + m[0].length);
          }
        }
      }
    } catch { /* stream dropped: reconnect below */ }
    await sleep(1000);
  }
}

/* ------------------------------------------------------------------ helpers */

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fmtBytes(n) {
  n = Number(n) || 0;
  return n > 1e9 ? (n / 1e9).toFixed(2) + ' GB' : (n / 1e6).toFixed(0) + ' MB';
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

let toastTimer = 0;
function toast(msg, err = false) {
  const el = $('toast');
  clearTimeout(toastTimer);
  el.hidden = true;
  el.textContent = String(msg);
  el.classList.toggle('err', !!err);
  el.setAttribute('role', err ? 'alert' : 'status');
  // Re-showing restarts the entry animation, so a replaced toast is noticed.
  void el.offsetWidth;
  el.hidden = false;
  toastTimer = setTimeout(() => { el.hidden = true; }, err ? 6000 : 2600);
}

// An in-page replacement for window.confirm: works in the window and in any browser, keeps
// keyboard focus inside, Escape or a click on the backdrop answers no.
function confirmDialog(message) {
  const dlg = $('confirm');
  const before = document.activeElement;
  $('confirm-text').textContent = message;
  return new Promise((resolve) => {
    const done = (answer) => {
      dlg.removeEventListener('close', onClose);
      $('confirm-yes').onclick = $('confirm-no').onclick = dlg.onclick = null;
      if (dlg.open) dlg.close();
      if (before && before.isConnected && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    const onClose = () => done(false);
    dlg.addEventListener('close', onClose);
    $('confirm-yes').onclick = () => done(true);
    $('confirm-no').onclick = () => done(false);
    dlg.onclick = (e) => { if (e.target === dlg) done(false); };
    dlg.showModal();
    $('confirm-no').focus();
  });
}

/* ------------------------------------------------------------------ page state */

const WIZARD = ['disc', 'prepare', 'build', 'play'];
const UTILITY = ['music', 'episodes', 'states', 'settings', 'controls', 'logs', 'about'];

let state = null;
let iso = null;
let preparing = false;
let buildingRuntime = false;
let launching = false;
let page = 'welcome';
let lastMain = 'welcome';
let buildFailed = false;

const runtimeReady = () =>
  !!state && (state.runtime_ready || (state.runtime_embedded && !state.settings.runtime_override));
const busy = () => preparing || buildingRuntime || !!(state && state.building);
const canBuild = () => !!state && state.builder_available && state.game_ready && !state.runtime_embedded;
const canPlay = () => !!state && state.game_ready && runtimeReady() && !busy() && !state.running;

function homePage() {
  if (!state) return 'welcome';
  if (!state.game_ready) return state.settings.iso_path ? 'disc' : 'welcome';
  return runtimeReady() ? 'play' : 'build';
}

/* ------------------------------------------------------------------ page switching */

function go(p) {
  page = p;
  if (!UTILITY.includes(p)) lastMain = p;
  for (const s of document.querySelectorAll('main > .page')) s.classList.toggle('active', s.id === 'page-' + p);
  const step = WIZARD.indexOf(p);
  $('steps').hidden = step < 0;
  document.querySelectorAll('#steps .dot').forEach((d, i) => {
    d.classList.toggle('on', i === step);
    d.classList.toggle('done', step >= 0 && i < step);
  });
  for (const b of document.querySelectorAll('.tools .icon-btn')) {
    if (b.dataset.page === p) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  if (p === 'logs') openLog();
  if (p === 'states' || p === 'play') loadStates();
  $('main').scrollTop = 0;
  // Keyboard users would otherwise be left on a button that just disappeared.
  const active = document.activeElement;
  if (!active || active === document.body || active.closest('.page:not(.active)')) {
    const h = document.querySelector('#page-' + p + ' h1');
    if (h) h.focus({ preventScroll: true });
  }
}

/* ------------------------------------------------------------------ refresh */

let refreshIssued = 0;
let refreshApplied = 0;

async function refresh() {
  const seq = ++refreshIssued;
  let s;
  try {
    s = await invoke('get_state');
  } catch (e) {
    toast(String(e), true);
    return;
  }
  // Overlapping calls may answer in any order; an older view must not overwrite a newer one.
  if (seq < refreshApplied) return;
  refreshApplied = seq;
  state = s;

  $('about-version').textContent = 'v' + state.version;
  $('data-dir').textContent = state.data_dir;
  $('data-dir').title = state.data_dir;
  $('about-runtime').textContent = 'Runtime: ' + (runtimeReady() ? state.runtime_label : 'not built yet');

  // Disc page
  const cont = $('disc-continue');
  cont.hidden = !(iso && iso.supported && !busy());
  cont.textContent = state.game_ready ? 'Re-prepare' : 'Continue';
  $('disc-choose').disabled = busy() || state.running;
  $('disc-use-prepared').hidden = !state.game_ready;

  // Build page
  const buildRuns = buildingRuntime || state.building;
  if (!buildingRuntime && !buildFailed) {
    $('build-h').textContent = 'Building the native game';
    $('build-text').textContent = buildExplanation();
  }
  const start = $('build-start');
  start.hidden = !canBuild() || buildRuns;
  start.textContent = state.runtime_ready ? 'Rebuild' : 'Start build';
  $('build-back').hidden = buildRuns;

  // Play page
  const running = !!state.running;
  const play = $('play-btn');
  play.disabled = !canPlay() || launching;
  play.hidden = running;
  $('stop-btn').hidden = !running;
  $('change-disc').disabled = busy() || running;
  $('rebuild-game').disabled = busy() || running;
  $('rebuild-game').hidden = !canBuild();
  $('play-hint').textContent = running ? 'Game is running.' : '';

  updateLogo();
  updateStateControls();
  fillSettings();
}

function buildExplanation() {
  if (state.runtime_embedded) return 'Private build: the runtime is included in this launcher and unpacks itself on first play.';
  if (canBuild() && state.builder_pack_downloadable) return 'The launcher will download its verified Windows build tools, then compile the game from your disc. This runs once and can take a while.';
  if (canBuild()) return 'This compiles the game for your PC from your disc. It runs once and can take a while; you can leave the launcher open in the background.';
  return 'The game builder is not available in this install. Set a runtime in Settings under Files.';
}

/* ------------------------------------------------------------------ logo */

let logoUrl = null;
let logoLoading = false;

function showLogo() {
  for (const img of document.querySelectorAll('img.logo-img')) {
    const slot = img.parentElement;
    if (logoUrl) {
      slot.classList.remove('missing');
      img.classList.remove('wordmark');
      img.alt = 'Velmora';
      img.src = logoUrl;
    } else {
      img.classList.add('wordmark');
      img.alt = 'Velmora Zentrik';
      if (!img.src.endsWith('images/zentrik.png')) img.src = 'images/zentrik.png';
    }
  }
}

function dropLogo() {
  if (logoUrl) URL.revokeObjectURL(logoUrl);
  logoUrl = null;
  showLogo();
}

async function updateLogo() {
  if (!state.game_ready) {
    if (logoUrl) dropLogo();
    return;
  }
  if (logoUrl || logoLoading) return;
  logoLoading = true;
  try {
    const bytes = await invoke('get_logo');
    if (state.game_ready && !logoUrl) logoUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  } catch { /* the wordmark stays */ }
  logoLoading = false;
  showLogo();
}

/* ------------------------------------------------------------------ disc */

const DISC_TEXT = 'Select your Velmora disc image (PAL or USA): ISO, WBFS, RVZ, WIA, CISO or GCZ.';

function showDisc(rec) {
  iso = rec;
  $('chip-title').textContent = rec.title || 'Unknown title';
  $('chip-title').title = rec.path;
  const id = $('chip-id');
  id.textContent = rec.game_id;
  id.classList.toggle('bad', !rec.supported);
  id.classList.toggle('good', !!rec.supported);
  $('chip-format').textContent = rec.format || 'ISO';
  $('chip-size').textContent = fmtBytes(rec.size);
  $('disc-chips').hidden = false;
  $('disc-text').textContent = rec.message;
  $('disc-text').classList.toggle('bad', !rec.supported);
  return refresh();
}

function forgetDisc() {
  iso = null;
  $('disc-chips').hidden = true;
  $('disc-text').textContent = DISC_TEXT;
  $('disc-text').classList.remove('bad');
}

async function chooseDisc() {
  try {
    const rec = await invoke('pick_iso');
    if (rec === null) return;
    await showDisc(rec);
    await invoke('save_settings', { settings: collect() });
    await refresh();
  } catch (e) {
    toast(String(e), true);
  }
}

/* ------------------------------------------------------------------ preparing */

function setBar(fillId, pct) {
  const fill = $(fillId);
  fill.style.width = pct.toFixed(1) + '%';
  fill.parentElement.setAttribute('aria-valuenow', pct.toFixed(1));
}

function onPrepareProgress(p) {
  if (!preparing || !p) return;
  const total = Number(p.total) || 0;
  const done = Number(p.done) || 0;
  const pct = total === 0 ? 0 : Math.min(100, (done / total) * 100);
  setBar('prepare-fill', pct);
  $('prepare-status').textContent = p.phase === 'finish'
    ? 'Verifying…'
    : `${Math.round(pct)}% · ${fmtBytes(done)} of ${fmtBytes(total)} · ${p.file}`;
}

async function prepare() {
  if (!iso || preparing) return;
  preparing = true;
  $('page-prepare').classList.remove('failed');
  $('prepare-h').textContent = 'Preparing your game';
  $('prepare-lead').textContent = 'Extracting files from your disc and applying the title art. Keep the launcher open.';
  $('prepare-back').hidden = true;
  setBar('prepare-fill', 0);
  $('prepare-status').textContent = 'Reading disc…';
  go('prepare');
  await refresh();
  let ok = false;
  try {
    await invoke('prepare_game', { iso: iso.path });
    ok = true;
    dropLogo();
    setBuildFailed(false);
  } catch (e) {
    $('page-prepare').classList.add('failed');
    $('prepare-h').textContent = 'Something went wrong';
    $('prepare-lead').textContent = String(e);
    $('prepare-status').textContent = '';
    $('prepare-back').hidden = false;
    toast(String(e), true);
  }
  preparing = false;
  await refresh();
  if (!ok) return;
  if (runtimeReady()) {
    go('play');
  } else {
    go('build');
    if (state.builder_available) startBuild();
  }
}

/* ------------------------------------------------------------------ building */

function onBuildLog(batch) {
  if (!Array.isArray(batch)) return;
  let progress = null;
  for (const entry of batch) {
    const line = entry && typeof entry.line === 'string' ? entry.line : '';
    appendLog(['[builder] ' + line]);
    if (line.startsWith('@progress|')) progress = line;
  }
  if (progress === null) return;
  const parts = progress.split('|');
  let value = Number(parts[1]);
  if (!Number.isFinite(value) || (parts[1] || '').trim() === '') value = 0;
  value = clamp(value, 0, 100);
  const text = parts.length > 2 ? parts.slice(2).join('|') : '';
  setBar('build-fill', value);
  $('build-bar').hidden = false;
  $('build-status').hidden = false;
  $('build-status').textContent = `${Math.trunc(value)}%  ${text}`;
}

function setBuildFailed(failed) {
  buildFailed = failed;
  $('page-build').classList.toggle('failed', failed);
}

async function startBuild() {
  if (buildingRuntime) return;
  buildingRuntime = true;
  setBuildFailed(false);
  $('build-h').textContent = 'Building the native game';
  $('build-text').textContent = 'Compiling the game for your PC. This runs once and can take a while.';
  setBar('build-fill', 0.5);
  $('build-bar').hidden = false;
  $('build-status').hidden = false;
  $('build-status').textContent = 'Starting the build…';
  go('build');
  await refresh();
  try {
    await invoke('build_runtime');
    buildingRuntime = false;
    await refresh();
    toast('Your game is ready.');
    go('play');
  } catch (e) {
    // Kept until the next build, so the refresh below does not wipe the reason away.
    setBuildFailed(true);
    $('build-h').textContent = 'The build did not finish';
    $('build-text').textContent = String(e) + ' The Log page has the full output.';
    $('build-bar').hidden = true;
    $('build-status').hidden = true;
    buildingRuntime = false;
    await refresh();
  }
}

/* ------------------------------------------------------------------ playing */

async function startGame(stateId = null) {
  const play = $('play-btn');
  launching = true;
  play.disabled = true;
  play.textContent = 'Starting…';
  try {
    await invoke('launch_game', { stateId, episode: null, skipMenus: null });
    if (stateId) go('play');
  } catch (e) {
    toast(String(e), true);
  }
  launching = false;
  play.textContent = 'Play';
  await refresh();
  if (page === 'states') loadStates();
}

async function stopGame() {
  try {
    await invoke('stop_game');
  } catch (e) {
    toast(String(e), true);
  }
  refresh();
}

function onGameExit(code) {
  if (code !== null && code !== undefined && code !== 0) {
    toast(`The game exited with code ${code}. See the Log page.`, true);
  }
  refresh();
  loadStates();
}

/* ------------------------------------------------------------------ save states */

let states = [];
let statesIssued = 0;
let statesApplied = 0;

const MONTH = (d) => d.toLocaleString(undefined, { month: 'short' });

function savedTime(ms) {
  const d = new Date(Number(ms) || 0);
  const time = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  const day = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const today = new Date();
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (day(d) === day(today)) return `Today, ${time}`;
  if (day(d) === yesterday.getTime()) return `Yesterday, ${time}`;
  return `${d.getDate()} ${MONTH(d)}, ${time}`;
}

async function loadStates() {
  const seq = ++statesIssued;
  let list;
  try {
    list = await invoke('list_states');
    if (!Array.isArray(list)) list = [];
  } catch {
    list = [];
  }
  if (seq < statesApplied) return;
  statesApplied = seq;
  states = list;
  renderStates();
}

function renderStates() {
  const ul = $('state-list');
  ul.replaceChildren();
  $('states-empty').hidden = states.length > 0;
  for (const s of states) {
    const li = document.createElement('li');
    li.className = 'state-row';
    li.dataset.id = s.id;

    const thumb = document.createElement('img');
    thumb.className = 'state-thumb';
    thumb.alt = '';
    thumb.loading = 'lazy';
    if (typeof s.thumbnail === 'string' && s.thumbnail.startsWith('data:image/bmp;base64,')) thumb.src = s.thumbnail;

    const info = document.createElement('div');
    info.className = 'state-info';
    const when = document.createElement('strong');
    when.textContent = savedTime(s.saved_ms);
    const sub = document.createElement('div');
    sub.className = 'sub';
    sub.textContent = [s.note, s.compatible ? '' : 'Saved by an incompatible runtime version']
      .filter((t) => t).join(' · ');
    info.append(when, sub);

    const playBtn = document.createElement('button');
    playBtn.type = 'button';
    playBtn.className = 'btn primary small state-play';
    playBtn.textContent = 'Play from here';
    playBtn.addEventListener('click', () => startGame(s.id));

    const del = document.createElement('button');
    del.type = 'button';
    del.className = 'state-del';
    del.title = 'Delete';
    del.setAttribute('aria-label', 'Delete');
    del.append($('tpl-trash').content.cloneNode(true));
    del.addEventListener('click', () => deleteState(s.id));

    li.append(thumb, info, playBtn, del);
    ul.append(li);
  }
  updateStateControls();
}

function updateStateControls() {
  const running = !!(state && state.running);
  const byId = new Map(states.map((s) => [s.id, s]));
  for (const btn of document.querySelectorAll('#state-list .state-play')) {
    const s = byId.get(btn.closest('.state-row').dataset.id);
    btn.disabled = !(s && s.compatible) || running || launching;
  }
  const resume = $('resume-link');
  const first = states.find((s) => s.compatible);
  resume.hidden = !first || running;
  if (first) {
    resume.textContent = 'Continue from save state · ' + savedTime(first.saved_ms);
    resume.dataset.id = first.id;
  }
  resume.disabled = !first || running || launching || !canPlay();
}

async function deleteState(id) {
  if (!(await confirmDialog('Delete this save state?'))) return;
  try {
    await invoke('delete_state', { id });
  } catch (e) {
    toast(String(e), true);
  }
  loadStates();
}

/* ------------------------------------------------------------------ log */

let logLines = [];
let logTimer = 0;
let autoScroll = true;

function appendLog(lines) {
  for (const l of lines) logLines.push(l);
  if (logLines.length > 2500) logLines = logLines.slice(-2000);
  if (page === 'logs' && !logTimer) logTimer = setTimeout(drawLog, 100);
}

function drawLog() {
  clearTimeout(logTimer);
  logTimer = 0;
  const view = $('log-view');
  view.textContent = logLines.length ? logLines.join('\n') + '\n' : '';
  if (autoScroll) view.scrollTop = view.scrollHeight;
}

async function openLog() {
  let lines = [];
  try {
    lines = await invoke('get_logs');
    if (!Array.isArray(lines)) lines = [];
  } catch (e) {
    toast(String(e), true);
    lines = logLines;
  }
  logLines = lines.slice(-2000);
  autoScroll = true;
  drawLog();
}

function onGameLog(batch) {
  if (!Array.isArray(batch)) return;
  appendLog(batch.map((e) => (e && e.stream === 'err' ? '! ' : '') + (e && typeof e.line === 'string' ? e.line : '')));
}

async function copyLog() {
  const text = $('log-view').textContent;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
    } else {
      // Some web views offer no async clipboard; the selection-based copy still works there.
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      const ok = document.execCommand('copy');
      area.remove();
      if (!ok) throw new Error('copy refused');
    }
    toast('Log copied.');
  } catch {
    toast('Could not copy.', true);
  }
}

/* ------------------------------------------------------------------ settings form */

let dirty = false;
const LIVE = new Set(['sw-pacing', 'sw-glide', 'glide-ms']);

const INPUT_NOTES = {
  2: 'Gamepad emulating the Wii remote and Nunchuk: left stick moves, right stick points.',
  3: 'Like Classic, with the pointer helped by the right stick.',
  4: "Pointer follows the controller's gyro when it has one (DualShock/DualSense/Switch Pro); otherwise the right stick.",
  6: 'Keyboard for movement, mouse as the pointer.',
};

function segMark(id, value) {
  for (const b of $(id).querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.value === String(value)));
}
function segValue(id) {
  const b = $(id).querySelector('button[aria-pressed="true"]');
  return b ? b.dataset.value : null;
}

const speedLabel = (v) => Number(v).toFixed(2).replace(/0$/, '') + 'x';
const factorLabel = (v) => Number(v).toFixed(1) + '×';

function updateLabels() {
  $('game-speed-val').textContent = speedLabel($('game-speed').value);
  $('pointer-speed-val').textContent = factorLabel($('pointer-speed').value);
  $('gyro-val').textContent = factorLabel($('gyro').value);
  $('input-note').textContent = INPUT_NOTES[$('input-mode').value] || '';
}

function updateResHint() {
  const w = Number($('win-w').value) || 0;
  const h = Number($('win-h').value) || 0;
  const hint = $('res-hint');
  if (!h) {
    hint.textContent = '';
    return;
  }
  const need = Math.ceil(h / 528);
  const pick = clamp(need, 1, 4);
  let text = w ? `${w}×${h} → ${pick}x recommended.` : `This window → ${pick}x recommended.`;
  if (need > 4) text += ' 4x is the maximum, so this window runs below native.';
  hint.textContent = text;
}

function updateFpsMode() {
  const custom = $('fps-mode').value === 'custom';
  $('fps-value').disabled = !custom;
  $('game-speed').disabled = custom;
}

function setGlideControls(enabled, ms) {
  $('sw-glide').checked = !!enabled;
  $('glide-ms').value = ms;
}

function fillSettings() {
  if (dirty || !state) return;
  const s = state.settings;
  segMark('seg-res', s.resolution_scale);
  segMark('seg-aspect', s.widescreen ? '16:9' : '4:3');
  segMark('seg-display', s.display_mode);
  segMark('seg-aniso', s.anisotropy);
  $('language').value = s.language;
  $('prompts').value = !s.button_prompts || s.button_prompts === 'follow' ? 'auto' : s.button_prompts;
  $('game-speed').value = s.game_speed;
  $('win-w').value = s.window_width;
  $('win-h').value = s.window_height;
  updateResHint();
  $('fps-mode').value = s.custom_fps === null || s.custom_fps === undefined ? 'regional' : 'custom';
  $('fps-value').value = s.custom_fps === null || s.custom_fps === undefined ? 120 : s.custom_fps;
  updateFpsMode();
  if (!$('sw-pacing').disabled) $('sw-pacing').checked = s.frame_pacing !== false;
  if (!$('sw-glide').disabled) {
    setGlideControls(s.camera_glide, s.camera_glide_ms ?? 200);
    $('glide-ms').disabled = !s.camera_glide;
  }
  $('sw-vsync').checked = !!s.vsync;
  $('sw-safe-sync').checked = !!s.safe_gpu_sync;
  $('sw-fps-log').checked = !!s.fps_log;
  $('sw-census').checked = !!s.performance_census;
  $('sw-histogram').checked = !!s.performance_histogram;
  $('sw-fifo').checked = !!s.direct_fifo;
  $('batching').value = s.gx_batching || 'legacy';
  $('input-mode').value = String(s.input_mode);
  $('pointer-speed').value = s.pointer_speed;
  $('gyro').value = s.gyro_sensitivity;
  $('runtime-path').value = s.runtime_override ?? '';
  updateLabels();
}

function collect() {
  const s = state ? state.settings : {};
  const num = (id, fallback) => {
    const v = Number($(id).value);
    return Number.isFinite(v) && v !== 0 ? v : fallback;
  };
  const glide = $('glide-ms').value === '' ? 200 : clamp(Math.round(Number($('glide-ms').value) || 0), 100, 500);
  const runtime = $('runtime-path').value.trim();
  const speed = Number($('game-speed').value);
  const aspect = segValue('seg-aspect');
  return {
    iso_path: iso ? iso.path : (s.iso_path ?? null),
    resolution_scale: Number(segValue('seg-res')) || 2,
    window_width: num('win-w', 1280),
    window_height: num('win-h', 720),
    vsync: $('sw-vsync').checked,
    custom_fps: $('fps-mode').value === 'custom' ? Number($('fps-value').value) : null,
    frame_pacing: $('sw-pacing').checked,
    camera_glide: $('sw-glide').checked,
    camera_glide_ms: glide,
    input_mode: Number($('input-mode').value),
    gyro_sensitivity: Number($('gyro').value),
    pointer_speed: Number($('pointer-speed').value),
    safe_gpu_sync: $('sw-safe-sync').checked,
    fps_log: $('sw-fps-log').checked,
    performance_census: $('sw-census').checked,
    performance_histogram: $('sw-histogram').checked,
    direct_fifo: $('sw-fifo').checked,
    gx_batching: $('batching').value,
    runtime_override: runtime === '' ? null : runtime,
    widescreen: aspect === null ? true : aspect === '16:9',
    language: $('language').value,
    button_prompts: $('prompts').value,
    display_mode: segValue('seg-display') || 'windowed',
    game_speed: Number.isFinite(speed) ? speed : 1,
    anisotropy: Number(segValue('seg-aniso')) || 1,
    // The controller editor is not part of this page yet; pass the stored setup through unchanged.
    controls: s.controls ?? null,
    start_direct: s.start_direct !== false,
  };
}

let savedTimer = 0;
async function saveSettings() {
  try {
    await invoke('save_settings', { settings: collect() });
  } catch (e) {
    toast(String(e), true);
    return;
  }
  dirty = false;
  await refresh();
  const st = $('save-status');
  st.textContent = 'Saved';
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => { st.textContent = ''; }, 1800);
}

function showSection(name) {
  for (const b of document.querySelectorAll('.section-list button')) {
    const on = b.dataset.section === name;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'true');
    else b.removeAttribute('aria-current');
  }
  for (const sec of document.querySelectorAll('.set-section')) sec.hidden = sec.id !== 'set-' + name;
  $('main').scrollTop = 0;
}

function onAspect(value) {
  const w = Number($('win-w').value) || 1280;
  $('win-h').value = Math.round((w * (value === '16:9' ? 9 / 16 : 3 / 4)) / 10) * 10;
  updateResHint();
}

async function onPacingChange() {
  const sw = $('sw-pacing');
  const enabled = sw.checked;
  sw.disabled = true;
  try {
    await invoke('set_frame_pacing', { enabled });
    if (state) state.settings.frame_pacing = enabled;
  } catch (e) {
    sw.checked = !state || state.settings.frame_pacing !== false;
    toast(String(e), true);
  }
  sw.disabled = false;
}

async function onGlideChange() {
  const sw = $('sw-glide');
  const field = $('glide-ms');
  const raw = field.value;
  const ms = raw === '' ? 200 : clamp(Math.round(Number(raw) || 0), 100, 500);
  field.value = ms;
  const enabled = sw.checked;
  sw.disabled = true;
  field.disabled = true;
  try {
    await invoke('set_camera_glide', { enabled, milliseconds: ms });
    if (state) {
      state.settings.camera_glide = enabled;
      state.settings.camera_glide_ms = ms;
    }
  } catch (e) {
    const s = state ? state.settings : {};
    setGlideControls(s.camera_glide, s.camera_glide_ms ?? 200);
    toast(String(e), true);
  }
  sw.disabled = false;
  field.disabled = !sw.checked;
}

async function resetFiles() {
  if (!(await confirmDialog('Delete the prepared game files? You can prepare them again from your ISO.'))) return;
  try {
    await invoke('reset_game_files');
  } catch (e) {
    toast(String(e), true);
    return;
  }
  forgetDisc();
  dropLogo();
  await refresh();
  toast('Prepared game files deleted.');
  go('disc');
}

async function openFolder(which) {
  try {
    await invoke('open_folder', { which });
  } catch (e) {
    toast(String(e), true);
  }
}

/* ------------------------------------------------------------------ wiring */

function wire() {
  for (const b of document.querySelectorAll('.tools .icon-btn')) {
    b.addEventListener('click', () => go(page === b.dataset.page ? lastMain : b.dataset.page));
  }
  for (const b of document.querySelectorAll('.page .back')) b.addEventListener('click', () => go(lastMain));
  for (const b of document.querySelectorAll('[data-folder]')) b.addEventListener('click', () => openFolder(b.dataset.folder));

  // The wordmark may be missing from a build; show it as text rather than a broken image.
  for (const img of document.querySelectorAll('.logo-slot img')) {
    img.addEventListener('error', () => img.parentElement.classList.add('missing'));
    img.addEventListener('load', () => img.parentElement.classList.remove('missing'));
    if (img.complete && img.naturalWidth === 0 && img.src) img.parentElement.classList.add('missing');
  }

  $('welcome-start').addEventListener('click', () => go('disc'));
  $('disc-choose').addEventListener('click', chooseDisc);
  $('disc-continue').addEventListener('click', prepare);
  $('disc-use-prepared').addEventListener('click', () => go(homePage()));
  $('prepare-back').addEventListener('click', () => go('disc'));
  $('build-start').addEventListener('click', startBuild);
  $('build-back').addEventListener('click', () => go(state && state.game_ready ? 'play' : 'disc'));
  $('play-btn').addEventListener('click', () => startGame());
  $('stop-btn').addEventListener('click', stopGame);
  $('resume-link').addEventListener('click', () => startGame($('resume-link').dataset.id));
  $('change-disc').addEventListener('click', () => go('disc'));
  $('rebuild-game').addEventListener('click', startBuild);

  $('log-copy').addEventListener('click', copyLog);
  $('log-clear').addEventListener('click', () => {
    logLines = [];
    $('log-view').textContent = '';
  });
  $('log-view').addEventListener('scroll', () => {
    const v = $('log-view');
    autoScroll = v.scrollHeight - v.scrollTop - v.clientHeight <= 30;
  });

  for (const b of document.querySelectorAll('.section-list button')) b.addEventListener('click', () => showSection(b.dataset.section));
  // Switches are checkboxes, which browsers toggle with Space only; Enter should work as well.
  for (const box of document.querySelectorAll('.switch input')) {
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !box.disabled) {
        e.preventDefault();
        box.click();
      }
    });
  }

  const form = $('settings-form');
  form.addEventListener('submit', (e) => e.preventDefault());
  form.addEventListener('input', (e) => {
    if (LIVE.has(e.target.id)) return;
    dirty = true;
    updateLabels();
    if (e.target.id === 'win-w' || e.target.id === 'win-h') updateResHint();
  });
  form.addEventListener('change', (e) => {
    if (e.target.id === 'fps-mode') updateFpsMode();
  });
  for (const id of ['seg-res', 'seg-aspect', 'seg-display', 'seg-aniso']) {
    for (const b of $(id).querySelectorAll('button')) {
      b.addEventListener('click', () => {
        segMark(id, b.dataset.value);
        dirty = true;
        if (id === 'seg-aspect') onAspect(b.dataset.value);
      });
    }
  }
  $('sw-pacing').addEventListener('change', onPacingChange);
  $('sw-glide').addEventListener('change', onGlideChange);
  $('glide-ms').addEventListener('change', onGlideChange);
  $('save-settings').addEventListener('click', saveSettings);
  $('reset-files').addEventListener('click', resetFiles);

  listen('prepare-progress', onPrepareProgress);
  listen('runtime-build-log', onBuildLog);
  listen('game-log', onGameLog);
  listen('game-exit', onGameExit);
  listen('state-saved', () => {
    toast('Save state stored.');
    loadStates();
  });
}

let pollBusy = false;
async function pollRunning() {
  if (pollBusy || !state) return;
  pollBusy = true;
  try {
    const running = await invoke('game_running');
    if (running !== !!state.running) await refresh();
  } catch { /* the next poll tries again */ }
  pollBusy = false;
}

async function start() {
  wire();
  segMark('seg-res', 2);
  await refresh();
  if (state && state.settings.iso_path) {
    try {
      await showDisc(await invoke('inspect_iso', { path: state.settings.iso_path }));
    } catch { /* a moved or deleted image just leaves the disc page empty */ }
  }
  go(homePage());
  setInterval(pollRunning, 2000);
}

start();
