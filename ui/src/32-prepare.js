// Wizard step 2: extracting the game files from the chosen disc.

const Prepare = (() => {
  function onProgress(p) {
    if (!app.preparing || !p) return;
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

  async function start() {
    if (!app.iso || app.preparing) return;
    app.preparing = true;
    $('page-prepare').classList.remove('failed');
    $('prepare-h').textContent = tr('Preparing your game');
    $('prepare-lead').textContent = tr('Extracting files from your disc and applying the title art. Keep the launcher open.');
    $('prepare-back').hidden = true;
    setBar('prepare-fill', 0);
    $('prepare-status').textContent = tr('Reading disc…');
    go('prepare');
    await refresh();
    let ok = false;
    try {
      await invoke('prepare_game', { iso: app.iso.path });
      ok = true;
      Logo.drop();
      Build.clearFailure();
    } catch (e) {
      $('page-prepare').classList.add('failed');
      $('prepare-h').textContent = tr('Something went wrong');
      $('prepare-lead').textContent = String(e);
      $('prepare-status').textContent = '';
      $('prepare-back').hidden = false;
      toast(String(e), true);
    }
    app.preparing = false;
    await refresh();
    if (!ok) return;
    if (runtimeReady()) {
      go('play');
    } else {
      go('build');
      if (app.state.builder_available) Build.start();
    }
  }

  function wire() {
    $('prepare-back').addEventListener('click', () => go('disc'));
    listen('prepare-progress', onProgress);
  }

  Frame.part({ wire });
  return Object.freeze({ start });
})();
