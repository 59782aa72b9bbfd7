// Wizard step 4: starting and stopping the game, and its exit.

const Play = (() => {
  async function startGame(stateId = null) {
    const play = $('play-btn');
    app.launching = true;
    play.disabled = true;
    play.textContent = 'Starting…';
    try {
      await invoke('launch_game', { stateId, episode: null, skipMenus: null });
      if (stateId) go('play');
    } catch (e) {
      toast(String(e), true);
    }
    app.launching = false;
    play.textContent = 'Play';
    await refresh();
    if (app.page === 'states') States.load();
  }

  async function stopGame() {
    try {
      await invoke('stop_game');
    } catch (e) {
      toast(String(e), true);
    }
    refresh();
  }

  function onExit(code) {
    if (code !== null && code !== undefined && code !== 0) {
      toast(`The game exited with code ${code}. See the Log page.`, true);
    }
    refresh();
    States.load();
  }

  function update() {
    const running = !!app.state.running;
    const play = $('play-btn');
    play.disabled = !canPlay() || app.launching;
    play.hidden = running;
    $('stop-btn').hidden = !running;
    $('change-disc').disabled = busy() || running;
    $('rebuild-game').disabled = busy() || running;
    $('rebuild-game').hidden = !canBuild();
    $('play-hint').textContent = running ? 'Game is running.' : '';
  }

  function wire() {
    $('play-btn').addEventListener('click', () => startGame());
    $('stop-btn').addEventListener('click', stopGame);
    $('resume-link').addEventListener('click', () => startGame($('resume-link').dataset.id));
    $('change-disc').addEventListener('click', () => go('disc'));
    $('rebuild-game').addEventListener('click', () => Build.start());
    listen('game-exit', onExit);
  }

  Frame.part({ update, wire });
  return Object.freeze({ startGame });
})();
