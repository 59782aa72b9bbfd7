// Wizard step 2: extracting the game files from the chosen disc.
//
// The page shows what the backend says: a preparation started in another view (or before a
// reload) shows its progress here too, and its failure stays shown until the next one starts.

const Prepare = (() => {
  let wasRunning = false;
  // Set in this tab's session while a preparation it started runs: after a reload the tab still
  // takes the road on (starts the build) when it ends.
  const OURS = 'quarn-preparing';
  const ours = (on) => {
    try {
      if (on === undefined) return sessionStorage.getItem(OURS) === '1';
      if (on) sessionStorage.setItem(OURS, '1');
      else sessionStorage.removeItem(OURS);
    } catch { /* no session storage: the road stops at the Build page after a reload */ }
    return false;
  };

  const running = () => app.preparing || !!(app.state && app.state.preparing);

  function showProgress(p) {
    if (!p) return;
    const total = Number(p.total) || 0;
    const done = Number(p.done) || 0;
    const pct = total === 0 ? 0 : Math.min(100, (done / total) * 100);
    setBar('prepare-fill', pct);
    $('prepare-status').textContent = p.phase === 'finish'
      ? tr('Verifying…')
      : tr('{percent} · {done} of {total} · {file}', {
        percent: fmtNumber(pct / 100, { style: 'percent' }), done: fmtBytes(done), total: fmtBytes(total), file: p.file,
      });
  }

  function onProgress(p) {
    if (running()) showProgress(p);
  }

  function showRunning() {
    $('page-prepare').classList.remove('failed');
    $('prepare-h').textContent = tr('Preparing your game');
    $('prepare-lead').textContent = tr('Extracting files from your disc and applying the title art. Keep the launcher open.');
    $('prepare-back').hidden = true;
  }

  function showFailure(text) {
    $('page-prepare').classList.add('failed');
    $('prepare-h').textContent = tr('Something went wrong');
    $('prepare-lead').textContent = text;
    $('prepare-status').textContent = '';
    $('prepare-back').hidden = false;
  }

  // Where the road goes once the game files are in place. A player who went elsewhere meanwhile
  // stays there and is told; the road goes on behind (the build starts), and Back leads to it.
  function afterSuccess(startBuild) {
    const next = runtimeReady() ? 'play' : 'build';
    const building = next === 'build' && startBuild && app.state.builder_available;
    if (app.page === 'prepare') {
      go(next);
    } else if (UTILITY.includes(app.page)) {
      Frame.leadBackTo(next);
      toast(next === 'play' ? tr('Your game files are ready. Play is waiting.')
        : building ? tr('Your game files are ready. Building the native game now.')
          : tr('Your game files are ready. The next step is the build.'));
    }
    if (building) Build.start();
  }

  async function start() {
    if (!app.iso || running()) return;
    app.preparing = true;
    ours(true);
    showRunning();
    setBar('prepare-fill', 0);
    $('prepare-status').textContent = tr('Reading disc…');
    go('prepare');
    await refresh();
    let ok = false;
    try {
      await invoke('prepare_game', { iso: app.iso.path });
      ok = true;
      Logo.drop();
    } catch (e) {
      showFailure(String(e));
      toast(String(e), true);
    }
    app.preparing = false;
    ours(false);
    wasRunning = false;
    await refresh();
    if (ok) afterSuccess(true);
  }

  function update() {
    const s = app.state;
    if (running()) {
      showRunning();
      // A view that did not start it (or was reloaded) starts from the latest progress.
      if (!app.preparing) {
        if (s.prepare_progress) showProgress(s.prepare_progress);
        else if (!wasRunning) {
          setBar('prepare-fill', 0);
          $('prepare-status').textContent = tr('Reading disc…');
        }
      }
      wasRunning = true;
      return;
    }
    const failure = s.last_failure && s.last_failure.step === 'prepare' ? s.last_failure.text : null;
    if (failure) showFailure(failure);
    // A preparation this view only watched has ended.
    if (wasRunning && !app.preparing) {
      wasRunning = false;
      const started = ours();
      ours(false);
      if (!failure && s.game_ready) {
        Logo.drop();
        afterSuccess(started);
      }
    }
  }

  function wire() {
    $('prepare-back').addEventListener('click', () => go('disc'));
    listen('prepare-progress', onProgress);
  }

  Frame.part({ update, wire, controller: { prepare: { start: ['#prepare-back'] } } });
  return Object.freeze({ start, running });
})();
