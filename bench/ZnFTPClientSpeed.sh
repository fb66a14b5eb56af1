#!/usr/bin/env bash
# The FTP client beside curl against Debian's vsftpd on loopback (private configuration, no
# system service): a 1 GiB file downloaded into nothing and uploaded, passive, in plain text
# and with PROT P. Prints each rate in MB/s and the ratio ours/curl.
#   bench/ZnFTPClientSpeed.sh path/to/ZnFTPClientTransfer [size-in-MiB]
set -euo pipefail
prog=$1
mib=${2:-1024}
source "$(dirname "$0")/ZnBenchVsftpd.sh"
zn_bench_setup
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
zn_bench_files
port=$(free_port)
pasv=$(free_port)
zn_bench_vsftpd_conf "$port" "$pasv" YES
"$vsftpd" "$work/vsftpd.conf" &
pid=$!
wait_port "$port" || { echo "vsftpd did not start" >&2; exit 1; }

url="ftp://127.0.0.1:$port"
for mode in plain tls; do
  tls=()
  curltls=()
  if [ $mode = tls ]; then
    tls=(tls "$work/ca.pem")
    curltls=(--ssl-reqd --cacert "$work/ca.pem")
  fi
  ours=$("$prog" get 127.0.0.1 "$port" big.bin "${tls[@]}")
  theirs=$(curl -s "${curltls[@]}" -o /dev/null -w '%{speed_download}\n' "$url/big.bin" | mbs)
  echo "get $mode: ours $ours MB/s, curl $theirs MB/s, ratio $(ratio "$ours" "$theirs")"
  ours=$("$prog" put 127.0.0.1 "$port" "up/ours-$mode" "$work/root/big.bin" "${tls[@]}")
  theirs=$(curl -s "${curltls[@]}" -T "$work/root/big.bin" -w '%{speed_upload}\n' "$url/up/curl-$mode" | mbs)
  echo "put $mode: ours $ours MB/s, curl $theirs MB/s, ratio $(ratio "$ours" "$theirs")"
  rm -f "$work/root/up/"*
done
