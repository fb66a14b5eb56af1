#!/usr/bin/env bash
# Our HTTP server beside Debian's nginx (worker_processes auto) on loopback, private prefix, no
# system service: both serve the same 1 KiB and 1 MiB files from a document root, plain and
# over TLS, on connections kept alive the way HTTP/1.1 keeps them (wrk sends no Connection
# field). wrk runs against each at 1, 16 and 128 connections for a fixed time; prints requests
# per second of both and the ratio. With several rounds, each row runs ours and nginx by turns
# that many times and prints the medians (and the median of the rounds' ratios). Skips (exit 0)
# when nginx, wrk or a compiler is absent; TLS rows are left out without the openssl tool.
#   bench/ZnHTTPServerSpeed.sh path/to/build [seconds] [scheduler: default|pool] [files: "1k 1m"] [rounds]
set -euo pipefail
build=$(cd "$1" && pwd)
secs=${2:-5}
sched=${3:-default}
files=${4:-1k 1m}
rounds=${5:-1}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "skip: nginx is not installed (Debian package nginx)"; exit 0; }
command -v wrk >/dev/null || { echo "skip: wrk is not installed (Debian package wrk)"; exit 0; }
command -v c++ >/dev/null || { echo "skip: no C++ compiler"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT

# Our server: port, document root, scheduler, and for TLS a certificate and its key.
cat >"$work/server.cpp" <<'CPP'
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
int main(int argc, char** argv) {
  using namespace Zarn;
  const std::string LRoot = argv[2];
  TZnSchedulerOfThreadPool LPool;
  LPool.SetPoolSize(160);
  TZnHTTPServer LServer;
  if (std::strcmp(argv[3], "pool") == 0) LServer.SetScheduler(&LPool);
  TZnServerIOHandlerSSLOpenSSL LTLS;
  if (argc > 5) {
    LTLS.SSLOptions()->SetCertFile(argv[4]);
    LTLS.SSLOptions()->SetKeyFile(argv[5]);
    LServer.SetIOHandler(&LTLS);
  }
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(std::atoi(argv[1]));
  LServer.SetKeepAlive(true);
  LServer.SetListenQueue(512);
  LServer.OnCommandGet = [&](TZnContext* C, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    std::string LFile;
    if (!TZnCustomHTTPServer::MapDocumentToFile(LRoot, R->Document(), LFile)) {
      A->SetResponseNo(404);
      return;
    }
    A->SetContentType("text/plain");
    A->ServeFile(C, LFile);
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

mkdir "$work/www"
head -c 1024 /dev/zero | tr '\0' 'a' >"$work/www/1k.txt"
head -c $((1 << 20)) /dev/zero | tr '\0' 'b' >"$work/www/1m.txt"
tls=
if command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 && tls=1
fi

nport=$(freeport)
ntls=$(freeport)
ntls_server=
[ -n "$tls" ] && ntls_server="server { listen 127.0.0.1:$ntls ssl; root $work/www;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; }"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  default_type text/plain;
  keepalive_requests 1000000;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$nport; root $work/www; }
  $ntls_server
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
pids+=($!)
waitport "$nport"

port=$(freeport)
"$work/server" "$port" "$work/www" "$sched" >"$work/server.log" 2>&1 &
pids+=($!)
waitport "$port"
if [ -n "$tls" ]; then
  tport=$(freeport)
  "$work/server" "$tport" "$work/www" "$sched" "$work/cert.pem" "$work/key.pem" >"$work/server-tls.log" 2>&1 &
  pids+=($!)
  waitport "$tport"
fi

rps() {  # url connections
  wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${secs}s" "$1" | awk '/Requests\/sec/ { print $2 }'
}

printf 'scheduler %s\n%-6s %-5s %6s %14s %14s %8s\n' "$sched" file mode conns ours nginx ours/nginx
for file in $files; do
  for mode in plain tls; do
    if [ $mode = tls ]; then
      [ -n "$tls" ] || continue
      ours_url="https://127.0.0.1:$tport/$file.txt"
      nginx_url="https://127.0.0.1:$ntls/$file.txt"
    else
      ours_url="http://127.0.0.1:$port/$file.txt"
      nginx_url="http://127.0.0.1:$nport/$file.txt"
    fi
    for c in 1 16 128; do
      runs=
      for _ in $(seq "$rounds"); do
        ours=$(rps "$ours_url" "$c")
        theirs=$(rps "$nginx_url" "$c")
        runs+="$ours $theirs"$'\n'
      done
      # The medians of ours, of nginx and of the rounds' ratios.
      read -r ours theirs ratio < <(awk 'BEGIN { n = 0 } NF == 2 { o[n] = $1 + 0; t[n] = $2 + 0; r[n] = $1 / $2; n++ }
        function median(a,   i, j, x) {
          for (i = 1; i < n; i++) for (j = i; j > 0 && a[j - 1] > a[j]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
          return n % 2 ? a[int(n / 2)] : (a[n / 2 - 1] + a[n / 2]) / 2
        }
        END { printf "%.0f %.0f %.2f\n", median(o), median(t), median(r) }' <<<"$runs")
      printf '%-6s %-5s %6d %14s %14s %8s\n' "$file" "$mode" "$c" "$ours" "$theirs" "$ratio"
    done
  done
done
