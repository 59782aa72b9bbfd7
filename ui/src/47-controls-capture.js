// The Controls page's press-to-bind: a controller button through the backend's capture, or a key or
// mouse button from the page's own events, bound to the input being edited.

const ControlsCapture = (() => {
  // The browser's key codes by the names the runtime's input maps use.
  const CODES = { Space: 'Space', Enter: 'Return', NumpadEnter: 'Keypad Enter', Backspace: 'Backspace', Tab: 'Tab', CapsLock: 'CapsLock',
    ShiftLeft: 'Left Shift', ShiftRight: 'Right Shift', ControlLeft: 'Left Ctrl', ControlRight: 'Right Ctrl', AltLeft: 'Left Alt',
    AltRight: 'Right Alt', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Insert: 'Insert', Delete: 'Delete',
    Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']',
    Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`', Backslash: '\\', IntlBackslash: '\\',
    MetaLeft: 'Left GUI', MetaRight: 'Right GUI', ContextMenu: 'Application', PrintScreen: 'PrintScreen', ScrollLock: 'ScrollLock',
    Pause: 'Pause', NumLock: 'Numlock', NumpadDivide: 'Keypad /', NumpadMultiply: 'Keypad *', NumpadSubtract: 'Keypad -',
    NumpadAdd: 'Keypad +', NumpadDecimal: 'Keypad .', NumpadEqual: 'Keypad =' };
  // The mouse buttons in the browser's numbering of MouseEvent.button.
  const MOUSE_BUTTONS = ['Left', 'Middle', 'Right', 'X1', 'X2'];
  const CAPTURE_POLL_MS = 40;
  const CAPTURE_MS = 8000;

  let capture = null; // { key, add, kind, started, timer, token }
  let captureSeq = 0;
  const listeners = [];

  const onChange = (fn) => { listeners.push(fn); };
  const redraw = () => { for (const fn of listeners) fn(); };
  const capturing = () => !!capture;
  // The input waiting for a press, and whether the press is added to its bindings; null when none.
  const waiting = () => (capture ? { key: capture.key, add: capture.add } : null);

  function start(key, add) {
    if (capture && capture.key === key && capture.add === add) {
      end();
      return;
    }
    end();
    const token = ++captureSeq;
    const kind = ControlsModel.kbmView() ? 'kbm' : 'pad';
    capture = { key, add, kind, started: performance.now(), token };
    capture.timer = setTimeout(() => {
      if (!capture || capture.token !== token) return;
      end();
      toast(kind === 'kbm' ? tr('No key pressed.') : tr('No controller button detected. For keys, select Keyboard & mouse.'), true);
    }, CAPTURE_MS);
    redraw();
    if (kind === 'pad') runPadCapture(token);
  }

  async function runPadCapture(token) {
    try {
      await invoke('begin_capture');
    } catch (e) {
      if (capture && capture.token === token) {
        end();
        toast(tr('Could not capture controller input: {error}', { error: String(e) }), true);
      }
      return;
    }
    while (capture && capture.token === token) {
      let name;
      try {
        name = await invoke('poll_capture');
      } catch (e) {
        if (capture && capture.token === token) {
          end();
          toast(tr('Could not read controller input: {error}', { error: String(e) }), true);
        }
        return;
      }
      if (!capture || capture.token !== token) return;
      if (name) {
        finish(name);
        return;
      }
      await sleep(CAPTURE_POLL_MS);
    }
  }

  function finish(name) {
    const { key, add } = capture;
    end();
    ControlsModel.setBinding(key, name, add);
  }

  // Ends any capture quietly.
  function end() {
    if (!capture) return;
    const was = capture;
    capture = null;
    clearTimeout(was.timer);
    if (was.kind === 'pad') invoke('cancel_capture').catch(() => {});
    if (ControlsModel.built()) redraw();
  }

  function keyName(e) {
    const name = CODES[e.code];
    if (name) return name;
    if (/^F([1-9]|1[0-9]|2[0-4])$/.test(e.code)) return e.code;
    if (/^Key[A-Z]$/.test(e.code)) return e.code.slice(3);
    if (/^Digit[0-9]$/.test(e.code)) return e.code.slice(5);
    if (/^Numpad[0-9]$/.test(e.code)) return 'Keypad ' + e.code.slice(6);
    return null;
  }

  function onKey(e) {
    if (!capture) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape' || e.code === 'Escape') {
      end();
      return;
    }
    if (capture.kind !== 'kbm') return;
    const name = keyName(e);
    if (!name) {
      toast(tr("That key can't be bound."), true);
      return;
    }
    finish('Key:' + name);
  }

  function onMouse(e) {
    if (!capture || capture.kind !== 'kbm' || performance.now() - capture.started <= 200) return;
    const button = MOUSE_BUTTONS[e.button];
    if (!button) return;
    e.preventDefault();
    e.stopPropagation();
    finish('Mouse:' + button);
  }

  function wire() {
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onMouse, true);
    document.addEventListener('contextmenu', (e) => { if (capture && capture.kind === 'kbm') e.preventDefault(); }, true);
  }

  Frame.part({ wire });
  return Object.freeze({ start, end, capturing, waiting, onChange });
})();
