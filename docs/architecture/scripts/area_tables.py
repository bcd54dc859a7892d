#!/usr/bin/env python3
"""Markdown tables of the area map (fields with their line and current lock in app.h,
methods with their line and current definition). Run from the repository root."""
import subprocess, sys, re
sys.path.insert(0, 'docs/architecture/scripts')
from area_map import AREAS
members = {(m.split('\t')[0], m.split('\t')[1]): m.split('\t') for m in subprocess.run(
    ['python3', 'docs/architecture/scripts/app_members.py'], capture_output=True, text=True).stdout.splitlines()}
defs = {}
for line in subprocess.run(['python3', 'docs/architecture/scripts/app_definitions.py'], capture_output=True,
                           text=True).stdout.splitlines():
    name, where = line.split('\t'); defs[name] = where
def lock_of(comment):
    c = comment.lower()
    if 'guarded by mu' in c: return 'App::mu'
    if 'guarded by clipboardmu' in c: return 'App::clipboardMu'
    if 'set once' in c: return 'set once'
    if 'atomic' in c: return 'atomic'
    if 'own lock' in c: return 'own lock (the object)'
    if 'one-shot' in c: return 'std::stop_source (thread-safe)'
    if 'serialises' in c: return '(is a lock)'
    if 'guards' in c: return '(is a lock)'
    return c or '(is a lock)' 
for area, (header, fields, methods) in AREAS.items():
    print(f'\n#### {area} — `{header}`\n')
    if fields:
        print('| App field (app.h line) | current lock | becomes |\n|---|---|---|')
        for n, new in fields.items():
            k, name, acc, line, comment = members[('field', n)]
            lock = 'App::mu' if n == 'mu' else lock_of(comment)
            if n in ('reportSvcStatus', 'currentAudioTrack', 'checkUpdatesForwardTask', 'updateQuitTask', 'desktopHeartbeatTask',
                     'screenStreamThreads', 'audioTasks', 'passwordGuessLimit', 'pendingWidgetOffers'):
                lock = 'App::mu'
            print(f'| `{n}` ({line}) | {lock} | {new} |')
    if methods:
        print('\n| App method (app.h line) | defined today | becomes |\n|---|---|---|')
        for n, new in methods.items():
            k, name, acc, line, comment = members[('method', n)]
            d = defs.get(n, '')
            d = 'inline in app.h' if d.startswith('INLINE') else d
            print(f'| `{n}` ({line}) | {d} | {new} |')
