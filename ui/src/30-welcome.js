// The start page shown before a disc is chosen.

Frame.part({
  controller: { welcome: { start: ['#welcome-start'] } },
  wire() {
    $('welcome-start').addEventListener('click', () => go('disc'));
  },
});
