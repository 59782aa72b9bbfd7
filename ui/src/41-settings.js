// The Settings page: the form of the settings record, its live switches, folders and the prepared files.

const Settings = (() => {
  // Edits not yet saved. They are kept when the player leaves the page (and shown as unsaved on
  // return) until "Save settings" or "Discard changes"; no other action saves them.
  let dirty = false;
  // The record as the form showed it when last filled: a save stores only what the player changed
  // since, so a field another view saved meanwhile is not put back.
  let baseline = null;
  let savedTimer = 0;
  // A duration typed but not yet committed (the field commits on Enter or when it loses focus).
  let glideTyped = false;
  const LIVE = new Set(['sw-pacing', 'sw-glide', 'glide-ms']);

  const inputNote = (mode) => ({
    2: tr('Gamepad emulating the Wii Remote and Nunchuk: left stick moves, right stick points.'),
    3: tr('Like Classic, with the pointer helped by the right stick.'),
    4: tr("Pointer follows the controller's gyro when it has one (DualShock/DualSense/Switch Pro); otherwise the right stick."),
    6: tr('Keyboard for movement, mouse as the pointer.'),
  }[mode] || '');

  function segMark(id, value) {
    for (const b of $(id).querySelectorAll('button')) b.setAttribute('aria-pressed', String(b.dataset.value === String(value)));
  }
  function segValue(id) {
    const b = $(id).querySelector('button[aria-pressed="true"]');
    return b ? b.dataset.value : null;
  }

  const speedLabel = (v) => fmtNumber(Number(v), { minimumFractionDigits: 1, maximumFractionDigits: 2 }) + 'x';
  const factorLabel = (v) => fmtNumber(Number(v), { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + '×';

  function updateLabels() {
    $('game-speed-val').textContent = speedLabel($('game-speed').value);
    $('pointer-speed-val').textContent = factorLabel($('pointer-speed').value);
    $('gyro-val').textContent = factorLabel($('gyro').value);
    $('input-note').textContent = inputNote($('input-mode').value);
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
    let text = w ? tr('{width}×{height} → {scale}x recommended.', { width: String(w), height: String(h), scale: String(pick) })
      : tr('This window → {scale}x recommended.', { scale: String(pick) });
    if (need > 4) text += ' ' + tr('4x is the maximum, so this window runs below native.');
    hint.textContent = text;
  }

  function updateFpsMode() {
    const custom = $('fps-mode').value === 'custom';
    $('fps-value').disabled = !custom;
    $('game-speed').disabled = custom;
    $('game-speed-note').hidden = !custom;
  }

  function setDirty(d) {
    dirty = d;
    // An edit after a save makes its "Saved" untrue.
    if (d) {
      clearTimeout(savedTimer);
      $('save-status').textContent = '';
    }
    $('discard-settings').hidden = !d;
    $('unsaved-note').hidden = !d;
    if (!d) keepDraft();
  }

  // A runtime inside the builds folder is the one built from the disc, not a custom path.
  const isBuilt = (s) => !!s.runtime_override && app.state.runtime_label === 'built from your disc';

  function updateFiles() {
    const s = app.state;
    let runtime = '';
    if (isBuilt(s.settings)) runtime = tr('Now using the game built from your disc.');
    // A typed path that names no file saves, but nothing can start from it: said where it was typed.
    else if (s.settings.runtime_override && s.runtime_label === 'custom runtime' && !s.runtime_ready) {
      runtime = tr('There is no file at this path, so the game cannot start. Correct it, or clear the field to use the game built from your disc.');
    }
    $('runtime-note').textContent = runtime;
    $('runtime-note').classList.toggle('bad', runtime !== '' && !isBuilt(s.settings));
    const reset = $('reset-files');
    let why = '';
    if (Prepare.running()) why = tr('Wait for the preparation to finish.');
    else if (app.buildingRuntime || s.building) why = tr('Wait for the build to finish.');
    else if (s.running) why = tr('Close the game first.');
    else if (!s.game_files) why = tr('No game files are prepared yet.');
    // Only offered when there is something to delete.
    reset.hidden = !s.game_files && !Prepare.running();
    reset.disabled = why !== '';
    $('reset-note').textContent = why;
  }

  function setGlideControls(enabled, ms) {
    $('sw-glide').checked = !!enabled;
    $('glide-ms').value = ms;
  }

  // The form's edits survive a reload of the page: while it is dirty, what it holds and the
  // record it started from are kept in this tab's session.
  const DRAFT = 'quarn-settings-draft';
  function keepDraft() {
    try {
      if (dirty) sessionStorage.setItem(DRAFT, JSON.stringify({ settings: collect(), base: baseline }));
      else sessionStorage.removeItem(DRAFT);
    } catch { /* no session storage: the edits live as long as the page */ }
  }

  function restoreDraft() {
    let draft = null;
    try { draft = JSON.parse(sessionStorage.getItem(DRAFT) || 'null'); } catch { return; }
    if (!draft || !draft.settings || !draft.base || !app.state) return;
    show(draft.settings);
    // The live switches save themselves: they show what is stored, not what the draft had.
    const stored = app.state.settings;
    $('sw-pacing').checked = stored.frame_pacing !== false;
    setGlideControls(stored.camera_glide, stored.camera_glide_ms ?? 200);
    $('glide-ms').disabled = !stored.camera_glide;
    baseline = draft.base;
    setDirty(true);
  }

  function fill() {
    if (dirty || !app.state) return;
    show(app.state.settings);
    baseline = collect();
  }

  // Puts a settings record into the form.
  function show(s) {
    segMark('seg-res', s.resolution_scale);
    segMark('seg-aspect', s.widescreen ? '16:9' : '4:3');
    segMark('seg-display', s.display_mode);
    segMark('seg-aniso', s.anisotropy);
    $('language').value = s.language;
    $('launcher-language').value = s.launcher_language || 'system';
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
      setGlideControls(s.camera_glide, glideTyped ? $('glide-ms').value : s.camera_glide_ms ?? 200);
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
    $('runtime-path').value = isBuilt(s) ? '' : s.runtime_override ?? '';
    updateLabels();
  }

  function collect() {
    const s = app.state ? app.state.settings : {};
    const num = (id, fallback) => {
      const v = Number($(id).value);
      return Number.isFinite(v) && v !== 0 ? v : fallback;
    };
    const glide = $('glide-ms').value === '' ? 200 : clamp(Math.round(Number($('glide-ms').value) || 0), 100, 500);
    const typed = $('runtime-path').value.trim();
    // An empty field means the game built from the disc: the backend's current build (known after a
    // restart too, when a custom runtime had replaced it), else the built one stored.
    const built = app.state ? app.state.built_runtime || (isBuilt(s) ? s.runtime_override : null) : null;
    const runtime = typed || built;
    const speed = Number($('game-speed').value);
    const aspect = segValue('seg-aspect');
    return {
      iso_path: app.iso ? app.iso.path : (s.iso_path ?? null),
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
      runtime_override: runtime || null,
      widescreen: aspect === null ? true : aspect === '16:9',
      language: $('language').value,
      button_prompts: $('prompts').value,
      display_mode: segValue('seg-display') || 'windowed',
      game_speed: Number.isFinite(speed) ? speed : 1,
      anisotropy: Number(segValue('seg-aniso')) || 1,
      // The controller editor is not part of this page yet; pass the stored setup through unchanged.
      controls: s.controls ?? null,
      start_direct: s.start_direct !== false,
      launcher_language: $('launcher-language').value,
    };
  }

  // Saves the form; false when the save was refused (the toast says why, the edits stay).
  async function save() {
    const chosen = () => (app.state && app.state.settings.launcher_language) || 'system';
    const before = chosen();
    try {
      const settings = collect();
      await invoke('save_settings', baseline ? { settings, base: baseline } : { settings });
    } catch (e) {
      toast(String(e), true);
      return false;
    }
    setDirty(false);
    await refresh();
    // A new launcher language takes effect at once: the page takes its texts again.
    if (chosen() !== before) {
      await Texts.load();
      Frame.redraw();
    }
    const st = $('save-status');
    st.textContent = tr('Saved');
    clearTimeout(savedTimer);
    savedTimer = setTimeout(() => { st.textContent = ''; }, 1800);
    return true;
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
      if (app.state) app.state.settings.frame_pacing = enabled;
    } catch (e) {
      sw.checked = !app.state || app.state.settings.frame_pacing !== false;
      toast(String(e), true);
    }
    sw.disabled = false;
  }

  async function onGlideChange() {
    glideTyped = false;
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
      if (app.state) {
        app.state.settings.camera_glide = enabled;
        app.state.settings.camera_glide_ms = ms;
      }
    } catch (e) {
      const s = app.state ? app.state.settings : {};
      setGlideControls(s.camera_glide, s.camera_glide_ms ?? 200);
      toast(String(e), true);
    }
    sw.disabled = false;
    field.disabled = !sw.checked;
  }

  async function resetFiles() {
    if (!(await confirmDialog(tr('Delete the prepared game files? You can prepare them again from your ISO.')))) return;
    // A preparation started meanwhile would put the files back after the delete.
    if (busy()) return;
    try {
      await invoke('reset_game_files');
    } catch (e) {
      toast(String(e), true);
      return;
    }
    Disc.forget();
    Logo.drop();
    await refresh();
    toast(tr('Prepared game files deleted.'));
    go('disc');
  }

  function update() {
    $('data-dir').textContent = app.state.data_dir;
    $('data-dir').title = app.state.data_dir;
    updateFiles();
    fill();
  }

  function discard() {
    setDirty(false);
    glideTyped = false;
    fill();
  }

  function wire() {
    for (const b of document.querySelectorAll('.section-list button')) b.addEventListener('click', () => showSection(b.dataset.section));
    const form = $('settings-form');
    form.addEventListener('submit', (e) => e.preventDefault());
    form.addEventListener('input', (e) => {
      if (e.target.id === 'glide-ms') glideTyped = true;
      if (LIVE.has(e.target.id)) return;
      setDirty(true);
      updateLabels();
      if (e.target.id === 'win-w' || e.target.id === 'win-h') updateResHint();
    });
    form.addEventListener('change', (e) => {
      if (e.target.id === 'fps-mode') updateFpsMode();
    });
    // After the controls' own handlers, so the draft holds what they did.
    for (const type of ['input', 'change', 'click']) form.addEventListener(type, () => { if (dirty) keepDraft(); });
    for (const id of ['seg-res', 'seg-aspect', 'seg-display', 'seg-aniso']) {
      for (const b of $(id).querySelectorAll('button')) {
        b.addEventListener('click', () => {
          segMark(id, b.dataset.value);
          setDirty(true);
          if (id === 'seg-aspect') onAspect(b.dataset.value);
        });
      }
    }
    $('sw-pacing').addEventListener('change', onPacingChange);
    $('sw-glide').addEventListener('change', onGlideChange);
    $('glide-ms').addEventListener('change', onGlideChange);
    $('save-settings').addEventListener('click', save);
    $('discard-settings').addEventListener('click', discard);
    $('reset-files').addEventListener('click', resetFiles);
    segMark('seg-res', 2);
  }

  Frame.part({
    update, wire, starting: restoreDraft,
    controller: {
      settings: {
        start: ['.section-list button.on'],
        tabs: { items: '.section-list button', current: (b) => b.classList.contains('on'), label: () => tr('Section') },
      },
    },
  });
  return Object.freeze({ collect, save, unsaved: () => dirty });
})();
