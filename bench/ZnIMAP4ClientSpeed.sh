#!/usr/bin/env bash
# The IMAP4 client beside python3's imaplib, both reading the same responses from one local
# scripted server (python3, loopback): a FETCH response of 100,000 lines (FLAGS, UID,
# RFC822.SIZE), each line parsed (ours into its line structure, imaplib's ParseFlags), and
# one SEARCH line of 1,000,000 numbers, parsed into numbers. Prints the rates (lines or
# numbers per second, and MB/s) and the ratio ours/imaplib.
#   bench/ZnIMAP4ClientSpeed.sh path/to/ZnIMAP4ClientFetch [fetch-lines] [search-numbers]
set -euo pipefail
prog=$1
lines=${2:-100000}
numbers=${3:-1000000}
py=/usr/bin/python3
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

cat >"$work/server.py" <<'PY'
import socket, socketserver, sys
lines, numbers, portfile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
fetch = b"".join(b"* %d FETCH (FLAGS (\\Seen \\Answered) UID %d RFC822.SIZE %d)\r\n" % (i, 1000 + i, 2000 + i)
                 for i in range(1, lines + 1))
search = b"* SEARCH " + b" ".join(b"%d" % i for i in range(1, numbers + 1)) + b"\r\n"
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.wfile.write(b"* OK bench ready\r\n")
        for raw in self.rfile:
            words = raw.decode("latin-1").split()
            if len(words) < 2:
                continue
            tag, verb = words[0].encode(), words[1].upper()
            if verb == "CAPABILITY":
                self.wfile.write(b"* CAPABILITY IMAP4rev1\r\n" + tag + b" OK done\r\n")
            elif verb == "SELECT" or verb == "EXAMINE":
                self.wfile.write(b"* %d EXISTS\r\n" % lines + tag + b" OK [READ-WRITE] done\r\n")
            elif verb == "FETCH":
                self.wfile.write(fetch + tag + b" OK FETCH done\r\n")
            elif verb == "SEARCH":
                self.wfile.write(search + tag + b" OK SEARCH done\r\n")
            elif verb == "LOGOUT":
                self.wfile.write(b"* BYE bye\r\n" + tag + b" OK done\r\n")
                return
            else:
                self.wfile.write(tag + b" OK done\r\n")
            self.wfile.flush()
class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
with Server(("127.0.0.1", 0), Handler) as s:
    with open(portfile, "w") as f:
        f.write(str(s.server_address[1]))
    s.serve_forever()
PY
"$py" "$work/server.py" "$lines" "$numbers" "$work/port" &
pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

imaplib() {  # mode
  "$py" - "$port" "$1" <<'PY'
import imaplib, sys, time
imaplib._MAXLINE = 1 << 30  # the SEARCH line is longer than its default bound
port, mode = int(sys.argv[1]), sys.argv[2]
m = imaplib.IMAP4("127.0.0.1", port)
m.login("bench", "bench")
m.select("INBOX")
start = time.monotonic()
if mode == "fetch":
    typ, data = m.fetch("1:*", "(FLAGS UID RFC822.SIZE)")
    for line in data:
        imaplib.ParseFlags(line)
    items, size = len(data), sum(len(l) + 4 for l in data)
else:
    typ, data = m.search(None, "ALL")
    values = [int(n) for n in data[0].split()]
    items, size = len(values), len(data[0]) + 11
elapsed = time.monotonic() - start
print("%.0f %.1f" % (items / elapsed, size / 1e6 / elapsed))
m.logout()
PY
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
for mode in fetch search; do
  "$prog" "$mode" 127.0.0.1 "$port" >/dev/null  # warm up
  read -r ours_items ours_mb < <("$prog" "$mode" 127.0.0.1 "$port")
  read -r py_items py_mb < <(imaplib "$mode")
  unit=$([ "$mode" = fetch ] && echo lines || echo numbers)
  echo "$mode: ours $ours_items $unit/s ($ours_mb MB/s), imaplib $py_items $unit/s ($py_mb MB/s), ratio $(ratio "$ours_items" "$py_items")"
done
