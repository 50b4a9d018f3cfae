#!/usr/bin/env bash
# wkget, offline: sets up and builds, serves a generated file from nginx on
# 127.0.0.1 (each connection held to 8 MiB/s, so that there is time to watch),
# downloads it with wkget in 5 ranges, interrupts it, resumes it with the same
# command and shows that the result matches the served file.
#   tools/wkget_demo.sh [SIZE_MIB]      (WKGET=path: that program, no setup)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MIB="${1:-160}"
if [ -z "${WKGET:-}" ]; then
  bash "$ROOT/tools/setup.sh"
  WKGET="$ROOT/build/wkget"
fi

SCRATCH="$(mktemp -d)"
chmod 755 "$SCRATCH"  # nginx's workers run as another user
NGINX_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
mkdir -p "$SCRATCH/docs" "$SCRATCH/logs" "$SCRATCH/out"
head -c "$((SIZE_MIB << 20))" /dev/urandom > "$SCRATCH/docs/demo.bin"
chmod 644 "$SCRATCH/docs/demo.bin"
PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$SCRATCH/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $SCRATCH/logs/nginx.pid;
error_log $SCRATCH/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $SCRATCH/logs; proxy_temp_path $SCRATCH/logs; fastcgi_temp_path $SCRATCH/logs;
  uwsgi_temp_path $SCRATCH/logs; scgi_temp_path $SCRATCH/logs;
  server {
    listen 127.0.0.1:$PORT;
    root $SCRATCH/docs;
    limit_rate 8m;
    sendfile on;
    sendfile_max_chunk 256k;
  }
}
CONF
nginx -c "$SCRATCH/nginx.conf" -p "$SCRATCH" -e "$SCRATCH/logs/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.05
done
URL="http://127.0.0.1:$PORT/demo.bin"
cd "$SCRATCH"

echo "=== wkget -n 5 -d out $URL   (interrupted after 2 seconds)"
"$WKGET" -n 5 -d out "$URL" &
WK=$!
sleep 2
kill -INT "$WK" 2>/dev/null || true
CODE=0
wait "$WK" || CODE=$?
echo "=== exit code $CODE (130: interrupted, the state is kept)"
echo "=== out/demo.bin.wkget:"
sed 's/^/    /' out/demo.bin.wkget

echo "=== the same command again resumes it"
"$WKGET" -n 5 -d out "$URL"
echo "=== exit code $? (0: complete)"
sha256sum docs/demo.bin out/demo.bin
cmp docs/demo.bin out/demo.bin && echo "=== the download matches the served file"
[ ! -e out/demo.bin.wkget ] && echo "=== and its state file is gone"
