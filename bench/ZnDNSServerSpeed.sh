#!/usr/bin/env bash
# Our DNS server (bench/ZnDNSServe) beside named (bind9, 2 worker threads) on loopback, both
# serving the same zone from private configurations, each asked by dnsperf with an 8-query
# mix (answers, an alias, NODATA and NXDOMAIN), in interleaved rounds. Prints each round's
# queries per second and lost queries, and the ratio ours/named of the medians. Skips when
# dnsperf or named is absent.
#   bench/ZnDNSServerSpeed.sh path/to/ZnDNSServe [seconds] [rounds]
set -euo pipefail
ours_bin=$(readlink -f "$1")
seconds=${2:-10}
rounds=${3:-3}
named=$(command -v named || echo /usr/sbin/named)
dnsperf=$(command -v dnsperf || true)
if [ -z "$dnsperf" ] || [ ! -x "$named" ]; then
  echo "skipped: dnsperf (package dnsperf) or named (package bind9) is not installed"
  exit 0
fi
work=$(mktemp -d)
chmod 755 "$work"
npid=
opid=
trap '[ -n "$npid" ] && kill "$npid" 2>/dev/null; [ -n "$opid" ] && kill "$opid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

cat >"$work/zone.db" <<'ZONE'
$ORIGIN bench.test.
$TTL 300
@ IN SOA ns hostmaster 1 3600 600 86400 300
@ IN NS ns
@ IN MX 10 mail
ns IN A 127.0.0.1
mail IN A 10.0.0.2
www IN A 10.0.0.1
www IN AAAA 2001:db8::1
alias IN CNAME www
txt IN TXT "a benchmark text record"
ZONE
cat >"$work/queries" <<'Q'
www.bench.test A
mail.bench.test A
bench.test MX
bench.test NS
www.bench.test AAAA
alias.bench.test A
txt.bench.test TXT
nope.bench.test A
Q

nport=$(free_port)
cat >"$work/named.conf" <<CONF
options {
 directory "$work";
 pid-file "$work/named.pid";
 session-keyfile "$work/session.key";
 listen-on port $nport { 127.0.0.1; };
 listen-on-v6 { none; };
 recursion no;
 dnssec-validation no;
 notify no;
 minimal-responses yes;
};
controls { };
zone "bench.test" { type primary; file "$work/zone.db"; };
CONF
"$named" -g -4 -n 2 -c "$work/named.conf" >"$work/named.log" 2>&1 &
npid=$!
oport=$(free_port)
mkfifo "$work/stdin"
"$ours_bin" "$work/zone.db" "$oport" <"$work/stdin" >"$work/ours.log" 2>&1 &
opid=$!
exec 4>"$work/stdin"
for i in $(seq 100); do
  grep -q running "$work/named.log" 2>/dev/null && grep -q ready "$work/ours.log" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$work/ours.log" || { echo "our server did not start" >&2; cat "$work/ours.log" >&2; exit 1; }
grep -q running "$work/named.log" || { echo "named did not start" >&2; cat "$work/named.log" >&2; exit 1; }

run() {
  "$dnsperf" -s 127.0.0.1 -p "$1" -d "$work/queries" -c 20 -T 4 -q 200 -l "$seconds" 2>&1
}
qps() { awk '/Queries per second/ {print $4}'; }
lost() { awk '/Queries lost/ {print $3}'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ns=()
os=()
for r in $(seq "$rounds"); do
  # The order alternates, so that neither server always runs on a machine the other warmed.
  for who in $( [ $((r % 2)) -eq 1 ] && echo "named ours" || echo "ours named"); do
    if [ "$who" = named ]; then out=$(run "$nport"); else out=$(run "$oport"); fi
    q=$(qps <<<"$out")
    printf 'round %d %-5s %12s q/s  lost %s\n' "$r" "$who" "$q" "$(lost <<<"$out")"
    if [ "$who" = named ]; then ns+=("$q"); else os+=("$q"); fi
  done
done
n=$(printf '%s\n' "${ns[@]}" | median)
o=$(printf '%s\n' "${os[@]}" | median)
printf 'median named %s q/s, ours %s q/s, ratio ours/named %s\n' "$n" "$o" \
  "$(awk -v a="$o" -v b="$n" 'BEGIN { printf "%.2f", a / b }')"
