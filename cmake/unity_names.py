#!/usr/bin/env python3
"""Lists the functions that two sources of one unity unit both define at file scope.

The test programs (each folder of tests/) and the library's folders compile in unity batches
(cmake/VellCompileTime.cmake), so the names a source keeps to itself (in an anonymous namespace,
or static) meet the names of the other sources of its batch. A class, variable or alias defined
twice stops the compiler; a function defined twice with other parameters does not, and a call
meant for one may then quietly go to the other. Run from the source tree:

    python3 cmake/unity_names.py        # exits 1 when it lists any

and give one of each pair its own name. (gtest's PrintTo overloads are meant to share theirs.)
"""
import collections
import os
import re
import sys

LIBRARY_FOLDERS = ['Vell', 'Subsystems', 'VellFormats', 'InternalFormats', 'VellFilters', 'InternalFilters',
                   'mrsid', 'src/Session', 'platform']
SHARED = {'PrintTo'}
NOT_NAMES = set('if for while switch return sizeof alignof decltype static_assert new delete throw catch case '
                'default do else'.split())


def code_of(text):
    """The text without comments, literals and preprocessor lines (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith('//', i):
            i = n if text.find('\n', i) < 0 else text.find('\n', i)
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
            continue
        m = re.match(r'R"([^(\s]*)\(', text[i:i + 20])
        if m:
            j = text.find(')' + m.group(1) + '"', i)
            j = n if j < 0 else j + len(m.group(1)) + 2
            out.append('""' + '\n' * text.count('\n', i, j))
            i = j
            continue
        c = text[i]
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == '#' and (i == 0 or text[i - 1] == '\n'):
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != '\\':
                    break
                j = k + 1
            out.append('\n' * text.count('\n', i, k))
            i = k
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def own_functions(path):
    """{qualified name: line} of the functions the file defines with internal linkage."""
    text = code_of(open(path, errors='replace').read())
    scopes, names, found = [], [], {}
    statement, line, start = [], 1, 1

    def consider(head):
        head = ' '.join(re.sub(r'\[\[.*?\]\]', ' ', head).split())
        in_anonymous = bool(scopes) and scopes[-1] == 'anonymous'
        at_namespace = all(s != 'other' for s in scopes)
        static = re.match(r'(template\s*<.*>\s*)?(static|inline static|static inline|constexpr static|static constexpr)\b',
                          head)
        if not (in_anonymous or (at_namespace and static)):
            return
        if re.match(r'(template\s*<.*>\s*)?(struct|class|union|enum|using|typedef|namespace)\b', head):
            return
        previous = None
        while previous != head:
            previous, head = head, re.sub(r'<[^<>;]*>', '', head)
        m = re.match(r'([^=({\[]*?)\b(\w+)\s*\(', head)
        if m and m.group(1).strip() and m.group(2) not in NOT_NAMES and 'operator' not in m.group(1):
            found.setdefault('::'.join(names + [m.group(2)]), start)

    for c in text:
        if c == '\n':
            line += 1
        if c == '{':
            head = ' '.join(''.join(statement).split())
            named = re.fullmatch(r'(?:inline\s+)?namespace\s+([\w:]+)', head)
            if re.fullmatch(r'(inline\s+)?namespace', head):
                scopes.append('anonymous')
            elif named:
                scopes.append('namespace')
                names.append(named.group(1))
            elif re.fullmatch(r'extern\s*""', head):
                scopes.append('linkage')
            else:
                consider(head)
                scopes.append('other')
            statement, start = [], line
        elif c == '}':
            if scopes and scopes.pop() == 'namespace':
                names.pop()
            statement, start = [], line
        elif c == ';':
            consider(''.join(statement))
            statement, start = [], line
        else:
            if not ''.join(statement).strip():
                start = line
            statement.append(c)
    return found


def units():
    """The sources of each unit: every test program, every folder of the library."""
    found = collections.defaultdict(list)
    for root, _, files in os.walk('tests'):
        for f in sorted(files):
            if f.endswith('_test.cpp'):
                found[root].append(os.path.join(root, f))
    for top in LIBRARY_FOLDERS:
        for root, _, files in os.walk(top):
            for f in sorted(files):
                if f.endswith('.cpp'):
                    found[root].append(os.path.join(root, f))
    return found


def main():
    shared = 0
    for unit, sources in sorted(units().items()):
        where = collections.defaultdict(list)
        for source in sources:
            for name, line in own_functions(source).items():
                where[name].append('%s:%d' % (source, line))
        for name, places in sorted(where.items()):
            if len(places) > 1 and name.split('::')[-1] not in SHARED:
                shared += 1
                print('%s: %s' % (name, ' '.join(places)))
    return 1 if shared else 0


if __name__ == '__main__':
    sys.exit(main())
