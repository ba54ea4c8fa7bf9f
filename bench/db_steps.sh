#!/usr/bin/env bash
# Times the database steps against the real MariaDB server of the simulated
# host, from DbInstallEngine to DbPostInstallationChanges, with the optimised
# static build of the steps' test driver (which also proves that the statically
# linked MySQL client logs in over the socket, as root without and with a
# password). Then the server's own first start on a fresh host (the unit
# prepares the data directory, then starts the server), the share of the
# engine step that is not ours. Needs root. Not part of CI.
#   bench/db_steps.sh [runs]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

echo "== building the steps' driver (optimised, static) and the simulated host (build/test)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZELVORA_STATIC=ON -DZELVORA_WERROR=ON \
  -C cmake/test-settings.cmake >/dev/null
cmake --build build/bench --target zelvora-db-steps -j2 >/dev/null
# The simulated host is only the stage (it does not link statically: libarchive's
# static library wants nettle), so the test build's serves.
cmake --build build/test --target zelvora-simhost -j2 >/dev/null
driver=$PWD/build/bench/tests/zelvora-db-steps
simhost=$PWD/build/test/tests/e2e/zelvora-simhost
file -b "$driver" | grep -q "statically linked" || { echo "driver is not static" >&2; exit 1; }

work=$(mktemp -d /tmp/zelvora-dbbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Runs the driver with the steps on a fresh host; prints "<step> <ms>" lines.
steps_on_fresh_host() {
  local case_dir=$work/case
  rm -rf "$case_dir"
  "$simhost" --new-case "$case_dir" --os almalinux-8 >/dev/null
  local start end
  start=$(date +%s%N)
  "$simhost" --case "$case_dir" -- "$driver" "$@" 2>"$work/err" >"$work/out" || {
    cat "$work/out" "$work/err" >&2
    exit 1
  }
  end=$(date +%s%N)
  sed -n 's/^step \([a-z]*\): \([0-9]*\) ms$/\1 \2/p' "$work/err"
  echo "whole $(((end - start) / 1000000))"
}

for i in $(seq "$runs"); do
  echo "== run $i: engine, configure, schema, updater's columns, post-installation changes"
  steps_on_fresh_host account engine configure schema updater post | tee "$work/run$i"
  echo "== run $i: the server's first start alone (data directory prepared, server started)"
  steps_on_fresh_host account package start | grep '^start ' | tee "$work/start$i"
done

echo "== summary (ms; median of $runs runs)"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for step in engine configure schema updater post; do
  printf '%-10s %s\n' "$step" "$(cat "$work"/run* | awk -v s="$step" '$1==s {print $2}' | median)"
done
total=$(for f in "$work"/run*; do
  awk '$1=="engine"||$1=="configure"||$1=="schema"||$1=="post" {t+=$2} END {print t}' "$f"
done | median)
first_start=$(cat "$work"/start* | awk '{print $2}' | median)
echo "steps (engine+configure+schema+post): $total"
echo "server's first start alone:           $first_start"
