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

# A private CA and a server certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=BenchCA -keyout "$work/ca.key" -out "$work/ca.pem" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

mkdir -m 0555 "$work/empty"
mkdir -m 0755 "$work/root"
mkdir -m 0777 "$work/root/up"
head -c $((mib << 20)) /dev/urandom >"$work/root/big.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
pasv=$(free_port)
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$work/root
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
secure_chroot_dir=$work/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$pasv
pasv_max_port=$((pasv + 20))
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/server.pem
rsa_private_key_file=$work/server.key
CONF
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
