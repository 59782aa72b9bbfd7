// The start page shown before a disc is chosen.

Frame.part({
  wire() {
    $('welcome-start').addEventListener('click', () => go('disc'));
  },
});
