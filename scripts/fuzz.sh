#!/usr/bin/env bash
# Fuzzes UntarGz with libFuzzer (clang) and AddressSanitizer for a while; not
# part of CI.
#   scripts/fuzz.sh [seconds]      (default 60)
# The extraction code is C++23, which this clang cannot compile against
# libstdc++ 12, so it is built with g++, AddressSanitizer and basic-block
# coverage (-fsanitize-coverage=trace-pc,trace-cmp) and linked under clang's
# libFuzzer driver and AddressSanitizer runtime, which reads that coverage
# through fuzz/untar_fuzz.cc. A finding (a crash, a memory error, a write
# outside the target) stops the run and leaves the input as
# build/fuzz/crash-* to replay with build/fuzz/untar_fuzz <file>. The last
# line says how many inputs ran and how many findings there are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out"

# Only the generated settings header is needed from CMake.
cmake -S . -B "$out/cfg" -DZELVORA_TESTS=OFF -C cmake/test-settings.cmake >/dev/null
sources=(src/release/untar.cpp src/release/archive_file.cpp src/fs/files.cpp
  src/fs/safe_open.cpp src/fs/pending_file.cpp src/fs/rand_string.cpp src/base/gotext.cpp
  src/base/error.cpp src/base/unique_fd.cpp src/base/output.cpp src/base/text.cpp
  src/logger/logger.cpp src/fs/logged_fd.cpp fuzz/untar_shim.cpp)
objects=()
for src in "${sources[@]}"; do
  obj=$out/$(basename "${src%.cpp}").o
  g++ -std=c++23 -O1 -g -DFMT_HEADER_ONLY=1 -fsanitize=address -fno-omit-frame-pointer \
    -fsanitize-coverage=trace-pc,trace-cmp -Isrc \
    -I"$out/cfg/generated" -c "$src" -o "$obj"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=zelvora_cov_trace_pc "$obj"
  objects+=("$obj")
done
clang++ -O1 -g -fsanitize=fuzzer,address -c fuzz/untar_fuzz.cc -o "$out/untar_fuzz.o"
# shellcheck disable=SC2046
clang++ -fsanitize=fuzzer,address "$out/untar_fuzz.o" "${objects[@]}" \
  $(pkg-config --libs libarchive) -lssl -lcrypto -lz -lstdc++ -lpthread -o "$out/untar_fuzz"

# Seeds: small archives of the kinds the installer meets, and hostile names.
corpus=$out/corpus
mkdir -p "$corpus"
seed=$(mktemp -d)
trap 'rm -rf "$seed"' EXIT
mkdir -p "$seed/t/usr/local/x"
echo data >"$seed/t/usr/local/x/f"
ln -s f "$seed/t/usr/local/x/link"
ln "$seed/t/usr/local/x/f" "$seed/t/usr/local/x/hard"
tar -czf "$corpus/tree.tar.gz" -C "$seed/t" .
tar -czPf "$corpus/escape.tar.gz" -C "$seed/t" --transform 's,^\./usr,../../usr,' ./usr
tar -czPf "$corpus/absolute.tar.gz" --transform "s,^$seed/t,/etc," "$seed/t/usr/local/x/f"
tar -cf "$corpus/plain.tar" -C "$seed/t" .

cd "$out"
rm -f fuzz.log
status=0
./untar_fuzz -max_total_time="$seconds" -max_len=65536 -use_value_profile=1 -timeout=20 \
  -rss_limit_mb=4096 -print_final_stats=1 corpus 2>&1 | tee fuzz.log || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' fuzz.log | tail -1)
findings=$(find . -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
echo "fuzz: ${runs:-0} runs in ${seconds} s, ${findings} finding(s)$([ "$findings" -gt 0 ] && echo ": $(ls crash-* leak-* timeout-* oom-* 2>/dev/null | tr '\n' ' ')")"
exit "$status"
