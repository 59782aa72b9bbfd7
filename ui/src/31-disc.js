// Wizard step 1: choosing the disc image and showing what it is.

const Disc = (() => {

  function show(rec) {
    app.iso = rec;
    $('chip-title').textContent = rec.title || tr('Unknown title');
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

  function forget() {
    app.iso = null;
    $('disc-chips').hidden = true;
    $('disc-text').textContent = tr('Select your Velmora disc image (PAL or USA): ISO, WBFS, RVZ, WIA, CISO or GCZ.');
    $('disc-text').classList.remove('bad');
  }

  async function choose() {
    try {
      const rec = await invoke('pick_iso');
      if (rec === null) return;
      await show(rec);
      // Only the disc path changes: whatever is left unsaved on the Settings page stays there, and
      // whatever another view saved stays stored.
      const base = app.state.settings;
      await invoke('save_settings', { settings: { ...base, iso_path: rec.path }, base });
      await refresh();
    } catch (e) {
      toast(String(e), true);
    }
  }

  function update() {
    const s = app.state;
    const cont = $('disc-continue');
    cont.hidden = !(app.iso && app.iso.supported && !busy());
    cont.textContent = s.game_ready ? tr('Re-prepare') : tr('Continue');
    $('disc-choose').disabled = busy() || s.running;
    $('disc-use-prepared').hidden = !s.game_ready;
  }

  function wire() {
    $('disc-choose').addEventListener('click', choose);
    $('disc-continue').addEventListener('click', () => Prepare.start());
    $('disc-use-prepared').addEventListener('click', () => go(homePage()));
  }

  // A remembered disc is shown again; a moved or deleted image just leaves the page empty.
  async function starting() {
    if (!app.state || !app.state.settings.iso_path) return;
    try {
      await show(await invoke('inspect_iso', { path: app.state.settings.iso_path }));
    } catch { /* see above */ }
  }

  Frame.part({ update, wire, starting });
  return Object.freeze({ forget });
})();
