#!/usr/bin/env python3
"""Groups the App-field pokes of test_field_pokes.py by the test (or fixture/helper) that
holds them. Run from the repository root."""
import re, subprocess, collections
out = subprocess.run(['python3', 'docs/architecture/scripts/test_field_pokes.py'], capture_output=True, text=True).stdout
cur = None; pokes = collections.defaultdict(list)
for line in out.splitlines():
    if not line.startswith('    '):
        cur = line.split(':')[0]; continue
    n, what = line.strip().split(': ', 1)
    pokes[cur].append((int(n), what))
for f, items in pokes.items():
    src = open(f).read().split('\n')
    def owner(n):
        for k in range(n - 1, -1, -1):
            l = src[k]
            m = re.match(r'\s*(TEST(?:_F|_P)?)\((\w+),\s*(\w+)\)', l)
            if m: return f'{m.group(2)}.{m.group(3)}'
            m = re.match(r'(?:class|struct)\s+(\w+)', l)
            if m: return f'fixture {m.group(1)}'
            m = re.match(r'^[A-Za-z].*?\b(\w+)\s*\([^;]*\)\s*(?:const\s*)?\{\s*$', l)
            if m and not l.startswith(('namespace', 'TEST', 'INSTANTIATE')): return f'helper {m.group(1)}()'
            m = re.match(r'\s*ForwardCase\{"(\w+)"', l)
            if m: return f'case {m.group(1)}'
        return '?'
    groups = collections.OrderedDict()
    for n, what in items:
        groups.setdefault(owner(n), []).append(f'{what}@{n}')
    print(f)
    for o, ws in groups.items():
        fieldset = sorted({w.split('@')[0].split('.')[-1].split('>')[-1] for w in ws})
        print(f'  {o}: {", ".join(fieldset)}  (lines {", ".join(w.split("@")[1] for w in ws)})')
