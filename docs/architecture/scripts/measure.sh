#!/usr/bin/env bash
# Re-runs every measurement of the plan's first section against a work tree (default
# /work/main). Reads only.
set -euo pipefail
cd "${1:-/work/main}"
S=docs/architecture/scripts
echo "== App members (src/app/app.h)"; python3 $S/app_members.py >/dev/null
echo "== Files defining App methods";   python3 $S/app_definitions.py >/dev/null
echo "== Files including app/app.h"
grep -rl '#include "app/app.h"' src tests bench fuzz | awk -F/ '{print $1"/"$2}' | sort | uniq -c
grep -rl '#include "app/app.h"' src tests bench fuzz | wc -l
echo "== Role tests";                    python3 $S/mode_tests.py | tail -4
echo "== Upward includes";               python3 $S/layers.py > /tmp/layers.out; head -1 /tmp/layers.out; grep "by folder pair" /tmp/layers.out
echo "== Bound-method names";            python3 $S/bound_names.py
echo "== Tests reaching App fields";     python3 $S/test_field_pokes.py | grep -v '^    ' | wc -l
echo "== Tests calling internal App methods"; python3 $S/test_method_calls.py > /tmp/calls.out; head -1 /tmp/calls.out
echo "== Area map covers app.h";         python3 $S/area_map.py
echo "== Schedule";                      python3 $S/steps.py --schedule | tail -1
echo "== Duplicates: UTF-8 and query readers behave alike"
python3 $S/utf8_equivalence.py; python3 $S/query_equivalence.py
