// Notifications: the toast and the in-page confirmation dialog.

const Notify = (() => {
  let toastTimer = 0;

  function toast(msg, err = false) {
    // A page of an earlier launcher run has said so in its banner; every failure after is that one.
    if (err && Bridge.isStale()) return;
    const el = $('toast');
    clearTimeout(toastTimer);
    el.hidden = true;
    el.textContent = String(msg);
    el.classList.toggle('err', !!err);
    el.setAttribute('role', err ? 'alert' : 'status');
    // Re-showing restarts the entry animation, so a replaced toast is noticed.
    void el.offsetWidth;
    el.hidden = false;
    toastTimer = setTimeout(() => { el.hidden = true; }, err ? 6000 : 2600);
  }

  // An in-page replacement for window.confirm: works in the window and in any browser, keeps
  // keyboard focus inside, Escape or a click on the backdrop answers no.
  function confirmDialog(message, yes = tr('Delete')) {
    const dlg = $('confirm');
    const before = document.activeElement;
    $('confirm-text').textContent = message;
    $('confirm-yes').textContent = yes;
    return new Promise((resolve) => {
      const done = (answer) => {
        dlg.removeEventListener('close', onClose);
        $('confirm-yes').onclick = $('confirm-no').onclick = dlg.onclick = null;
        if (dlg.open) dlg.close();
        if (before && before.isConnected && typeof before.focus === 'function') before.focus();
        resolve(answer);
      };
      const onClose = () => done(false);
      dlg.addEventListener('close', onClose);
      $('confirm-yes').onclick = () => done(true);
      $('confirm-no').onclick = () => done(false);
      dlg.onclick = (e) => { if (e.target === dlg) done(false); };
      dlg.showModal();
      $('confirm-no').focus();
    });
  }

  return Object.freeze({ toast, confirmDialog });
})();

const { toast, confirmDialog } = Notify;
