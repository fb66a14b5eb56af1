#!/usr/bin/env bash
# Runs bench/ZnDNSBench with a loopback unbound on 127.0.0.1:53 in a private network and
# mount namespace, where /etc/resolv.conf names it, so that Resolve/Zarn and
# Resolve/getaddrinfo ask the same server. Needs root (unshare) and unbound.
#   bench/ZnDNSResolveBench.sh path/to/ZnDNSBench [benchmark options...]
set -euo pipefail
bin=$(readlink -f "$1")
shift
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cat >"$work/unbound.conf" <<CONF
server:
 interface: 127.0.0.1
 port: 53
 do-ip6: no
 chroot: ""
 username: ""
 directory: "$work"
 pidfile: "$work/unbound.pid"
 use-syslog: no
 logfile: ""
 verbosity: 1
 access-control: 127.0.0.0/8 allow
 local-zone: "bench.test." static
 local-data: "host.bench.test. 300 IN A 10.0.0.1"
CONF
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
echo "127.0.0.1 localhost" >"$work/hosts"
export work bin
unshare --net --mount bash -c '
  set -euo pipefail
  ip link set lo up
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  mount --bind "$work/hosts" /etc/hosts
  unbound -d -c "$work/unbound.conf" >"$work/unbound.log" 2>&1 &
  pid=$!
  trap "kill $pid" EXIT
  for i in $(seq 50); do grep -q "start of service" "$work/unbound.log" 2>/dev/null && break; sleep 0.1; done
  ZN_DNS_BENCH_SERVER=127.0.0.1:53 ZN_DNS_BENCH_NAME=host.bench.test "$bin" "$@"
' bash "$@"
