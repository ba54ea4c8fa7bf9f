#!/usr/bin/env bash
# Benchmarks of downloads, archive extraction and archive verification, each
# measured side by side with the standard tool in the same run:
#   download  1 GiB (and 100 MiB) from a loopback HTTP server  vs  curl -o
#   untar     a tar.gz of 10,000 text files (~1 GiB unpacked), durable, onto ext4 on a loop
#             device  vs  tar -xzf followed by sync -f (needs root, for the loop mount)
#   verify    fetch+verify of a 1 GiB archive (FetchVerifiedArchive)  vs  the fetch alone
#             (DownloadFile), from a loopback HTTP server at full speed and paced at 1 Gbit/s
#   hostile   peak memory of downloads from each hostile server of
#             tests/support/hostile_server.py (target < 64 MiB whatever it sends)
# Prints wall time, peak resident memory and the ratios the targets are set on.
# Not part of CI. Needs ~4 GiB under /tmp, removed at the end.
#   bench/run.sh [download] [untar] [verify] [hostile]      (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if ! command -v curl >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends curl >/dev/null
fi
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
fi

what=("$@")
[ ${#what[@]} -eq 0 ] && what=(download untar verify hostile)

echo "== building the benchmark programs (optimised, static)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZELVORA_STATIC=ON -DZELVORA_WERROR=ON \
  -DZELVORA_BENCHMARKS=ON -C cmake/test-settings.cmake >/dev/null
cmake --build build/bench --target download_bench untar_bench verify_bench -j2 >/dev/null
bin=$root/build/bench/bench
file -b "$bin/untar_bench" | grep -q "statically linked" || echo "warning: benchmarks not static"

work=$(mktemp -d /tmp/zelvora-bench-XXXXXX)
export ZELVORA_BENCH_LOG_DIR=$work/log
mkdir -p "$ZELVORA_BENCH_LOG_DIR"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if mountpoint -q "$work/mnt" 2>/dev/null; then umount "$work/mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# measure NAME CMD...: runs CMD, appends "NAME seconds rss_kib" to $work/results.
measure() {
  local name=$1
  shift
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$name $(echo "$end - $start" | bc -l) $(cat "$work/rss")" >>"$work/results"
}

# best NAME: the shortest time of NAME's runs, and the largest peak memory.
best() {
  awk -v n="$1" '$1 == n { if (t == "" || $2 < t) t = $2; if ($3 > m) m = $3 } END { printf "%.3f %d", t, m }' \
    "$work/results"
}

show() {  # show LABEL NAME
  read -r t m <<<"$(best "$2")"
  printf '  %-34s %8.3f s  %7.1f MiB peak RSS\n' "$1" "$t" "$(echo "$m / 1024" | bc -l)"
}

# median NAME: the middle time of NAME's runs (the mean of the middle two of an even count).
median() {
  awk -v n="$1" '$1 == n { print $2 }' "$work/results" | sort -g |
    awk '{ t[NR] = $1 } END { if (NR % 2) printf "%.3f", t[(NR + 1) / 2]; else printf "%.3f", (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

ratio() {  # ratio A B: time of A / time of B
  read -r ta _ <<<"$(best "$1")"
  read -r tb _ <<<"$(best "$2")"
  echo "$ta / $tb" | bc -l | xargs printf '%.2f'
}

command -v bc >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bc >/dev/null

mkdir -p "$work/www"
need_big_file() {
  [ -f "$work/www/1g.bin" ] && return
  head -c 1G /dev/urandom >"$work/www/1g.bin"
  head -c 100M /dev/urandom >"$work/www/100m.bin"
}

for w in "${what[@]}"; do
  case "$w" in
    download)
      need_big_file
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
      server_pid=$!
      for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
      cat "$work/www/1g.bin" "$work/www/100m.bin" >/dev/null
      for size in 100m 1g; do
        url="http://127.0.0.1:$port/$size.bin"
        # Alternating order, since the page cache's write-back slows whichever runs second.
        for round in 1 2 3 4; do
          if [ $((round % 2)) -eq 1 ]; then order=(curl ours); else order=(ours curl); fi
          for who in "${order[@]}"; do
            if [ "$who" = curl ]; then
              measure "curl-$size" curl -sSf -o "$work/out.curl" "$url"
              rm -f "$work/out.curl"
            else
              measure "ours-$size" "$bin/download_bench" "$url" "$work/out.ours"
              cmp -s "$work/out.ours" "$work/www/$size.bin" || { echo "download differs" >&2; exit 1; }
              rm -f "$work/out.ours"
            fi
          done
        done
      done
      kill "$server_pid"
      server_pid=
      echo "== download from a loopback HTTP server (python3 -m http.server)"
      show "curl -o, 100 MiB" curl-100m
      show "DownloadFile, 100 MiB" ours-100m
      show "curl -o, 1 GiB" curl-1g
      show "DownloadFile, 1 GiB" ours-1g
      echo "  throughput ours / curl, 1 GiB: $(ratio curl-1g ours-1g)  (target >= 1.0; memory < 32 MiB)"
      ;;
    untar)
      mkdir -p "$work/tree"
      python3 - "$work/tree" <<'PY'
import os, random, sys
random.seed(7)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 10)))
         for _ in range(5000)]
lines = []
size = 0
while size < 64 * 1024 * 1024:
    line = " ".join(random.choices(words, k=random.randint(5, 15))) + "\n"
    lines.append(line)
    size += len(line)
pool = "".join(lines).encode()
per_file = 977 * 1000 * 1000 // 10000
for i in range(10000):
    d = os.path.join(sys.argv[1], "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    start = (i * 7919 * 13) % (len(pool) - per_file)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(pool[start:start + per_file])
PY
      tar -czf "$work/data.tar.gz" -C "$work/tree" .
      rm -rf "$work/tree"
      # UntarGz returns once every file it wrote is on the disk; tar is followed by a sync
      # of the file system it wrote to. Both on an ext4 file system of their own, on a
      # loop device, in alternating order (write-back slows whichever runs second).
      truncate -s 3G "$work/ext4.img"
      mkfs.ext4 -q -F "$work/ext4.img"
      mkdir -p "$work/mnt"
      mount -o loop "$work/ext4.img" "$work/mnt"
      for round in 1 2 3 4; do
        rm -rf "$work/mnt/x-tar" "$work/mnt/x-ours" && mkdir "$work/mnt/x-tar" "$work/mnt/x-ours"
        sync -f "$work/mnt"
        if [ $((round % 2)) -eq 1 ]; then order=(tar ours); else order=(ours tar); fi
        for who in "${order[@]}"; do
          if [ "$who" = tar ]; then
            measure tar sh -c 'tar -xzf "$1" -C "$2" && sync -f "$2"' tar "$work/data.tar.gz" \
              "$work/mnt/x-tar"
          else
            measure untar "$bin/untar_bench" "$work/data.tar.gz" "$work/mnt/x-ours"
          fi
        done
      done
      diff -r "$work/mnt/x-tar" "$work/mnt/x-ours" >/dev/null ||
        { echo "extraction differs" >&2; exit 1; }
      umount "$work/mnt"
      rm -f "$work/ext4.img"
      echo "== durable extraction of $(du -m "$work/data.tar.gz" | cut -f1) MB tar.gz, 10,000 files, ~977 MB, onto ext4 on a loop device"
      show "tar -xzf, then sync -f" tar
      show "UntarGz (durable)" untar
      echo "  time ours / tar: $(ratio untar tar)  (target <= 0.9; memory < 32 MiB)"
      rm -f "$work/data.tar.gz"
      ;;
    verify)
      need_big_file
      key=$root/tests/fixtures/keys/release-test.key
      # The manifest as docs/release-signing.md makes it, for the path the file is served at.
      printf 'zelvora-release-manifest-v1\nserial 1\nexpires 2099-01-01T00:00:00Z\n' >"$work/manifest.body"
      printf 'file /1g.bin %s %s\n' "$(stat -c %s "$work/www/1g.bin")" \
        "$(sha256sum <"$work/www/1g.bin" | cut -d' ' -f1)" >>"$work/manifest.body"
      openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/manifest.body" -out "$work/manifest.sig"
      { cat "$work/manifest.body"; printf 'signature %s\n' "$(base64 -w0 "$work/manifest.sig")"; } \
        >"$work/release.manifest"
      : >"$work/www/ready"
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      cat "$work/www/1g.bin" >/dev/null
      # Twice: from a loopback server as fast as it goes (where hashing costs as
      # much CPU as the fetch itself), and at the pace of a 1 Gbit/s link.
      for link in loopback paced; do
        if [ "$link" = loopback ]; then
          python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
        else
          python3 "$root/bench/paced_server.py" "$work/www" "$port" 125000000 >/dev/null 2>&1 &
        fi
        server_pid=$!
        for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/ready" && break; sleep 0.1; done
        url="http://127.0.0.1:$port/1g.bin"
        # Alternating order, since the page cache's write-back slows whichever runs second.
        for round in 1 2 3 4 5 6; do
          if [ $((round % 2)) -eq 1 ]; then order=(fetch verify); else order=(verify fetch); fi
          for who in "${order[@]}"; do
            rm -f "$work/out.$who"
            if [ "$who" = fetch ]; then
              measure "fetch-$link" "$bin/download_bench" "$url" "$work/out.$who"
            else
              measure "fetch-verify-$link" "$bin/verify_bench" "$url" "$work/release.manifest" \
                "$work/out.$who"
            fi
            cmp -s "$work/out.$who" "$work/www/1g.bin" || { echo "download differs" >&2; exit 1; }
            rm -f "$work/out.$who"
          done
        done
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
        server_pid=
        echo "== fetch and verification of a 1 GiB archive, $link (medians of 6)"
        printf '  %-34s %8.3f s\n' "DownloadFile (fetch)" "$(median "fetch-$link")"
        printf '  %-34s %8.3f s\n' "FetchVerifiedArchive (fetch+verify)" "$(median "fetch-verify-$link")"
        show "fetch+verify, best run" "fetch-verify-$link"
        echo "  time fetch+verify / fetch: $(echo "$(median "fetch-verify-$link") / $(median "fetch-$link")" | bc -l |
          xargs printf '%.3f')  (target <= 1.05)"
      done
      ;;
    hostile)
      echo "== peak memory of one download from each hostile server (release archive limit)"
      for mode in big-header long-location long-trailer endless-trailers endless-chunk-extension \
        chunk-extension-flood huge-length no-length; do
        coproc server { exec python3 "$root/tests/support/hostile_server.py" "$mode"; }
        read -r port <&"${server[0]}"
        /usr/bin/time -f "%M" -o "$work/rss" "$bin/download_bench" "http://127.0.0.1:$port/f" \
          "$work/out.hostile" >/dev/null 2>"$work/err" || true
        kill "$server_PID" 2>/dev/null || true
        wait "$server_PID" 2>/dev/null || true
        printf '  %-26s %7.1f MiB peak RSS  %s\n' "$mode" "$(echo "$(tail -1 "$work/rss") / 1024" | bc -l)" \
          "$(tail -c 120 "$work/err" | tr -d '\n')"
        rm -f "$work/out.hostile"
      done
      echo "  (target: < 64 MiB each)"
      ;;
    *)
      echo "usage: $0 [download] [untar] [verify] [hostile]" >&2
      exit 2
      ;;
  esac
done
