// Wizard step 3: building the native game with the game builder, and its progress lines.

const Build = (() => {
  // Kept until the next build, so a refresh does not wipe the reason of a failure away.
  let failed = false;

  function setFailed(f) {
    failed = f;
    $('page-build').classList.toggle('failed', f);
  }

  function explanation() {
    const s = app.state;
    if (s.runtime_embedded) return tr('Private build: the runtime is included in this launcher and unpacks itself on first play.');
    if (canBuild() && s.builder_pack_downloadable) return tr('The launcher will download its verified Windows build tools, then compile the game from your disc. This runs once and can take a while.');
    if (canBuild()) return tr('This compiles the game for your PC from your disc. It runs once and can take a while; you can leave the launcher open in the background.');
    return tr('The game builder is not available in this install. Set a runtime in Settings under Files.');
  }

  function onLog(batch) {
    if (!Array.isArray(batch)) return;
    let progress = null;
    for (const entry of batch) {
      const line = entry && typeof entry.line === 'string' ? entry.line : '';
      if (line.startsWith('@progress|')) progress = line;
    }
    Log.appendBuilder(batch.map((entry) => (entry && typeof entry.line === 'string' ? entry.line : '')));
    if (progress === null) return;
    const parts = progress.split('|');
    let value = Number(parts[1]);
    if (!Number.isFinite(value) || (parts[1] || '').trim() === '') value = 0;
    value = clamp(value, 0, 100);
    const text = parts.length > 2 ? parts.slice(2).join('|') : '';
    setBar('build-fill', value);
    $('build-bar').hidden = false;
    $('build-status').hidden = false;
    $('build-status').textContent = `${fmtNumber(Math.trunc(value) / 100, { style: 'percent' })}  ${text}`;
  }

  async function start() {
    if (app.buildingRuntime) return;
    app.buildingRuntime = true;
    setFailed(false);
    $('build-h').textContent = tr('Building the native game');
    $('build-text').textContent = tr('Compiling the game for your PC. This runs once and can take a while.');
    setBar('build-fill', 0.5);
    $('build-bar').hidden = false;
    $('build-status').hidden = false;
    $('build-status').textContent = tr('Starting the build…');
    go('build');
    await refresh();
    try {
      await invoke('build_runtime');
      app.buildingRuntime = false;
      await refresh();
      toast(tr('Your game is ready.'));
      go('play');
    } catch (e) {
      setFailed(true);
      $('build-h').textContent = tr('The build did not finish');
      // One pointer to the Log page: the builder's own failure text may carry one already.
      const text = String(e);
      const pointer = tr('The Log page has the full output.');
      $('build-text').textContent = /\bLog (page|tab)\b/.test(text) || text.includes(pointer) ? text : text + ' ' + pointer;
      $('build-bar').hidden = true;
      $('build-status').hidden = true;
      app.buildingRuntime = false;
      await refresh();
    }
  }

  function update() {
    const s = app.state;
    const runs = app.buildingRuntime || s.building;
    if (!app.buildingRuntime && !failed) {
      $('build-h').textContent = tr('Building the native game');
      $('build-text').textContent = explanation();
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

  Frame.part({ update, wire });
  return Object.freeze({ start, clearFailure: () => setFailed(false) });
})();
