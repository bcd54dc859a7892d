#!/usr/bin/env python3
"""Lists App's members from src/app/app.h (run from the repository root).
Output (TSV): kind(method|field|special) name access line comment; totals on stderr."""
import re, sys, collections
src = open('src/app/app.h').read().split('\n')
start = next(i for i, l in enumerate(src) if l.startswith('class App {'))
end = next(i for i in range(start, len(src)) if src[i].startswith('};'))
access, members, buf, buf_line, comment = 'private', [], '', None, ''

def strip_templates(s):
    while True:
        n = re.sub(r'<[^<>]*>', '', s)
        if n == s: return s
        s = n

for i in range(start + 1, end):
    raw = src[i]
    code = raw.split('//')[0].strip()
    if code in ('public:', 'private:', 'protected:'):
        access = code[:-1]; continue
    if not code:
        continue
    if buf_line is None:
        buf_line, comment = i + 1, ''
    if '//' in raw and not comment:
        comment = raw.split('//', 1)[1].strip()
    buf += ' ' + code
    if buf.count('(') != buf.count(')') or buf.count('{') != buf.count('}'):
        continue
    if not (buf.rstrip().endswith(';') or buf.rstrip().endswith('}')):
        continue
    flat = re.sub(r'\{[^{}]*\}', '{}', strip_templates(buf.strip()))
    head = flat.split('=')[0]
    if 'operator=' in flat or re.match(r'(explicit\s+)?~?App\s*\(', flat):
        kind, name = 'special', ('operator=' if 'operator=' in flat else flat.split('(')[0].split()[-1])
    elif '(' in head:
        kind, name = 'method', re.search(r'([A-Za-z_][A-Za-z_0-9]*)\s*\(', head).group(1)
    else:
        kind = 'field'
        name = re.findall(r'[A-Za-z_][A-Za-z_0-9]*', re.split(r'[={;]', flat)[0])[-1]
    members.append((kind, name, access, buf_line, comment))
    buf, buf_line = '', None
for k, n, a, l, c in members:
    print(f'{k}\t{n}\t{a}\t{l}\t{c}')
cnt = collections.Counter((k, a) for k, _, a, _, _ in members)
print('# by kind/access', dict(cnt), file=sys.stderr)
print('# methods', sum(m[0] == 'method' for m in members),
      'fields', sum(m[0] == 'field' for m in members),
      'of which public fields', sum(m[0] == 'field' and m[2] == 'public' for m in members),
      'special', sum(m[0] == 'special' for m in members), file=sys.stderr)
