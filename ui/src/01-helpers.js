// Small pure helpers every page uses: element lookup, waiting, number formatting.

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Sizes and numbers in the launcher's language (Intl): "4,37 GB" in German, "4,37 Go" in French.
function fmtBytes(n) {
  n = Number(n) || 0;
  const [value, unit, digits] = n > 1e9 ? [n / 1e9, 'gigabyte', 2] : [n / 1e6, 'megabyte', 0];
  return fmtNumber(value, { style: 'unit', unit, minimumFractionDigits: digits, maximumFractionDigits: digits });
}

function fmtNumber(n, options) {
  return new Intl.NumberFormat(Texts.locale(), options).format(n);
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
