#!/usr/bin/env bash
# Runs end-to-end installations (agent carried in the payload; agent
# downloaded from a loopback server, then reused from the cache) and one
# hyxhost session of the block-read plug-in under valgrind memcheck. Fails on
# any memory error or definitely lost block, and when a run does not do its job.
#   tools/memcheck.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
for file in bin/setup bin/mksetup lib/InstallAgent.zip bin/hyxhost lib/blockread.hyxa64; do
  if [[ ! -e $build/$file ]]; then
    echo "memcheck: $build/$file is missing; build the project first" >&2
    exit 2
  fi
done
build=$(cd "$build" && pwd)
scratch=$(mktemp -d /tmp/qzmemcheck.XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
here=$(cd "$(dirname "$0")" && pwd)

# The shell children (unzip, rm, sh and the agent) are not ours: only the
# program itself is checked.
memcheck() {
  local log=$1
  shift
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite --trace-children=no --log-file="$log" "$@"
}

# Prints the verdict of one valgrind log; fails with the whole log on errors.
report() {
  local name=$1 log=$2 status=$3
  local summary
  summary=$(grep -E 'ERROR SUMMARY' "$log" | tail -n 1 | sed 's/^==[0-9]*== //')
  echo "$name: exit status $status; $summary"
  if [[ $status -eq 99 ]] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    cat "$log"
    return 1
  fi
}

make_bundle() {
  mkdir -p "$scratch/app"
  printf 'hello from the bundle\n' >"$scratch/app/readme.txt"
  (cd "$scratch/app" && zip -q -X "$scratch/bundle.zip" readme.txt)
}

# run_installer NAME INSTALLER: one run with a private HOME under memcheck,
# which must install the bundle into a fresh folder.
run_installer() {
  local name=$1 installer=$2
  local log="$scratch/$name.vg" destination="$scratch/installed-$name"
  local status=0
  mkdir -p "$scratch/home"
  (cd "$scratch" && unset QZ_INTERNAL_INSTALL_AGENT_URL && export HOME="$scratch/home" &&
    memcheck "$log" "$installer" -destination "$destination") >/dev/null || status=$?
  report "installer, $name" "$log" "$status" || return 1
  if [[ $status -ne 0 ]] || ! cmp -s "$scratch/app/readme.txt" "$destination/readme.txt"; then
    echo "installer, $name: the bundle was not installed" >&2
    return 1
  fi
}

installer_with_payload_agent() {
  "$build/bin/mksetup" --image "$build/bin/setup" --bundle "$scratch/bundle.zip" \
    --url https://127.0.0.1:9/InstallAgent.zip --agent "$build/lib/InstallAgent.zip" \
    --output "$scratch/installer-payload" >/dev/null
  run_installer "agent in the payload" "$scratch/installer-payload"
}

installer_with_download() {
  # With an entity tag, so that the second run finds its cached agent current.
  printf '{"routes": {"/InstallAgent.zip": {"file": "%s", "etag": "\\"memcheck\\""}}}\n' \
    "$build/lib/InstallAgent.zip" >"$scratch/server.json"
  python3 "$here/agent_server.py" --bind 127.0.0.1 --port 0 --port-file "$scratch/port" \
    --config "$scratch/server.json" --log "$scratch/server.log" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do [[ -s $scratch/port ]] && break; sleep 0.1; done
  if [[ ! -s $scratch/port ]]; then
    echo "installer: the loopback agent server did not start" >&2
    return 1
  fi
  "$build/bin/mksetup" --image "$build/bin/setup" --bundle "$scratch/bundle.zip" \
    --url "http://127.0.0.1:$(cat "$scratch/port")/InstallAgent.zip" \
    --output "$scratch/installer-download" >/dev/null
  run_installer "agent downloaded" "$scratch/installer-download" || return 1
  run_installer "agent from the cache" "$scratch/installer-download" || return 1
  # Two header requests, one body: the second run took the cached agent.
  if [[ $(grep -c '"GET"' "$scratch/server.log") -ne 1 ]]; then
    echo "installer: the second run fetched the agent again" >&2
    cat "$scratch/server.log" >&2
    return 1
  fi
}

host_session() {
  # Bytes 01 00 02 00 03 00, then 0x10 to 0x2f: small enough to predict.
  {
    printf '\001\000\002\000\003\000'
    for byte in 20 21 22 23 24 25 26 27 30 31 32 33 34 35 36 37 \
                40 41 42 43 44 45 46 47 50 51 52 53 54 55 56 57; do
      printf "\\$byte"
    done
  } >"$scratch/data.bin"
  cat >"$scratch/session.hyx" <<SCRIPT
blockread("open", "$scratch/data.bin")
start = blockread("tell")
blockread("seek_start", 10)
blockread("seek", -4)
six = blockread("tell")
blockread("seek_start", 0)
a = blockread("read", "uint16", 3)
b = blockread("read", "uint8", 2)
c = blockread("read", "uint32", 1)
d = blockread("read", "int32", 1)
e = blockread("read", "uint64", 1)
f = blockread("read", "int64", 1)
g = blockread("read", "double", 4)
end = blockread("tell")
h = blockread("read", "uint16", 4)
blockread("close")
none = blockread("tell")
SCRIPT
  # Worked out by hand from the bytes above: little-endian elements, the
  # unknown type name read as bytes, zero fill past the end of the file.
  cat >"$scratch/expected.txt" <<'EXPECTED'
start = uint64 1x1: 0
six = uint64 1x1: 6
a = uint16 1x3: 1 2 3
b = uint8 1x2: 16 17
c = uint32 1x1: 353637138
d = int32 1x1: 421009174
e = uint64 1x1: 2386942016704224026
f = int64 1x1: 2965663399408837410
g = uint8 1x4: 42 43 44 45
end = uint64 1x1: 36
h = uint16 1x4: 12078 0 0 0
none = (no result)
EXPECTED
  local status=0
  memcheck "$scratch/host.vg" "$build/bin/hyxhost" "$build/lib/blockread.hyxa64" \
    "$scratch/session.hyx" >"$scratch/host.out" || status=$?
  report "hyxhost session" "$scratch/host.vg" "$status" || return 1
  if [[ $status -ne 0 ]] || ! diff -u "$scratch/expected.txt" "$scratch/host.out"; then
    echo "hyxhost session: the script did not give the expected values" >&2
    return 1
  fi
}

failed=0
make_bundle
installer_with_payload_agent || failed=1
installer_with_download || failed=1
host_session || failed=1
exit "$failed"
