// The Controls page's model: the edited controller setup, the edits a player makes to it, and its
// auto-save. The default bindings and a fresh layout come from the backend, which owns them; the
// setup it starts from is the one the backend normalised.

const ControlsModel = (() => {
  const SAVE_DELAY_MS = 160;
  const SAVED_SHOWN_MS = 1400;

  let vocabulary = null; // { defaults, layout } from controller_vocabulary
  let setup = null; // the edited setup; authoritative once built
  let device = 'pad'; // 'pad' or 'kbm' (slot 0 only)
  let pads = []; // the last list_gamepads answer
  let saveTimer = 0;
  let savedTimer = 0;
  let saving = false;
  // What the edit started from, sent with each save so only this view's changes are stored; and
  // the stored setup it was taken from, so a change saved elsewhere is taken up once nothing of
  // ours is pending.
  let base = null;
  let adopted = '';
  const listeners = [];

  const clone = (v) => JSON.parse(JSON.stringify(v));
  const splitList = (s) => String(s).split(',').map((x) => x.trim()).filter((x) => x);
  const isKbm = (name) => /^(key|mouse):/i.test(name);
  const freshLayout = () => clone(vocabulary.layout);

  // Asked once at start-up, and again by the page if that failed.
  async function load() {
    if (vocabulary) return;
    try {
      vocabulary = await invoke('controller_vocabulary');
    } catch (e) {
      toast(tr('Could not load the controller layouts: {error}', { error: String(e) }), true);
    }
  }

  function adopt() {
    const stored = app.state.settings.controls;
    setup = clone(stored);
    base = clone(setup);
    adopted = JSON.stringify(stored);
  }

  // Builds the editor the first time; later, takes up a setup another view (or a launch) stored,
  // unless an edit of ours is waiting to be saved or a capture runs.
  function ensureBuilt() {
    if (!app.state || !vocabulary) return !!setup;
    const idle = !saveTimer && !saving && !ControlsCapture.capturing();
    if (!setup || (idle && JSON.stringify(app.state.settings.controls) !== adopted)) adopt();
    return !!setup;
  }

  const built = () => !!setup;
  const layout = () => setup.pads[setup.active];
  // Keyboard and mouse bindings are player 1's, whichever slot is being edited.
  const playerOne = () => setup.pads['0'] || freshLayout();
  const active = () => setup.active;
  const slotNum = () => Number(setup.active);
  const kbmView = () => device === 'kbm' && setup.active === '0';
  const padIn = (slot) => pads.find((p) => String(p.slot) === String(slot));
  const setPads = (list) => { pads = list; };
  const setDevice = (d) => { device = d; };

  function effective(key, l = layout()) {
    const b = l.bindings[key];
    return b === undefined ? splitList(vocabulary.defaults[key] || '') : splitList(b);
  }

  function slotsShown() {
    const set = new Set(['0', '1', ...Object.keys(setup.pads), ...pads.map((p) => String(p.slot))]);
    return [...set].filter((s) => /^\d+$/.test(s) && Number(s) < 4).sort((a, b) => Number(a) - Number(b));
  }

  function hasBindings(slot) {
    const l = setup.pads[slot];
    return !!l && Object.keys(l.bindings).length > 0;
  }

  // --- saving ---
  function scheduleSave() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(save, SAVE_DELAY_MS);
  }

  async function save() {
    clearTimeout(saveTimer);
    saveTimer = 0;
    const sent = clone(setup);
    saving = true;
    try {
      await invoke('save_controls', { controls: sent, base });
      base = sent;
      const st = $('ctl-status');
      st.textContent = app.state && app.state.running ? tr('Saved · applied in game') : tr('Saved');
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => { st.textContent = ''; }, SAVED_SHOWN_MS);
    } catch (e) {
      toast(String(e), true);
    }
    saving = false;
  }

  // Writes a pending edit at once, so a game started now reads it.
  async function flush() {
    if (saveTimer) await save();
  }

  // Every edit redraws (through the listeners) and is saved shortly after.
  const onChange = (fn) => { listeners.push(fn); };
  function changed() {
    for (const fn of listeners) fn();
    scheduleSave();
  }

  // --- editing ---
  function setBinding(key, name, add) {
    const l = layout();
    let list = effective(key, l);
    if (!add) list = list.filter((x) => isKbm(x) !== isKbm(name));
    if (!list.includes(name)) list.push(name);
    l.bindings[key] = list.join(',');
    changed();
  }

  function toDefault(key) {
    delete layout().bindings[key];
    changed();
  }

  function unbind(key) {
    const kbm = kbmView();
    layout().bindings[key] = effective(key).filter((x) => isKbm(x) !== kbm).join(',');
    changed();
  }

  function setField(field, value) {
    layout()[field] = value;
    changed();
  }

  function selectSlot(slot) {
    setup.active = String(slot);
    if (!setup.pads[setup.active]) setup.pads[setup.active] = freshLayout();
    changed();
  }

  function resetLayout() {
    setup.pads[setup.active] = freshLayout();
    changed();
    toast(tr('Player {number} uses the default layout again.', { number: String(slotNum() + 1) }));
  }

  Frame.part({ starting: load });
  return Object.freeze({
    load, ensureBuilt, built, layout, playerOne, active, slotNum, kbmView, padIn, setPads, setDevice, effective, isKbm, slotsShown,
    hasBindings, flush, onChange, setBinding, toDefault, unbind, setField, selectSlot, resetLayout,
  });
})();
