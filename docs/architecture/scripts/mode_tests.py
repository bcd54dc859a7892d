#!/usr/bin/env python3
"""Every place in src/ that tests the process role at run time (repo root):
 A. reads of App's set-once role fields (widgetMode, trayMode, updateCheckMode, serviceMode,
    serviceTrayMode, updateServiceTarget) outside the constructor's initialiser list;
 B. calls of the helpers derived from them (relaysSignalingToParent, runtimeRecordMode,
    hasMainWindow, isServiceUpdateTarget) and their definitions;
 C. LaunchConfig role flags read outside src/app/entry.cpp and src/core/launch_config.cpp
    (start-time decisions made elsewhere)."""
import re, subprocess, collections
files = [f for f in subprocess.run(['git', 'ls-files', 'src'], capture_output=True, text=True).stdout.split()
         if f.endswith(('.cpp', '.h')) and f != 'src/app/app.h']
A = re.compile(r'\b(widgetMode|trayMode|updateCheckMode|serviceMode|serviceTrayMode|updateServiceTarget)\b(?!\()')
B = re.compile(r'\b(relaysSignalingToParent|runtimeRecordMode|hasMainWindow|isServiceUpdateTarget)\s*\(')
C = re.compile(r'\bconfig\.(widget|service|tray|serviceTray|updateCheck|updateServiceTarget|serviceInstall|serviceUninstall|setPassword)\b')
rows = []
for f in files:
    lines = open(f).read().split('\n')
    for n, line in enumerate(lines, 1):
        code = line.split('//')[0]
        if f == 'src/app/app.cpp' and re.search(r'^\s*:?\s*,?\s*\w+\((config\.\w+)\)', code):
            continue  # the constructor's initialiser list copies the flags once
        if f == 'src/app/runtime_mode.h' or f.startswith('src/core/launch_config'):
            continue  # RuntimeMode's JSON and the parser: LaunchConfig/RuntimeMode members, no App field
        kinds = []
        if A.search(code): kinds.append('A:' + ','.join(sorted(set(A.findall(code)))))
        if B.search(code): kinds.append('B:' + ','.join(sorted(set(B.findall(code)))))
        if f not in ('src/app/entry.cpp', 'src/core/launch_config.cpp') and C.search(code):
            kinds.append('C:' + ','.join(sorted(set(C.findall(code)))))
        if kinds:
            # T: a branch on the role; D: a derived helper's definition or declaration;
            # R: a plain copy for the interface (GetRuntimeMode)
            if re.search(r'\bApp::(hasMainWindow|runtimeRecordMode|isServiceUpdateTarget)\b|^bool relaysSignalingToParent', code.strip()) or f.endswith('.h'):
                cls = 'D'
            elif re.match(r'\s*mode\.\w+ = ', code):
                cls = 'R'
            else:
                cls = 'T'
            rows.append((f, n, cls + ' ' + ' '.join(kinds), code.strip()))
for f, n, k, c in rows:
    print(f'{f}:{n}\t{k}\t{c[:110]}')
tests = [r for r in rows if r[2].startswith('T')]
byfile = collections.Counter(r[0] for r in tests)
print(f'# role tests (T): {len(tests)} in {len(byfile)} files', dict(byfile))
print(f'# helper definitions (D): {sum(r[2].startswith("D") for r in rows)}; copies for the interface (R): {sum(r[2].startswith("R") for r in rows)}')
byfile = collections.Counter(r[0] for r in rows)
print(f'# {len(rows)} places in {len(byfile)} files', dict(byfile))
run = [r for r in tests if 'C:' not in r[2]]
print(f'# run-time role tests (App flags and their helpers, one line each): {len(run)} lines in '
      f'{len({r[0] for r in run})} files; start-time LaunchConfig reads outside entry: {len(tests) - len(run)} lines')
