#!/usr/bin/env bash
# Times one complete management-node installation (almalinux-8-mn, by profile)
# on a fresh simulated AlmaLinux 8 host whose mariadb unit runs the real
# MariaDB server, and splits it into the server's start-up and everything else:
# the start-up is timed alone on another fresh host (the unit prepares the data
# directory from the cached template, then starts the server and waits for its
# socket), the same work the installation's "systemctl restart mariadb" does.
# Needs root. Not part of CI.
#   bench/mn_install.sh [runs]                 optimised static build (build/bench)
#   bench/mn_install.sh --test-build [runs]    the sanitizer test build (build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [ "${1:-}" = --test-build ]; then
  build=build/test
  shift
fi
runs=${1:-3}

echo "== building the installer and the steps' driver ($build), the simulated host (build/test)"
if [ "$build" = build/bench ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZELVORA_STATIC=ON -DZELVORA_WERROR=ON \
    -C cmake/test-settings.cmake >/dev/null
fi
cmake --build "$build" --target zelvora-installer zelvora-db-steps -j2 >/dev/null
# The simulated host is only the stage (it does not link statically: libarchive's
# static library wants nettle), so the test build's serves both.
cmake --build build/test --target zelvora-simhost -j2 >/dev/null
installer=$PWD/$build/zelvora-installer
driver=$PWD/$build/tests/zelvora-db-steps
simhost=$PWD/build/test/tests/e2e/zelvora-simhost

work=$(mktemp -d /tmp/zelvora-mnbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }

for i in $(seq "$runs"); do
  rm -rf "$work/case"
  "$simhost" --new-case "$work/case" --os almalinux-8 --panel-release >/dev/null
  start=$(now_ms)
  "$simhost" --case "$work/case" --serve 18082=/var/lib/simhost/www/files \
    --serve 18081=/var/lib/simhost/www/repo -- "$installer" --install-by-profile almalinux-8-mn \
    >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    exit 1
  }
  echo "whole $(($(now_ms) - start))" | tee "$work/whole$i"

  rm -rf "$work/case"
  "$simhost" --new-case "$work/case" --os almalinux-8 >/dev/null
  "$simhost" --case "$work/case" -- "$driver" account package start 2>"$work/err" >/dev/null || {
    cat "$work/err" >&2
    exit 1
  }
  sed -n 's/^step start: \([0-9]*\) ms$/start \1/p' "$work/err" | tee "$work/start$i"
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
whole=$(cat "$work"/whole* | awk '{print $2}' | median)
server=$(cat "$work"/start* | awk '{print $2}' | median)
echo "== summary (ms; median of $runs runs, $build)"
echo "whole installation:           $whole"
echo "the server's start-up:        $server"
echo "everything else:              $((whole - server))"
