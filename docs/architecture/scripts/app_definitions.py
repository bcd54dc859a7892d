#!/usr/bin/env python3
"""For each App method in src/app/app.h: the file:line of its definition(s) (App::name( in
src/), and the files that define App methods grouped by folder. Run from the repo root."""
import re, subprocess, collections, sys
members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
           capture_output=True, text=True).stdout.splitlines()]
methods = [m[1] for m in members if m[0] == 'method']
files = subprocess.run(['git', 'ls-files', 'src'], capture_output=True, text=True).stdout.split()
defs = collections.defaultdict(list)
for f in files:
    if not f.endswith('.cpp'): continue
    for n, line in enumerate(open(f), 1):
        for m in re.finditer(r'\bApp::(~?[A-Za-z_][A-Za-z_0-9]*)\s*\(', line):
            defs[m.group(1)].append(f'{f}:{n}')
inline = {m[1] for m in members if m[0] == 'method'} & set()
for name in methods:
    print(f'{name}\t' + (', '.join(defs.get(name, [])) or 'INLINE-OR-UNDEFINED'))
deffiles = sorted({d.split(':')[0] for v in defs.values() for d in v})
byfolder = collections.Counter(f.split('/')[1] for f in deffiles)
print('# files defining App members:', len(deffiles), dict(sorted(byfolder.items())), file=sys.stderr)
for f in deffiles: print('#  ', f, file=sys.stderr)
extra = sorted(set(defs) - set(methods) - {'App', '~App'})
print('# defined but not in the header:', extra, file=sys.stderr)
