// The About page: the launcher's version and the runtime in use.

Frame.part({
  controller: { about: { start: ['.back'] } },
  update() {
    $('about-version').textContent = 'v' + app.state.version;
    // The backend names the runtime with one of two fixed labels, which the page words itself.
    const labels = { 'built from your disc': tr('built from your disc'), 'custom runtime': tr('custom runtime') };
    const label = runtimeReady() ? labels[app.state.runtime_label] || app.state.runtime_label : tr('not built yet');
    $('about-runtime').textContent = tr('Runtime: {runtime}', { runtime: label });
  },
});
