#!/usr/bin/env bash
# Whole key-frame pipeline (grab, convert, detect, encode) on a 1920x1080 Xvfb with
# desktop-like content, against gst-launch-1.0 doing the same work, in one run.
#   bench/pipeline/run.sh [SECONDS]     SECONDS per stream measurement (default 6)
# Builds build-bench/ first. Prints the figures and the ratios; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/build --bench >/dev/null

# Xvfb on a free display number, stopped when this script ends.
displayfd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$displayfd_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$displayfd_file"' EXIT
for _ in $(seq 100); do
  [ -s "$displayfd_file" ] && break
  sleep 0.1
done
display=":$(head -n1 "$displayfd_file")"

DISPLAY="$display" build-bench/bench/pipeline/parlune_pipeline_bench \
  --xvfb-pid "$xvfb_pid" --seconds "${1:-6}"
