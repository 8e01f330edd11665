#!/usr/bin/env bash
# Runs every libFuzzer target of a QZ_FUZZ build: first each stored
# regression input once, then FUZZ_SECONDS (default 30) of fuzzing on a
# scratch copy of the seed corpus, so that the repository is never written.
# Prints libFuzzer's final "Done N runs in S second(s)" per target; fails when
# any target crashes, and keeps the crashing inputs under <build>/fuzz-artifacts.
set -euo pipefail

build=${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-30}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/qzfuzz-run.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Longest input per target: a header line only matters up to 64 bytes, a
# command sequence needs room for a few dozen commands.
max_len_of() {
  case "$1" in
    url_file) echo 4096 ;;
    blockread) echo 2048 ;;
    *) echo 1024 ;;
  esac
}

shopt -s nullglob
fuzzers=("$build"/bin/*_fuzzer)
if [[ ${#fuzzers[@]} -eq 0 ]]; then
  echo "no fuzz targets in $build/bin" >&2
  exit 1
fi

failed=()
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  work=$scratch/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -r "$here/corpus/$name/." "$work/corpus/" 2>/dev/null || true
  log=$work/log
  # The targets' own scratch files land here and go with the rest.
  export TMPDIR=$work

  regressions=()
  for input in "$here/regressions/$name"/*; do
    [[ -f $input ]] && regressions+=("$input")
  done
  if [[ ${#regressions[@]} -gt 0 ]] &&
     ! "$fuzzer" -artifact_prefix="$work/artifacts/" "${regressions[@]}" >"$log" 2>&1; then
    echo "$name: a regression input crashes again"
  elif ! "$fuzzer" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -timeout=10 \
         -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1; then
    echo "$name: crashed"
  else
    echo "$name: $(grep -E '^Done [0-9]+ runs in' "$log" | tail -n 1)"
    continue
  fi
  failed+=("$name")
  tail -n 40 "$log"
  mkdir -p "$build/fuzz-artifacts/$name"
  cp "$work/artifacts/"* "$build/fuzz-artifacts/$name/" 2>/dev/null || true
  echo "$name: crashing inputs kept in $build/fuzz-artifacts/$name"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
