#!/usr/bin/env python3
"""Upward includes in src/ (run from the repository root). Layer order inferred from the
folders: core < platform < net, identity < screen, audio, signaling, session
< local, bridge, service, update < app. Prints every include of a higher layer as
file:line -> header, then same-layer includes across folders (for information)."""
import re, subprocess, sys, collections
LAYER = {'core': 0, 'platform': 1, 'net': 2, 'identity': 2, 'screen': 3, 'audio': 3,
         'signaling': 3, 'session': 3, 'local': 4, 'bridge': 4, 'service': 4, 'update': 4,
         'app': 5}
files = [f for f in subprocess.run(['git', 'ls-files', 'src'], capture_output=True,
         text=True).stdout.split() if f.endswith(('.cpp', '.h'))]
up, peer = [], []
for f in files:
    parts = f.split('/')
    if len(parts) < 3: continue  # src/main.cpp: the top
    src_folder = parts[1]
    for n, line in enumerate(open(f), 1):
        m = re.match(r'\s*#\s*include\s+"([^"/]+)/([^"]+)"', line)
        if not m or m.group(1) not in LAYER: continue
        dst = m.group(1)
        if dst == src_folder: continue
        if LAYER[dst] > LAYER[src_folder]:
            up.append((f, n, f'{dst}/{m.group(2)}', src_folder, dst))
        elif LAYER[dst] == LAYER[src_folder]:
            peer.append((f, n, f'{dst}/{m.group(2)}'))
print(f'# upward includes: {len(up)}')
for f, n, h, s, d in up: print(f'{f}:{n} -> {h}   ({s} L{LAYER[s]} -> {d} L{LAYER[d]})')
by = collections.Counter(f'{s}->{d}' for *_, s, d in up)
print('# by folder pair:', dict(sorted(by.items())))
print(f'# same-layer includes across folders: {len(peer)}')
for f, n, h in peer: print(f'{f}:{n} -> {h}')
