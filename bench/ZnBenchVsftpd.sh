# Shared by the FTP benchmarks (sourced, not run): the tools they need and their work
# directory, a private CA with a server certificate for 127.0.0.1, the served tree with a
# random file, a free port, and a private vsftpd configuration that serves that tree
# anonymously with uploads and TLS.
# Needs: mib (the file's size in MiB) before zn_bench_files.

# zn_bench_setup: sets vsftpd (its path) and work (a new directory), once curl and openssl
# are known to be there. The caller sets its own trap, which removes $work.
zn_bench_setup() {
  vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
  [ -x "$vsftpd" ] || { echo "vsftpd is not installed (Debian package vsftpd)" >&2; exit 1; }
  command -v curl >/dev/null || { echo "curl is not installed (Debian package curl)" >&2; exit 1; }
  command -v openssl >/dev/null || { echo "openssl is not installed (Debian package openssl)" >&2; exit 1; }
  work=$(mktemp -d)
  chmod 755 "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# wait_port PORT: true once something listens there (within 10 s).
wait_port() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.1; done; return 1; }
# mbs: bytes/s (curl's speed) on standard input as MB/s; ratio A B: A/B.
mbs() { awk '{ printf "%.1f\n", $1 / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# zn_bench_files: $work/ca.pem, $work/server.{pem,key}, $work/empty, $work/root/{up,big.bin}.
zn_bench_files() {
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
  chmod 644 "$work/root/big.bin"
}

# zn_bench_vsftpd_conf PORT PASV-FIRST-PORT SSL-REUSE(YES|NO): writes $work/vsftpd.conf.
zn_bench_vsftpd_conf() {
  cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$1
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
pasv_min_port=$2
pasv_max_port=$(($2 + 20))
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=$3
ssl_ciphers=HIGH
rsa_cert_file=$work/server.pem
rsa_private_key_file=$work/server.key
CONF
}
