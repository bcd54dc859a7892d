#!/usr/bin/env python3
"""Calls from tests/bench/fuzz to App methods, split into bound methods (upper camel case,
which stay on App as its face) and internal ones (lower camel case, which move into areas).
Only objects named like an App (app, owner, service, desktop, widget, tray, App&) count."""
import re, subprocess, collections
members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
           capture_output=True, text=True).stdout.splitlines()]
methods = {m[1] for m in members if m[0] == 'method'}
files = [f for f in subprocess.run(['git', 'ls-files', 'tests', 'bench', 'fuzz'], capture_output=True,
         text=True).stdout.split() if f.endswith(('.cpp', '.h'))]
internal = collections.defaultdict(lambda: collections.defaultdict(list))
bound = collections.Counter()
for f in files:
    text = open(f).read()
    for n, line in enumerate(text.split('\n'), 1):
        code = line.split('//')[0]
        for m in re.finditer(r'\b(\w+)\s*(?:\.|->)\s*(\w+)\s*\(', code):
            obj, name = m.groups()
            if name not in methods: continue
            if not re.search(r'app|owner|service|desktop|widget|tray|installation|host', obj, re.I): continue
            if name[0].isupper():
                bound[f] += 1
            else:
                internal[f][name].append(n)
print('# files calling internal (lower-camel) App methods:', len(internal))
for f in sorted(internal):
    print(f)
    for name, lines in sorted(internal[f].items()):
        print(f'    {name}: {len(lines)} ({", ".join(map(str, lines[:12]))}{" ..." if len(lines) > 12 else ""})')
print('# files calling bound methods on App:', len(bound), dict(bound))
