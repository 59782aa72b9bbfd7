// Small pure helpers every page uses: element lookup, waiting, number formatting.

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function fmtBytes(n) {
  n = Number(n) || 0;
  return n > 1e9 ? (n / 1e9).toFixed(2) + ' GB' : (n / 1e6).toFixed(0) + ' MB';
}

function setBar(fillId, pct) {
  const fill = $(fillId);
  fill.style.width = pct.toFixed(1) + '%';
  fill.parentElement.setAttribute('aria-valuenow', pct.toFixed(1));
}

// A path as a player pastes it: surrounding spaces go, and so do the quotes a file manager's
// "copy as path" puts around it.
function trimPath(text) {
  const t = String(text).trim();
  return t.length > 1 && t.startsWith('"') && t.endsWith('"') ? t.slice(1, -1).trim() : t;
}
