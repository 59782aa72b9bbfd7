// The Episodes page: start the game at any episode or test level, straight in or through the menus.

const Episodes = (() => {
  const hint = (id) => ({
    CombatArena01: tr('combat arena'),
    SoundTest: tr('empty room, no scenery'),
    AI_pathfind: tr('no floor: you fall'),
  }[id] || tr('test level'));
  const testNote = () => tr('Unfinished test maps that shipped on this disc but are not reachable from the game\'s menus. '
    + 'They always open straight in (the switch above does not apply). Most have little or no world geometry, '
    + 'and none has a proper exit.');
  let loaded = false;
  let loading = false;
  // Whether the game was prepared when the list was built: the test levels come from the prepared
  // files, so a game prepared (or reset) in this session gets its list built again.
  let builtForReady = null;
  let storing = false; // a set_start_direct is outstanding; the switch shows what the player chose

  // `own` marks which of the two lines is the game's own name of the level rather than a text of ours.
  function chapterButton(chapter, title, sub, own) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'episode-btn';
    b.dataset.id = chapter.id;
    const strong = document.createElement('strong');
    strong.textContent = title;
    strong.translate = own !== 'title';
    const small = document.createElement('span');
    small.className = 'sub';
    small.textContent = sub;
    small.translate = own !== 'sub';
    b.append(strong, small);
    b.addEventListener('click', () => Play.startGame(null, chapter.id, $('sw-direct').checked));
    return b;
  }

  function group(heading, note, buttons) {
    const h = document.createElement('h2');
    h.textContent = heading;
    const grid = document.createElement('div');
    grid.className = 'episode-grid';
    grid.append(...buttons);
    const parts = [h];
    if (note) {
      const p = document.createElement('p');
      p.className = 'note';
      p.textContent = note;
      parts.push(p);
    }
    return [...parts, grid];
  }

  function render(chapters) {
    const list = $('episode-list');
    const episodes = chapters.filter((c) => !c.dev);
    const tests = chapters.filter((c) => c.dev);
    const worlds = [...new Set(episodes.map((c) => c.world))];
    const nodes = [];
    for (const w of worlds) {
      nodes.push(...group(tr('World {world}', { world: String(w) }), null,
        episodes.filter((c) => c.world === w).map((c) => chapterButton(c, tr('Episode {number}', { number: String(c.number) }), c.id, 'sub'))));
    }
    if (tests.length) {
      nodes.push(...group(tr('Test levels'), testNote(), tests.map((c) => chapterButton(c, c.id, hint(c.id), 'title'))));
    }
    list.replaceChildren(...nodes);
  }

  // Built once per prepared state; a failed call leaves the list as it was and the next refresh
  // asks again.
  async function load(ready) {
    if (loading) return;
    loading = true;
    try {
      const chapters = await invoke('list_chapters');
      if (Array.isArray(chapters)) {
        render(chapters);
        loaded = true;
        builtForReady = ready;
      }
    } catch { /* asked again on the next refresh */ }
    loading = false;
    if (loaded && app.state) update();
  }

  function update() {
    const s = app.state;
    if (!loaded || builtForReady !== !!s.game_ready) load(!!s.game_ready);
    const running = !!s.running;
    const enabled = s.game_ready && runtimeReady() && !running && !app.launching;
    for (const b of document.querySelectorAll('#episode-list .episode-btn')) b.disabled = !enabled;
    // Greyed out buttons say why, as Play does.
    let why = '';
    if (running) why = tr('The game is running. Close it to start at another episode.');
    else if (!enabled && !app.launching) why = Play.reason();
    $('episodes-why').textContent = why;
    const sw = $('sw-direct');
    if (!storing) sw.checked = s.settings.start_direct !== false;
    sw.disabled = running;
  }

  async function storeDirect() {
    const sw = $('sw-direct');
    const direct = sw.checked;
    storing = true;
    try {
      await invoke('set_start_direct', { direct });
      if (app.state) app.state.settings.start_direct = direct;
    } catch (e) {
      sw.checked = !direct;
      toast(String(e), true);
    }
    storing = false;
  }

  function wire() {
    $('sw-direct').addEventListener('change', storeDirect);
  }

  Frame.part({ update, wire, controller: { episodes: { start: ['.episode-btn:not(:disabled)', '#sw-direct'] } } });
  return Object.freeze({});
})();
