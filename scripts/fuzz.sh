#!/usr/bin/env bash
# Fuzzes every reader of host or network input with libFuzzer (clang),
# AddressSanitizer and UndefinedBehaviorSanitizer; not part of CI.
#   scripts/fuzz.sh [-j jobs] [seconds] [target...]
# runs each target (default: all) for seconds (default 60), jobs at a time
# (default 1). The targets:
#   untar        extraction of any archive (fuzz/untar_fuzz.cc)
#   credentials  the database credentials file (fuzz/db_fuzz.cc)
#   os_release   /etc/os-release (fuzz/os_release_fuzz.cpp)
#   rpm          the output of rpm -qa (fuzz/rpm_fuzz.cpp)
#   auth_data    the authentication data file (fuzz/auth_data_fuzz.cpp)
#   url          addresses, redirect locations, NO_PROXY, proxy addresses
#   http         responses read by the transport from a loopback server
# The code is C++23, which this clang cannot compile against libstdc++ 12, so
# it is built with g++ and basic-block coverage (-fsanitize-coverage=trace-pc,
# trace-cmp) and linked under clang's libFuzzer driver and sanitizer runtime,
# which reads that coverage through fuzz/coverage.h. Each target runs in
# build/fuzz/<target>/ from seeds written here; a finding (a crash, a memory
# error, undefined behaviour, a broken property the target checks) stops that
# target and leaves the input there as crash-* (or leak-*, timeout-*, oom-*),
# to replay with build/fuzz/<target>/fuzz <file> (credentials with
# ZELVORA_FUZZ_TARGET=credentials in the environment). The last lines give, per
# target, the inputs run, the coverage reached (libFuzzer's cov and ft) and
# the findings; the status is 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=1
if [ "${1:-}" = -j ]; then
  jobs=$2
  shift 2
fi
seconds=${1:-60}
shift || true
all=(untar credentials os_release rpm auth_data url http)
targets=("${all[@]}")
[ "$#" -eq 0 ] || targets=("$@")
out=build/fuzz
mkdir -p "$out/obj"
ccache=$(command -v ccache || true)  # with the caller's CCACHE_DIR, if any

# Only the generated settings header is needed from CMake.
cmake -S . -B "$out/cfg" -DZELVORA_TESTS=OFF -C cmake/test-settings.cmake >/dev/null
cxx=(${ccache:+"$ccache"} g++ -std=c++23 -O1 -g -fsanitize=address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Isrc -I"$out/cfg/generated")
# The code under test: one archive, from which each target takes what it uses.
library=(base/fmt_impl base/gotext base/error base/unique_fd base/output base/text base/secret_mask
  logger/logger fs/files fs/safe_open fs/pending_file fs/rand_string fs/logged_fd
  proc/exec proc/child_process proc/exec_stream host/os_release host/accounts pkgmgr/rpm
  net/http_url net/http_proxy net/http_tls net/http_transport net/progress_watch
  release/untar release/verified_archive net/download net/download_progress
  release/verify release/manifest db/credentials install/auth_data)

# Compiles src/<name>.cpp with coverage hooks into the archive's object,
# unless the object is newer than the source and every header (after a change
# of the flags here, remove build/fuzz/obj).
compile_covered() {
  local obj=$out/obj/${1//\//_}.o
  if [ "$obj" -nt "src/$1.cpp" ] && [ -z "$(find src -name '*.h' -newer "$obj" -print -quit)" ]; then
    return
  fi
  "${cxx[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "src/$1.cpp" -o "$obj"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=zelvora_cov_trace_pc "$obj"
}
objects=()
running=0
for name in "${library[@]}"; do
  objects+=("$out/obj/${name//\//_}.o")
  if [ "$running" -ge 2 ]; then wait -n; running=$((running - 1)); fi
  compile_covered "$name" &
  running=$((running + 1))
done
wait
rm -f "$out/libzelvora_fuzz.a"
ar rcs "$out/libzelvora_fuzz.a" "${objects[@]}"
# shellcheck disable=SC2207
libs=($(pkg-config --libs libarchive) -lssl -lcrypto -lz -lstdc++ -lpthread)
link=(clang++ -fsanitize=fuzzer,address,undefined)
clang++ -O1 -g -fsanitize=fuzzer,address -c fuzz/coverage.cc -o "$out/obj/coverage.o"

# Links build/fuzz/<target>/fuzz from a clang driver and its g++ shim (the
# older targets) or from one g++ file that holds the entry point and checks.
build_target() {
  local target=$1 dir=$out/$1
  mkdir -p "$dir"
  case "$target" in
    untar | credentials)
      local base=untar
      [ "$target" = untar ] || base=db
      clang++ -O1 -g -fsanitize=fuzzer,address -c "fuzz/${base}_fuzz.cc" -o "$dir/driver.o"
      "${cxx[@]}" -fsanitize-coverage=trace-pc,trace-cmp -c "fuzz/${base}_shim.cpp" -o "$dir/shim.o"
      objcopy --redefine-sym __sanitizer_cov_trace_pc=zelvora_cov_trace_pc "$dir/shim.o"
      "${link[@]}" "$dir/driver.o" "$dir/shim.o" "$out/libzelvora_fuzz.a" "${libs[@]}" -o "$dir/fuzz"
      ;;
    *)
      "${cxx[@]}" -c "fuzz/${target}_fuzz.cpp" -o "$dir/entry.o"
      "${link[@]}" "$dir/entry.o" "$out/obj/coverage.o" "$out/libzelvora_fuzz.a" "${libs[@]}" \
        -o "$dir/fuzz"
      ;;
  esac
}

# Writes a few seeds of the kinds the installer meets into build/fuzz/<target>/corpus.
seed_target() {
  local target=$1 corpus=$out/$1/corpus
  mkdir -p "$corpus"
  local cred=dbdbdbdbdbdbdb1:ususususususus1:PwPwPwPwPwPwPwPwPwPwPwPwPwPwP1:localhost:EncEncEncEncEncEncEncEncEncEncEncEncEncEncEncEncE1
  local auth=IdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdIdId01:KeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKeyKey01
  case "$target" in
    untar)
      local seed
      seed=$(mktemp -d)
      mkdir -p "$seed/t/usr/local/x"
      echo data >"$seed/t/usr/local/x/f"
      ln -s f "$seed/t/usr/local/x/link"
      ln "$seed/t/usr/local/x/f" "$seed/t/usr/local/x/hard"
      tar -czf "$corpus/tree.tar.gz" -C "$seed/t" .
      tar -czPf "$corpus/escape.tar.gz" -C "$seed/t" --transform 's,^\./usr,../../usr,' ./usr
      tar -czPf "$corpus/absolute.tar.gz" --transform "s,^$seed/t,/etc," "$seed/t/usr/local/x/f"
      tar -cf "$corpus/plain.tar" -C "$seed/t" .
      rm -rf "$seed"
      ;;
    credentials)
      printf '%s\n' "$cred" >"$corpus/valid"
      printf 'pre:%s\n' "$cred" >"$corpus/prefixed"
      printf 'X%s\r\nsecond\n' "$cred" >"$corpus/longer"
      ;;
    os_release)
      printf 'NAME="CentOS Stream"\nVERSION="8"\nID="centos"\nVERSION_ID="8"\nPRETTY_NAME="CentOS Stream 8"\n' \
        >"$corpus/centos"
      printf 'NAME="AlmaLinux"\r\nVERSION_ID="8.9"\r\nNAME=a=b\nVERSION_ID' >"$corpus/alma"
      # Lines of the longest length read and one byte longer, which ends the reading.
      local n
      for n in 65535 65536; do
        printf 'NAME=first\nVERSION_ID=%s\nNAME=last\n' "$(head -c $((n - 11)) /dev/zero | tr '\0' 8)" \
          >"$corpus/line-$n"
      done
      ;;
    rpm)
      printf '{"name": "bash", "version": "4.4.20", "release": "4.el8", "arch": "x86_64"},{"name": "gpg-pubkey", "version": "8483c65d", "release": "5ccc5b19", "arch": "(none)"},' \
        >"$corpus/two"
      printf '{"name": "a\\"b\\u00e9", "version": null, "arch": 1},null,' >"$corpus/odd"
      ;;
    auth_data)
      printf '%s\n' "$auth" >"$corpus/valid"
      printf '%s\r\nmore\n' "${auth/:/;}" >"$corpus/invalid"
      ;;
    url)
      printf 'http://User:Pw@Files.Example.com:8080/a/b?x=1#f\n../c?y\nexample.com,.internal,*.lan:80,10.0.0.0/8,[fd00::1]:443\nuser:pw@proxy:3128' \
        >"$corpus/http"
      printf 'https://[::1]:8443\n//other/x\nFILES.example.com\nhttp://proxy' >"$corpus/https"
      ;;
    http)
      printf '\002HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello' >"$corpus/length"
      printf '\001HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Trailer: x\r\n\r\n' \
        >"$corpus/chunked"
      printf '\000HTTP/1.1 302 Found\r\nLocation: ../other?x\r\nContent-Length: 0\r\n\r\n' >"$corpus/redirect"
      printf '\003HTTP/1.0 200 OK\r\nServer: x\r\n\r\nto the end' >"$corpus/close"
      ;;
  esac
}

# Runs one target for the given time and leaves its summary in summary.txt.
run_target() {
  local target=$1 dir=$out/$1
  rm -f "$dir/fuzz.log"
  local max_len=4096
  case "$target" in
    untar) max_len=65536 ;;
    os_release) max_len=70000 ;;  # past the longest line read
    http) max_len=16384 ;;
  esac
  local options=(-max_total_time="$seconds" -max_len="$max_len" -use_value_profile=1 -timeout=20
    -rss_limit_mb=4096 -print_final_stats=1)
  local env=()
  case "$target" in credentials) env=(ZELVORA_FUZZ_TARGET="$target") ;; esac
  touch "$dir/start"
  (cd "$dir" && env "${env[@]}" ./fuzz "${options[@]}" corpus >fuzz.log 2>&1) || true
  local runs cov findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/fuzz.log" | tail -1)
  findings=$(find "$dir" -maxdepth 1 -newer "$dir/start" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) -printf '%f ')
  printf '%-12s %10s runs in %s s, %s, %s\n' "$target" "${runs:-0}" "$seconds" "${cov:-cov: ?}" \
    "${findings:+findings: $findings}" >"$dir/summary.txt"
  [ -n "$findings" ] || sed -i 's/, $/, no findings/' "$dir/summary.txt"
}

for target in "${targets[@]}"; do
  case " ${all[*]} " in *" $target "*) ;; *) echo "unknown target $target" >&2; exit 2 ;; esac
  build_target "$target"
  seed_target "$target"
done
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  echo "fuzzing $target for $seconds s (log: $out/$target/fuzz.log)"
  run_target "$target" &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  cat "$out/$target/summary.txt"
  grep -q 'findings:' "$out/$target/summary.txt" && status=1
done
exit "$status"
