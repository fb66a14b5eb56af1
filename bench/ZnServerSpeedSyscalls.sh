#!/usr/bin/env bash
# System calls per operation, counted with strace -f -c on one side at a time: the server
# per accepted connection and per round trip (driven by the plain load client), the Zarn
# client per Connect and per SendCmd (against the plain thread server). Each figure is the
# difference between a run of N operations and a run of none, divided by N.
#   bench/ZnServerSpeedSyscalls.sh path/to/ZnServerSpeed [N [SERVER KIND...]]
set -euo pipefail
bin=$1
n=${2:-1000}
shift $(( $# < 2 ? $# : 2 ))
kinds=${*:-zarn-default zarn-pool thread epoll}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

total() { awk '$NF == "total" { print $4 }' "$1"; }

# Runs a server (straced when $2 is "trace") and, against it, the client command "$3 ... PORT COUNT"
# with COUNT $4; prints the server's or the client's total of calls.
run() {
  local kind=$1 side=$2 client=$3 count=$4
  rm -f "$work/fifo" "$work/port" "$work/server.out" "$work/client.out"
  mkfifo "$work/fifo"
  if [ "$side" = server ]; then
    strace -f -c -o "$work/server.out" "$bin" --serve "$kind" <"$work/fifo" >"$work/port" &
  else
    "$bin" --serve "$kind" <"$work/fifo" >"$work/port" &
  fi
  local pid=$!
  exec 3>"$work/fifo"
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  local port
  port=$(cat "$work/port")
  if [ "$side" = client ]; then
    strace -f -c -o "$work/client.out" "$bin" "$client" "$port" "$count" >/dev/null
  else
    "$bin" "$client" "$port" "$count" >/dev/null
  fi
  exec 3>&-
  wait "$pid"
  total "$work/$side.out"
}

per() {  # per operation: (run with N - run with 0) / N
  local base full
  base=$(run "$1" "$2" "$3" 0)
  full=$(run "$1" "$2" "$3" "$n")
  awk -v a="$base" -v b="$full" -v n="$n" 'BEGIN { printf "%.1f\n", (b - a) / n }'
}

for kind in $kinds; do
  echo "server $kind: $(per $kind server --client-conns) calls per accepted connection," \
    "$(per $kind server --client-rt) per round trip"
done
echo "Zarn client: $(per thread client --zarn-client-conns) calls per Connect (with greeting and QUIT)," \
  "$(per thread client --zarn-client-rt) per SendCmd"
echo "plain client: $(per thread client --client-conns) calls per connection (with greeting and QUIT)," \
  "$(per thread client --client-rt) per round trip"
