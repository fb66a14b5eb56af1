#pragma once
// A scripted FTP peer for the dialogues no real server offers: a python3 socketserver that
// answers each line by a script the test writes and records every line it receives.
//
// The script (re-read at each connection) has one "KEY<TAB>REPLY" row per answer: KEY is a
// whole command line or its verb ("greeting" for the greeting), repeated rows of one KEY
// are used in turn (the last one stays), and "\n" in REPLY separates reply lines. A reply
// starting "!TLS " switches to TLS after it is sent, "!CLEAR " back to plain text with the
// TLS close exchange, "!FLOOD N" sends "220-" and N more lines without ever ending.
// Received lines are logged with CR, LF, NUL and backslash escaped (\r \n \0 \\), between
// "#CONNECT" and "#END".
//
// Data connections: "!PASVAT a.b.c.d" listens on 127.0.0.1 and answers 227 naming a.b.c.d
// with the listener's port, "!EPSV" answers 229 with it; after PORT or EPRT the server
// connects to the address given instead. "!SEND HEX|R1|R2" sends R1, opens the data
// connection, sends the bytes HEX names, closes it and sends R2; "!SENDZ" deflates them
// first; "!RECV R1|R2" and "!RECVZ" receive (and inflate) until the client closes and log
// "#DATA HEX"; "!FLOODDATA R1|R2" sends without end until the client closes;
// "!INTRUDESEND" is "!SEND" after a connection from 127.0.0.2 to the client's listener.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestPki.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

class TFTPScriptedServer {
public:
  TFTPScriptedServer() {
    std::ofstream(FDir.File("server.py")) << R"PY(
import socket, socketserver, ssl, sys, zlib
script_file, log_file, cert_file, key_file = sys.argv[1:5]

def esc(s):
    return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n').replace('\0', '\\0')

class Handler(socketserver.BaseRequestHandler):
    def readline(self):
        data = b''
        while not data.endswith(b'\n'):
            try:
                c = self.sock.recv(1)
            except (OSError, ssl.SSLError):
                return None
            if not c:
                return None
            data += c
        return data[:-1].decode('latin-1').rstrip('\r')

    def send(self, text):
        self.sock.sendall(text.encode('latin-1'))

    def handle(self):
        rows = {}
        with open(script_file, encoding='latin-1') as f:
            for row in f.read().split('\n'):
                if '\t' in row:
                    k, v = row.split('\t', 1)
                    rows.setdefault(k, []).append(v)
        used = {}
        self.sock = self.request
        log = open(log_file, 'a', encoding='latin-1')
        def answer(key):
            replies = rows[key]
            n = used.get(key, 0)
            used[key] = n + 1
            return replies[min(n, len(replies) - 1)]
        def reply(text):
            text = data_reply(text)
            if text is True:
                return True
            if text.startswith('!FLOOD '):
                self.send('220-start\r\n' + 'x\r\n' * int(text[7:]))
                self.readline()
                return False
            action = None
            for a in ('!TLS ', '!CLEAR '):
                if text.startswith(a):
                    action, text = a, text[len(a):]
            self.send(text.replace('\\n', '\r\n') + '\r\n')
            if action == '!TLS ':
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(cert_file, key_file)
                self.sock = ctx.wrap_socket(self.sock, server_side=True)
            elif action == '!CLEAR ':
                self.sock = self.sock.unwrap()
            return True
        self.data_listener = None
        self.port_target = None
        def open_listener():
            self.data_listener = socket.socket()
            self.data_listener.bind(('127.0.0.1', 0))
            self.data_listener.listen(1)
            return self.data_listener.getsockname()[1]
        def data_socket(intrude):
            if self.port_target:
                target, self.port_target = self.port_target, None
                if intrude:
                    self.intruder = socket.socket()
                    self.intruder.bind(('127.0.0.2', 0))
                    self.intruder.connect(target)
                return socket.create_connection(target, timeout=5)
            self.data_listener.settimeout(5)
            conn, _ = self.data_listener.accept()
            self.data_listener.close()
            return conn
        def data_reply(text):
            for a in ('!SENDZ ', '!SEND ', '!RECVZ ', '!RECV ', '!FLOODDATA ', '!INTRUDESEND '):
                if not text.startswith(a):
                    continue
                parts = text[len(a):].split('|')
                if a in ('!SEND ', '!SENDZ ', '!INTRUDESEND '):
                    payload = bytes.fromhex(parts.pop(0))
                    if a == '!SENDZ ':
                        payload = zlib.compress(payload)
                self.send(parts[0].replace('\\n', '\r\n') + '\r\n')
                conn = data_socket(a == '!INTRUDESEND ')
                try:
                    if a in ('!RECV ', '!RECVZ '):
                        got = b''
                        conn.settimeout(5)
                        while True:
                            chunk = conn.recv(65536)
                            if not chunk:
                                break
                            got += chunk
                        if a == '!RECVZ ':
                            got = zlib.decompress(got)
                        log.write('#DATA ' + got.hex() + '\n'); log.flush()
                    elif a == '!FLOODDATA ':
                        try:
                            while True:
                                conn.sendall(b'x' * 65536)
                        except OSError:
                            pass
                    else:
                        conn.sendall(payload)
                finally:
                    conn.close()
                self.send(parts[1].replace('\\n', '\r\n') + '\r\n')
                return True
            if text.startswith('!PASVAT '):
                p = open_listener()
                text = '227 Entering Passive Mode (%s,%d,%d)' % (text[8:].replace('.', ','), p // 256, p % 256)
            elif text == '!EPSV':
                text = '229 Entering Extended Passive Mode (|||%d|)' % open_listener()
            return text
        log.write('#CONNECT\n'); log.flush()
        try:
            if reply(answer('greeting')):
                while True:
                    line = self.readline()
                    if line is None:
                        break
                    log.write(esc(line) + '\n'); log.flush()
                    verb = line.split(' ', 1)[0].upper()
                    if verb == 'PORT':
                        f = line[5:].split(',')
                        self.port_target = ('.'.join(f[:4]), int(f[4]) * 256 + int(f[5]))
                    elif verb == 'EPRT':
                        f = line[5:].split(line[5])
                        self.port_target = (f[2], int(f[3]))
                    key = line if line in rows else verb if verb in rows else None
                    if not reply(answer(key) if key else '500 unknown command'):
                        break
                    if verb == 'QUIT':
                        break
        finally:
            log.write('#END\n'); log.flush()

class Server(socketserver.TCPServer):
    allow_reuse_address = True

with Server(('127.0.0.1', 0), Handler) as server:
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()
)PY";
    if (!FileExists("/usr/bin/python3")) {
      FError = "python3 (package python3) is not installed";
      return;
    }
    FProcess = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", FDir.File("server.py"), FDir.File("script.txt"),
                                 FDir.File("log.txt"), TZnTestPki::Get().File("server.pem"),
                                 TZnTestPki::Get().File("server.key")},
        FDir.Path());
    if (!FProcess->WaitForOutput("PORT ", 10000)) {
      FError = "the scripted FTP server did not start: " + FProcess->Output();
      return;
    }
    const std::string LOut = FProcess->Output();
    FPort = std::stoi(LOut.substr(LOut.find("PORT ") + 5));
  }

  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  /// What the server printed (its errors).
  std::string Output() const { return FProcess ? FProcess->Output() : ""; }

  /// Writes the script for the next connection and empties the log.
  void Script(const std::vector<std::pair<std::string, std::string>>& ARows) {
    std::ofstream LScript(FDir.File("script.txt"));
    for (const auto& [LKey, LReply] : ARows) LScript << LKey << '\t' << LReply << '\n';
    LScript.close();
    std::ofstream(FDir.File("log.txt"), std::ios::trunc).close();
  }

  /// The raw log.
  std::string Log() const {
    std::ifstream LIn(FDir.File("log.txt"));
    std::stringstream LText;
    LText << LIn.rdbuf();
    return LText.str();
  }

  /// The lines received on the last connection, once it has ended (waits up to 5 s).
  std::vector<std::string> Received() const {
    WaitUntil([this] { return Log().find("#END\n") != std::string::npos; }, 5000);
    std::vector<std::string> LLines;
    std::stringstream LIn(Log());
    for (std::string LLine; std::getline(LIn, LLine);)
      if (LLine != "#CONNECT" && LLine != "#END") LLines.push_back(LLine);
    return LLines;
  }

private:
  static bool FileExists(const std::string& APath) {
    std::ifstream LIn(APath);
    return LIn.good();
  }

  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
  std::string FError;
  int FPort = 0;
};

}  // namespace ZnTest
