#!/usr/bin/env bash
# Trivial file transfer on loopback: a 64 MiB download from Debian's tftpd-hpa (private
# root, no system service) by our client beside atftp at blksize 512, 1428 and 8192 (tftp
# of tftp-hpa sends no options: it is the 512 baseline), then our server serving atftp
# beside tftpd-hpa serving it. Prints each rate in MB/s and the ratio ours/theirs.
#   bench/ZnTFTPSpeed.sh path/to/TFTPTransfer [size-in-MiB]
set -euo pipefail
prog=$1
mib=${2:-64}
tftpd=/usr/sbin/in.tftpd
[ -x "$tftpd" ] || { echo "tftpd-hpa is not installed (Debian package tftpd-hpa)" >&2; exit 1; }
command -v atftp >/dev/null || { echo "atftp is not installed (Debian package atftp)" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 0755 "$work/root" "$work/out"
head -c $((mib << 20)) /dev/urandom >"$work/root/big.bin"
bytes=$((mib << 20))
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Runs "$@" and prints the rate in MB/s (10^6 bytes per second).
rate() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print('%.1f' % ($bytes / 1e6 / ($end - $start)))"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

port=$(free_port)
"$tftpd" -L -a "127.0.0.1:$port" -s "$work/root" -u "$(id -un)" &
pids+=($!)
sleep 0.5
echo "download from tftpd-hpa, MB/s (ours, atftp, ratio)"
for blk in 512 1428 8192; do
  ours=$(rate "$prog" get 127.0.0.1 "$port" big.bin "$work/out/ours" "$blk")
  cmp -s "$work/root/big.bin" "$work/out/ours" || { echo "our download differs" >&2; exit 1; }
  theirs=$(rate atftp --option "blksize $blk" -g -r big.bin -l "$work/out/atftp" 127.0.0.1 "$port")
  echo "blksize $blk: $ours $theirs $(ratio "$ours" "$theirs")"
done
if command -v tftp >/dev/null; then
  base=$(rate tftp -m binary 127.0.0.1 "$port" -c get big.bin "$work/out/tftp")
  echo "tftp-hpa (no options, 512): $base"
fi

sport=$(free_port)
"$prog" serve "$work/root" "$sport" >"$work/serve.out" 2>/dev/null &
pids+=($!)
sleep 0.5
echo "atftp downloading from our server and from tftpd-hpa, MB/s (ours, tftpd-hpa, ratio)"
for blk in 512 1428 8192; do
  ours=$(rate atftp --option "blksize $blk" -g -r big.bin -l "$work/out/a1" 127.0.0.1 "$sport")
  cmp -s "$work/root/big.bin" "$work/out/a1" || { echo "download from our server differs" >&2; exit 1; }
  theirs=$(rate atftp --option "blksize $blk" -g -r big.bin -l "$work/out/a2" 127.0.0.1 "$port")
  echo "blksize $blk: $ours $theirs $(ratio "$ours" "$theirs")"
done
