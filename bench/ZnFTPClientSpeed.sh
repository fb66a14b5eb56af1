#!/usr/bin/env bash
# The FTP client beside curl against Debian's vsftpd on loopback (private configuration, no
# system service): a 1 GiB file downloaded into nothing and uploaded, passive, in plain text
# and with PROT P. Prints each rate in MB/s and the ratio ours/curl.
#   bench/ZnFTPClientSpeed.sh path/to/ZnFTPClientTransfer [size-in-MiB]
set -euo pipefail
prog=$1
mib=${2:-1024}
vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
[ -x "$vsftpd" ] || { echo "vsftpd is not installed (Debian package vsftpd)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed (Debian package curl)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed (Debian package openssl)" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/ZnBenchVsftpd.sh"
zn_bench_files
port=$(free_port)
pasv=$(free_port)
zn_bench_vsftpd_conf "$port" "$pasv" YES
"$vsftpd" "$work/vsftpd.conf" &
pid=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

rate_curl() {  # curl's average speed in bytes/s as MB/s
  awk '{ printf "%.1f\n", $1 / 1e6 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
url="ftp://127.0.0.1:$port"
for mode in plain tls; do
  tls=()
  curltls=()
  if [ $mode = tls ]; then
    tls=(tls "$work/ca.pem")
    curltls=(--ssl-reqd --cacert "$work/ca.pem")
  fi
  ours=$("$prog" get 127.0.0.1 "$port" big.bin "${tls[@]}")
  theirs=$(curl -s "${curltls[@]}" -o /dev/null -w '%{speed_download}\n' "$url/big.bin" | rate_curl)
  echo "get $mode: ours $ours MB/s, curl $theirs MB/s, ratio $(ratio "$ours" "$theirs")"
  ours=$("$prog" put 127.0.0.1 "$port" "up/ours-$mode" "$work/root/big.bin" "${tls[@]}")
  theirs=$(curl -s "${curltls[@]}" -T "$work/root/big.bin" -w '%{speed_upload}\n' "$url/up/curl-$mode" | rate_curl)
  echo "put $mode: ours $ours MB/s, curl $theirs MB/s, ratio $(ratio "$ours" "$theirs")"
  rm -f "$work/root/up/"*
done
