// The page's texts in the launcher's language. The backend hands over the whole catalogue once at
// start; a text is looked up by its English wording and stays English where the catalogue lacks it.
//
// Adding a text: wrap it in tr('English wording') (or trn('{n} thing', '{n} things', n)) with the
// wording as a string literal and values as {name}s, or write it into index.html; then run
// `python3 scripts/texts.py update` and translate the new entries of po/*.po.

const Texts = (() => {
  // The tags that may run inside one text of index.html; scripts/texts.py reads the page by the same
  // rules, so the wording found there is the wording looked up here.
  const INLINE = new Set(['B', 'KBD', 'I', 'EM', 'STRONG', 'CODE', 'BR']);
  const SKIPPED = new Set(['SCRIPT', 'STYLE', 'SVG', 'TEMPLATE']);
  const ATTRIBUTES = ['title', 'aria-label', 'placeholder', 'alt'];
  const LETTER = /\p{L}/u;
  let catalogue = { language: 'en', plural: 'n != 1', texts: {}, plurals: {} };
  let pluralIndex = (n) => (n !== 1 ? 1 : 0);
  let numbers = new Intl.NumberFormat('en-GB');

  // The catalogue's plural expression (C syntax in n, as gettext headers write it) as a function.
  function compilePlural(source) {
    const tokens = source.match(/\d+|n|\|\||&&|[=!<>]=|[-+*/%<>!?:()]/g) || [];
    let pos = 0;
    const peek = () => tokens[pos];
    const take = (t) => (tokens[pos] === t ? (pos++, true) : false);
    const LEVELS = [['||'], ['&&'], ['==', '!='], ['<', '>', '<=', '>='], ['+', '-'], ['*', '/', '%']];
    const apply = {
      '||': (a, b) => +(a || b), '&&': (a, b) => +(a && b), '==': (a, b) => +(a === b), '!=': (a, b) => +(a !== b),
      '<': (a, b) => +(a < b), '>': (a, b) => +(a > b), '<=': (a, b) => +(a <= b), '>=': (a, b) => +(a >= b),
      '+': (a, b) => a + b, '-': (a, b) => a - b, '*': (a, b) => a * b,
      '/': (a, b) => (b ? Math.trunc(a / b) : 0), '%': (a, b) => (b ? a % b : 0),
    };
    function primary() {
      if (take('!')) { const f = primary(); return (n) => +!f(n); }
      if (take('(')) { const f = conditional(); if (!take(')')) throw new Error('plural'); return f; }
      const t = tokens[pos++];
      if (t === 'n') return (n) => n;
      if (/^\d+$/.test(t || '')) return () => Number(t);
      throw new Error('plural');
    }
    function binary(level) {
      if (level === LEVELS.length) return primary();
      let left = binary(level + 1);
      while (LEVELS[level].includes(peek())) {
        const op = apply[tokens[pos++]];
        const a = left;
        const b = binary(level + 1);
        left = (n) => op(a(n), b(n));
      }
      return left;
    }
    function conditional() {
      const test = binary(0);
      if (!take('?')) return test;
      const yes = conditional();
      if (!take(':')) throw new Error('plural');
      const no = conditional();
      return (n) => (test(n) ? yes(n) : no(n));
    }
    const rule = conditional();
    if (pos !== tokens.length) throw new Error('plural');
    return rule;
  }

  function fill(text, values) {
    if (!values) return text;
    return text.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (whole, name) => {
      if (!(name in values)) return whole;
      const v = values[name];
      return typeof v === 'number' ? numbers.format(v) : String(v);
    });
  }

  function text(english, values) {
    const found = catalogue.texts[english];
    return fill(typeof found === 'string' && found ? found : english, values);
  }

  function plural(singular, pluralText, n, values) {
    const forms = catalogue.plurals[singular];
    const i = forms ? pluralIndex(n) : -1;
    const chosen = forms && forms[i] ? forms[i] : (n === 1 ? singular : pluralText);
    return fill(chosen, { n, ...values });
  }

  const normalise = (s) => s.replace(/\s+/g, ' ').trim();

  // The English each static text had when the page was first read, so a change of language
  // translates from it again: nodes and units by themselves, attributes by element and name.
  const originals = new WeakMap();
  const original = (key, current) => {
    if (!originals.has(key)) originals.set(key, current());
    return originals.get(key);
  };

  // Every text and labelling attribute of the tree outside translate="no", as scripts/texts.py finds them.
  function translateTree(el) {
    if (SKIPPED.has(el.tagName.toUpperCase()) || el.getAttribute('translate') === 'no') return;
    const attributes = original(el, () => ({}));
    for (const name of ATTRIBUTES) {
      if (!(name in attributes)) attributes[name] = normalise(el.getAttribute(name) || '');
      const english = attributes[name];
      if (LETTER.test(english)) el.setAttribute(name, text(english));
    }
    const nodes = [...el.childNodes];
    const texts = nodes.filter((n) => n.nodeType === Node.TEXT_NODE);
    const elements = nodes.filter((n) => n.nodeType === Node.ELEMENT_NODE);
    const hasText = texts.some((t) => LETTER.test(t.data));
    const unit = hasText && elements.length > 0 && elements.every((e) => INLINE.has(e.tagName)
      && e.attributes.length === 0 && [...e.childNodes].every((c) => c.nodeType === Node.TEXT_NODE));
    if (unit) {
      if (attributes.unit === undefined) attributes.unit = normalise(el.innerHTML);
      el.innerHTML = text(attributes.unit);
      return;
    }
    for (const t of texts) {
      const english = original(t, () => normalise(t.data));
      if (!LETTER.test(english)) continue;
      t.data = t.data.match(/^\s*/)[0] + text(english) + t.data.match(/\s*$/)[0];
    }
    for (const e of elements) translateTree(e);
  }

  async function load() {
    try {
      catalogue = await invoke('page_texts');
      pluralIndex = compilePlural(catalogue.plural);
    } catch {
      // Without its catalogue the page still works, in English.
    }
    document.documentElement.lang = language();
    numbers = new Intl.NumberFormat(locale());
    translateTree(document.documentElement);
    document.body.classList.remove('texts-pending');
  }

  const language = () => catalogue.language || 'en';
  // The locale Intl formats numbers, dates and sizes in. The made-up test language is not one Intl
  // knows, so it formats as German does: commas in numbers show any number that skipped Intl.
  // English is the launcher's British English: "3 Jan, 14:05".
  const locale = () => ({ qps: 'de', en: 'en-GB' }[language()] || language());

  return Object.freeze({ load, text, plural, language, locale, translateTree });
})();

function tr(english, values) {
  return Texts.text(english, values);
}

function trn(singular, plural, n, values) {
  return Texts.plural(singular, plural, n, values);
}
