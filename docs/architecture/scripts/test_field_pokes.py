#!/usr/bin/env python3
"""Tests (and benches, fuzz targets) that reach App's fields directly: in every file that
includes app/app.h, each `<expr>.field` or `<expr>->field` naming an App field (not a call).
Run from the repository root."""
import re, subprocess, collections
members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
           capture_output=True, text=True).stdout.splitlines()]
fields = [m[1] for m in members if m[0] == 'field']
# names too generic to tell apart from other structs' members without types: only counted
# when the object is an App by name
generic = {'state', 'devices', 'mu', 'platform_', 'ctx'}
files = [f for f in subprocess.run(['git', 'ls-files', 'tests', 'bench', 'fuzz'], capture_output=True,
         text=True).stdout.split() if f.endswith(('.cpp', '.h'))]
out = collections.defaultdict(list)
for f in files:
    text = open(f).read()
    if 'app/app.h' not in text and 'support/test_support.h' not in text and 'App&' not in text and 'App ' not in text:
        continue
    for n, line in enumerate(text.split('\n'), 1):
        code = line.split('//')[0]
        for name in fields:
            for m in re.finditer(r'([A-Za-z_][\w]*(?:\(\))?|\))\s*(\.|->)\s*' + re.escape(name) + r'\b(?!\s*\()', code):
                obj = m.group(1)
                # LaunchConfig, SignalingIdentity, test-case structs and test doubles share
                # some member names with App; their objects are named so:
                if obj in ('config', 'c', 'identity', 'first', 'second', 'other', 'migrated', 'widget') and name not in ('mu',):
                    if not (obj == 'widget' and name not in ('widgetControlSocket',)):
                        continue
                if obj == 'host' and name == 'mu':
                    continue
                if name in generic and not re.search(r'app|owner|service|desktop|widget|App|tray', obj, re.I):
                    continue
                out[f].append((n, f'{obj}{m.group(2)}{name}'))
for f in sorted(out):
    print(f'{f}: {len(out[f])}')
    for n, what in out[f]:
        print(f'    {n}: {what}')
