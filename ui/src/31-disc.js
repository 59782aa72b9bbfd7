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
    if (!$('disc-path').value) $('disc-path').value = rec.path;
    return refresh();
  }

  function forget() {
    app.iso = null;
    $('disc-chips').hidden = true;
    $('disc-text').textContent = tr('Select your Velmora disc image (PAL or USA): ISO, WBFS, RVZ, WIA, CISO or GCZ.');
    $('disc-text').classList.remove('bad');
  }

  // Shows the disc and remembers it. Only the disc path is saved: whatever is left unsaved on the
  // Settings page stays there, and whatever another view saved stays stored.
  async function take(rec) {
    Notify.dismissError();
    $('disc-path').value = rec.path;
    await show(rec);
    const base = app.state.settings;
    await invoke('save_settings', { settings: { ...base, iso_path: rec.path }, base });
    await refresh();
  }

  // One dialog at a time: the button stays disabled until the dialog has answered.
  let picking = false;

  async function choose() {
    if (picking) return;
    const btn = $('disc-choose');
    const focused = document.activeElement === btn;
    picking = true;
    update();
    try {
      const rec = await invoke('pick_iso');
      if (rec !== null) await take(rec);
    } catch (e) {
      toast(String(e), true);
    }
    picking = false;
    update();
    if (focused && !btn.disabled && (document.activeElement === document.body || !document.activeElement)) btn.focus();
  }

  // Where no dialog can be shown, the path is typed; it goes through the same inspection.
  async function usePath(e) {
    e.preventDefault();
    const path = trimPath($('disc-path').value);
    if (!path) {
      toast(tr('Type or paste the path of your disc image first.'), true);
      $('disc-path').focus();
      return;
    }
    const field = $('disc-path');
    field.disabled = true;
    try {
      await take(await invoke('inspect_iso', { path }));
    } catch (err) {
      toast(String(err), true);
    }
    field.disabled = false;
  }

  // The images already on this computer, looked for in the background each time the page opens;
  // an answer that comes after the page was left is still shown when it is next opened.
  let searching = false;
  async function search() {
    if (searching) return;
    searching = true;
    try {
      list((await invoke('find_discs')).discs);
    } catch { /* the search is a convenience: the picker still works */ }
    searching = false;
  }

  function list(discs) {
    const ul = $('found-list');
    ul.replaceChildren();
    for (const rec of discs) {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'found-disc';
      b.title = rec.path;
      const name = rec.path.split(/[\\/]/).pop();
      // The disc's own facts; only a missing title is worded by the launcher.
      b.translate = false;
      b.textContent = `${rec.title || tr('Unknown title')} · ${rec.region} (${rec.game_id}) · ${rec.format || 'ISO'} · ${fmtBytes(rec.size)} · ${name}`;
      b.addEventListener('click', async () => {
        try {
          await take(await invoke('inspect_iso', { path: rec.path }));
        } catch (e) {
          toast(String(e), true);
        }
      });
      li.append(b);
      ul.append(li);
    }
    $('found-discs').hidden = discs.length === 0;
    update();
  }

  function update() {
    const s = app.state;
    const cont = $('disc-continue');
    cont.hidden = !(app.iso && app.iso.supported && !busy());
    cont.textContent = s.game_ready ? tr('Re-prepare') : tr('Continue');
    $('disc-choose').disabled = busy() || s.running;
    // Unavailable while its dialog is open, but it keeps the focus: the answer comes back to it.
    $('disc-choose').setAttribute('aria-disabled', String(picking));
    $('disc-choose').hidden = !s.file_dialogs;
    // A page in a browser, or a launcher without a display, takes the path as text.
    const typed = !(s.window && s.file_dialogs);
    $('disc-path-form').hidden = !typed;
    for (const el of $('disc-path-form').querySelectorAll('input, button')) el.disabled = busy() || s.running;
    $('disc-use-prepared').hidden = !s.game_ready;
    for (const b of document.querySelectorAll('#found-list button')) b.disabled = busy() || s.running;
  }

  function wire() {
    $('disc-choose').addEventListener('click', choose);
    $('disc-path-form').addEventListener('submit', usePath);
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

  Frame.part({
    pages: ['disc'], shown: search, update, wire, starting,
    controller: { disc: { start: ['#disc-continue', '#disc-choose'] } },
  });
  return Object.freeze({ forget });
})();
