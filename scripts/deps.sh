#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Peers the interop tests start on loopback are included; a test whose peer is absent skips.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config zlib1g-dev libssl-dev libgtest-dev libgmock-dev
  libbenchmark-dev netbase tzdata iproute2 clang libclang-rt-14-dev
  dante-server microsocks socat sharutils qprint macutils pigz qpdf
  python3-aiosmtpd dovecot-core dovecot-submissiond openssl vsftpd netcat-openbsd python3
  libpoco-dev tinyproxy python3-impacket)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# Interop peers are optional: a package that does not install leaves its tests skipped.
# libpoco-dev only adds a peer to the server comparison benchmark (bench/ZnServerSpeed).
core=() optional=()
for p in "${missing[@]}"; do
  case "$p" in dante-server|microsocks|socat|sharutils|qprint|macutils|pigz|qpdf|python3-aiosmtpd|dovecot-core|dovecot-submissiond|openssl|vsftpd|netcat-openbsd|python3|libpoco-dev|tinyproxy|python3-impacket) optional+=("$p") ;; *) core+=("$p") ;; esac
done
[ ${#core[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${core[@]}"
for p in "${optional[@]}"; do
  apt-get install -y -q --no-install-recommends "$p" || echo "note: $p did not install; its tests will skip" >&2
done
# The SOCKS, mail and FTP server packages start daemons of their own on install; the tests start private ones.
systemctl disable --now danted >/dev/null 2>&1 || true
systemctl disable --now dovecot >/dev/null 2>&1 || true
systemctl disable --now vsftpd >/dev/null 2>&1 || true
systemctl disable --now tinyproxy >/dev/null 2>&1 || true
