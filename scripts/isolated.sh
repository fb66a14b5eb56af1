# Sourced by scripts/test.sh and .ci/run: isolated <command...> runs the command in a private
# network namespace with no network but loopback, when this shell may make one (root, with
# unshare and ip); elsewhere it runs the command as it is, and the tests that need the
# namespace or root skip with a message. Loopback also carries the multicast routes, so that
# multicast tests have an interface to join on. A veth pair with one benchmark-range address
# (198.18.0.1/32, reaching nothing) gives the namespace the non-loopback IPv4 address that
# name lookups with AI_ADDRCONFIG insist on (tftpd-hpa will not start without one).
isolated() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && ip link set lo multicast on &&
      ip route add 224.0.0.0/4 dev lo && ip -6 route add ff00::/8 dev lo &&
      { ip link add zn-a type veth peer name zn-b && ip addr add 198.18.0.1/32 dev zn-a &&
        ip link set zn-a up && ip link set zn-b up || true; } && "$@"' isolated "$@"
  else
    echo "note: running without a private network namespace (that needs root, unshare and ip);" \
      "tests that need one skip" >&2
    "$@"
  fi
}
