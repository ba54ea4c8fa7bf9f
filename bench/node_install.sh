#!/usr/bin/env bash
# Times complete installations on fresh simulated AlmaLinux 8 hosts with stand-in dnf and rpm,
# as the end-to-end cases run them: a compute node (almalinux-8-sn-kvm) and a management node
# (almalinux-8-mn, with the real MariaDB server), each the median of its runs, from the start
# of the simulated host to the installer's end. Needs root. Not part of CI.
#   bench/node_install.sh [runs]      (default 3; the test build, build/test)
# The simulated hosts live in memory (/dev/shm), where syncs cost nothing; with
# ZELVORA_BENCH_DIR set to a directory on a disk, what the installer makes
# durable is paid for as on a real host.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

echo "== building the installer and the simulated host (build/test)"
cmake --build build/test --target zelvora-installer zelvora-simhost zelvora-stub-client -j2 >/dev/null
installer=$PWD/build/test/zelvora-installer
simhost=$PWD/build/test/tests/e2e/zelvora-simhost
cache=$PWD/build/test/simhost-cache

work=$(mktemp -d "${ZELVORA_BENCH_DIR:-/dev/shm}/zelvora-nodebench-XXXXXX")
trap 'rm -rf "$work"' EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for profile in almalinux-8-sn-kvm almalinux-8-mn; do
  for i in $(seq "$runs"); do
    rm -rf "$work/case"
    "$simhost" --new-case "$work/case" --os almalinux-8 --panel-release >/dev/null
    start=$(now_ms)
    "$simhost" --case "$work/case" --cache "$cache" --serve 18082=/var/lib/simhost/www/files \
      --serve 18081=/var/lib/simhost/www/repo -- "$installer" --install-by-profile "$profile" \
      >"$work/out" 2>&1 || {
      cat "$work/out" >&2
      exit 1
    }
    echo "$(($(now_ms) - start))" >>"$work/$profile"
  done
  echo "$profile: $(median <"$work/$profile") ms (median of $runs: $(sort -n "$work/$profile" | tr '\n' ' '))"
done
