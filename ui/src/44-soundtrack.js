// The Soundtrack page, its player bar, and the mini player that keeps playback in reach on every other page.

const Soundtrack = (() => {
  const ALL_PAGES = ['welcome', ...WIZARD, ...UTILITY];

  let tracks = null; // the list from list_soundtrack; null until loaded, dropped when the game files change
  let trackCat = 'music';
  let nowPlaying = null;
  let drawnCat = null; // the category the list was last drawn for
  let listing = false;
  let exporting = false;
  let dragging = false;
  let objectUrl = null;

  const audio = () => $('audio');

  function fmtTime(s) {
    let n = Math.round(Number(s));
    if (!Number.isFinite(n) || n < 0) n = 0;
    return Math.floor(n / 60) + ':' + String(n % 60).padStart(2, '0');
  }

  function note(text) {
    $('music-note').textContent = text;
  }

  function visible() {
    const list = tracks || [];
    if (trackCat === 'favourites') {
      return list.filter((t) => t.favourite !== null && t.favourite !== undefined)
        .sort((a, b) => a.favourite - b.favourite);
    }
    return list.filter((t) => t.category === trackCat);
  }

  function iconButton(className, label, template) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.append($(template).content.cloneNode(true));
    return b;
  }

  function draw() {
    drawnCat = trackCat;
    for (const b of document.querySelectorAll('#music-cats button')) {
      b.setAttribute('aria-pressed', String(b.dataset.cat === trackCat));
    }
    const list = visible();
    const rows = list.map((t) => {
      const li = document.createElement('li');
      li.className = 'track-row';
      li.dataset.id = String(t.id);
      li.title = t.file;
      // Track names and files are the game's own.
      li.translate = false;

      const playBtn = iconButton('track-play', tr('Play {track}', { track: t.name }), 'tpl-play');
      playBtn.addEventListener('click', () => play(t));

      const info = document.createElement('button');
      info.type = 'button';
      info.className = 'track-info';
      const name = document.createElement('strong');
      name.textContent = t.name;
      const file = document.createElement('span');
      file.className = 'sub';
      file.textContent = t.file;
      info.append(name, file);
      info.addEventListener('click', () => play(t));

      const time = document.createElement('span');
      time.className = 'track-time';
      time.textContent = fmtTime(t.seconds);

      const exp = iconButton('track-export', tr('Export as WAV'), 'tpl-export');
      exp.addEventListener('click', () => exportIds([t.id]));

      li.append(playBtn, info, time, exp);
      return li;
    });
    $('track-list').replaceChildren(...rows);
    const btn = $('music-export');
    const count = list.length;
    btn.textContent = {
      favourites: tr('Export favourites ({count})', { count }),
      music: tr('Export all music ({count})', { count }),
      ambience: tr('Export all ambience ({count})', { count }),
    }[trackCat];
    btn.disabled = list.length === 0 || exporting;
    mark();
  }

  function mark() {
    for (const li of document.querySelectorAll('#track-list .track-row')) {
      li.classList.toggle('on', !!nowPlaying && li.dataset.id === String(nowPlaying.id));
    }
  }

  async function load() {
    if (tracks) {
      if (drawnCat !== trackCat) draw();
      else mark();
      return;
    }
    if (listing) return;
    listing = true;
    note(tr('Reading the soundtrack from your game files…'));
    try {
      const list = await invoke('list_soundtrack');
      tracks = Array.isArray(list) ? list : [];
      note('');
      draw();
    } catch (e) {
      tracks = null;
      draw();
      note(String(e));
    }
    listing = false;
  }

  function showTitle(text) {
    $('player-title').textContent = text;
    $('mini-title').textContent = text;
  }

  function showTime(text) {
    $('player-time').textContent = text;
    $('mini-time').textContent = text;
  }

  async function play(t) {
    const a = audio();
    if (nowPlaying && nowPlaying.id === t.id && a.getAttribute('src')) {
      toggle();
      return;
    }
    nowPlaying = t;
    $('player').hidden = false;
    showTitle(t.name);
    showTime(tr('Loading…'));
    $('player-seek').value = 0;
    $('mini-fill').style.transform = 'scaleX(0)';
    mark();
    updateMini();
    let bytes;
    try {
      bytes = await invoke('get_track_wav', { id: t.id });
    } catch (e) {
      if (nowPlaying !== t) return;
      toast(String(e), true);
      showTime('');
      return;
    }
    // Another track was chosen while this one loaded: only the latest plays.
    if (nowPlaying !== t) return;
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    a.src = objectUrl;
    try {
      await a.play();
    } catch { /* playback refused until the user interacts; the play button starts it */ }
  }

  function toggle() {
    const a = audio();
    if (!a.getAttribute('src')) return;
    if (a.paused) a.play().catch(() => {});
    else a.pause();
  }

  function showPlaying() {
    const paused = audio().paused;
    for (const b of [$('player-toggle'), $('mini-toggle')]) {
      b.classList.toggle('playing', !paused);
      b.setAttribute('aria-label', paused ? tr('Play') : tr('Pause'));
      b.title = paused ? tr('Play') : tr('Pause');
    }
    $('mini').classList.toggle('paused', paused);
  }

  function showPosition() {
    const a = audio();
    const d = a.duration;
    if (!Number.isFinite(d) || d <= 0) return;
    showTime(`${fmtTime(a.currentTime)} / ${fmtTime(d)}`);
    $('mini-fill').style.transform = `scaleX(${clamp(a.currentTime / d, 0, 1)})`;
    if (!dragging) $('player-seek').value = Math.round((a.currentTime / d) * 1000);
  }

  function playingIndex(list) {
    return nowPlaying ? list.findIndex((t) => t.id === nowPlaying.id) : -1;
  }

  function onEnded() {
    const list = visible();
    const i = playingIndex(list);
    if (i >= 0 && i + 1 < list.length) play(list[i + 1]);
    else {
      showPlaying();
      showPosition();
    }
  }

  function previous() {
    const list = visible();
    const i = playingIndex(list);
    if (i < 0) return;
    const a = audio();
    if (a.currentTime > 3) a.currentTime = 0;
    else if (i > 0) play(list[i - 1]);
  }

  function next() {
    const list = visible();
    const i = playingIndex(list);
    if (i >= 0 && i + 1 < list.length) play(list[i + 1]);
  }

  function close() {
    const a = audio();
    a.pause();
    a.removeAttribute('src');
    a.load();
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
    nowPlaying = null;
    $('player').hidden = true;
    mark();
    updateMini();
  }

  function storedVolume() {
    try {
      const text = localStorage.getItem('volume');
      if (text !== null && text.trim() !== '' && Number.isFinite(Number(text))) return Number(text);
    } catch { /* storage unavailable */ }
    return 80;
  }

  function setVolume(value, store) {
    const v = clamp(Number(value) || 0, 0, 100);
    audio().volume = (v / 100) ** 2;
    $('player-volume').value = v;
    $('mini-volume').value = v;
    if (store) {
      try { localStorage.setItem('volume', String(v)); } catch { /* storage unavailable */ }
    }
  }

  function updateMini() {
    $('mini').hidden = !nowPlaying || app.page === 'music';
  }

  // Where no folder picker can be shown, the folder is typed into the field above the list.
  const typedFolder = () => !$('music-folder-form').hidden;

  async function exportIds(ids) {
    const args = { ids };
    const typed = typedFolder() ? trimPath($('music-folder').value) : '';
    if (typed) {
      args.folder = typed;
      $('music-folder').value = typed;
    }
    else if (typedFolder() && !app.state.file_dialogs) {
      note(tr('Type the folder to export to in the field above first.'));
      $('music-folder').focus();
      return;
    }
    exporting = true;
    $('music-export').disabled = true;
    note(args.folder ? tr('Exporting…') : tr('Choose a folder to export to…'));
    try {
      const n = await invoke('export_tracks', args);
      exporting = false;
      if (n === null) {
        note('');
      } else {
        note(trn('Exported {n} track as WAV files.', 'Exported {n} tracks as WAV files.', n));
        toast(tr('Export finished.'));
      }
    } catch (e) {
      exporting = false;
      note(String(e));
      toast(String(e), true);
    }
    $('music-export').disabled = visible().length === 0;
  }

  function onProgress(p) {
    // Progress can arrive after the answer over its own stream; the answer's note stands.
    if (!exporting || !p) return;
    const done = Number(p.done) || 0;
    const total = Number(p.total) || 0;
    note(done < total ? tr('Exporting {number} of {total}: {file}', { number: done + 1, total, file: p.file }) : '');
  }

  function wire() {
    const a = audio();
    a.addEventListener('play', showPlaying);
    a.addEventListener('pause', showPlaying);
    for (const ev of ['timeupdate', 'durationchange', 'loadedmetadata']) a.addEventListener(ev, showPosition);
    a.addEventListener('ended', onEnded);

    for (const b of document.querySelectorAll('#music-cats button')) {
      b.addEventListener('click', () => {
        trackCat = b.dataset.cat;
        draw();
      });
    }
    $('music-export').addEventListener('click', () => exportIds(visible().map((t) => t.id)));
    $('music-folder-form').addEventListener('submit', (e) => e.preventDefault());
    $('player-toggle').addEventListener('click', toggle);
    $('mini-toggle').addEventListener('click', toggle);
    $('mini-prev').addEventListener('click', previous);
    $('mini-next').addEventListener('click', next);
    $('mini-close').addEventListener('click', close);
    $('mini-open').addEventListener('click', () => go('music'));

    const seek = $('player-seek');
    seek.addEventListener('input', () => {
      dragging = true;
      const d = a.duration;
      if (Number.isFinite(d) && d > 0) a.currentTime = (seek.value / 1000) * d;
    });
    seek.addEventListener('change', () => { dragging = false; });
    for (const id of ['player-volume', 'mini-volume']) {
      $(id).addEventListener('input', () => setVolume($(id).value, true));
    }
    setVolume(storedVolume(), false);
    listen('export-progress', onProgress);
  }

  function shown(p) {
    if (p === 'music' && app.state) {
      update();
      if (tracks) load();
    }
    updateMini();
  }

  // A preparation or a deletion of the game files makes the list stale; it is read again when
  // the page is next opened.
  function update() {
    const s = app.state;
    if (Prepare.running() || !s.game_ready) {
      tracks = null;
      drawnCat = null;
    }
    // Without a game there is nothing to choose or export: the note says what is needed.
    const ready = s.game_ready && !Prepare.running();
    $('music-cats').hidden = !ready;
    $('music-export').hidden = !ready;
    $('music-folder-form').hidden = !ready || (s.window && s.file_dialogs);
    $('music-folder-help').textContent = s.file_dialogs
      ? tr('Paste or type the full path of the folder the WAV files go to, or leave it empty to choose one in a dialog.')
      : tr('Paste or type the full path of the folder the WAV files go to, then choose an export.');
    if (!ready && app.page === 'music') {
      $('track-list').replaceChildren();
      note(Prepare.running() ? tr('The soundtrack can be played once your game files are prepared.')
        : tr('Prepare your game first. The soundtrack is read from your disc files.'));
    } else if (ready && app.page === 'music' && !tracks) {
      load();
    }
  }

  Frame.part({
    pages: ALL_PAGES, shown, update, wire,
    controller: {
      music: {
        start: ['#track-list .track-play', '#track-list button', '#music-cats button[aria-pressed="true"]'],
        tabs: { items: '#music-cats button', current: (b) => b.getAttribute('aria-pressed') === 'true', label: () => tr('Category') },
      },
    },
  });
  return Object.freeze({ load, play, previous, next, close });
})();
