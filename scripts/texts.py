#!/usr/bin/env python3
"""The launcher's text catalogue: finds every player-facing text in the sources, keeps po/quarn.pot and
the translations po/<language>.po in step with them, and checks that every catalogue is complete.

  texts.py update           rewrites po/quarn.pot from the sources and every po/*.po in its order,
                            keeping their translations (new texts come in untranslated)
  texts.py check            fails when the template is behind the sources, a catalogue lacks a
                            text or a plural form, a translation drops or adds a {name} or a tag,
                            or msgfmt --check refuses a catalogue; lists what is missing
  texts.py todo LANGUAGE    prints the untranslated texts of one catalogue as a JSON object to fill
  texts.py fill LANGUAGE F  takes translations from the JSON object in F ({english: text} or
                            {english singular: [forms]}) into po/LANGUAGE.po
  texts.py loose            lists string literals in ui/src and src that read like player-facing
                            words but reach no tr()/trn(): the candidates to wrap (a hint for the
                            sweep; the page suite's made-up-language run is the real gate)
  texts.py pseudo OUT       writes the made-up "qps" catalogue of the testing build: every text
                            marked with ⟦ ⟧ and made 40 % longer

Where texts are found:
  src/**.cpp, src/**.h   tr("...") and trn("singular", "plural", n): string literals only
  ui/src/*.js            tr('...') and trn('singular', 'plural', n): string literals only
  ui/index.html          every text and every title, aria-label, placeholder and alt outside
                         translate="no"; an element whose text runs around inline <b>, <kbd>, <i>,
                         <em>, <strong>, <code> or <br> is one text, markup included (the page's
                         ui/src/05-texts.js walks it the same way)
  packaging/             the desktop entry's Name, GenericName, Comment and Keywords, the AppStream
                         name and summary (merged into the installed files by msgfmt)
A comment "Translators: ..." on the lines just before a text goes to its catalogue entry.
"""
import html.parser
import json
import math
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PO_DIR = os.path.join(ROOT, 'po')
TEMPLATE = os.path.join(PO_DIR, 'quarn.pot')
HEADER_FIELDS = ('Project-Id-Version: quarn-launcher\n'
                 'Report-Msgid-Bugs-To: \n'
                 'MIME-Version: 1.0\n'
                 'Content-Type: text/plain; charset=UTF-8\n'
                 'Content-Transfer-Encoding: 8bit\n')
LETTER = re.compile(r'[^\W\d_]')
PLACEHOLDER = re.compile(r'\{[A-Za-z_][A-Za-z0-9_]*\}')
TAG = re.compile(r'</?[a-z]+>')
INLINE = {'b', 'kbd', 'i', 'em', 'strong', 'code', 'br'}
SKIPPED = {'script', 'style', 'svg', 'template'}
ATTRIBUTES = ('title', 'aria-label', 'placeholder', 'alt')


class Entry:
    def __init__(self, msgid, plural=None):
        self.msgid = msgid
        self.plural = plural
        self.comments = []    # "#." lines: context for translators
        self.references = []  # "#:" lines
        self.flags = []
        self.msgstr = []      # one string, or one per plural form

    def key(self):
        return self.msgid


# ---- finding texts ----------------------------------------------------------------------------

def unescape(body, quote):
    out, i = [], 0
    simple = {'n': '\n', 't': '\t', '\\': '\\', '"': '"', "'": "'", '0': '\0', 'r': '\r'}
    while i < len(body):
        c = body[i]
        if c == '\\' and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt in simple:
                out.append(simple[nxt])
                i += 2
                continue
            if nxt == 'u' and re.match(r'[0-9a-fA-F]{4}', body[i + 2:i + 6]):
                out.append(chr(int(body[i + 2:i + 6], 16)))
                i += 6
                continue
            out.append(nxt)
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def regex_may_start(last):
    # A "/" starts a regular expression where a value is expected, not after one.
    if last is None:
        return True
    kind, value = last
    if kind == 'punct':
        return value in '(,=:[!&|?{};+-*%<>~^'
    return kind == 'word' and value in ('return', 'typeof', 'case', 'of', 'in', 'delete', 'void')


def closing_brace(text, i):
    """The index of the } that closes a ${ whose code starts at i (strings and nested braces skipped)."""
    depth = 1
    while i < len(text):
        c = text[i]
        if c in '\'"`':
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            continue
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return len(text)


def lex(text, js):
    """Yields (kind, value, line) with kind 'str', 'template', 'comment', 'word' or 'punct'."""
    for token in lex_all(text, js):
        yield token


def lex_all(text, js):
    last = None
    i, line, n = 0, 1, len(text)
    quotes = '"\'`' if js else '"'
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            yield 'comment', text[i + 2:end].strip(), line
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            body = text[i:end]
            yield 'comment', body[2:-2].strip(), line
            line += body.count('\n')
            i = end
        elif js and c == '/' and regex_may_start(last):
            j, in_class = i + 1, False
            while j < n and (in_class or text[j] != '/') and text[j] != '\n':
                if text[j] == '\\':
                    j += 1
                elif text[j] == '[':
                    in_class = True
                elif text[j] == ']':
                    in_class = False
                j += 1
            j += 1
            while j < n and text[j].isalpha():
                j += 1
            i = j
            last = ('regex', '')
        elif js and c == '`':
            # A template literal: its pieces of text, and the code in each ${...} lexed as code, so
            # a tr() inside one is found.
            j, piece = i + 1, i + 1
            while j < n and text[j] != '`':
                if text[j] == '\\':
                    j += 2
                elif text.startswith('${', j):
                    yield 'template', unescape(text[piece:j], c), line
                    line += text[piece:j].count('\n')
                    end = closing_brace(text, j + 2)
                    for kind, value, at in lex_all(text[j + 2:end], js):
                        yield kind, value, line + at - 1
                    line += text[j + 2:end].count('\n')
                    j = piece = end + 1
                else:
                    j += 1
            yield 'template', unescape(text[piece:j], c), line
            line += text[piece:j].count('\n')
            last = ('str', '')
            i = j + 1
        elif c in quotes:
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            body = text[i + 1:j]
            yield 'str', unescape(body, c), line
            last = ('str', '')
            line += body.count('\n')
            i = j + 1
        elif not js and c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i)
            body = text[i + m.end():end]
            yield 'str', body, line
            line += body.count('\n')
            i = end + len(m.group(1)) + 2
        elif not js and c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == '\\' else 1
            i = j + 1
        elif c.isalnum() or c == '_':
            j = i
            # C++ numbers may group their digits with ' (0x8000'0000).
            while j < n and (text[j].isalnum() or text[j] == '_' or (c.isdigit() and text[j] == "'" and not js)):
                j += 1
            yield 'word', text[i:j], line
            last = ('word', text[i:j])
            i = j
        else:
            yield 'punct', c, line
            last = ('punct', c)
            i += 1


def code_texts(path, js, errors):
    """The tr/trn texts of one C++ or script file: [(msgid, plural, line, comments)]."""
    with open(path, encoding='utf-8') as f:
        tokens = list(lex(f.read(), js))
    found = []
    rel = os.path.relpath(path, ROOT)
    for k, (kind, value, line) in enumerate(tokens):
        if kind != 'word' or value not in ('tr', 'trn', 'marked'):
            continue
        before = tokens[k - 1] if k else ('punct', ' ', 0)
        # A member of something else (x.tr, p->tr) is not ours; an arrow's body (=> tr) is.
        member = before[:2] == ('punct', '.') or (
            before[:2] == ('punct', '>') and k >= 2 and tokens[k - 2][:2] == ('punct', '-'))
        if member or before[0] == 'word' and value == 'tr' and before[1] in ('function', 'string', 'std', 'auto'):
            continue
        if k + 1 >= len(tokens) or tokens[k + 1][:2] != ('punct', '('):
            continue
        # A declaration names its parameters; only calls carry literals.
        pos = k + 2
        parts = []
        for _ in range(2 if value == 'trn' else 1):  # marked, like tr, takes one wording
            pieces = []
            while pos < len(tokens):
                kind = tokens[pos][0]
                # Scripts join the pieces of a long wording with +, C++ by writing them side by side.
                joined = js and pieces and tokens[pos][:2] == ('punct', '+') and pos + 1 < len(tokens) and \
                    tokens[pos + 1][0] == 'str'
                if kind not in ('str', 'comment') and not joined:
                    break
                if kind == 'str':
                    pieces.append(tokens[pos][1])
                pos += 1
            if not pieces:
                break
            parts.append(''.join(pieces))
            if value == 'trn' and len(parts) == 1:
                if pos < len(tokens) and tokens[pos][:2] == ('punct', ','):
                    pos += 1
        wanted = 2 if value == 'trn' else 1
        if len(parts) != wanted:
            if rel.startswith(os.path.join('src', 'texts')) or is_declaration(tokens, k):
                continue
            errors.append(f'{rel}:{line}: {value}() takes {"two string literals" if wanted == 2 else "a string literal"}'
                          ' as its English wording, so the catalogue can find it')
            continue
        if tokens[pos - 1][0] == 'template' or any(t[0] == 'template' for t in tokens[k + 2:pos]):
            errors.append(f'{rel}:{line}: a template literal cannot be a catalogue text; use {{name}}s')
            continue
        comments = []
        j = k - 1
        # The comment block on the lines just before the statement holding the call.
        while j >= 0 and tokens[j][2] >= line - 12 and tokens[j][0] != 'comment':
            if tokens[j][1] in (';', '{', '}'):
                break
            j -= 1
        block = []
        while j >= 0 and tokens[j][0] == 'comment':
            block.insert(0, tokens[j][1])
            j -= 1
        # A comment of several lines is one note; only one meant for translators is kept.
        starts = [i for i, c in enumerate(block) if c.startswith('Translators:')]
        if starts:
            comments.append(' '.join(block[starts[-1]:]))
        found.append((parts[0], parts[1] if wanted == 2 else None, line, comments))
    return found


def is_declaration(tokens, k):
    # `std::string tr(std::string_view english)`, `function tr(english, values = {})`
    prev = tokens[k - 1] if k else None
    return prev is not None and prev[0] == 'word' and prev[1] in ('string', 'function', 'auto')


def normalise(text):
    return re.sub(r'\s+', ' ', text).strip()


class PageTexts(html.parser.HTMLParser):
    """The page's static texts, found as ui/src/05-texts.js finds them in the live document."""

    VOID = {'br', 'img', 'input', 'meta', 'link', 'hr', 'source', 'wbr'}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []  # [tag, attrs, children, skipped, line]
        self.found = []  # (text, line, where)
        self.root = ['#root', {}, [], False, 0]
        self.stack.append(self.root)
        self.section = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        parent = self.stack[-1]
        skipped = parent[3] or tag in SKIPPED or attrs.get('translate') == 'no'
        line = self.getpos()[0]
        node = [tag, attrs, [], skipped, line]
        parent[2].append(node)
        if tag == 'section' and attrs.get('id', '').startswith('page-'):
            self.section = attrs['id'][5:]
        if not skipped:
            for name in ATTRIBUTES:
                value = normalise(attrs.get(name) or '')
                if LETTER.search(value):
                    self.found.append((value, line, f'{name} of <{tag}>'))
        if tag not in self.VOID:
            self.stack.append(node)
        node.append(self.section)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in self.VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, 0, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        self.stack[-1][2].append(data)

    def walk(self, node):
        tag, attrs, children, skipped, line = node[:5]
        section = node[5] if len(node) > 5 else None
        if skipped:
            return
        where = f'<{tag}>' + (f' on the {section} page' if section else '')
        texts = [c for c in children if isinstance(c, str)]
        elements = [c for c in children if not isinstance(c, str)]
        has_text = any(LETTER.search(t) for t in texts)
        is_unit = has_text and elements and all(
            e[0] in INLINE and not e[1] and all(isinstance(x, str) for x in e[2]) for e in elements)
        if is_unit:
            self.found.append((normalise(inner_html(children)), line, where + ' with its markup'))
            return
        for t in texts:
            if LETTER.search(t):
                self.found.append((normalise(t), line, where))
        for e in elements:
            self.walk(e)


def escape_text(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('\xa0', '&nbsp;')


def inner_html(children):
    out = []
    for c in children:
        if isinstance(c, str):
            out.append(escape_text(c))
        elif c[0] == 'br':
            out.append('<br>')
        else:
            out.append(f'<{c[0]}>' + ''.join(escape_text(x) for x in c[2]) + f'</{c[0]}>')
    return ''.join(out)


def page_texts(path):
    parser = PageTexts()
    with open(path, encoding='utf-8') as f:
        parser.feed(f.read())
    parser.close()
    parser.walk(parser.root)
    return parser.found


def packaging_texts():
    found = []
    desktop = os.path.join(ROOT, 'packaging', 'io.quarn.launcher.desktop')
    with open(desktop, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            m = re.match(r'(Name|GenericName|Comment|Keywords)=(.*)', line.rstrip('\n'))
            if m:
                found.append((m.group(2), number, f'the desktop entry\'s {m.group(1)}' + (
                    ' (words to search by, each ended by ";")' if m.group(1) == 'Keywords' else '')))
    metainfo = os.path.join(ROOT, 'packaging', 'io.quarn.launcher.metainfo.xml.in')
    with open(metainfo, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            m = re.search(r'<(name|summary)>(.*)</\1>', line)
            if m:
                found.append((m.group(2), number, f'the software centre\'s {m.group(1)} of the launcher'))
    return [(t, n, w, os.path.relpath(desktop if 'desktop' in w else metainfo, ROOT)) for t, n, w in found]


def source_files(folder, suffixes):
    for base, dirs, files in os.walk(os.path.join(ROOT, folder)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.join(base, name)


def extract():
    """Every catalogue text in source order, and the errors that kept a text from being found."""
    entries, errors = {}, []

    def add(msgid, plural, reference, comment):
        entry = entries.get(msgid)
        if entry is None:
            entry = entries[msgid] = Entry(msgid, plural)
        elif (entry.plural or None) != (plural or None):
            errors.append(f'{reference}: "{msgid}" is used both with and without a plural, or with two plurals')
        if reference not in entry.references:
            entry.references.append(reference)
        for c in comment:
            if c not in entry.comments:
                entry.comments.append(c)

    for path, text, line, where in [(p, t, n, w) for p in [os.path.join(ROOT, 'ui', 'index.html')]
                                    for t, n, w in page_texts(p)]:
        add(text, None, f'{os.path.relpath(path, ROOT)}:{line}', [f'Page: {where}'])
    for path in source_files(os.path.join('ui', 'src'), ('.js',)):
        for msgid, plural, line, comments in code_texts(path, True, errors):
            add(msgid, plural, f'{os.path.relpath(path, ROOT)}:{line}', comments or ['Page script'])
    for path in source_files('src', ('.cpp', '.h')):
        for msgid, plural, line, comments in code_texts(path, False, errors):
            add(msgid, plural, f'{os.path.relpath(path, ROOT)}:{line}',
                comments or [f'Backend: {backend_context(path)}'])
    for text, line, where, rel in packaging_texts():
        add(text, None, f'{rel}:{line}', [f'Install: {where}'])
    for entry in entries.values():
        # The automatic context says where a text is shown; a written one says more, so it comes first.
        entry.comments.sort(key=lambda c: not c.startswith('Translators:'))
    return list(entries.values()), errors


def backend_context(path):
    rel = os.path.relpath(path, os.path.join(ROOT, 'src')).replace(os.sep, '/')
    folder = rel.split('/')[0]
    return {
        'app': 'the launcher itself (commands, command line, start-up)',
        'platform': 'the operating system (files, dialogs, window)',
        'disc': 'disc images and preparing the game files',
        'disc_image': 'reading disc images',
        'build': 'building the game and builder packs',
        'launch': 'starting and watching the game',
        'controls': 'controllers and their layouts',
        'prompts': 'button prompts in the game',
        'settings': 'settings',
        'episodes': 'episodes',
        'soundtrack': 'the soundtrack',
        'savestates': 'save states',
        'title_art': 'the title logo',
        'archive': 'the game\'s archives',
    }.get(folder, folder) + f' ({rel})'


# ---- PO files ---------------------------------------------------------------------------------

def quote(text):
    body = text.replace('\\', '\\\\').replace('"', '\\"').replace('\t', '\\t')
    if '\n' not in body:
        return f'"{body}"'
    lines = body.split('\n')
    parts = [line + '\\n' for line in lines[:-1]] + ([lines[-1]] if lines[-1] else [])
    return '""\n' + '\n'.join(f'"{p}"' for p in parts)


def write_obsolete(out, entry):
    out.append('')
    out.append('#~ msgid ' + quote(entry.msgid).replace('\n"', '\n#~ "'))
    if entry.plural is not None:
        out.append('#~ msgid_plural ' + quote(entry.plural).replace('\n"', '\n#~ "'))
        for i, form in enumerate(entry.msgstr):
            out.append(f'#~ msgstr[{i}] ' + quote(form).replace('\n"', '\n#~ "'))
    else:
        out.append('#~ msgstr ' + quote(entry.msgstr[0] if entry.msgstr else '').replace('\n"', '\n#~ "'))


def write_po(path, header, entries, translated):
    out = [f'# {header_comment(path)}', 'msgid ""', 'msgstr ""']
    out += [f'"{line}\\n"' for line in header.rstrip('\n').split('\n')]
    for entry in entries:
        out.append('')
        out += [f'#. {c}' for c in entry.comments]
        out += [f'#: {r}' for r in entry.references]
        old = translated.get(entry.msgid) if translated is not None else None
        flags = []
        if old and 'fuzzy' in old.flags:
            flags.append('fuzzy')
        if flags:
            out.append('#, ' + ', '.join(flags))
        out.append('msgid ' + quote(entry.msgid))
        if entry.plural is not None:
            out.append('msgid_plural ' + quote(entry.plural))
            forms = old.msgstr if old and len(old.msgstr) > 0 and old.plural is not None else []
            count = plural_count(header) if translated is not None else 2
            for i in range(count):
                out.append(f'msgstr[{i}] ' + quote(forms[i] if i < len(forms) else ''))
        else:
            value = old.msgstr[0] if old and old.msgstr and old.plural is None else ''
            out.append('msgstr ' + quote(value))
    if translated is not None:
        used = {e.msgid for e in entries}
        for msgid, old in sorted(translated.items()):
            if msgid not in used and old.msgstr and any(old.msgstr):
                write_obsolete(out, old)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')


def header_comment(path):
    name = os.path.basename(path)
    if name.endswith('.pot'):
        return 'The launcher\'s texts. Made by scripts/texts.py update from the sources; do not edit.'
    return f'The launcher\'s texts in {LANGUAGE_NAMES.get(name[:-3], name[:-3])}. See scripts/texts.py.'


LANGUAGE_NAMES = {'fr': 'French', 'de': 'German', 'es': 'Spanish', 'it': 'Italian', 'nl': 'Dutch',
                  'qps': 'the made-up test language'}


def read_po(path):
    """(header text, {msgid: Entry}) of a PO file; obsolete entries are left out."""
    entries, header = {}, ''
    with open(path, encoding='utf-8') as f:
        blocks = re.split(r'\n\s*\n', f.read())
    for block in blocks:
        entry = Entry(None)
        field, values = None, {}
        obsolete = False
        for line in block.split('\n'):
            if line.startswith('#~'):
                # A text no source uses now, kept with its translation for when it comes back.
                obsolete = True
                line = line[2:].strip()
                if not line or line.startswith('#'):
                    continue
            if line.startswith('#.'):
                entry.comments.append(line[2:].strip())
            elif line.startswith('#:'):
                entry.references.append(line[2:].strip())
            elif line.startswith('#,'):
                entry.flags += [x.strip() for x in line[2:].split(',')]
            elif line.startswith('#'):
                continue
            elif line.startswith('"'):
                values[field] += unescape(line.strip()[1:-1], '"')
            elif line.strip():
                m = re.match(r'(msgid_plural|msgid|msgstr(?:\[\d+\])?)\s+(".*")$', line.strip())
                if not m:
                    raise SystemExit(f'{path}: cannot read the line {line!r}')
                field = m.group(1)
                values[field] = unescape(m.group(2)[1:-1], '"')
        if 'msgid' not in values:
            continue
        if obsolete:
            entry.flags.append('obsolete')
        if values['msgid'] == '':
            header = values.get('msgstr', '')
            continue
        entry.msgid = values['msgid']
        entry.plural = values.get('msgid_plural')
        if entry.plural is None:
            entry.msgstr = [values.get('msgstr', '')]
        else:
            forms = sorted((int(k[7:-1]), v) for k, v in values.items() if k.startswith('msgstr['))
            entry.msgstr = [v for _, v in forms]
        entries[entry.msgid] = entry
    return header, entries


def plural_count(header):
    m = re.search(r'nplurals\s*=\s*(\d+)', header)
    return int(m.group(1)) if m else 2


def languages():
    with open(os.path.join(PO_DIR, 'LINGUAS'), encoding='utf-8') as f:
        return [w for line in f for w in line.split('#')[0].split()]


def template_header():
    return HEADER_FIELDS + 'Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\n'


def is_translated(entry, count):
    if entry is None or 'fuzzy' in entry.flags:
        return False
    if entry.plural is None:
        return bool(entry.msgstr and entry.msgstr[0])
    return len(entry.msgstr) == count and all(entry.msgstr)


# ---- commands ---------------------------------------------------------------------------------

def update():
    entries, errors = extract()
    for e in errors:
        print(e, file=sys.stderr)
    write_po(TEMPLATE, template_header(), entries, None)
    known = {e.msgid for e in entries}
    for language in languages():
        path = os.path.join(PO_DIR, f'{language}.po')
        header, translated = read_po(path)
        dropped = [m for m, e in translated.items() if m not in known and is_translated(e, plural_count(header))]
        for m in dropped:
            print(f'{language}: no longer used, kept aside: {m!r}', file=sys.stderr)
        write_po(path, header, entries, translated)
        missing = sum(1 for e in entries if not is_translated(translated.get(e.msgid), plural_count(header)))
        print(f'{language}: {len(entries) - missing} of {len(entries)} texts translated')
    return 1 if errors else 0


def markers(text):
    return sorted(PLACEHOLDER.findall(text)), sorted(TAG.findall(text))


def check():
    problems = []
    entries, errors = extract()
    problems += errors
    _, template = read_po(TEMPLATE)
    fresh = {e.msgid: e for e in entries}
    for msgid in fresh:
        if msgid not in template:
            problems.append(f'po/quarn.pot lacks {msgid!r}: run scripts/texts.py update')
    for msgid in template:
        if msgid not in fresh:
            problems.append(f'po/quarn.pot still has {msgid!r}, which no source uses: run scripts/texts.py update')
    for language in languages():
        path = os.path.join(PO_DIR, f'{language}.po')
        header, translated = read_po(path)
        count = plural_count(header)
        if f'Language: {language}\n' not in header:
            problems.append(f'{language}.po: its header does not name the language {language}')
        for msgid, entry in template.items():
            mine = translated.get(msgid)
            if not is_translated(mine, count):
                problems.append(f'{language}.po: not translated: {msgid!r}')
                continue
            if (mine.plural is None) != (entry.plural is None):
                problems.append(f'{language}.po: {msgid!r} has the wrong plural shape')
                continue
            english = [msgid] if entry.plural is None else [msgid, entry.plural]
            for form in mine.msgstr:
                if markers(form)[1] != markers(english[0])[1] or not set(PLACEHOLDER.findall(form)) <= set(
                        PLACEHOLDER.findall(' '.join(english))) or (
                        entry.plural is None and markers(form)[0] != markers(msgid)[0]):
                    problems.append(f'{language}.po: {msgid!r} -> {form!r}: the {{name}}s or tags differ from the English')
        result = subprocess.run(['msgfmt', '--check', '-o', os.devnull, path], capture_output=True, text=True)
        if result.returncode != 0:
            problems.append(f'{language}.po: msgfmt --check: {result.stderr.strip()}')
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} problems in the text catalogues (see scripts/texts.py)')
        return 1
    print(f'{len(template)} texts, every catalogue complete: {", ".join(languages())}')
    return 0


def todo(language):
    header, translated = read_po(os.path.join(PO_DIR, f'{language}.po'))
    _, template = read_po(TEMPLATE)
    out = {}
    for msgid, entry in template.items():
        if not is_translated(translated.get(msgid), plural_count(header)):
            out[msgid] = '' if entry.plural is None else [entry.msgid, entry.plural]
    print(json.dumps(out, ensure_ascii=False, indent=1))
    return 0


def fill(language, source):
    path = os.path.join(PO_DIR, f'{language}.po')
    header, translated = read_po(path)
    _, template = read_po(TEMPLATE)
    with open(source, encoding='utf-8') as f:
        given = json.load(f)
    unknown = [m for m in given if m not in template]
    for m in unknown:
        print(f'not in the template: {m!r}', file=sys.stderr)
    for msgid, value in given.items():
        if msgid not in template or not value:
            continue
        entry = translated.get(msgid) or Entry(msgid, template[msgid].plural)
        entry.plural = template[msgid].plural
        entry.msgstr = list(value) if isinstance(value, list) else [value]
        entry.flags = [f for f in entry.flags if f != 'fuzzy']
        translated[msgid] = entry
    write_po(path, header, list(template.values()), translated)
    return 1 if unknown else 0


ACCENTS = str.maketrans('aceinosuyzACEINOSUYZ', 'áçéîñóšúýžÁÇÉÎÑÓŠÚÝŽ')


def pseudo_text(text):
    # {name}s, tags and entities stay as they are; letters elsewhere take accents.
    pieces = re.split(r'(\{[A-Za-z_][A-Za-z0-9_]*\}|</?[a-z]+>|&[a-z]+;)', text)
    body = ''.join(p if i % 2 else p.translate(ACCENTS) for i, p in enumerate(pieces))
    pad = max(1, math.ceil(len(text) * 0.4))
    # Line feeds at either end stay outside the marks, as msgfmt wants them to match the English.
    inner = body.strip('\n')
    lead = body[:len(body) - len(body.lstrip('\n'))]
    trail = body[len(body.rstrip('\n')):]
    # Long padding breaks into words, as longer wording would: one long run would be no language's.
    filler = '~' * pad if pad <= 6 else ' '.join('~' * min(6, pad - k) for k in range(0, pad, 7))
    return lead + '⟦' + inner + filler + '⟧' + trail


def pseudo(out):
    _, template = read_po(TEMPLATE)
    entries = list(template.values())
    translated = {}
    for entry in entries:
        made = Entry(entry.msgid, entry.plural)
        made.msgstr = [pseudo_text(entry.msgid)] if entry.plural is None else [
            pseudo_text(entry.msgid), pseudo_text(entry.plural)]
        translated[entry.msgid] = made
    header = (HEADER_FIELDS + 'PO-Revision-Date: 2027-01-03 12:00+0000\nLast-Translator: scripts/texts.py\n'
              'Language-Team: none\nLanguage: qps\nPlural-Forms: nplurals=2; plural=(n != 1);\n')
    write_po(out, header, entries, translated)
    return 0


# Calls whose string arguments are names, selectors, keys or protocol words, never texts.
NOT_TEXT_CALLS = {'$', 'querySelector', 'querySelectorAll', 'getElementById', 'closest', 'matches', 'invoke', 'listen',
                  'add', 'remove', 'toggle', 'contains', 'getAttribute', 'setAttribute', 'removeAttribute',
                  'hasAttribute', 'addEventListener', 'removeEventListener', 'startsWith', 'endsWith', 'includes',
                  'split', 'join', 'replace', 'indexOf', 'getItem', 'setItem', 'removeItem', 'createElement',
                  'waitFor', 'test', 'exec', 'emit', 'find', 'at', 'get', 'set', 'has', 'json', 'value_arg',
                  'string_arg', 'bool_arg', 'u32_arg', 'getenv', 'push_back', 'emplace_back', 'assign', 'append',
                  'insert', 'compare', 'path', 'Error', 'trim'}
SENTENCE = re.compile(r"[A-Za-z][a-z']+ [a-z'(]+[a-z]|^[A-Z][a-z]+[.…]?$")


def loose():
    """Literals that read like words for a player and reach no tr()/trn()."""
    found = 0
    files = [(p, True) for p in source_files(os.path.join('ui', 'src'), ('.js',))] + [
        (p, False) for p in source_files('src', ('.cpp',))]
    for path, js in files:
        rel = os.path.relpath(path, ROOT)
        if rel.startswith(os.path.join('src', 'texts')) or rel.endswith('05-texts.js'):
            continue
        with open(path, encoding='utf-8') as f:
            tokens = list(lex(f.read(), js))
        depth_calls = []  # the callee name of each open parenthesis
        for k, (kind, value, line) in enumerate(tokens):
            if kind == 'punct' and value == '(':
                prev = tokens[k - 1] if k else ('', '', 0)
                depth_calls.append(prev[1] if prev[0] == 'word' else '')
            elif kind == 'punct' and value == ')' and depth_calls:
                depth_calls.pop()
            elif kind in ('str', 'template') and SENTENCE.search(value) and not value.startswith(('#', '.', '@', '[')):
                if any(c in ('tr', 'trn') for c in depth_calls) or (depth_calls and depth_calls[-1] in NOT_TEXT_CALLS):
                    continue
                if not js and tokens[k - 1][1] == '[':  # subscripts name keys
                    continue
                print(f'{rel}:{line}: {value[:100]!r}')
                found += 1
    print(f'{found} literals to look at', file=sys.stderr)
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == 'update':
        return update()
    if len(argv) >= 2 and argv[1] == 'check':
        return check()
    if len(argv) == 3 and argv[1] == 'todo':
        return todo(argv[2])
    if len(argv) == 4 and argv[1] == 'fill':
        return fill(argv[2], argv[3])
    if len(argv) == 2 and argv[1] == 'loose':
        return loose()
    if len(argv) == 3 and argv[1] == 'pseudo':
        return pseudo(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
