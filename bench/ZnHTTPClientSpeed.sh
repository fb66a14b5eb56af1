#!/usr/bin/env bash
# The HTTP client beside libcurl against Debian's nginx on loopback (private prefix, no system
# service): a 1 GiB text file downloaded plain and with gzip into nothing, many small GETs on
# one kept-alive connection, and small PUTs (1 KiB bodies) on one connection. Prints each rate
# and the ratio ours/libcurl. Skips (exit 0) when nginx, libcurl's headers or a compiler are
# absent.
#   bench/ZnHTTPClientSpeed.sh path/to/ZnHTTPClientFetch [small-requests] [puts]
set -euo pipefail
fetch=$1
n=${2:-10000}
puts=${3:-200}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "skip: nginx is not installed (Debian package nginx)"; exit 0; }
command -v cc >/dev/null || { echo "skip: no C compiler"; exit 0; }
pkg-config --exists libcurl 2>/dev/null || { echo "skip: libcurl's headers are not installed (Debian package libcurl4-openssl-dev)"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# libcurl's side: one easy handle for every transfer, so that its connection is kept alive,
# writing into a callback that only counts. Prints the bytes and the seconds.
cat >"$work/peer.c" <<'C'
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static long long count;
static size_t sink(char* p, size_t s, size_t n, void* u) { (void)p; (void)u; count += (long long)(s * n); return s * n; }
static size_t body(char* p, size_t s, size_t n, void* u) {
  size_t* left = u, len = s * n < *left ? s * n : *left;
  memset(p, 'p', len); *left -= len; return len;
}
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
int main(int argc, char** argv) {
  /* peer [--gzip] URL | --list FILE | --put N URL */
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
  int i = 1, puts = 0;
  if (strcmp(argv[i], "--gzip") == 0) { curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip"); ++i; }
  double start = now();
  if (strcmp(argv[i], "--put") == 0) {
    puts = atoi(argv[i + 1]);
    curl_easy_setopt(c, CURLOPT_URL, argv[i + 2]);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, body);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)1024);
    for (int k = 0; k < puts; ++k) {
      size_t left = 1024;
      curl_easy_setopt(c, CURLOPT_READDATA, &left);
      if (curl_easy_perform(c) != CURLE_OK) return 1;
    }
  } else if (strcmp(argv[i], "--list") == 0) {
    FILE* f = fopen(argv[i + 1], "r");
    char line[4096];
    while (fgets(line, sizeof line, f)) {
      line[strcspn(line, "\n")] = 0;
      curl_easy_setopt(c, CURLOPT_URL, line);
      if (curl_easy_perform(c) != CURLE_OK) return 1;
    }
    fclose(f);
  } else {
    curl_easy_setopt(c, CURLOPT_URL, argv[i]);
    if (curl_easy_perform(c) != CURLE_OK) return 1;
  }
  printf("%lld %.6f\n", count, now() - start);
  curl_easy_cleanup(c);
  return 0;
}
C
cc -O2 "$work/peer.c" -o "$work/peer" $(pkg-config --cflags --libs libcurl)

mkdir "$work/www" "$work/www/put"
# Compressible text, so that gzip has work to do.
seq 1 200000 | sed 's/$/ of the benchmark text, a line long enough to matter/' >"$work/base.txt"
while [ "$(stat -c %s "$work/www/big.txt" 2>/dev/null || echo 0)" -lt $((1 << 30)) ]; do
  cat "$work/base.txt" >>"$work/www/big.txt"
done
truncate -s $((1 << 30)) "$work/www/big.txt"
echo "small" >"$work/www/small.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  gzip on; gzip_types text/plain; gzip_min_length 0; gzip_comp_level 1;
  server { listen 127.0.0.1:$port; root $work/www; location /put/ { dav_methods PUT; } }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

url="http://127.0.0.1:$port"
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
report() {  # name ours-rate peer-rate unit
  printf '%-28s ours %12s %s   libcurl %12s %s   ours/libcurl %s\n' "$1" "$2" "$4" "$3" "$4" "$(ratio "$2" "$3")"
}
mibs() { awk "BEGIN { printf \"%.1f\", $1 / $2 / 1048576 }"; }
per_sec() { awk "BEGIN { printf \"%.0f\", $1 / $2 }"; }

# 1 GiB, plain and gzip
for mode in plain gzip; do
  flag=
  [ $mode = gzip ] && flag=--gzip
  read -r bytes t <<<"$("$fetch" $flag "$url/big.txt")"
  ours=$(mibs "$bytes" "$t")
  read -r bytes t <<<"$("$work/peer" $flag "$url/big.txt")"
  theirs=$(mibs "$bytes" "$t")
  report "1 GiB $mode" "$ours" "$theirs" MiB/s
done

# Many small GETs on one connection
for _ in $(seq "$n"); do echo "$url/small.txt"; done >"$work/list.txt"
read -r _ t <<<"$("$fetch" --list "$work/list.txt")"
ours=$(per_sec "$n" "$t")
read -r _ t <<<"$("$work/peer" --list "$work/list.txt")"
theirs=$(per_sec "$n" "$t")
report "$n small GETs, kept alive" "$ours" "$theirs" req/s

# Small PUTs on one connection: a head and its body written apart would wait on Nagle.
read -r _ t <<<"$("$fetch" --put "$puts" "$url/put/ours.txt")"
ours=$(per_sec "$puts" "$t")
read -r _ t <<<"$("$work/peer" --put "$puts" "$url/put/peer.txt")"
theirs=$(per_sec "$puts" "$t")
report "$puts PUTs of 1 KiB" "$ours" "$theirs" req/s
