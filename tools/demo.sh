#!/usr/bin/env bash
# The whole job end to end, in under a minute: pack two installers, install
# offline, install online twice (download, then cache) and once more after the
# served agent changed, then read a binary file through the blockread plug-in.
# Everything it makes lives in one temporary folder, removed at the end.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
lib=$build/lib

demo=$(mktemp -d /tmp/qzdemo.XXXXXX)
server_pid=""
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
  exit "$status"
}
trap cleanup EXIT

section() { printf '\n\033[1m== %s ==\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }
indent() { sed 's/^/    /'; }

# The installers keep their per-user cache under HOME: keep it in the demo folder.
export HOME=$demo/home
mkdir -p "$HOME"

section "1. A small demo application, packed into two installers"
mkdir -p "$demo/app/docs"
printf 'Demo application 1.0\n' > "$demo/app/README.txt"
printf '#!/bin/sh\necho "Hello from the demo application"\n' > "$demo/app/hello.sh"
chmod +x "$demo/app/hello.sh"
printf 'Read me first.\n' > "$demo/app/docs/guide.txt"
(cd "$demo/app" && zip -q -X -r "$demo/bundle.zip" .)
echo "bundle.zip: $(stat -c %s "$demo/bundle.zip") bytes"

# The online installer names the agent server started in section 3.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
agent_url="http://127.0.0.1:$port/supportfiles/downloads/Q1187e/Release/6/deployment_files/installagent/complete/korvex7/InstallAgent_Q1187e_Update_6_korvex7.zip"
show "$bin/mksetup" --image "$bin/setup" --bundle "$demo/bundle.zip" --url "$agent_url" \
  --agent "$lib/InstallAgent.zip" --output "$demo/setup-offline"
show "$bin/mksetup" --image "$bin/setup" --bundle "$demo/bundle.zip" --url "$agent_url" \
  --output "$demo/setup-online"
echo "Payload of the offline installer:"
unzip -l "$demo/setup-offline" 2>/dev/null | indent
echo "Payload of the online installer:"
unzip -l "$demo/setup-online" 2>/dev/null | indent

section "2. Offline install: the agent travels in the payload"
show "$demo/setup-offline" -destination "$demo/installed-offline"
echo "exit status: 0"
echo "What landed:"
(cd "$demo/installed-offline" && find . -type f | sort | indent)
"$demo/installed-offline/hello.sh" | indent
echo "-- the same installer when the agent reports failure (its own option -fail 3):"
status=0
show "$demo/setup-offline" -fail 3 || status=$?
echo "exit status: $status"

section "3. Online install: the agent comes from the server, then from the cache"
served=$demo/served
mkdir -p "$served"
cp "$lib/InstallAgent.zip" "$served/agent-v1.zip"
url_path=${agent_url#http://127.0.0.1:$port}
write_config() {  # file etag
  printf '{"routes": {"%s": {"file": "%s", "etag": "\\"%s\\""}}}\n' "$url_path" "$1" "$2" \
    > "$demo/server.json.new"
  mv "$demo/server.json.new" "$demo/server.json"
}
write_config "$served/agent-v1.zip" "agent-v1"
python3 "$source_dir/tools/agent_server.py" --config "$demo/server.json" --port "$port" \
  --log "$demo/requests.log" > /dev/null &
server_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.05
done
echo "agent server listening on 127.0.0.1:$port"

run_online() {  # label destination
  : > "$demo/requests.log"
  echo "-- $1"
  show "$demo/setup-online" -destination "$2"
  echo "requests the server answered:"
  indent < "$demo/requests.log"
}
cache=$HOME/.kestrel/app_installer_cache/Q1187e/korvex7
run_online "first run: nothing cached yet" "$demo/installed-online-1"
echo "the cache now holds:"
(cd "$cache" && find . | sort | indent)
echo "validator: $(cat -v "$cache/.validatestring")"
run_online "second run: the server's entity tag still matches" "$demo/installed-online-2"

echo "-- the server now offers a changed agent"
mkdir -p "$demo/agent-v2"
(cd "$demo/agent-v2" && unzip -q "$lib/InstallAgent.zip" && echo "2.0-demo" > VERSION &&
  zip -q -X -r "$served/agent-v2.zip" .)
write_config "$served/agent-v2.zip" "agent-v2"
run_online "third run: the tag changed, so the agent is downloaded again" "$demo/installed-online-3"
echo "validator: $(cat -v "$cache/.validatestring")"
echo "agent version in the cache: $(cat "$cache/installagent/VERSION")"

section "4. Reading a binary file through the blockread plug-in"
python3 - "$demo/data.bin" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes(range(16)))                               # 16 bytes 0..15
    f.write(struct.pack("<3H", 1, 2, 3))                    # uint16 1 2 3
    f.write(struct.pack("<2i", -7, 123456))                 # int32
    f.write(struct.pack("<q", -9000000000))                 # int64
    f.write(struct.pack("<Q", 18446744073709551615))        # uint64 max
PY
echo "data.bin: $(stat -c %s "$demo/data.bin") bytes"
cat > "$demo/session.txt" <<SCRIPT
blockread("open", "$demo/data.bin")
head = blockread("read", "uint8", 4)
pos = blockread("tell")
blockread("seek_start", 16)
words = blockread("read", "uint16", 3)
ints = blockread("read", "int32", 2)
big = blockread("read", "int64", 1)
top = blockread("read", "uint64", 1)
blockread("seek", -30)
back = blockread("tell")
blockread("close")
SCRIPT
indent < "$demo/session.txt"
echo "hyxhost prints:"
show "$bin/hyxhost" "$lib/blockread.hyxa64" "$demo/session.txt"

section "Done"
echo "Everything above ran in $demo, which is removed now; nothing is left running."
