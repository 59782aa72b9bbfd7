#!/usr/bin/env python3
"""Checks that the libraries run one way, as the QUARN_LAYERS list in the root CMakeLists.txt orders them.

Fails on:
- a target_link_libraries line of a quarn_ library naming a library at its own level or above;
- an #include in a library's sources of a header owned by a library at its own level or above;
- an app/ header included outside src/app/ and src/main/;
- a folder cycle: folders under src/ whose files include each other's headers round a loop (a folder
  that holds pieces of two layers makes one, even where each library on its own runs one way);
- an operating-system header (unistd.h, fcntl.h, sys/..., windows.h, ...) included outside src/platform/.
Run with --root DIR to check another tree (the self-test does).
"""
import argparse
import os
import re
import sys

OS_HEADERS = re.compile(r'^(unistd\.h|fcntl\.h|sys/.*|spawn\.h|dirent\.h|poll\.h|signal\.h|pthread\.h|'
                        r'windows\.h|winsock2\.h|ws2tcpip\.h|shlobj\.h|shobjidl\.h|bcrypt\.h|gtk/.*|webkit2/.*|'
                        r'linux/.*|netinet/.*|arpa/.*)$', re.I)


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def strip_comments(text):
    return '\n'.join(line.split('#', 1)[0] for line in text.splitlines())


def layer_list(root):
    text = strip_comments(read(os.path.join(root, 'CMakeLists.txt')))
    m = re.search(r'set\(\s*QUARN_LAYERS\s+([^)]*)\)', text)
    if not m:
        sys.exit('check-layers: no QUARN_LAYERS list in the root CMakeLists.txt')
    return m.group(1).split()


def cmake_calls(text, command):
    """Yields the argument lists of every call of `command` (parentheses balanced)."""
    for m in re.finditer(r'\b' + command + r'\s*\(', text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        yield text[m.end():i - 1].split()


def libraries(root):
    """{library: {'links': [...], 'sources': [paths], 'folder': dir}} from every CMakeLists under src/."""
    libs = {}
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        if 'CMakeLists.txt' not in files:
            continue
        text = strip_comments(read(os.path.join(folder, 'CMakeLists.txt')))
        for args in cmake_calls(text, 'add_library'):
            name = args[0]
            sources = [a for a in args[1:] if re.search(r'\.(cpp|h)$', a) and '$' not in a]
            libs[name] = {'links': [], 'sources': [os.path.join(folder, s) for s in sources], 'folder': folder}
        for args in cmake_calls(text, 'target_link_libraries'):
            if args and args[0] in libs:
                libs[args[0]]['links'] += [a for a in args[1:] if a.startswith('quarn_')]
    return libs


def header_owners(root, libs):
    """Maps 'folder/name.h' (as included) to the library whose sources hold name.cpp, or the folder's only library."""
    owners = {}
    src = os.path.join(root, 'src')
    by_folder = {}
    for name, lib in libs.items():
        by_folder.setdefault(lib['folder'], []).append(name)
        for source in lib['sources']:
            stem = os.path.splitext(source)[0]
            for suffix in ('', '_posix', '_windows', '_gtk', '_openssl'):
                if stem.endswith(suffix) and suffix:
                    stem = stem[:-len(suffix)]
            owners[os.path.relpath(stem + '.h', src)] = name
    for folder, names in by_folder.items():
        if len(names) == 1:
            for f in os.listdir(folder):
                if f.endswith('.h'):
                    owners.setdefault(os.path.relpath(os.path.join(folder, f), src), names[0])
    return owners


def documented_order(root):
    """The libraries named in ARCHITECTURE.md's layer table, in the order they appear there."""
    path = os.path.join(root, 'ARCHITECTURE.md')
    if not os.path.exists(path):
        return None
    names = []
    for line in read(path).splitlines():
        if line.startswith('| `quarn_'):
            names += re.findall(r'`(quarn_\w+)`', line.split('|')[1])
    return names


def folder_cycles(edges):
    """The loops of the folder include graph: each strongly connected set of two or more folders, with
    one path through it that returns to its start."""
    index, low, stack, on_stack, loops = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                loops.append((sorted(group), loop_through(sorted(group), edges)))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return loops


def loop_through(group, edges):
    """A shortest path from the group's first folder back to itself inside the group."""
    start, members = group[0], set(group)
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(edges.get(node, ())):
            if nxt == start:
                return paths[node] + [start]
            if nxt in members and nxt not in paths:
                paths[nxt] = paths[node] + [nxt]
                queue.append(nxt)
    return group


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    root = os.path.abspath(parser.parse_args().root)
    order = layer_list(root)
    level = {name: i for i, name in enumerate(order)}
    libs = libraries(root)
    owners = header_owners(root, libs)
    problems = []

    for name, lib in sorted(libs.items()):
        if name not in level:
            problems.append(f'{name}: not in QUARN_LAYERS')
            continue
        for dep in lib['links']:
            if dep in level and level[dep] >= level[name]:
                problems.append(f'{name} links {dep}, which is not below it')

    src = os.path.join(root, 'src')
    folder_edges = {}
    source_library = {os.path.normpath(s): n for n, lib in libs.items() for s in lib['sources']}
    for folder, _, files in os.walk(src):
        for f in files:
            if not f.endswith(('.cpp', '.h')):
                continue
            path = os.path.normpath(os.path.join(folder, f))
            rel = os.path.relpath(path, src)
            top = rel.split(os.sep)[0]
            owner = source_library.get(path) or owners.get(rel)
            for n, line in enumerate(read(path).splitlines(), 1):
                m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
                if not m:
                    continue
                header = m.group(2)
                where = f'{rel}:{n}'
                if m.group(1) == '<':
                    if OS_HEADERS.match(header) and top != 'platform':
                        problems.append(f'{where}: operating-system header <{header}> outside src/platform/')
                    continue
                if os.path.exists(os.path.join(src, header)):
                    here, there = os.path.dirname(rel), os.path.dirname(os.path.normpath(header))
                    if here != there:
                        folder_edges.setdefault(here, set()).add(there)
                if header.startswith('app/') and top not in ('app', 'main'):
                    problems.append(f'{where}: includes the application layer ({header})')
                target = owners.get(header)
                if owner and target and owner != target and target in level and owner in level \
                        and level[target] >= level[owner]:
                    problems.append(f'{where}: {owner} includes {header} of {target}, which is not below it')

    for group, loop in folder_cycles(folder_edges):
        problems.append('folder cycle: ' + ' -> '.join(f'src/{f}' for f in loop)
                        + (f' (one loop of {len(group)}: ' + ', '.join(f'src/{f}' for f in group) + ')'
                           if len(group) > 2 else '')
                        + '; give each library a folder of its own')

    documented = documented_order(root)
    if documented is not None and documented != order:
        problems.append('ARCHITECTURE.md\'s layer table does not list QUARN_LAYERS in its order: '
                        f'missing {[n for n in order if n not in documented]}, '
                        f'unknown {[n for n in documented if n not in order]}')

    for p in problems:
        print('layers:', p, file=sys.stderr)
    if problems:
        return 1
    print(f'layers: {len(order)} libraries in one direction, {len(libs)} checked')
    return 0


if __name__ == '__main__':
    sys.exit(main())
