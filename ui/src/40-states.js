// The Save states page and the resume link on the play page.

const States = (() => {
  let states = [];
  let issued = 0;
  let applied = 0;

  const month = (d) => d.toLocaleString(undefined, { month: 'short' });

  function savedTime(ms) {
    const d = new Date(Number(ms) || 0);
    const time = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
    const day = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
    const today = new Date();
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
    if (day(d) === day(today)) return `Today, ${time}`;
    if (day(d) === yesterday.getTime()) return `Yesterday, ${time}`;
    return `${d.getDate()} ${month(d)}, ${time}`;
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

  function render() {
    const ul = $('state-list');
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
      sub.textContent = [s.note, s.compatible ? '' : 'Saved by an incompatible runtime version']
        .filter((t) => t).join(' · ');
      info.append(when, sub);

      const playBtn = document.createElement('button');
      playBtn.type = 'button';
      playBtn.className = 'btn primary small state-play';
      playBtn.textContent = 'Play from here';
      playBtn.addEventListener('click', () => Play.startGame(s.id));

      const del = document.createElement('button');
      del.type = 'button';
      del.className = 'state-del';
      del.title = 'Delete';
      del.setAttribute('aria-label', 'Delete');
      del.append($('tpl-trash').content.cloneNode(true));
      del.addEventListener('click', () => remove(s.id));

      li.append(thumb, info, playBtn, del);
      ul.append(li);
    }
    update();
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
      resume.textContent = 'Continue from save state · ' + savedTime(first.saved_ms);
      resume.dataset.id = first.id;
    }
    resume.disabled = !first || running || app.launching || !canPlay();
  }

  async function remove(id) {
    if (!(await confirmDialog('Delete this save state?'))) return;
    try {
      await invoke('delete_state', { id });
    } catch (e) {
      toast(String(e), true);
    }
    load();
  }

  function wire() {
    listen('state-saved', () => {
      toast('Save state stored.');
      load();
    });
  }

  Frame.part({ pages: ['states', 'play'], shown: load, update, wire });
  return Object.freeze({ load });
})();
