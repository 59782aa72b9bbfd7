// The page-wide state that several files read and write, and the flags derived from it.
//
// The page script is built from the files of ui/src joined in name order into one classic script,
// so every top-level name is visible to every file. To keep that from turning into a heap of
// loose globals, the rule is:
//   - `app` below is the only mutable state shared between files; read and write its fields
//     (`app.state`, `app.page`, ...) and nothing else that another file owns;
//   - every other file is one module: a `const Name = (() => { ... })()` whose private variables
//     live inside the closure and whose returned object holds functions only;
//   - top-level `let`/`var` appear nowhere (a test of the page suite checks this).

const WIZARD = Object.freeze(['disc', 'prepare', 'build', 'play']);
const UTILITY = Object.freeze(['music', 'episodes', 'states', 'settings', 'controls', 'logs', 'about']);

const app = Object.seal({
  state: null, // the last state view from get_state; null until the first refresh
  iso: null, // the disc record of the chosen disc image
  preparing: false, // a prepare_game started here is outstanding
  buildingRuntime: false, // a build_runtime started here is outstanding
  launching: false, // a launch_game started here is outstanding
  page: 'welcome', // the page now shown
  lastMain: 'welcome', // the last non-utility page; utility pages return to it
});

const runtimeReady = () => {
  const s = app.state;
  return !!s && (s.runtime_ready || (s.runtime_embedded && !s.settings.runtime_override));
};
const busy = () => app.preparing || app.buildingRuntime || !!(app.state && app.state.building);
const canBuild = () => {
  const s = app.state;
  return !!s && s.builder_available && s.game_ready && !s.runtime_embedded;
};
const canPlay = () => !!app.state && app.state.game_ready && runtimeReady() && !busy() && !app.state.running;

function homePage() {
  const s = app.state;
  if (!s) return 'welcome';
  // Work under way (started here before a reload, or in another view) is where the road is.
  if (s.preparing) return 'prepare';
  if (s.building) return 'build';
  if (!s.game_ready) return s.settings.iso_path ? 'disc' : 'welcome';
  return runtimeReady() ? 'play' : 'build';
}
