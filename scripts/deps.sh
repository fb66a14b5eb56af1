#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Peers the interop tests start on loopback are optional: a test whose peer is absent skips.
set -euo pipefail
core=(build-essential cmake ninja-build pkg-config zlib1g-dev libssl-dev libgtest-dev libgmock-dev
  libbenchmark-dev netbase tzdata iproute2 clang libclang-rt-14-dev)
# libpoco-dev, libsnmp-dev and postfix only add peers to benchmarks (bench/ZnServerSpeed,
# bench/ZnSNMPBench, bench/ZnSMTPServerBench).
optional=(dante-server microsocks socat sharutils qprint macutils pigz qpdf
  uudeview mpack
  python3-aiosmtpd python3-pyftpdlib dovecot-core dovecot-submissiond dovecot-pop3d dovecot-imapd openssl vsftpd netcat-openbsd python3
  libpoco-dev tinyproxy python3-impacket nginx lighttpd curl wrk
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
  tftpd-hpa tftp-hpa atftp
  rinetd)
# Server packages that start a daemon of their own on install; the tests start private ones.
services=(danted dovecot vsftpd tinyproxy nginx lighttpd chrony xinetd oidentd named unbound snmpd snmptrapd rsyslog ngircd dictd postfix tftpd-hpa inn2 exim4 rinetd)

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
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
[ ${#missing_core[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${missing_core[@]}"
# inn2's set-up stops where the machine's name has no domain: its configuration is given one
# and the set-up finished, before anything else is installed behind it.
finish_inn2() {
  [ -f /etc/news/inn.conf ] || return 1
  grep -q '^domain:' /etc/news/inn.conf || echo 'domain: localdomain' >>/etc/news/inn.conf
  dpkg --configure inn2
}
for p in "${missing_optional[@]}"; do
  apt-get install -y -q --no-install-recommends "$p" || { [ "$p" = inn2 ] && finish_inn2; } ||
    echo "note: $p did not install; its tests will skip" >&2
done
for s in "${services[@]}"; do
  systemctl disable --now "$s" >/dev/null 2>&1 || true
  # Without systemd the package's init script may have started it.
  service "$s" stop >/dev/null 2>&1 || true
done
