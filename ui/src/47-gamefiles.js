// Checking the prepared game's files against their record and repairing them from the disc:
// Settings → Files, and offered on the Play page after the game ended with an error.

const GameFiles = (() => {
  let running = null;  // 'check' or 'repair' while one is under way
  let lastCheck = null;


  function why() {
    const s = app.state;
    if (!s || !s.game_ready && !lastCheck) return tr('Prepare the game from your disc first.');
    if (app.preparing || s.preparing) return tr('Wait for the preparation to finish.');
    if (app.buildingRuntime || s.building) return tr('Wait for the build to finish.');
    if (s.running) return tr('Close the game first.');
    return '';
  }

  function outcome(check) {
    const broken = [...check.damaged, ...check.missing];
    let text;
    if (!broken.length) {
      text = trn('All {n} game file is intact.', 'All {n} game files are intact.', check.files);
    } else {
      const files = broken.join(', ');
      text = check.missing.length
        ? trn('{n} file is damaged ({missing} missing): {files}. Repair them from your disc?',
          '{n} files are damaged ({missing} missing): {files}. Repair them from your disc?', broken.length,
          { missing: check.missing.length, files })
        : trn('{n} file is damaged: {files}. Repair them from your disc?',
          '{n} files are damaged: {files}. Repair them from your disc?', broken.length, { files });
    }
    if (check.extra.length) {
      text += ' ' + trn('{n} file was added to the game folder and kept: {files}.',
        '{n} files were added to the game folder and kept: {files}.', check.extra.length, { files: check.extra.join(', ') });
    }
    return text;
  }

  function showProgress(p) {
    $('check-bar').hidden = false;
    setBar('check-fill', p.total ? (p.done / p.total) * 100 : 100);
    $('check-note').textContent = p.phase === 'finish' ? ''
      : running === 'repair' ? tr('Repairing {file}', { file: p.file }) : tr('Checking {file}', { file: p.file });
  }

  async function run(kind) {
    if (running || why()) return;
    running = kind;
    update();
    $('check-outcome').textContent = kind === 'repair' ? tr('Repairing from your disc…') : tr('Checking the game files…');
    $('repair-choose-disc').hidden = true;
    try {
      lastCheck = await invoke(kind === 'repair' ? 'repair_game' : 'verify_game');
      $('check-outcome').textContent = outcome(lastCheck);
    } catch (e) {
      const text = String(e);
      $('check-outcome').textContent = text;
      // The backend ends a refusal that needs another disc with this sentence, in the same language.
      $('repair-choose-disc').hidden = !text.includes(tr(' Choose your disc image again on the Disc page, then repair.').trim());
    }
    running = null;
    $('check-bar').hidden = true;
    $('check-note').textContent = '';
    await refresh();
    update();
    const next = !$('repair-files').hidden ? 'repair-files' : !$('repair-choose-disc').hidden ? 'repair-choose-disc' : 'check-files';
    if (app.page === 'settings') $(next).focus();
  }

  function update() {
    const reason = running ? '' : why();
    $('check-files').disabled = !!running || reason !== '';
    if (!running) $('check-note').textContent = reason;
    const broken = lastCheck && (lastCheck.damaged.length || lastCheck.missing.length);
    $('repair-files').hidden = !broken;
    $('repair-files').disabled = !!running || reason !== '';
  }

  // From the Play page: the Files section of Settings, the check started at once.
  async function checkFromPlay() {
    $('crash-offer').hidden = true;
    go('settings');
    document.querySelector('.section-list [data-section=files]').click();
    $('check-files').focus();
    await run('check');
  }

  function wire() {
    $('check-files').addEventListener('click', () => run('check'));
    $('repair-files').addEventListener('click', () => run('repair'));
    $('repair-choose-disc').addEventListener('click', () => go('disc'));
    $('crash-check').addEventListener('click', checkFromPlay);
    listen('verify-progress', (p) => { if (running === 'check') showProgress(p); });
    listen('repair-progress', (p) => { if (running === 'repair') showProgress(p); });
  }

  Frame.part({ update, wire });
  return Object.freeze({ checkFromPlay });
})();
