#!/usr/bin/env bash
# Installs the Debian packages that are missing. Usage: scripts/deps.sh [--build]
#   --build: only what building the library and its examples needs;
#   otherwise also the tests' tools and the peers the interop tests start on loopback. The
#   peers are optional: a test whose peer is absent skips.
# Nothing already on the machine is changed or removed: the daemons of the packages installed
# here do not start (a policy-rc.d refuses them while this runs), and their services are left
# disabled, since the tests start private ones.
set -euo pipefail
build=(build-essential cmake ninja-build pkg-config zlib1g-dev libssl-dev libpsl-dev publicsuffix)
tests=(libgtest-dev libgmock-dev libbenchmark-dev netbase tzdata iproute2 clang libclang-rt-14-dev)
# libpoco-dev, libasio-dev, libsnmp-dev, libcurl4-openssl-dev and postfix only add peers to
# benchmarks (bench/ZnServerSpeed, bench/ZnFiberBench, bench/ZnSNMPBench,
# bench/ZnHTTPClientSpeed.sh, bench/ZnSMTPServerBench).
optional=(dante-server microsocks socat sharutils qprint macutils pigz qpdf
  uudeview mpack
  python3-aiosmtpd python3-pyftpdlib dovecot-core dovecot-submissiond dovecot-pop3d dovecot-imapd openssl vsftpd netcat-openbsd python3
  libpoco-dev libasio-dev tinyproxy python3-impacket nginx lighttpd curl wrk libcurl4-openssl-dev
  chrony xinetd rdate whois fingerd finger oidentd
  bind9 unbound bind9-dnsutils python3-dnspython dnsmasq-base dnsperf
  snmpd snmptrapd snmp ipcalc libsnmp-dev
  iputils-ping traceroute
  rsh-server rsh-client inetutils-telnetd inetutils-telnet python3-pexpect python3-hl7
  rsyslog bsdutils
  python3-vobject inn2
  ngircd ii
  libnet-snpp-perl dictd dictfmt dict gophernicus
  swaks postfix
  tftpd-hpa tftp-hpa atftp lftp
  rinetd)
core=("${build[@]}")
if [ "${1:-}" = --build ]; then
  optional=()
else
  core+=("${tests[@]}")
fi

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing_core < <(missing "${core[@]}")
mapfile -t missing_optional < <(missing "${optional[@]}")
[ ${#missing_core[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing_core[*]} ${missing_optional[*]} (run as root, or install them)" >&2
  [ ${#missing_core[@]} -eq 0 ] && exit 0
  exit 1
fi

# No service starts while packages are installed here; a policy-rc.d the machine has already
# is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by scripts/deps.sh while it installs packages.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
  trap 'exit 130' INT TERM
fi

export DEBIAN_FRONTEND=noninteractive
# What the machine had before this run: none of it is removed, and only the services of what
# is installed now are disabled.
before=$(dpkg-query -W -f='${Package}\n' | sort)
apt-get update -q
[ ${#missing_core[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${missing_core[@]}"
# inn2's set-up stops where the machine's name has no domain: its configuration is given one
# and the set-up finished, before anything else is installed behind it.
finish_inn2() {
  [ -f /etc/news/inn.conf ] || return 1
  grep -q '^domain:' /etc/news/inn.conf || echo 'domain: localdomain' >>/etc/news/inn.conf
  dpkg --configure inn2
}
# A peer that would remove a package the machine had before (chrony replaces
# systemd-timesyncd) is not installed, and its tests skip; one that replaces a package this
# run installed a moment ago (postfix for the exim4 another peer pulled in) is.
for p in "${missing_optional[@]}"; do
  kept=$({ apt-get -s install --no-install-recommends "$p" 2>/dev/null || true; } | awk '/^Remv /{print $2}' |
    sort | comm -12 - <(echo "$before") | paste -sd' ')
  if [ -n "$kept" ]; then
    echo "note: $p would remove $kept; not installed, its tests will skip" >&2
    continue
  fi
  apt-get install -y -q --no-install-recommends "$p" || { [ "$p" = inn2 ] && finish_inn2; } ||
    echo "note: $p did not install; its tests will skip" >&2
done
if command -v systemctl >/dev/null; then
  comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) | while read -r p; do
    dpkg -L "$p" 2>/dev/null | grep -E '^/(usr/)?lib/systemd/system/[^/@]+\.(service|socket)$' || true
  done | xargs -r -n1 basename | sort -u | xargs -r -n1 systemctl disable --quiet >/dev/null 2>&1 || true
fi
