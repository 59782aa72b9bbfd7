// Notifications: the toast and the in-page confirmation dialog.

const Notify = (() => {
  let toastTimer = 0;

  // The page an error toast belongs to: it goes when the player moves on to another page.
  let errorPage = null;

  function toast(msg, err = false) {
    // A page of an earlier launcher run has said so in its banner; every failure after is that one.
    if (err && Bridge.isStale()) return;
    errorPage = err ? app.page : null;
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

  // A question with several answers, each { label, value, primary }; Escape or a click on the
  // backdrop answers `dismissed`. The focus starts on the primary answer.
  function ask(message, choices, dismissed) {
    const dlg = $('ask');
    const before = document.activeElement;
    $('ask-text').textContent = message;
    return new Promise((resolve) => {
      const done = (answer) => {
        dlg.removeEventListener('close', onClose);
        dlg.onclick = null;
        if (dlg.open) dlg.close();
        $('ask-actions').replaceChildren();
        if (before && before.isConnected && typeof before.focus === 'function') before.focus();
        resolve(answer);
      };
      const onClose = () => done(dismissed);
      const buttons = choices.map((c) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = c.primary ? 'btn primary' : 'btn';
        b.textContent = c.label;
        b.addEventListener('click', () => done(c.value));
        return b;
      });
      $('ask-actions').replaceChildren(...buttons);
      dlg.addEventListener('close', onClose);
      dlg.onclick = (e) => { if (e.target === dlg) done(dismissed); };
      dlg.showModal();
      (buttons[choices.findIndex((c) => c.primary)] || buttons[0]).focus();
    });
  }

  // An error about the page left behind does not stay over the next one.
  function pageChanged(page) {
    if (errorPage === null || errorPage === page) return;
    clearTimeout(toastTimer);
    $('toast').hidden = true;
    errorPage = null;
  }

  // An error that the player's next action has put right goes at once.
  function dismissError() {
    if (errorPage === null) return;
    clearTimeout(toastTimer);
    $('toast').hidden = true;
    errorPage = null;
  }

  return Object.freeze({ toast, confirmDialog, ask, pageChanged, dismissError });
})();

const { toast, confirmDialog } = Notify;
