#!/usr/bin/env bash
# Our FTP server (the FTPServer example) beside Debian's vsftpd on loopback, both serving the
# same 1 GiB file from private configurations: curl downloads it into nothing (RETR) and
# uploads it (STOR), in plain text and with PROT P, and python3's ftplib downloads it in
# MODE Z at levels 1 and 7 (ours only: vsftpd has no MODE Z). Prints MB/s and the ratio
# ours/vsftpd, and our server's peak resident memory during the MODE Z downloads.
#   bench/ZnFTPServerBench.sh path/to/FTPServer [size-in-MiB]
set -euo pipefail
ours_bin=$1
mib=${2:-1024}
source "$(dirname "$0")/ZnBenchVsftpd.sh"
zn_bench_setup
vpid=
opid=
trap '[ -n "$vpid" ] && kill "$vpid" 2>/dev/null; [ -n "$opid" ] && kill "$opid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
zn_bench_files

vport=$(free_port)
pasv=$(free_port)
zn_bench_vsftpd_conf "$vport" "$pasv" NO
"$vsftpd" "$work/vsftpd.conf" &
vpid=$!
oport=$(free_port)
mkfifo "$work/stdin"
FTP_PASSWORD=bench FTP_TLS_CERT="$work/server.pem" FTP_TLS_KEY="$work/server.key" \
  "$ours_bin" "$work/root" bench "$oport" <"$work/stdin" >/dev/null &
opid=$!
exec 4>"$work/stdin"
wait_port "$vport" && wait_port "$oport" || { echo "a server did not start" >&2; exit 1; }

for mode in plain tls; do
  tls=()
  [ $mode = tls ] && tls=(--ssl-reqd --cacert "$work/ca.pem")
  for op in RETR STOR; do
    if [ $op = RETR ]; then
      o=$(curl -s "${tls[@]}" -u bench:bench -o /dev/null -w '%{speed_download}\n' "ftp://127.0.0.1:$oport/big.bin" | mbs)
      v=$(curl -s "${tls[@]}" -o /dev/null -w '%{speed_download}\n' "ftp://127.0.0.1:$vport/big.bin" | mbs)
    else
      o=$(curl -s "${tls[@]}" -u bench:bench -T "$work/root/big.bin" -w '%{speed_upload}\n' \
        "ftp://127.0.0.1:$oport/up/ours.bin" | mbs)
      v=$(curl -s "${tls[@]}" -T "$work/root/big.bin" -w '%{speed_upload}\n' "ftp://127.0.0.1:$vport/up/v.bin" | mbs)
      rm -f "$work/root/up/ours.bin" "$work/root/up/v.bin"
    fi
    printf '%-5s %-4s ours %8s MB/s  vsftpd %8s MB/s  ratio %s\n' "$mode" "$op" "$o" "$v" "$(ratio "$o" "$v")"
  done
done

for level in 1 7; do
  rate=$(/usr/bin/python3 - "$oport" "$level" <<'PY'
import ftplib, sys, time, zlib
f = ftplib.FTP(); f.connect('127.0.0.1', int(sys.argv[1]), timeout=60); f.login('bench', 'bench')
f.voidcmd('TYPE I'); f.voidcmd('MODE Z'); f.sendcmd('OPTS MODE Z LEVEL ' + sys.argv[2])
t = time.monotonic(); conn = f.transfercmd('RETR big.bin'); d = zlib.decompressobj(); n = 0
while True:
    b = conn.recv(1 << 20)
    if not b: break
    n += len(d.decompress(b))
conn.close(); f.voidresp(); f.quit()
print('%.1f' % (n / (time.monotonic() - t) / 1e6))
PY
)
  rss=$(awk '/VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$opid/status")
  printf 'MODE Z level %s: ours %s MB/s (uncompressed), server peak RSS %s MiB\n' "$level" "$rate" "$rss"
done
