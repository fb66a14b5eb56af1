#!/usr/bin/env bash
# The HTTP client beside curl against Debian's nginx on loopback (private prefix, no system
# service): a 1 GiB text file downloaded plain and with gzip into nothing, and many small GETs
# on one kept-alive connection. Prints each rate and the ratio ours/curl.
#   bench/ZnHTTPClientSpeed.sh path/to/ZnHTTPClientFetch [small-requests]
set -euo pipefail
fetch=$1
n=${2:-5000}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "nginx is not installed (Debian package nginx)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed (Debian package curl)" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

mkdir "$work/www"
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
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/small.txt" && break; sleep 0.05; done

url="http://127.0.0.1:$port"
secs() { awk "BEGIN { printf \"%.3f\", $1 }"; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

report() {  # name ours-rate curl-rate unit
  printf '%-28s ours %12s %s   curl %12s %s   ours/curl %s\n' "$1" "$2" "$4" "$3" "$4" "$(ratio "$2" "$3")"
}

# 1 GiB, plain and gzip
for mode in plain gzip; do
  flag=; cflag=
  [ $mode = gzip ] && { flag=--gzip; cflag=--compressed; }
  read -r bytes t <<<"$("$fetch" $flag "$url/big.txt")"
  ours=$(awk "BEGIN { printf \"%.1f\", $bytes / $t / 1048576 }")
  t=$(curl -s $cflag -o /dev/null -w '%{time_total}' "$url/big.txt")
  theirs=$(awk "BEGIN { printf \"%.1f\", 1073741824 / $t / 1048576 }")
  report "1 GiB $mode" "$ours" "$theirs" MiB/s
done

# Many small GETs on one connection
: >"$work/list.txt"
: >"$work/curl.cfg"
for _ in $(seq "$n"); do
  echo "$url/small.txt" >>"$work/list.txt"
  printf 'url = "%s"\noutput = "/dev/null"\n' "$url/small.txt" >>"$work/curl.cfg"
done
read -r _ t <<<"$("$fetch" --list "$work/list.txt")"
ours=$(awk "BEGIN { printf \"%.0f\", $n / $t }")
start=$(date +%s.%N)
curl -s -K "$work/curl.cfg"
end=$(date +%s.%N)
theirs=$(awk "BEGIN { printf \"%.0f\", $n / ($end - $start) }")
report "$n small GETs, kept alive" "$ours" "$theirs" req/s
