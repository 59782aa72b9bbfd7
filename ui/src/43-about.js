// The About page: the launcher's version and the runtime in use.

Frame.part({
  controller: { about: { start: ['.back'] } },
  update() {
    $('about-version').textContent = 'v' + app.state.version;
    $('about-runtime').textContent = 'Runtime: ' + (runtimeReady() ? app.state.runtime_label : 'not built yet');
  },
});
