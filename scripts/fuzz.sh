#!/usr/bin/env bash
# Fuzzes every reader of host or network input with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer; not part of CI (CI replays the corpora, ctest
# label fuzz).
#   scripts/fuzz.sh [-j jobs] [seconds] [target...]
# runs each target (default: all) for seconds (default 60), jobs at a time
# (default 1). A target is fuzz/<target>_fuzz.cpp, starting from the inputs of
# fuzz/corpus/<target>/:
#   untar        extraction of any archive
#   credentials  the database credentials file
#   os_release   /etc/os-release
#   rpm          the output of rpm -qa
#   auth_data    the authentication data file
#   url          addresses, redirect locations, NO_PROXY, proxy addresses
#   http         responses read by the transport from a loopback server
#   manifest     the release manifest, as it is and signed for the run
# CMake builds them in build/fuzz (ZELVORA_LIBFUZZER, see fuzz/CMakeLists.txt).
# Each target runs in build/fuzz/runs/<target>/, where the inputs it finds go
# into corpus/; a finding (a crash, a memory error, undefined behaviour, a
# broken property the target checks) stops that target and leaves the input
# there as crash-* (or leak-*, timeout-*, oom-*), to replay with
# build/fuzz/fuzz/fuzz_<target> <file>; once mended, the input joins
# fuzz/corpus/<target>/. The last lines give, per target, the inputs run, the
# coverage reached (libFuzzer's cov and ft) and the findings; the status is 1
# when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=1
if [ "${1:-}" = -j ]; then
  jobs=$2
  shift 2
fi
seconds=${1:-60}
shift || true
all=()
for source in fuzz/*_fuzz.cpp; do
  name=${source#fuzz/}
  all+=("${name%_fuzz.cpp}")
done
targets=("${all[@]}")
[ "$#" -eq 0 ] || targets=("$@")
for target in "${targets[@]}"; do
  case " ${all[*]} " in *" $target "*) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac
done

out=build/fuzz
# -O1 keeps the assertions (no NDEBUG) and runs several times as fast as -O0.
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DZELVORA_SANITIZE=ON \
  -DZELVORA_LIBFUZZER=ON -DZELVORA_TESTS=OFF -C cmake/test-settings.cmake >/dev/null
cmake --build "$out" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# Runs one target for the given time and leaves its summary in summary.txt.
run_target() {
  local target=$1 dir=$out/runs/$1
  mkdir -p "$dir/corpus"
  rm -f "$dir/fuzz.log"
  local max_len=4096
  case "$target" in
    untar) max_len=65536 ;;
    os_release) max_len=70000 ;;  # past the longest line read
    http) max_len=16384 ;;
  esac
  local options=(-max_total_time="$seconds" -max_len="$max_len" -use_value_profile=1 -timeout=20
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/")
  touch "$dir/start"
  "$out/fuzz/fuzz_$target" "${options[@]}" "$dir/corpus" "fuzz/corpus/$target" \
    >"$dir/fuzz.log" 2>&1 || true
  local runs cov findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/fuzz.log" | tail -1 || true)
  findings=$(find "$dir" -maxdepth 1 -newer "$dir/start" \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) -printf '%f ')
  printf '%-12s %10s runs in %s s, %s, %s\n' "$target" "${runs:-0}" "$seconds" "${cov:-cov: ?}" \
    "${findings:+findings: $findings}" >"$dir/summary.txt"
  [ -n "$findings" ] || sed -i 's/, $/, no findings/' "$dir/summary.txt"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $target for $seconds s (log: $out/runs/$target/fuzz.log)"
  run_target "$target" &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  cat "$out/runs/$target/summary.txt"
  ! grep -q 'findings:' "$out/runs/$target/summary.txt" || status=1
done
exit "$status"
