#!/usr/bin/env python3
"""The bound-method names in the four places that list them, compared (repo root):
C++ table (table.add / send / action / textAction in src/bridge/bound_methods.cpp),
the copied list in tests/app/app_test.cpp, frontend/src/bridge/types.ts (BoundMethods and
WindowRuntime), and the upper-camel-case declarations of App (src/app/app.h)."""
import re, subprocess
cpp = open('src/bridge/bound_methods.cpp').read()
table = set(re.findall(r'(?:table\.add|send|action|textAction)\(\s*"([^"]+)"', cpp))
test = open('tests/app/app_test.cpp').read()
block = test[test.index('EveryBoundMethodIsRegistered'):]
block = block[:block.index('EXPECT_TRUE(table.has')]
testlist = set(re.findall(r'"([A-Za-z:]+)"', block))
ts = open('frontend/src/bridge/types.ts').read()
def keys(iface):
    body = ts[ts.index(f'export interface {iface}'):]
    body = body[body.index('{') + 1:]
    depth, end = 1, 0
    for i, c in enumerate(body):
        depth += c == '{'; depth -= c == '}'
        if depth == 0: end = i; break
    body = body[:end]
    # top-level members only: "Name:" or "'runtime:X':" at depth 0
    out, d = set(), 0
    for line in body.split('\n'):
        s = line.strip()
        if d == 0:
            m = re.match(r"^'?([A-Za-z][\w:]*)'?\s*:", s)
            if m: out.add(m.group(1))
        d += s.count('{') - s.count('}')
    return out
tsBound, tsRuntime = keys('BoundMethods'), keys('WindowRuntime')
members = [l.split('\t') for l in subprocess.run(['python3', 'docs/architecture/scripts/app_members.py'],
           capture_output=True, text=True).stdout.splitlines()]
upper = {m[1] for m in members if m[0] == 'method' and m[1][0].isupper()}
cppPlain = {n for n in table if not n.startswith('runtime:')}
cppRuntime = table - cppPlain
print('C++ table:', len(table), '(of which runtime:', len(cppRuntime), ')')
print('test copy:', len(testlist), ' types.ts BoundMethods:', len(tsBound), ' WindowRuntime:', len(tsRuntime))
print('App upper-camel methods:', len(upper))
print('table - types.ts BoundMethods:', sorted(cppPlain - tsBound))
print('types.ts BoundMethods - table:', sorted(tsBound - cppPlain))
print('table runtime: not in WindowRuntime:', sorted(cppRuntime - tsRuntime))
print('table - test copy:', sorted(cppPlain - testlist), ' test copy - table:', sorted(testlist - table))
print('table names that are no App method:', sorted(cppPlain - upper))
print('App upper-camel methods not bound:', sorted(upper - cppPlain))
