#!/bin/sh
# Anchors for ZnMessageCoderBench: python3's email generator and parser on a message with a
# 50 MB attachment (a lower anchor), and coreutils' base64 -w76 (a ceiling for the encoder).
set -e
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
head -c 52428800 /dev/urandom > "$DIR/data.bin"
/usr/bin/python3 - "$DIR/data.bin" <<'PY'
import sys, time, email, email.message, email.policy
data = open(sys.argv[1], 'rb').read()
m = email.message.EmailMessage()
m['From'] = 'a@example.com'
m.set_content('see the attachment')
m.add_attachment(data, maintype='application', subtype='octet-stream', filename='data.bin')
t = time.perf_counter(); raw = m.as_bytes(policy=email.policy.SMTP); w = time.perf_counter() - t
t = time.perf_counter()
back = email.message_from_bytes(raw, policy=email.policy.default)
payload = [p.get_payload(decode=True) for p in back.iter_attachments()]
r = time.perf_counter() - t
mb = len(data) / 1e6
print('python3 email write: %.1f MB/s' % (mb / w))
print('python3 email read:  %.1f MB/s' % (mb / r))
PY
START=$(date +%s.%N)
base64 -w76 "$DIR/data.bin" > /dev/null
END=$(date +%s.%N)
echo "base64 -w76: $(echo "52.4288 / ($END - $START)" | bc -l | cut -c1-6) MB/s"
