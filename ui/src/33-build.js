// Wizard step 3: building the native game with the game builder, and its progress lines.
//
// The page shows what the backend says: a build started in another view (or before a reload)
// shows its progress here too, and the failure of the last build stays until the next one starts.

const Build = (() => {
  const logHint = () => ' ' + tr('The Log page has the full output.');
  // A build this view has seen running, so its end can be told even when another view started it.
  let wasRunning = false;
  // Set when build_runtime answered success but the state shows no runtime that can start.
  let unusable = false;

  const running = () => app.buildingRuntime || !!(app.state && app.state.building);

  function explanation() {
    const s = app.state;
    if (s.runtime_embedded) return tr('Private build: the runtime is included in this launcher and unpacks itself on first play.');
    if (canBuild() && s.builder_pack_downloadable) return tr('The launcher will download its verified Windows build tools, then compile the game from your disc. This runs once and can take a while.');
    if (canBuild()) return tr('This compiles the game for your PC from your disc. It runs once and can take a while; you can leave the launcher open in the background.');
    return tr('The game builder is not available in this install. Set a runtime in Settings under Files.');
  }

  // The failure to show: the backend's record of the last build, or a success that left no game.
  function failure() {
    const s = app.state;
    if (s.last_failure && s.last_failure.step === 'build') {
      const text = s.last_failure.text;
      // One pointer to the Log page: the builder's own failure text may carry one already.
      return /\bLog (page|tab)\b/.test(text) || text.includes(logHint().trim()) ? text : text + logHint();
    }
    if (unusable && !runtimeReady()) return tr('The build ended, but the launcher cannot start the game it made.') + logHint();
    return null;
  }

  // "@progress|{percent}|{text}": the bar and the status line.
  function showProgressLine(line) {
    const parts = line.split('|');
    let value = Number(parts[1]);
    if (!Number.isFinite(value) || (parts[1] || '').trim() === '') value = 0;
    value = clamp(value, 0, 100);
    const text = parts.length > 2 ? parts.slice(2).join('|') : '';
    setBar('build-fill', value);
    $('build-bar').hidden = false;
    $('build-status').hidden = false;
    // The words after the share are the builder's own, which the launcher shows as they come.
    const said = document.createElement('span');
    said.translate = false;
    said.textContent = text;
    $('build-status').replaceChildren(`${fmtNumber(Math.trunc(value) / 100, { style: 'percent' })}  `, said);
  }

  function showStarting() {
    setBar('build-fill', 0.5);
    $('build-bar').hidden = false;
    $('build-status').hidden = false;
    $('build-status').textContent = tr('Starting the build…');
  }

  function onLog(batch) {
    if (!Array.isArray(batch)) return;
    let progress = null;
    for (const entry of batch) {
      const line = entry && typeof entry.line === 'string' ? entry.line : '';
      if (line.startsWith('@progress|')) progress = line;
    }
    Log.appendBuilder(batch.map((entry) => (entry && typeof entry.line === 'string' ? entry.line : '')));
    if (progress !== null) showProgressLine(progress);
  }

  // Where a build's end leads. A player who went elsewhere stays there and is told.
  function ended() {
    if (failure() || !runtimeReady()) return;
    if (app.page === 'build') {
      toast(tr('Your game is ready.'));
      go('play');
      return;
    }
    if (UTILITY.includes(app.page)) Frame.leadBackTo('play');
    toast(tr('Your game is ready.'));
  }

  async function start() {
    if (running()) return;
    app.buildingRuntime = true;
    unusable = false;
    showStarting();
    if (!UTILITY.includes(app.page)) go('build');
    await refresh();
    let ok = false;
    try {
      await invoke('build_runtime');
      ok = true;
    } catch (e) {
      toast(String(e), true);
    }
    app.buildingRuntime = false;
    wasRunning = false;
    await refresh();
    // Success of the command alone is not a game: the state must say the runtime starts.
    if (ok && !runtimeReady()) {
      unusable = true;
      Frame.redraw();
    }
    if (ok) ended();
  }

  function update() {
    const s = app.state;
    const runs = running();
    const fail = runs ? null : failure();
    $('page-build').classList.toggle('failed', !!fail);
    if (runs) {
      $('build-h').textContent = tr('Building the native game');
      $('build-text').textContent = tr('Compiling the game for your PC. This runs once and can take a while.');
      if (s.build_progress) showProgressLine(s.build_progress);
      else if (!wasRunning) showStarting();
      wasRunning = true;
    } else if (fail) {
      $('build-h').textContent = tr('The build did not finish');
      $('build-text').textContent = fail;
      $('build-bar').hidden = true;
      $('build-status').hidden = true;
    } else {
      $('build-h').textContent = tr('Building the native game');
      $('build-text').textContent = explanation();
    }
    // A build this view only watched has ended.
    if (!runs && wasRunning && !app.buildingRuntime) {
      wasRunning = false;
      ended();
    }
    const btn = $('build-start');
    btn.hidden = !canBuild() || runs;
    btn.textContent = s.runtime_ready ? tr('Rebuild') : tr('Start build');
    $('build-back').hidden = runs;
  }

  function wire() {
    $('build-start').addEventListener('click', start);
    $('build-back').addEventListener('click', () => go(app.state && app.state.game_ready ? 'play' : 'disc'));
    listen('runtime-build-log', onLog);
  }

  Frame.part({ update, wire, controller: { build: { start: ['#build-start', '#build-back'] } } });
  return Object.freeze({ start, running, failure });
})();
