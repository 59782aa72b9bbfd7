// The Save states page and the resume link on the play page.

const States = (() => {
  let states = [];
  let issued = 0;
  let applied = 0;
  let pendingSpot = null;

  function savedTime(ms) {
    const d = new Date(Number(ms) || 0);
    const time = new Intl.DateTimeFormat(Texts.locale(), { hour: '2-digit', minute: '2-digit' }).format(d);
    const day = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
    const today = new Date();
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    if (day(d) === day(today)) return tr('Today, {time}', { time });
    if (day(d) === yesterday.getTime()) return tr('Yesterday, {time}', { time });
    return new Intl.DateTimeFormat(Texts.locale(), { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }).format(d);
  }

  async function load() {
    const seq = ++issued;
    let list;
    try {
      list = await invoke('list_states');
      if (!Array.isArray(list)) list = [];
    } catch {
      list = [];
    }
    if (seq < applied) return;
    applied = seq;
    states = list;
    render();
  }

  // Which control of the list has the focus, so a redraw can put it back: the row's place and
  // the kind of button.
  function focusedSpot(ul) {
    const el = document.activeElement;
    const row = el && ul.contains(el) ? el.closest('.state-row') : null;
    if (!row) return null;
    return { index: [...ul.children].indexOf(row), id: row.dataset.id, del: el.classList.contains('state-del') };
  }

  // The same row if it is still there, else the one that took its place (or the one before it
  // when it was the last); with no rows left, the page heading.
  function restoreFocus(ul, spot) {
    const rows = [...ul.children];
    const row = rows.find((r) => r.dataset.id === spot.id) || rows[Math.min(spot.index, rows.length - 1)];
    if (!row) {
      $('states-h').focus();
      return;
    }
    const play = row.querySelector('.state-play');
    (spot.del || play.disabled ? row.querySelector('.state-del') : play).focus();
  }

  function render() {
    const ul = $('state-list');
    // A deletion leaves the focus on the body once its dialog has closed; the row deleted is the
    // one to find a neighbour for.
    const spot = focusedSpot(ul) || pendingSpot;
    pendingSpot = null;
    ul.replaceChildren();
    $('states-empty').hidden = states.length > 0;
    for (const s of states) {
      const li = document.createElement('li');
      li.className = 'state-row';
      li.dataset.id = s.id;

      const thumb = document.createElement('img');
      thumb.className = 'state-thumb';
      thumb.alt = '';
      thumb.loading = 'lazy';
      if (typeof s.thumbnail === 'string' && s.thumbnail.startsWith('data:image/bmp;base64,')) thumb.src = s.thumbnail;

      const info = document.createElement('div');
      info.className = 'state-info';
      const when = document.createElement('strong');
      when.textContent = savedTime(s.saved_ms);
      const sub = document.createElement('div');
      sub.className = 'sub';
      // The note is the game's own words; only the launcher's remark is translated.
      const note = document.createElement('span');
      note.translate = false;
      note.textContent = s.note || '';
      sub.append(note, [s.note ? ' · ' : '', tr('Saved by an incompatible runtime version')].join(''));
      if (s.compatible) sub.replaceChildren(note);
      info.append(when, sub);

      const playBtn = document.createElement('button');
      playBtn.type = 'button';
      playBtn.className = 'btn primary small state-play';
      playBtn.textContent = tr('Play from here');
      playBtn.addEventListener('click', () => Play.startGame(s.id));

      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'state-del';
      del.title = tr('Delete');
      del.setAttribute('aria-label', tr('Delete'));
      del.append($('tpl-trash').content.cloneNode(true));
      del.addEventListener('click', () => remove(s.id));

      li.append(thumb, info, playBtn, del);
      ul.append(li);
    }
    update();
    if (spot && app.page === 'states') restoreFocus(ul, spot);
  }

  function update() {
    const running = !!(app.state && app.state.running);
    const byId = new Map(states.map((s) => [s.id, s]));
    for (const btn of document.querySelectorAll('#state-list .state-play')) {
      const s = byId.get(btn.closest('.state-row').dataset.id);
      btn.disabled = !(s && s.compatible) || running || app.launching;
    }
    const resume = $('resume-link');
    const first = states.find((s) => s.compatible);
    resume.hidden = !first || running;
    if (first) {
      resume.textContent = tr('Continue from save state · {time}', { time: savedTime(first.saved_ms) });
      resume.dataset.id = first.id;
    } else if (!resume.textContent) {
      // Hidden, it still holds one line, so its place stays the size it has when shown.
      resume.textContent = '\u00a0';
    }
    resume.disabled = !first || running || app.launching || !canPlay();
  }

  async function remove(id) {
    const spot = focusedSpot($('state-list'));
    if (!(await confirmDialog(tr('Delete this save state?')))) return;
    pendingSpot = spot;
    try {
      await invoke('delete_state', { id });
      Backups.deletedState(id);
    } catch (e) {
      toast(String(e), true);
    }
    load();
  }

  function wire() {
    listen('state-saved', () => {
      toast(tr('Save state stored.'));
      load();
    });
  }

  Frame.part({
    pages: ['states', 'play'], shown: load, update, wire,
    controller: { states: { start: ['#state-list button:not(:disabled)'] } },
  });
  return Object.freeze({ load, savedTime });
})();
