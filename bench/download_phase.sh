#!/usr/bin/env bash
# download_phase.sh BUILD RESULTS HOME SCHEMES NAME=URL...
# The download benchmark, run by bench/run, inside a private mount namespace
# that trusts the test CA when SCHEMES holds https. For every scheme in
# SCHEMES (a space-separated list of http and https) and every NAME=URL pair
# whose URL has that scheme: the installer's transfer code against
# `curl --http1.1`, timed by hyperfine, and the peak memory of both.
# NAME "big" is timed and measured; every other NAME is only measured. The
# peak memory of each program is also taken for a 404 answer (no body), the
# part of it that does not depend on the download.
set -euo pipefail

build=$1 results=$2 home=$3 schemes=$4
shift 4
export HOME=$home
target=$results/../download.out
bench=$build/bin/download_bench
runs=${QZ_BENCH_DOWNLOAD_RUNS:-3}  # per round

# Peak resident memory in KiB of one run of the command, whatever its status.
peak_kib() {
  rm -f "$target"
  /usr/bin/time -f %M -o "$results/time.out" "$@" > /dev/null || true
  tail -n 1 "$results/time.out"
}

for scheme in $schemes; do
  for pair in "$@"; do
    name=${pair%%=*} url=${pair#*=}
    [[ $url == "$scheme://"* ]] || continue
    source_file=$results/../served/$name.zip
    # A wrong download must not pass for a fast one.
    rm -f "$target"
    "$bench" "$url" "$target"
    cmp -s "$source_file" "$target" || { echo "download_bench fetched a wrong $url" >&2; exit 1; }
    rm -f "$target"
    curl --http1.1 -s -f -o "$target" "$url"
    cmp -s "$source_file" "$target" || { echo "curl fetched a wrong $url" >&2; exit 1; }
    if [[ $name == big ]]; then
      # Alternating rounds spread bursts of load from elsewhere over both.
      for round in 1 2; do
        hyperfine -N --style basic --warmup 1 --runs "$runs" --prepare "rm -f $target" \
          --export-json "$results/b2-$scheme-round$round.json" \
          -n transfer "$bench $url $target" \
          -n curl "curl --http1.1 -s -o $target $url"
      done
    fi
    memory=$results/b2-memory-$scheme-$name.txt
    : > "$memory"
    for _ in 1 2; do
      echo "transfer $(peak_kib "$bench" "$url" "$target")" >> "$memory"
      echo "curl $(peak_kib curl --http1.1 -s -o "$target" "$url")" >> "$memory"
    done
    if [[ $name == big ]]; then
      # The same programs answered 404 at once: what they hold before any body.
      url=${url%/*}/missing.zip
      memory=$results/b2-memory-$scheme-nobody.txt
      : > "$memory"
      for _ in 1 2; do
        echo "transfer $(peak_kib "$bench" "$url" "$target" 2> /dev/null)" >> "$memory"
        echo "curl $(peak_kib curl --http1.1 -s -o "$target" "$url")" >> "$memory"
      done
    fi
  done
done
rm -f "$target"
