#!/usr/bin/env bash
# Fuzzes the database layer's reader of outside text with libFuzzer (clang);
# not part of CI.
#   scripts/fuzz_db.sh credentials [seconds]      (default 60)
# Built like scripts/fuzz.sh: the C++23 code with g++ and basic-block coverage,
# linked under clang's libFuzzer driver (fuzz/db_fuzz.cc) with AddressSanitizer.
# A finding stops the run and leaves the input as build/fuzz-db/crash-* to
# replay with ZELVORA_FUZZ_TARGET=<target> build/fuzz-db/db_fuzz <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: $0 credentials [seconds]}
seconds=${2:-60}
out=build/fuzz-db
mkdir -p "$out"

cmake -S . -B "$out/cfg" -DZELVORA_TESTS=OFF -C cmake/test-settings.cmake >/dev/null
sources=(src/db/credentials.cpp src/base/secret_mask.cpp src/fs/safe_open.cpp src/fs/pending_file.cpp
  src/fs/files.cpp src/fs/rand_string.cpp src/fs/logged_fd.cpp src/base/gotext.cpp src/base/error.cpp
  src/base/unique_fd.cpp src/base/output.cpp src/base/text.cpp src/logger/logger.cpp
  fuzz/db_shim.cpp)
objects=()
for src in "${sources[@]}"; do
  obj=$out/$(basename "${src%.cpp}").o
  g++ -std=c++23 -O1 -g -DFMT_HEADER_ONLY=1 -fsanitize=address -fsanitize-coverage=trace-pc,trace-cmp \
    -Isrc -I"$out/cfg/generated" -c "$src" -o "$obj"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=zelvora_cov_trace_pc "$obj"
  objects+=("$obj")
done
clang++ -O1 -g -fsanitize=fuzzer,address -c fuzz/db_fuzz.cc -o "$out/db_fuzz.o"
clang++ -fsanitize=fuzzer,address "$out/db_fuzz.o" "${objects[@]}" -lstdc++ -lpthread \
  -o "$out/db_fuzz"

corpus=$out/corpus-$target
mkdir -p "$corpus"
line=dbdbdbdbdbdbdb1:ususususususus1:PwPwPwPwPwPwPwPwPwPwPwPwPwPwP1:localhost:EncEncEncEncEncEncEncEncEncEncEncEncEncEncEncEncE1
case "$target" in
  credentials)
    printf '%s\n' "$line" >"$corpus/valid"
    printf 'pre:%s\n' "$line" >"$corpus/prefixed"
    printf 'X%s\r\nsecond\n' "$line" >"$corpus/longer"
    ;;
  *) echo "usage: $0 credentials [seconds]" >&2; exit 2 ;;
esac

cd "$out"
ZELVORA_FUZZ_TARGET=$target ./db_fuzz -max_total_time="$seconds" -max_len=4096 \
  -use_value_profile=1 -timeout=20 -rss_limit_mb=4096 "corpus-$target"
