#!/usr/bin/env bash
# Our HTTP server beside Debian's nginx on loopback (private prefix, no system service), both
# answering a fixed 13-byte body on kept-alive connections. wrk runs against each at 1, 16
# and 128 connections for a fixed time; prints requests per second of both and the ratio,
# for the default scheduler (a thread per connection) and the thread pool.
#   bench/ZnHTTPServerSpeed.sh path/to/build [seconds]
set -euo pipefail
build=$(cd "$1" && pwd)
secs=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed (Debian package nginx)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT

# Our server: "pool" as the first argument puts it on a thread pool.
cat >"$work/server.cpp" <<'CPP'
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
int main(int argc, char** argv) {
  using namespace Zarn;
  TZnSchedulerOfThreadPool LPool;
  LPool.SetPoolSize(160);
  TZnHTTPServer LServer;
  if (argc > 2 && std::strcmp(argv[2], "pool") == 0) LServer.SetScheduler(&LPool);
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(std::atoi(argv[1]));
  LServer.SetKeepAlive(true);
  LServer.SetListenQueue(512);
  LServer.OnCommandGet = [](TZnContext*, TZnHTTPRequestInfo*, TZnHTTPResponseInfo* A) {
    A->SetContentText("Hello, world!");
  };
  LServer.SetActive(true);
  std::printf("ready\n");
  std::fflush(stdout);
  pause();
}
CPP
c++ -std=c++20 -O2 -I"$build/include" "$work/server.cpp" -o "$work/server" -L"$build" \
  -lZarnProtocols -lZarnCore -lZarnSystem -lZarnRtl -Wl,-rpath,"$build" -pthread

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

nport=$(freeport)
mkdir "$work/www"
printf 'Hello, world!' >"$work/www/index.txt"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$nport; location / { default_type text/html; return 200 "Hello, world!"; } }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
pids+=($!)
waitport "$nport"

rps() {  # url connections
  wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${secs}s" -H 'Connection: keep-alive' "$1" |
    awk '/Requests\/sec/ { print $2 }'
}

printf '%-8s %6s %14s %14s %8s\n' scheduler conns ours nginx ours/nginx
for sched in default pool; do
  port=$(freeport)
  "$work/server" "$port" "$sched" >"$work/server-$sched.log" 2>&1 &
  pids+=($!)
  waitport "$port"
  for c in 1 16 128; do
    ours=$(rps "http://127.0.0.1:$port/" "$c")
    theirs=$(rps "http://127.0.0.1:$nport/" "$c")
    printf '%-8s %6d %14s %14s %8s\n' "$sched" "$c" "$ours" "$theirs" "$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")"
  done
  kill "${pids[-1]}"
done
