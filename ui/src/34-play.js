// Wizard step 4: starting and stopping the game, and its exit.

const Play = (() => {
  // Set while a stop the player asked for is under way: the exit that follows is the one asked
  // for, not a failure to report.
  let stopAsked = false;

  // One activation, one launch: a second Enter or click while a launch is in flight does nothing.
  // `skipMenus` is the Episodes page's switch, and matters only with an episode.
  // Edits left on the Settings page would silently not apply: the player chooses.
  async function settleUnsavedSettings() {
    if (!Settings.unsaved()) return true;
    const answer = await Notify.ask(tr('Your changes on the Settings page are not saved. The game starts with the saved settings unless you save them first.'), [
      { label: tr('Go back'), value: 'back' },
      { label: tr('Play without them'), value: 'without' },
      { label: tr('Save and play'), value: 'save', primary: true },
    ], 'back');
    if (answer === 'back') {
      go('settings');
      return false;
    }
    return answer === 'without' || Settings.save();
  }

  async function startGame(stateId = null, episode = null, skipMenus = null) {
    if (app.launching) return;
    app.launching = true;
    const proceed = await settleUnsavedSettings();
    app.launching = false;
    if (!proceed) return;
    const play = $('play-btn');
    app.launching = true;
    stopAsked = false;
    $('crash-offer').hidden = true;
    play.disabled = true;
    play.textContent = tr('Starting…');
    Frame.redraw();
    try {
      await Controls.flush();
      await invoke('launch_game', { stateId, episode, skipMenus: episode ? !!skipMenus : null });
      if (stateId || episode) go('play');
    } catch (e) {
      toast(String(e), true);
    }
    play.textContent = tr('Play');
    // Still launching until the refreshed state says the game runs, so no control reopens early.
    await refresh();
    app.launching = false;
    Frame.redraw();
    if (app.page === 'states') States.load();
  }

  async function stopGame() {
    // Set before asking: the exit may be reported before the answer arrives.
    stopAsked = true;
    try {
      if (!(await invoke('stop_game'))) stopAsked = false;
    } catch (e) {
      stopAsked = false;
      toast(String(e), true);
    }
    refresh();
  }

  async function onExit(code) {
    const asked = stopAsked;
    stopAsked = false;
    // A crash is said on the page itself, with its report, rather than as an exit code.
    const crashed = await Backups.showCrash();
    if (asked) toast(tr('Game stopped.'));
    else if (code !== null && code !== undefined && code !== 0) {
      if (!crashed) toast(tr('The game exited with code {code}. See the Log page.', { code: String(code) }), true);
      $('crash-offer').hidden = false;
    }
    refresh();
    States.load();
  }

  // Why Play cannot be pressed, said next to it.
  function reason() {
    const s = app.state;
    if (s.running || app.launching) return '';
    if (!s.game_ready) return tr('Prepare the game from your disc first.');
    if (app.preparing) return tr('Wait for the game files to be prepared.');
    if (app.buildingRuntime || s.building) return tr('Wait for the build to finish.');
    if (!runtimeReady()) {
      const failed = s.last_failure && s.last_failure.step === 'build' ? Build.failure() : null;
      if (failed) {
        return tr('The build did not finish: {reason}', { reason: failed })
          + (canBuild() ? ' ' + tr('Choose "Rebuild game" below to try again.') : '');
      }
      if (s.settings.runtime_override && s.runtime_label === 'custom runtime') {
        return tr('The custom runtime set in Settings under Files is missing.');
      }
      if (s.settings.runtime_override) {
        return canBuild() ? tr('The game needs a rebuild: choose "Rebuild game" below.')
          : tr('The game needs a rebuild, and the game builder is not available in this install.');
      }
      return canBuild() ? tr('Build the game first: choose "Rebuild game" below.')
        : tr('There is no game to start yet. Set a runtime in Settings under Files.');
    }
    return '';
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
    $('play-hint').textContent = running ? tr('Game is running.') : reason();
  }

  function wire() {
    $('play-btn').addEventListener('click', () => startGame());
    $('stop-btn').addEventListener('click', stopGame);
    $('resume-link').addEventListener('click', () => startGame($('resume-link').dataset.id));
    $('change-disc').addEventListener('click', () => go('disc'));
    $('rebuild-game').addEventListener('click', () => Build.start());
    listen('game-exit', onExit);
  }

  Frame.part({ update, wire, controller: { play: { start: ['#play-btn', '#stop-btn', '#resume-link', '#change-disc'] } } });
  return Object.freeze({ startGame, reason });
})();
