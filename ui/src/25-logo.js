// The title logo on the build and play pages: the composed logo once the game is prepared, else the wordmark.

const Logo = (() => {
  let url = null;
  let loading = false;

  function show() {
    for (const img of document.querySelectorAll('img.logo-img')) {
      const slot = img.parentElement;
      if (url) {
        slot.classList.remove('missing');
        img.classList.remove('wordmark');
        img.alt = 'Velmora';
        img.src = url;
      } else {
        img.classList.add('wordmark');
        img.alt = 'Velmora Zentrik';
        if (!img.src.endsWith('images/zentrik.png')) img.src = 'images/zentrik.png';
      }
    }
  }

  // After a preparation or a reset the next refresh fetches the new logo.
  function drop() {
    if (url) URL.revokeObjectURL(url);
    url = null;
    show();
  }

  async function update() {
    if (!app.state.game_ready) {
      if (url) drop();
      return;
    }
    if (url || loading) return;
    loading = true;
    try {
      const bytes = await invoke('get_logo');
      if (app.state.game_ready && !url) url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    } catch { /* the wordmark stays */ }
    loading = false;
    show();
  }

  function wire() {
    // The wordmark may be missing from a build; show it as text rather than a broken image.
    for (const img of document.querySelectorAll('.logo-slot img')) {
      img.addEventListener('error', () => img.parentElement.classList.add('missing'));
      img.addEventListener('load', () => img.parentElement.classList.remove('missing'));
      if (img.complete && img.naturalWidth === 0 && img.src) img.parentElement.classList.add('missing');
    }
  }

  Frame.part({ update, wire });
  return Object.freeze({ drop });
})();
