#!/usr/bin/env bash
# The POP3 client beside python3's poplib against Debian's Dovecot POP3 service
# (dovecot-pop3d) on loopback, private configuration, no system service; needs root (Dovecot
# switches to its own users). A 100 MiB message fetched raw (MB/s) and 1,000 small messages
# fetched one by one (messages/s; ours parses each into a message, poplib returns its lines).
# Prints each rate and the ratio ours/poplib.
#   bench/ZnPOP3ClientSpeed.sh path/to/ZnPOP3ClientFetch [size-in-MiB] [message-count]
set -euo pipefail
prog=$1
mib=${2:-100}
count=${3:-1000}
dovecot=/usr/sbin/dovecot
[ -x /usr/lib/dovecot/pop3-login ] || { echo "dovecot-pop3d is not installed" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "Dovecot's private instance needs root" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

export POP3_PASSWORD=bench-secret
printf 'big:{PLAIN}%s::::::\nmany:{PLAIN}%s::::::\n' "$POP3_PASSWORD" "$POP3_PASSWORD" >"$work/passwd"
for u in big many; do mkdir -p "$work/home/$u/Maildir/"{cur,new,tmp}; done
python3 - "$work/home" "$mib" "$count" <<'PY'
import sys
home, mib, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = b"x" * 76 + b"\r\n"
with open(f"{home}/big/Maildir/cur/1.M1P1.bench:2,", "wb") as f:
    f.write(b"From: big@example.com\r\nSubject: big\r\n\r\n")
    f.write(line * ((mib << 20) // len(line)))
for i in range(count):
    with open(f"{home}/many/Maildir/cur/{1000000 + i}.M{i}P1.bench:2,", "wb") as f:
        f.write(b"From: a@example.com\r\nTo: b@example.com\r\nSubject: message %d\r\n"
                b"Content-Type: text/plain\r\n\r\n" % i + b"Some text of a small message.\r\n" * 40)
PY
chown -R 65534:65534 "$work/home"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/dovecot.conf" <<CONF
protocols = pop3
listen = 127.0.0.1
base_dir = $work/run
state_dir = $work/state
instance_name = zn-pop3-bench-$$
log_path = $work/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = $work/passwd
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=$work/home/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
CONF
"$dovecot" -F -c "$work/dovecot.conf" &
pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

poplib() {  # mode user
  python3 - "$port" "$1" "$2" <<'PY'
import os, poplib, sys, time
port, mode, user = int(sys.argv[1]), sys.argv[2], sys.argv[3]
p = poplib.POP3("127.0.0.1", port, timeout=60)
p.user(user); p.pass_(os.environ["POP3_PASSWORD"])
start = time.monotonic()
if mode == "raw":
    lines = p.retr(1)[1]
    amount = sum(len(l) + 2 for l in lines) / 1e6
else:
    n = p.stat()[0]
    for i in range(1, n + 1):
        p.retr(i)
    amount = n
print("%.1f" % (amount / (time.monotonic() - start)))
p.quit()
PY
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
# Warm the server's caches once.
"$prog" raw 127.0.0.1 "$port" big >/dev/null
ours=$("$prog" raw 127.0.0.1 "$port" big)
theirs=$(poplib raw big)
echo "RetrieveRaw ${mib} MiB: ours $ours MB/s, poplib $theirs MB/s, ratio $(ratio "$ours" "$theirs")"
ours=$("$prog" parse 127.0.0.1 "$port" many)
theirs=$(poplib many many)
echo "Retrieve $count messages: ours $ours msg/s, poplib $theirs msg/s, ratio $(ratio "$ours" "$theirs")"
