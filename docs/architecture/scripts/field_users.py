#!/usr/bin/env python3
"""Who touches each App field: in files that define App methods a bare use counts (inside
App:: bodies the field is in scope), elsewhere only app.X / app_.X / app->X / owner.X.
Run from the repository root; prints field -> file:line list, for src/ and tests/."""
import re, subprocess, collections, sys
members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
           capture_output=True, text=True).stdout.splitlines()]
fields = [m[1] for m in members if m[0] == 'field']
scope = sys.argv[1] if len(sys.argv) > 1 else 'src'
files = [f for f in subprocess.run(['git', 'ls-files', scope], capture_output=True, text=True).stdout.split()
         if f.endswith(('.cpp', '.h'))]
defining = set()
for f in files:
    if f.startswith('src/') and f.endswith('.cpp') and re.search(r'\bApp::\w+\s*\(', open(f).read()):
        defining.add(f)
uses = collections.defaultdict(list)
for f in files:
    if f == 'src/app/app.h': continue
    text = open(f).read().split('\n')
    for n, line in enumerate(text, 1):
        code = line.split('//')[0]
        for name in fields:
            if f in defining:
                pat = r'(?<![\w.>:])' + re.escape(name) + r'\b(?!\s*\()|\b(?:app|app_|owner|service|desktop|widget)\s*(?:\.|->)\s*' + re.escape(name) + r'\b(?!\s*\()'
            else:
                pat = r'\b(?:app|app_|owner|service|desktop|widget|host|a)\s*(?:\.|->)\s*' + re.escape(name) + r'\b(?!\s*\()'
            if re.search(pat, code):
                uses[name].append(f'{f}:{n}')
for name in fields:
    u = uses.get(name, [])
    fs = sorted({x.rsplit(':', 1)[0] for x in u})
    print(f'{name}\t{len(u)}\t' + ' '.join(u))
