// The Controls page's view: the players strip, the mapping editor with its drawing and the live test.
// The setup and its edits are the model's (46-controls-model.js), press-to-bind is the capture's
// (47-controls-capture.js); each pad's family comes with the backend's pad list.

const Controls = (() => {
  // The rows of each group as [input, label, the label is the button's own name]; the labels are made as
  // they are drawn, in the page's language.
  const remoteRows = () => [['a', 'A', true], ['b', 'B', true], ['one', '1', true], ['two', '2', true], ['minus', tr('− Minus')],
    ['home', tr('Home')], ['plus', tr('+ Plus')], ['up', tr('D-pad up')], ['down', tr('D-pad down')], ['left', tr('D-pad left')],
    ['right', tr('D-pad right')]];
  const stickRows = () => [['stick_up', tr('Stick up')], ['stick_down', tr('Stick down')], ['stick_left', tr('Stick left')],
    ['stick_right', tr('Stick right')]];
  const nunchukRows = () => [['c', 'C', true], ['z', 'Z', true], ['shake_nunchuk', tr('Shake Nunchuk')]];
  const motionRows = () => [['shake_remote', tr('Shake Wii Remote')], ['gorva_special', tr('Gorva special (shake both)')],
    ['recenter', tr('Recentre pointer')]];
  // Caps by family: [text, style]; a missing entry falls back to the common caps, then the name.
  const FACE = {
    playstation: { South: ['✕', 'ps-x'], East: ['○', 'ps-o'], West: ['□', 'ps-s'], North: ['△', 'ps-t'], LeftShoulder: ['L1'], RightShoulder: ['R1'],
      LeftTrigger: ['L2'], RightTrigger: ['R2'], Back: ['Create'], Start: ['Options'], Guide: ['PS'], LeftStick: ['L3'], RightStick: ['R3'],
      Misc1: ['Mute'], Touchpad: ['Touchpad'] },
    xbox: { South: ['A', 'xb-a'], East: ['B', 'xb-b'], West: ['X', 'xb-x'], North: ['Y', 'xb-y'], LeftShoulder: ['LB'], RightShoulder: ['RB'],
      LeftTrigger: ['LT'], RightTrigger: ['RT'], Back: ['View'], Start: ['Menu'], Guide: ['Xbox'], LeftStick: ['LS'], RightStick: ['RS'], Misc1: ['Share'] },
    nintendo: { South: ['B', 'face'], East: ['A', 'face'], West: ['Y', 'face'], North: ['X', 'face'], LeftShoulder: ['L'], RightShoulder: ['R'],
      LeftTrigger: ['ZL'], RightTrigger: ['ZR'], Back: ['−'], Start: ['+'], Guide: ['Home'], LeftStick: ['LS'], RightStick: ['RS'], Misc1: ['Capture'] },
    generic: { South: ['A', 'face'], East: ['B', 'face'], West: ['X', 'face'], North: ['Y', 'face'], LeftShoulder: ['L1'], RightShoulder: ['R1'],
      LeftTrigger: ['L2'], RightTrigger: ['R2'], Back: ['Back'], Start: ['Start'], Guide: ['Guide'], LeftStick: ['L3'], RightStick: ['R3'], Misc1: ['Misc'] },
  };
  const COMMON = { DpadUp: ['↑', 'dp'], DpadDown: ['↓', 'dp'], DpadLeft: ['←', 'dp'], DpadRight: ['→', 'dp'], Touchpad: ['Pad'],
    Paddle1: ['P1'], Paddle2: ['P2'], Paddle3: ['P3'], Paddle4: ['P4'] };
  // Key caps as the keyboards of the page's language print them.
  const keyCap = (n) => ({ Space: tr('Space'), Return: tr('Enter'), 'Keypad Enter': tr('Enter'), Backspace: tr('Bksp'),
    'Left Shift': tr('Shift'), 'Right Shift': tr('R Shift'), 'Left Ctrl': tr('Ctrl'), 'Right Ctrl': tr('R Ctrl'), 'Left Alt': tr('Alt'),
    'Right Alt': tr('R Alt'), CapsLock: tr('Caps'), Up: '↑', Down: '↓', Left: '←', Right: '→', PageUp: tr('PgUp'), PageDown: tr('PgDn'),
    Delete: tr('Del'), Insert: tr('Ins') }[n]);
  const mouseCap = (n) => ({ Left: tr('LMB'), Right: tr('RMB'), Middle: tr('MMB'), X1: 'M4', X2: 'M5' }[n]);
  const esc = (t) => String(t).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
  const POLL_MS = 50;

  let padSig = '';
  let pollTimer = 0;
  let polling = false;

  // The cap of a pad input for a family, as [text, style]; the controller hints share it.
  const capFor = (fam, name) => (FACE[fam] && FACE[fam][name]) || COMMON[name] || [name];
  const M = ControlsModel;
  const C = ControlsCapture;
  const { layout, slotNum, kbmView, padIn, effective, isKbm } = M;
  // The family of the controller in a slot, as the backend names it ("xbox", "playstation",
  // "nintendo", "generic").
  const familyIn = (slot) => { const pad = padIn(slot); return pad && FACE[pad.family] ? pad.family : 'generic'; };

  const SHAPES = {
    'ps-x': '<path d="M4 4l8 8M12 4l-8 8"/>',
    'ps-o': '<circle cx="8" cy="8" r="4.5"/>',
    'ps-s': '<rect x="3.5" y="3.5" width="9" height="9"/>',
    'ps-t': '<path d="M8 3l5 9H3z"/>',
  };

  function capHtml(name) {
    const m = /^(key|mouse):(.*)$/i.exec(name);
    if (m) {
      const n = m[2];
      const text = m[1].toLowerCase() === 'mouse' ? mouseCap(n) || n : keyCap(n) || n.replace('Keypad ', 'Num ');
      return `<span class="cap key" title="${esc(name)}" translate="no">${esc(text)}</span>`;
    }
    const [text, style] = capFor(familyIn(M.active()), name);
    if (SHAPES[style]) {
      return `<span class="cap ${style}" title="${esc(name)}" aria-label="${esc(text)}" translate="no"><svg viewBox="0 0 16 16" aria-hidden="true">${SHAPES[style]}</svg></span>`;
    }
    return `<span class="cap${style ? ' ' + style : ''}" title="${esc(name)}" translate="no">${esc(text)}</span>`;
  }

  // --- drawing ---
  function rowHtml([key, label, name]) {
    const l = layout();
    const bound = l.bindings[key];
    const isDef = bound === undefined;
    const kbm = kbmView();
    const wait = C.waiting();
    const here = !!wait && wait.key === key;
    let value;
    if (here) {
      value = `<span class="wait">${esc(wait.add ? tr('Press another…') : kbm ? tr('Press a key or mouse button…') : tr('Press a button…'))}</span>`;
    } else if (bound === '') {
      value = `<span class="none">${esc(tr('Unbound'))}</span>`;
    } else {
      const names = effective(key).filter((n) => isKbm(n) === kbm);
      value = names.length ? names.map(capHtml).join('') : '<span class="none">—</span>';
    }
    const unbound = bound === '' || effective(key).filter((n) => isKbm(n) === kbm).length === 0;
    return `<div class="map-row${isDef ? ' def' : ''}${here ? ' capturing' : ''}" data-key="${key}">
      <button type="button" class="map-main" data-act="bind"><span class="map-label"${name ? ' translate="no"' : ''}>${esc(label)}</span><span class="map-value">${value}</span></button>
      <span class="map-tools">
        <button type="button" class="mini" data-act="add" title="${esc(tr('Add another button'))}" aria-label="${esc(tr('Add another button'))}">+</button>
        <button type="button" class="mini" data-act="default" title="${esc(tr('Back to the default'))}" aria-label="${esc(tr('Back to the default'))}"${isDef ? ' disabled' : ''}>↺</button>
        <button type="button" class="mini" data-act="unbind" title="${esc(tr('Unbind'))}" aria-label="${esc(tr('Unbind'))}"${unbound ? ' disabled' : ''}>⊘</button>
      </span></div>`;
  }

  function group(title, rows, extra = '') {
    return `<div class="map-group"><h3>${esc(title)}</h3>${extra}${rows.map(rowHtml).join('')}</div>`;
  }

  function drawingHtml() {
    const led = (i) => `<rect class="led${i === slotNum() ? ' on' : ''}" x="${30 + i * 10}" y="262" width="6" height="4" rx="1"/>`;
    const part = (key, shape) => shape.replace(/^<(\w+)/, `<$1 class="part" data-key="${key}"`);
    return `<svg class="wii" viewBox="0 0 200 290" role="img" aria-label="${esc(tr('Wii Remote and Nunchuk'))}">
      <rect class="body" x="20" y="10" width="60" height="265" rx="24"/>
      ${part('up', '<path d="M44 40h12v12H44z"/>')}
      ${part('down', '<path d="M44 64h12v12H44z"/>')}
      ${part('left', '<path d="M32 52h12v12H32z"/>')}
      ${part('right', '<path d="M56 52h12v12H56z"/>')}
      <rect class="hub" x="44" y="52" width="12" height="12"/>
      ${part('a', '<circle cx="50" cy="100" r="11"/>')}
      ${part('b', '<path d="M36 128h28l-4 16H40z"/>')}
      ${part('minus', '<circle cx="32" cy="160" r="6"/>')}
      ${part('home', '<circle cx="50" cy="160" r="7"/>')}
      ${part('plus', '<circle cx="68" cy="160" r="6"/>')}
      ${part('one', '<circle cx="50" cy="205" r="9"/>')}
      ${part('two', '<circle cx="50" cy="230" r="9"/>')}
      <text x="50" y="165" class="glyph">⌂</text><text x="32" y="164" class="glyph">−</text><text x="68" y="164" class="glyph">+</text>
      <text x="50" y="104" class="glyph">A</text><text x="50" y="140" class="glyph">B</text>
      <text x="50" y="209" class="glyph">1</text><text x="50" y="234" class="glyph">2</text>
      ${[0, 1, 2, 3].map(led).join('')}
      <path class="cord" d="M50 275 C50 288 150 288 150 200"/>
      <path class="body" d="M125 60 C125 30 175 30 175 60 L170 200 C168 215 132 215 130 200Z"/>
      <circle class="well" cx="150" cy="78" r="16"/>
      <circle class="stick" id="ctl-stick" cx="150" cy="78" r="10"/>
      ${part('c', '<rect x="128" y="36" width="18" height="10" rx="4"/>')}
      ${part('z', '<rect x="152" y="36" width="20" height="12" rx="3"/>')}
      <text x="137" y="44" class="glyph">C</text><text x="162" y="45" class="glyph">Z</text>
    </svg>`;
  }

  function renderStrip() {
    // A redraw must not drop the focus of a keyboard or controller player on the strip.
    const focusedSlot = document.activeElement && document.activeElement.closest('#ctl-strip .player');
    const keep = focusedSlot ? focusedSlot.dataset.slot : null;
    $('ctl-strip').innerHTML = M.slotsShown().map((slot) => {
      const pad = padIn(slot);
      const n = Number(slot);
      const sub = M.hasBindings(slot) ? tr('Custom layout') : pad ? tr('Default layout')
        : slot === '1' ? tr('Plug in a second controller for co-op') : tr('Waiting for a controller');
      const leds = [0, 1, 2, 3].map((i) => `<i class="${i === n ? 'lit' : ''}"></i>`).join('');
      return `<button type="button" class="player${slot === M.active() ? ' on' : ''}${pad ? ' connected' : ''}" data-slot="${slot}" aria-pressed="${slot === M.active()}">
        <span class="p-top"><b>${esc(tr('Player {number}', { number: String(n + 1) }))}</b><span class="leds" aria-hidden="true">${leds}</span></span>
        <span class="p-name"></span><span class="p-sub">${esc(sub)}</span></button>`;
    }).join('');
    // Controller names come from devices: set as text, never as markup.
    for (const b of $('ctl-strip').querySelectorAll('.player')) {
      const pad = padIn(b.dataset.slot);
      const name = b.querySelector('.p-name');
      name.textContent = pad ? pad.name : tr('Not connected');
      name.translate = !pad;
    }
    if (keep !== null) {
      const again = $('ctl-strip').querySelector(`.player[data-slot="${keep}"]`);
      if (again) again.focus({ preventScroll: true });
    }
  }

  function renderHead() {
    const pad = padIn(M.active());
    $('ctl-player').textContent = tr('Player {number}', { number: String(slotNum() + 1) });
    $('ctl-pad-name').textContent = pad ? pad.name : tr('No controller in this slot yet');
    $('ctl-pad-name').translate = !pad;
    $('ctl-device').hidden = M.active() !== '0';
    for (const b of $('ctl-device').querySelectorAll('button')) {
      const on = b.dataset.value === (kbmView() ? 'kbm' : 'pad');
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on);
    }
    $('ctl-hint').textContent = kbmView()
      ? tr('Click an input, then press the key or mouse button for it. Keyboard and mouse bindings are for player 1 and work alongside the controller.')
      : tr('Click an input, then press the controller button for it. Press the controller to test: inputs light up as the game will see them.');
  }

  function renderRows() {
    const l = layout();
    const stickChoice = `<div class="stick-side"><span class="label" id="ctl-stick-l">${esc(tr('Stick'))}</span>
      <div class="seg small" role="group" aria-labelledby="ctl-stick-l">
      <button type="button" data-stick="left" class="${l.nunchuk_stick === 'left' ? 'on' : ''}" aria-pressed="${l.nunchuk_stick === 'left'}">${esc(tr('Left'))}</button>
      <button type="button" data-stick="right" class="${l.nunchuk_stick === 'right' ? 'on' : ''}" aria-pressed="${l.nunchuk_stick === 'right'}">${esc(tr('Right'))}</button></div></div>`;
    const nunchuk = kbmView() ? [...stickRows(), ...nunchukRows()] : nunchukRows();
    const focused = document.activeElement;
    const spot = focused && focused.closest && focused.closest('#ctl-map [data-key]') ? [focused.closest('[data-key]').dataset.key, focused.dataset.act] : null;
    $('ctl-col-left').innerHTML = group(tr('Wii Remote'), remoteRows());
    $('ctl-col-right').innerHTML = group(tr('Nunchuk'), nunchuk, stickChoice) + group(tr('Motion'), motionRows());
    if (!$('ctl-drawing').firstElementChild) $('ctl-drawing').innerHTML = drawingHtml();
    for (const r of $('ctl-drawing').querySelectorAll('.led')) r.classList.remove('on');
    const leds = $('ctl-drawing').querySelectorAll('.led');
    if (leds[slotNum()]) leds[slotNum()].classList.add('on');
    const wait = C.waiting();
    for (const p of $('ctl-drawing').querySelectorAll('.part')) p.classList.toggle('capturing', !!wait && wait.key === p.dataset.key);
    if (spot) {
      const el = document.querySelector(`#ctl-map .map-row[data-key="${spot[0]}"] [data-act="${spot[1]}"]`);
      if (el && !el.disabled) el.focus({ preventScroll: true });
    }
  }

  function renderMotion() {
    const l = layout();
    $('ctl-pointer').value = l.pointer;
    $('ctl-gyro-x').checked = !!l.gyro_invert_x;
    $('ctl-gyro-y').checked = !!l.gyro_invert_y;
    $('ctl-motion').checked = !!l.motion;
    $('ctl-motion-target').value = l.motion_target;
    $('ctl-sens').value = l.motion_sensitivity;
    $('ctl-sens-val').textContent = fmtNumber(Number(l.motion_sensitivity), { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + 'x';
    $('ctl-motion-x').checked = !!l.motion_invert_x;
    $('ctl-motion-y').checked = !!l.motion_invert_y;
  }

  // The keyboard and mouse summary: player 1's layout as it is bound now, not a fixed table.
  const kbmRows = () => [
    [tr('Move'), ['stick_up', 'stick_left', 'stick_down', 'stick_right']],
    ['A', ['a'], true],
    ['B', ['b'], true],
    [tr('Start (+)'), ['plus']],
    [tr('D-pad'), ['up', 'down', 'left', 'right']],
  ];

  function kbmLabel(name) {
    const [, kind, n] = /^(key|mouse):(.*)$/i.exec(name);
    return kind.toLowerCase() === 'mouse' ? mouseCap(n) || n : keyCap(n) || n.replace('Keypad ', 'Num ');
  }

  function renderKeyboard() {
    const l = M.playerOne();
    const row = (label, value, name = false) => {
      const line = document.createElement('tr');
      const th = document.createElement('th');
      th.textContent = label;
      th.translate = !name;
      const td = document.createElement('td');
      td.textContent = value;
      // The bound keys are names, the launcher's words are only the labels.
      td.translate = false;
      line.append(th, td);
      return line;
    };
    const rows = [row(tr('Point'), tr('Mouse'))];
    for (const [label, keys, name] of kbmRows()) {
      const parts = keys.map((k) => effective(k, l).filter(isKbm).map(kbmLabel).join(' / '));
      const value = keys.length > 1 ? parts.map((p) => p || '—').join(' ') : parts[0];
      rows.push(row(label, parts.every((p) => !p) ? tr('Unbound') : value, name));
    }
    $('ctl-kbm-table').replaceChildren(...rows);
  }

  function render() {
    if (!M.built()) return;
    renderKeyboard();
    $('ctl-live').hidden = !(app.state && app.state.running);
    renderStrip();
    renderHead();
    renderRows();
    renderMotion();
    renderLive();
  }

  // Lights what the edited slot's controller holds down, without redrawing the rows.
  function renderLive() {
    const pad = padIn(M.active());
    const down = new Set(pad ? pad.buttons : []);
    for (const row of document.querySelectorAll('#ctl-map .map-row')) {
      row.classList.toggle('lit', effective(row.dataset.key).some((n) => down.has(n)));
    }
    for (const p of document.querySelectorAll('#ctl-drawing .part')) {
      p.classList.toggle('lit', effective(p.dataset.key).some((n) => down.has(n)));
    }
    for (const b of document.querySelectorAll('#ctl-strip .player')) {
      const p = padIn(b.dataset.slot);
      const live = !!p && (p.buttons.length > 0 || p.axes.some(([, v]) => Math.abs(v) > 0.35));
      b.classList.toggle('live', live);
    }
    const stick = $('ctl-stick');
    if (stick) {
      const axes = Object.fromEntries(pad ? pad.axes : []);
      const right = layout().nunchuk_stick === 'right';
      const x = Number(axes[right ? 'RX' : 'LX']) || 0;
      const y = Number(axes[right ? 'RY' : 'LY']) || 0;
      stick.setAttribute('transform', `translate(${(x * 11).toFixed(2)} ${(-y * 11).toFixed(2)})`);
      stick.classList.toggle('glow', Math.hypot(x, y) > 0.25);
    }
  }

  // --- polling ---
  async function poll() {
    if (app.page !== 'controls') {
      stopPolling();
      C.end();
      return;
    }
    if (polling) return;
    polling = true;
    let list;
    try {
      list = await invoke('list_gamepads');
      if (!Array.isArray(list)) list = [];
    } catch {
      list = [];
    }
    polling = false;
    M.setPads(list);
    const sig = list.map((p) => `${p.slot}:${p.name}`).join('|');
    if (sig !== padSig) {
      padSig = sig;
      render();
    } else {
      renderLive();
    }
  }

  function stopPolling() {
    clearInterval(pollTimer);
    pollTimer = 0;
  }

  async function shown() {
    if (!M.ensureBuilt()) {
      await M.load();
      if (!M.ensureBuilt() || app.page !== 'controls') return;
    }
    render();
    stopPolling();
    poll();
    pollTimer = setInterval(poll, POLL_MS);
  }

  function update() {
    if (M.ensureBuilt() && app.page === 'controls') render();
  }

  function wire() {
    $('ctl-strip').addEventListener('click', (e) => {
      const b = e.target.closest('.player');
      if (!b) return;
      C.end();
      M.selectSlot(b.dataset.slot);
    });
    $('ctl-device').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      C.end();
      M.setDevice(b.dataset.value);
      render();
    });
    $('ctl-reset').addEventListener('click', () => {
      C.end();
      M.resetLayout();
    });
    $('ctl-map').addEventListener('click', (e) => {
      const stick = e.target.closest('[data-stick]');
      if (stick) {
        M.setField('nunchuk_stick', stick.dataset.stick);
        return;
      }
      const row = e.target.closest('[data-key]');
      if (!row) return;
      const act = (e.target.closest('[data-act]') || {}).dataset?.act || 'bind';
      const key = row.dataset.key;
      if (act === 'add') C.start(key, true);
      else if (act === 'default') M.toDefault(key);
      else if (act === 'unbind') M.unbind(key);
      else C.start(key, false);
    });
    // A row and its part of the drawing light each other up on hover.
    const hover = (e, on) => {
      const el = e.target.closest && e.target.closest('[data-key]');
      if (!el) return;
      for (const x of document.querySelectorAll(`#ctl-map [data-key="${el.dataset.key}"]`)) x.classList.toggle('hover', on);
    };
    $('ctl-map').addEventListener('mouseover', (e) => hover(e, true));
    $('ctl-map').addEventListener('mouseout', (e) => hover(e, false));
    const store = (id, field, read) => $(id).addEventListener('change', () => M.setField(field, read($(id))));
    store('ctl-pointer', 'pointer', (el) => el.value);
    store('ctl-gyro-x', 'gyro_invert_x', (el) => el.checked);
    store('ctl-gyro-y', 'gyro_invert_y', (el) => el.checked);
    store('ctl-motion', 'motion', (el) => el.checked);
    store('ctl-motion-target', 'motion_target', (el) => el.value);
    store('ctl-sens', 'motion_sensitivity', (el) => Number(el.value));
    store('ctl-motion-x', 'motion_invert_x', (el) => el.checked);
    store('ctl-motion-y', 'motion_invert_y', (el) => el.checked);
    $('ctl-sens').addEventListener('input', () => { $('ctl-sens-val').textContent = fmtNumber(Number($('ctl-sens').value), { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + 'x'; });
    M.onChange(render);
    C.onChange(render);
  }

  Frame.part({
    pages: ['controls'], shown, update, wire,
    controller: {
      controls: {
        start: ['#ctl-strip .player.on'],
        tabs: { items: '#ctl-strip .player', current: (b) => b.classList.contains('on'), label: () => tr('Player') },
      },
    },
  });
  return Object.freeze({ flush: M.flush, endCapture: C.end, capFor, capturing: C.capturing });
})();
