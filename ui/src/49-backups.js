// The saves' backups on the Save states page: the Backups view with restore, undoing a deletion,
// export and import; and the crash report offered on the Play page.

const Backups = (() => {
  let deleted = null; // the state id the undo bar brings back

  // The texts, made when they are shown, in the page's language.
  const TEXT = Object.freeze({
    reasons: () => ({ launch: tr('Before a launch'), restore: tr('Before a restore'), import: tr('Before an import'),
      imported: tr('Imported saves'), delete: tr('Before a deletion'), export: tr('At an export') }),
    confirmRestore: () => tr('Replace your saves with this backup? Your current saves are backed up first.'),
    restored: () => tr('Saves restored.'),
    undone: () => tr('Save state restored.'),
    exported: (p) => tr('Saves exported to {path}.', { path: p }),
    imported: (n) => trn('Saves imported ({n} file).', 'Saves imported ({n} files).', n),
    reportSaved: (p) => tr('Crash report saved to {path}.', { path: p }),
    crashed: (cause) => tr('The game crashed: {cause}. Save a crash report to attach it to a bug report. Nothing is sent anywhere.', { cause }),
    failure: (e) => tr('The last backup of your saves failed: {error}', { error: e }),
    empty: () => tr('No other changes'),
  });

  // Sizes in the page's language: bytes, then kB, MB and GB as Intl writes them.
  const size = (bytes) => {
    const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte'];
    let v = Number(bytes) || 0;
    let i = 0;
    while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
    return fmtNumber(v, { style: 'unit', unit: units[i], unitDisplay: i ? 'short' : 'long', maximumFractionDigits: i ? 1 : 0, minimumFractionDigits: i ? 1 : 0 });
  };

  function changes(b) {
    const parts = [];
    if (b.states_added.length) parts.push(trn('{n} state added', '{n} states added', b.states_added.length));
    if (b.states_removed.length) parts.push(trn('{n} state removed', '{n} states removed', b.states_removed.length));
    if (b.other_files_changed) parts.push(trn('{n} other save file changed', '{n} other save files changed', b.other_files_changed));
    return parts.join(' · ') || TEXT.empty();
  }

  function showFailure(text) {
    for (const id of ['states-backup-failure', 'backups-failure']) {
      $(id).hidden = !text;
      $(id).textContent = text ? TEXT.failure(text) : '';
    }
  }

  async function load() {
    let info;
    try {
      info = await invoke('list_backups');
    } catch (e) {
      toast(String(e), true);
      return;
    }
    showFailure(info.last_failure);
    $('backups-usage').textContent = tr('Backups use {used} of at most {limit}. The newest 10 are kept, and one a day for a week and one a week for a month.',
      { used: size(info.used_bytes), limit: size(info.limit_bytes) });
    const ul = $('backup-list');
    ul.replaceChildren();
    $('backups-empty').hidden = info.backups.length > 0;
    for (const b of info.backups) {
      const li = document.createElement('li');
      li.className = 'backup-row';
      li.dataset.id = b.id;
      const text = document.createElement('div');
      text.className = 'backup-info';
      const when = document.createElement('strong');
      when.textContent = States.savedTime(b.taken_ms);
      const sub = document.createElement('div');
      sub.className = 'sub';
      sub.textContent = [TEXT.reasons()[b.reason] || b.reason, changes(b),
        trn('{n} file, {size}', '{n} files, {size}', b.file_count, { size: size(b.bytes) })].join(' · ');
      text.append(when, sub);
      const restore = document.createElement('button');
      restore.type = 'button';
      restore.className = 'btn small backup-restore';
      restore.textContent = tr('Restore');
      restore.addEventListener('click', () => restoreBackup(b.id));
      li.append(text, restore);
      ul.append(li);
    }
    update();
  }

  async function open() {
    $('backups-dlg').showModal();
    await load();
    const first = document.querySelector('#backup-list .backup-restore:not(:disabled)') || $('backups-close');
    first.focus();
  }

  async function restoreBackup(id) {
    if (!(await confirmDialog(TEXT.confirmRestore(), tr('Restore')))) return;
    try {
      await invoke('restore_backup', { id });
      toast(TEXT.restored());
    } catch (e) {
      toast(String(e), true);
    }
    await load();
    States.load();
  }

  // A deletion can be undone for as long as the page shows it.
  function deletedState(id) {
    deleted = id;
    $('state-undo').hidden = false;
  }

  async function undo() {
    const id = deleted;
    if (!id) return;
    try {
      await invoke('undo_delete_state', { id });
      deleted = null;
      $('state-undo').hidden = true;
      toast(TEXT.undone());
    } catch (e) {
      toast(String(e), true);
    }
    await States.load();
    // The focus goes to the state that came back, not to the page for want of the bar.
    const row = document.querySelector(`#state-list li[data-id="${CSS.escape(id)}"]`);
    if (row) row.querySelector('.state-del').focus();
  }

  async function exportSaves() {
    try {
      const file = await invoke('export_saves', {});
      if (file) toast(TEXT.exported(file));
    } catch (e) {
      toast(String(e), true);
    }
  }

  async function importSaves() {
    try {
      let answer = await invoke('import_saves', {});
      if (answer && !answer.imported) {
        if (!(await confirmDialog(answer.question, tr('Import')))) return;
        answer = await invoke('import_saves', { path: answer.path, confirm: true });
      }
      if (answer && answer.imported) toast(TEXT.imported(answer.files));
    } catch (e) {
      toast(String(e), true);
    }
    States.load();
  }

  async function showCrash() {
    let crash = null;
    try {
      crash = await invoke('crash_info');
    } catch { /* no record: nothing to offer */ }
    $('crash-box').hidden = !crash;
    if (crash) $('crash-text').textContent = TEXT.crashed(crash.cause);
    return !!crash;
  }

  async function saveReport() {
    try {
      const file = await invoke('crash_report', {});
      if (file) toast(TEXT.reportSaved(file));
    } catch (e) {
      toast(String(e), true);
    }
  }

  function update() {
    const running = !!(app.state && app.state.running) || app.launching;
    for (const btn of document.querySelectorAll('#backup-list .backup-restore')) btn.disabled = running;
    $('import-btn').disabled = running;
    if (running) $('crash-box').hidden = true;
  }

  function shown() {
    // The undo lasts while the page shows it.
    deleted = null;
    $('state-undo').hidden = true;
    load();
  }

  function wire() {
    $('backups-btn').addEventListener('click', open);
    $('backups-close').addEventListener('click', () => $('backups-dlg').close());
    $('export-btn').addEventListener('click', exportSaves);
    $('import-btn').addEventListener('click', importSaves);
    $('state-undo-btn').addEventListener('click', undo);
    $('crash-report-btn').addEventListener('click', saveReport);
  }

  Frame.part({ pages: ['states', 'play'], shown: (p) => (p === 'play' ? showCrash() : shown()), update, wire });
  return Object.freeze({ deletedState, showCrash });
})();
