/*
 * Runs an HTTP forward proxy that answers one request per connection. Activation parses the
 * allowed-client list into networks, and each new connection's peer address is matched against
 * them before the base class goes on with it. The command handlers then read the request head,
 * check it, connect to the origin and either relay one request and its answer or, for CONNECT,
 * pass bytes both ways until a side closes or goes idle. Checks report failure by throwing
 * EZnHTTPProxyServerError with an HTTP status, which the handlers turn into a short answer as long
 * as nothing else has been sent. Once an answer has begun, a failure just ends the connections.
 */
#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/HTTP/ZnCustomHTTPServer.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/Protocols/HTTP/ZnURI.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

// A tunnel's wait on its two sockets lasts at most this long, so that a socket closed by a
// stopping server is noticed even when the close came before the wait began.
constexpr int32_t WaitRound = 1000;

// Carries the status up to the command handler, whose catch block sends it to the browser; the
// message stays inside the exception and is not sent. Being noreturn, it lets callers use it on
// paths that would otherwise need a return value.
[[noreturn]] void Refuse(int32_t AStatus, const std::string& AMessage) { throw EZnHTTPProxyServerError(AStatus, AMessage); }

// The reason phrase of the HTTP server's status table.
std::string StatusText(int32_t AStatus) {
  TZnHTTPResponseInfo LInfo(nullptr, nullptr);
  LInfo.SetResponseNo(AStatus);
  return LInfo.ResponseText();
}

// An answer made by the proxy itself; the connection closes after it. A browser that has
// gone cannot be told, so nothing leaves this.
void WriteStatus(TZnIOHandler* AIOHandler, int32_t AStatus) {
  const std::string LStatus = IntToStr(AStatus) + " " + StatusText(AStatus);
  // The same status text serves as status line and page, and the length below is taken from this
  // finished string, so a change to the page needs no other edit.
  const std::string LBody = "<HTML><BODY><B>" + LStatus + "</B></BODY></HTML>";
  try {
    AIOHandler->Write("HTTP/1.0 " + LStatus + "\r\nProxy-agent: " + TZnHTTPProxyServer::ProxyAgent +
                      "\r\nContent-Type: text/html\r\nContent-Length: " + IntToStr(int64_t(LBody.size())) +
                      "\r\nConnection: close\r\n\r\n" + LBody);
  } catch (const Exception&) {
  }
}

// Accepts null, so the error paths can call it before an origin exists. Swallowing the failure
// matters in the catch blocks that rethrow: a second exception from the disconnect would replace
// the one being handled.
void DisconnectQuietly(TZnTCPConnection* AConnection) {
  try {
    if (AConnection) AConnection->Disconnect(false);
  } catch (const Exception&) {
  }
}

// The handlers call this before their try block, so a connection that is already gone raises
// straight to the caller, with no attempt to write a status to it.
TZnIOHandler* BrowserOf(TZnCommand* ACommand) {
  TZnTCPConnection* LConnection = ACommand->Context()->Connection();
  if (!LConnection || !LConnection->IOHandler()) EZnException::Toss(RSNotConnected);
  return LConnection->IOHandler();
}

// "HTTP/" digit "." digit.
bool IsHTTPVersion(const std::string& AText) {
  return AText.size() == 8 && AText.compare(0, 5, "HTTP/") == 0 && AText[5] >= '0' && AText[5] <= '9' &&
         AText[6] == '.' && AText[7] >= '0' && AText[7] <= '9';
}

// The request line's target, after checking that it has exactly a target and a version.
std::string TargetOf(TZnCommand* ACommand) {
  TStrings& LParams = ACommand->Params();
  if (LParams.Count() != 2 || !IsHTTPVersion(LParams[1])) Refuse(400, RSHTTPProxyServerInvalidRequestLine);
  try {
    ZnCheckRequestTarget(LParams[0]);
  } catch (const EZnException& E) {
    Refuse(400, E.Message());
  }
  return LParams[0];
}

// A port number of a target: 1 to 65535 in plain decimal.
int32_t ReadPort(const std::string& AText) {
  int64_t LPort = 0;
  if (!ZnTryStrToDecimal(AText, LPort) || LPort < 1 || LPort > 65535) Refuse(400, RSHTTPProxyServerInvalidPort);
  return static_cast<int32_t>(LPort);
}

// The field name of a header line, case kept; "" for a continuation line.
std::string FieldName(const std::string& ALine) {
  if (ALine.empty() || ALine[0] == ' ' || ALine[0] == '\t') return std::string();
  // A line without a colon yields the whole line. Trimming the right side makes "Content-Length :
  // 5" match Content-Length, so a blank before the colon does not hide a header from the length
  // and hop-by-hop rules.
  return TrimRight(ALine.substr(0, ALine.find(':')));
}

// Orders header names without regard to case, so that "keep-alive" finds "Keep-Alive" in the set.
struct TNoCase {
  bool operator()(const std::string& A, const std::string& B) const { return CompareText(A, B) < 0; }
};

// Drops from AHeaders, from line AFirst on, the hop-by-hop headers (with their continuation
// lines): Connection and every header it names, Proxy-Connection, Keep-Alive,
// Proxy-Authorization, TE, Trailer, Upgrade, and the headers in AAlso.
void DropHopByHop(TZnHeaderList& AHeaders, int AFirst, std::initializer_list<const char*> AAlso) {
  std::set<std::string, TNoCase> LDrop{"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                       "TE",         "Trailer",          "Upgrade"};
  for (const char* LName : AAlso) LDrop.insert(LName);
  // A first pass gathers names from every Connection header before anything is deleted, because a
  // named header may stand above the Connection line. "Connection: close, X-Trace" adds both close
  // and X-Trace to the set.
  for (int I = AFirst; I < AHeaders.Count(); ++I) {
    if (!TextIsSame(FieldName(AHeaders[I]), "Connection")) continue;
    TStringList LTokens;
    SplitColumns(AHeaders.GetValueFromLine(I), &LTokens, ",");
    for (int J = 0; J < LTokens.Count(); ++J) {
      if (!LTokens[J].empty()) LDrop.insert(LTokens[J]);
    }
  }
  bool LKeep = true;
  for (int I = AFirst; I < AHeaders.Count();) {
    const std::string LName = FieldName(AHeaders[I]);
    // A continuation line has no name and so keeps the verdict of the header above it; a folded
    // header is dropped or kept as a whole.
    if (!LName.empty()) LKeep = LDrop.count(LName) == 0;
    if (LKeep) {
      ++I;
    } else {
      // The next line moves up into I, so the index stays where it is.
      AHeaders.Delete(I);
    }
  }
}

// The values of every header AName, from line AFirst on.
std::vector<std::string> ValuesOf(const TZnHeaderList& AHeaders, int AFirst, const char* AName) {
  std::vector<std::string> LValues;
  for (int I = AFirst; I < AHeaders.Count(); ++I) {
    if (TextIsSame(FieldName(AHeaders[I]), AName)) LValues.push_back(AHeaders.GetValueFromLine(I));
  }
  return LValues;
}

// The body size a message announces: -1 without Content-Length; raises with AStatus for a
// transfer coding or a Content-Length that is not one plain number (repeats must agree).
int64_t BodySize(const TZnHeaderList& AHeaders, int AFirst, int32_t AStatus, const char* ACodingMessage) {
  // A request (400) with a transfer coding is answered 411, asking for a length instead; an
  // origin's answer (502) keeps its status. Relaying depends on a known length or on the close, as
  // no coding is decoded here.
  if (!ValuesOf(AHeaders, AFirst, "Transfer-Encoding").empty()) Refuse(AStatus == 400 ? 411 : AStatus, ACodingMessage);
  int64_t LSize = -1;
  for (const std::string& LValue : ValuesOf(AHeaders, AFirst, "Content-Length")) {
    int64_t LOne = 0;
    // Two headers of 10 give 10, while 10 followed by 12 is refused: the two ends could otherwise
    // disagree on where the body stops.
    if (!ZnTryStrToDecimal(Trim(LValue), LOne) || (LSize >= 0 && LOne != LSize)) {
      Refuse(AStatus, RSHTTPProxyServerInvalidContentLength);
    }
    LSize = LOne;
  }
  return LSize;
}

// The head as it is written: every line, then the empty line.
std::string HeadText(const TStrings& ALines) {
  std::string LText;
  for (int I = 0; I < ALines.Count(); ++I) LText += ALines[I] + "\r\n";
  return LText + "\r\n";
}

// Copies the body from ASource to AWrite in pieces: ASize bytes, or with ASize -1 everything
// until the source closes. A source that closes before ASize bytes raises
// EZnConnClosedGracefully, a read that waits past the handler's ReadTimeout EZnReadTimeout.
template <class TWriter>
void CopyBody(TZnIOHandler* ASource, int64_t ASize, TWriter&& AWrite) {
  int64_t LLeft = ASize;
  TZnBytes LPiece;
  // A size of 0 returns without touching the source. With -1 the loop ends at the source's close,
  // and LLeft merely runs negative without being consulted.
  while (ASize < 0 || LLeft > 0) {
    if (ASource->InputBufferIsEmpty()) {
      // Reading happens only when the buffer is empty, so bytes that came in along with the head
      // are used first. A negative result is a timeout, and zero with a still empty buffer is a
      // close.
      const int32_t LRead = ASource->ReadFromSource(false, -1, false);
      if (LRead < 0) EZnReadTimeout::Toss(RSReadTimeout);
      if (LRead == 0 && ASource->InputBufferIsEmpty()) {
        if (ASize < 0) return;
        ASource->RaiseConnClosedGracefully();
      }
      continue;
    }
    int64_t LCount = std::min<int64_t>(ASource->InputBuffer()->Size(), TZnHTTPProxyServer::RelayBlockSize);
    // Keeps the copy from running past the announced end: with 10 bytes left and 14 in the buffer,
    // 10 are taken and 4 stay in the buffer.
    if (ASize >= 0) LCount = std::min(LCount, LLeft);
    ASource->ReadBytes(LPiece, static_cast<int32_t>(LCount), false);
    // The writer may move the bytes out of LPiece; nothing below reads it, and the next turn fills
    // it again.
    AWrite(LPiece);
    LLeft -= LCount;
  }
}

// Bytes to the other side of a tunnel, through the handler's write path.
void Forward(TZnIOHandlerSocket* ATo, const uint8_t* AData, int32_t ACount) {
  ATo->Write(TZnBytes(AData, AData + ACount));
}

// Reads an IP address (IPv4 or IPv6 text, brackets allowed); an IPv4-mapped IPv6 address
// counts as its IPv4 address.
bool ReadAddress(std::string AText, int& VFamily, uint8_t* VBytes) {
  if (AText.size() > 2 && AText.front() == '[' && AText.back() == ']') AText = AText.substr(1, AText.size() - 2);
  if (inet_pton(AF_INET, AText.c_str(), VBytes) == 1) {
    VFamily = AF_INET;
    return true;
  }
  uint8_t LBytes[16];
  if (inet_pton(AF_INET6, AText.c_str(), LBytes) != 1) return false;
  static const uint8_t CMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(LBytes, CMapped, 12) == 0) {
    std::memcpy(VBytes, LBytes + 12, 4);
    VFamily = AF_INET;
  } else {
    std::memcpy(VBytes, LBytes, 16);
    VFamily = AF_INET6;
  }
  return true;
}

}  // namespace

// -- Construction --------------------------------------------------------------------------

TZnHTTPProxyServer::TZnHTTPProxyServer(TComponent* AOwner) : TZnCmdTCPServer(AOwner) {
  SetDefaultPort(DefaultProxyPort);
  // In HTTP the client speaks first, so a greeting would be read as a broken answer to its
  // request.
  Greeting().Clear();
  ReplyUnknownCommand().Text().Clear();
  // The starting list admits the local machine alone, in IPv4 and IPv6. These are texts;
  // CheckOkToBeActive turns them into the networks that DoConnect compares.
  FAllowedClients.Add("127.0.0.0/8");
  FAllowedClients.Add("::1");
}

TZnHTTPProxyServer::~TZnHTTPProxyServer() {
  try {
    // Stops the server while this class's members still exist. The handlers call methods of this
    // object and use its fields, which are gone by the time the base destructor runs.
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

void TZnHTTPProxyServer::InitializeCommandHandlers() {
  TZnCmdTCPServer::InitializeCommandHandlers();
  // Each handler captures this and a member pointer, so the server must outlive its handlers.
  // Parameter parsing is what gives TargetOf its target and version, and the disconnect setting
  // limits a connection to one request, in line with the "Connection: close" sent in the answers.
  const auto LAdd = [this](const char* AName, void (TZnHTTPProxyServer::*AHandler)(TZnCommand*)) {
    TZnCommandHandler* LHandler = CommandHandlers().Add();
    LHandler->SetCommand(AName);
    LHandler->SetParseParams(true);
    LHandler->SetDisconnect(true);
    LHandler->OnCommand = [this, AHandler](TZnCommand* ACommand) { (this->*AHandler)(ACommand); };
  };
  LAdd("GET", &TZnHTTPProxyServer::CommandGET);
  LAdd("POST", &TZnHTTPProxyServer::CommandPOST);
  LAdd("HEAD", &TZnHTTPProxyServer::CommandHEAD);
  LAdd("CONNECT", &TZnHTTPProxyServer::CommandConnect);
  Greeting().Clear();
}

// -- Access --------------------------------------------------------------------------------

TZnHTTPProxyServer::TAllowedNet TZnHTTPProxyServer::ReadAllowedNet(const std::string& AEntry) {
  TAllowedNet LNet;
  const std::string LEntry = Trim(AEntry);
  const size_t LSlash = LEntry.find('/');
  // Without a slash, find gives npos and the whole entry is the address, with the full 32 or 128
  // bits as its prefix. An IPv4-mapped address has become AF_INET here, so its prefix is counted
  // in IPv4 bits and may not exceed 32.
  if (!ReadAddress(LEntry.substr(0, LSlash), LNet.Family, LNet.Bytes)) {
    // Status 0 is used because this reports a bad setting to the program, with no request to
    // answer.
    throw EZnHTTPProxyServerError(0, Format(RSHTTPProxyServerInvalidAllowedClient, AEntry));
  }
  const int64_t LBits = LNet.Family == AF_INET ? 32 : 128;
  int64_t LLength = LBits;
  if (LSlash != std::string::npos &&
      (!ZnTryStrToDecimal(LEntry.substr(LSlash + 1), LLength) || LLength > LBits)) {
    throw EZnHTTPProxyServerError(0, Format(RSHTTPProxyServerInvalidAllowedClient, AEntry));
  }
  LNet.PrefixLength = static_cast<int32_t>(LLength);
  return LNet;
}

bool TZnHTTPProxyServer::InNet(const TAllowedNet& ANet, const std::string& AIP) {
  int LFamily = 0;
  uint8_t LBytes[16] = {};
  if (!ReadAddress(AIP, LFamily, LBytes) || LFamily != ANet.Family) return false;
  const int32_t LFull = ANet.PrefixLength / 8;
  if (std::memcmp(LBytes, ANet.Bytes, static_cast<size_t>(LFull)) != 0) return false;
  const int32_t LRest = ANet.PrefixLength % 8;
  // Needed for full-length prefixes too: with /128 LFull is 16, and the masked comparison below
  // would read past the array.
  if (LRest == 0) return true;
  const uint8_t LMask = static_cast<uint8_t>(0xFF << (8 - LRest));
  return (LBytes[LFull] & LMask) == (ANet.Bytes[LFull] & LMask);
}

bool TZnHTTPProxyServer::AddressAllowed(const std::string& AIP, const TStrings& AEntries) {
  bool LAllowed = false;
  for (int I = 0; I < AEntries.Count(); ++I) {
    if (Trim(AEntries[I]).empty()) continue;
    // InNet stands before LAllowed so that every entry is parsed even after a match; an invalid
    // entry later in the list still raises.
    LAllowed = InNet(ReadAllowedNet(AEntries[I]), AIP) || LAllowed;
  }
  return LAllowed;
}

void TZnHTTPProxyServer::CheckOkToBeActive() {
  TZnCmdTCPServer::CheckOkToBeActive();
  // The new list is built aside and moved in at the end, so an invalid entry raises and leaves the
  // previous networks as they were. An empty list yields no networks, and then DoConnect's
  // comparison admits nobody.
  std::vector<TAllowedNet> LNets;
  for (int I = 0; I < FAllowedClients.Count(); ++I) {
    if (!Trim(FAllowedClients[I]).empty()) LNets.push_back(ReadAllowedNet(FAllowedClients[I]));
  }
  FAllowedNets = std::move(LNets);
}

void TZnHTTPProxyServer::DoConnect(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  if (LConnection && LConnection->IOHandler()) LConnection->IOHandler()->SetReadTimeout(FClientReadTimeout);
  // Turns off Nagle's algorithm so that small writes, such as short tunnel messages, are not held
  // back waiting for acknowledgements.
  if (LConnection && LConnection->Socket()) LConnection->Socket()->SetUseNagle(false);
  if (TZnSocketHandle* LBinding = AContext->Binding()) {
    const std::string LPeer = LBinding->PeerIP();
    const bool LAllowed =
        std::any_of(FAllowedNets.begin(), FAllowedNets.end(), [&](const TAllowedNet& N) { return InNet(N, LPeer); });
    // A refused peer gets its 403 before sending a request, and the base DoConnect is not run for
    // it.
    if (!LAllowed) {
      WriteStatus(LConnection->IOHandler(), 403);
      DisconnectQuietly(LConnection);
      return;
    }
  }
  TZnCmdTCPServer::DoConnect(AContext);
}

// -- Heads ---------------------------------------------------------------------------------

void TZnHTTPProxyServer::ReadHead(TZnIOHandler* AIOHandler, TZnHeaderList& VHeaders, int32_t AFailStatus) {
  int64_t LBytes = 0;
  // Lines already in the list count toward the limit, which brings the origin's status line in
  // with its headers. The 2 stands for each line's CR LF, so "Host: a" counts as 9.
  for (int I = 0; I < VHeaders.Count(); ++I) LBytes += static_cast<int64_t>(VHeaders[I].size()) + 2;
  int32_t LCount = 0;
  for (;;) {
    std::string LLine;
    try {
      LLine = AIOHandler->ReadLn("\n", -1, FMaxHeadSize);
    } catch (const EZnReadLnMaxLineLengthExceeded&) {
      Refuse(AFailStatus, Format(RSHTTPProxyServerHeadTooLarge, FMaxHeadSize));
    }
    // Must come before the empty-line test: a timed-out read that comes back empty would pass for
    // the end of the head. This is raised as a timeout and not as a refusal; RelayRequest makes it
    // a 504 when the origin was the one being read.
    if (AIOHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
    if (LLine.empty()) break;
    LBytes += static_cast<int64_t>(LLine.size()) + 2;
    if (LBytes > FMaxHeadSize) Refuse(AFailStatus, Format(RSHTTPProxyServerHeadTooLarge, FMaxHeadSize));
    // The line limit counts just the lines read here, and a value of 0 or less switches it off.
    // The byte limit applies either way, since many short lines can each pass ReadLn's own limit.
    if (FMaxCapturedLines > 0 && ++LCount > FMaxCapturedLines) {
      Refuse(AFailStatus, Format(RSHTTPProxyServerTooManyHeaderLines, FMaxCapturedLines));
    }
    VHeaders.Add(LLine);
  }
}

// -- Origins -------------------------------------------------------------------------------

std::unique_ptr<TZnTCPClient> TZnHTTPProxyServer::ConnectOrigin(const std::string& AHost, int32_t APort) {
  auto LClient = std::make_unique<TZnTCPClient>();
  auto* LHandler = new TZnIOHandlerStack();
  LHandler->SetUseNagle(false);
  LClient->SetIOHandler(LHandler);
  // The handler is a bare new, so the client is told to manage it. If Connect raises, the
  // unique_ptr destroys the client on the way out.
  LClient->SetManagedIOHandler(true);
  // An IPv6 literal needs the IPv6 family chosen before Connect; other hosts keep the client's own
  // setting.
  if (!TZnStack::MakeCanonicalIPv6Address(AHost).empty()) LClient->SetIPVersion(Zn_IPv6);
  LClient->SetHost(AHost);
  LClient->SetPort(APort);
  LClient->SetConnectTimeout(FOriginConnectTimeout);
  LClient->SetReadTimeout(FOriginReadTimeout);
  LClient->Connect();
  return LClient;
}

namespace {

// Connects through AServer's ConnectOrigin; a failure becomes the HTTP answer it deserves.
template <class TConnect>
std::unique_ptr<TZnTCPClient> ReachOrigin(TConnect&& AConnect, const std::string& AHost, int32_t APort) {
  try {
    return AConnect();
  } catch (const EZnConnectTimeout&) {
    Refuse(504, Format(RSHTTPProxyServerOriginTimeout, AHost, APort));
  } catch (const Exception& E) {
    Refuse(502, Format(RSHTTPProxyServerOriginFailed, AHost, APort, E.Message()));
  }
}

}  // namespace

// -- GET and POST --------------------------------------------------------------------------

void TZnHTTPProxyServer::CommandGET(TZnCommand* ACommand) { RelayRequest(ACommand, "GET"); }

void TZnHTTPProxyServer::CommandPOST(TZnCommand* ACommand) { RelayRequest(ACommand, "POST"); }

void TZnHTTPProxyServer::CommandHEAD(TZnCommand* ACommand) { RelayRequest(ACommand, "HEAD"); }

void TZnHTTPProxyServer::RelayRequest(TZnCommand* ACommand, const std::string& AMethod) {
  // The answer is written below by hand, so the command framework must not add a reply of its own.
  ACommand->SetPerformReply(false);
  TZnIOHandler* LBrowser = BrowserOf(ACommand);
  TZnHeaderList LHeaders;
  LHeaders.SetFoldOnWrite(false);
  std::string LHost;
  int32_t LPort = 80;
  std::string LDocument;
  int64_t LBodySize = 0;
  std::unique_ptr<TZnTCPClient> LOrigin;
  try {
    ReadHead(LBrowser, LHeaders, 400);
    const std::string LTarget = TargetOf(ACommand);
    try {
      ZnCheckHeaderLines(LHeaders);
    } catch (const EZnException& E) {
      Refuse(400, E.Message());
    }

    // Only an absolute http target names an origin; a path alone would make the proxy
    // answer for itself.
    TZnURI LURI(LTarget);
    if (!TextIsSame(LURI.Protocol(), "http") || LURI.Host().empty()) Refuse(400, RSHTTPProxyServerTargetNotAbsolute);
    LHost = LURI.Host();
    if (!LURI.Port().empty()) LPort = ReadPort(LURI.Port());
    LDocument = LURI.Path() + LURI.Document() + LURI.Params();
    if (LDocument.empty() || LDocument[0] != '/') LDocument = "/" + LDocument;
    try {
      // The document was put together anew from the parsed parts, so it is checked again before it
      // goes into a request line.
      ZnCheckRequestTarget(LDocument);
    } catch (const EZnException& E) {
      Refuse(400, E.Message());
    }
    // A request without Content-Length has no body. Its -1 becomes 0 here, as CopyBody would take
    // -1 to mean reading until the browser closes.
    LBodySize = std::max<int64_t>(0, BodySize(LHeaders, 0, 400, RSHTTPProxyServerLengthRequired));

    // Host names the origin the request goes to, whatever the browser wrote there.
    DropHopByHop(LHeaders, 0, {"Host"});
    // Dropping comes before the new Host and Connection lines are added, or they would be removed
    // too. An IPv6 host gets its brackets back, and the port appears only if the target wrote one:
    // "[2001:db8::1]:8080".
    std::string LAuthority = LHost.find(':') != std::string::npos ? "[" + LHost + "]" : LHost;
    if (!LURI.Port().empty()) LAuthority += ":" + IntToStr(LPort);
    LHeaders.Insert(0, "Host: " + LAuthority);
    LHeaders.Add("Connection: close");
    // Inserted last at 0, this ends up above Host as the first line. Asking with HTTP/1.0 tells
    // the origin not to use chunked coding, which BodySize refuses in the answer.
    LHeaders.Insert(0, AMethod + " " + LDocument + " HTTP/1.0");

    LOrigin = ReachOrigin([&] { return ConnectOrigin(LHost, LPort); }, LHost, LPort);
    TZnIOHandler* LOut = LOrigin->IOHandler();
    try {
      LOut->Write(HeadText(LHeaders));
    } catch (const Exception& E) {
      Refuse(502, Format(RSHTTPProxyServerOriginFailed, LHost, LPort, E.Message()));
    }
    // The body in pieces as it comes; an origin that stops taking it is a bad gateway.
    CopyBody(LBrowser, LBodySize, [&](TZnBytes& APiece) {
      // Only the write is wrapped. A failure while reading the browser's body is not the origin's
      // doing and leaves through the catch-all below, without a status.
      try {
        LOut->Write(std::move(APiece));
      } catch (const Exception& E) {
        Refuse(502, Format(RSHTTPProxyServerOriginFailed, LHost, LPort, E.Message()));
      }
    });

    // The origin's head: a status line, then header lines.
    TZnHeaderList LAnswer;
    LAnswer.SetFoldOnWrite(false);
    try {
      std::string LStatus = LOut->ReadLn("\n", -1, FMaxHeadSize);
      if (LOut->ReadLnTimedOut()) Refuse(504, Format(RSHTTPProxyServerOriginTimeout, LHost, LPort));
      const size_t LBlank = LStatus.find(' ');
      int32_t LCode = 0;
      // In "HTTP/1.1 200 OK" the blank is at 8, the code at 9 to 11, and position 12 must be a
      // blank. "HTTP/1.1 200" without a reason passes, while "HTTP/1.1 2000" is refused.
      if (LBlank == std::string::npos || !IsHTTPVersion(LStatus.substr(0, LBlank)) ||
          !ZnTryStrToStatusCode(LStatus.substr(LBlank + 1, 3), LCode) ||
          (LStatus.size() > LBlank + 4 && LStatus[LBlank + 4] != ' ')) {
        Refuse(502, RSHTTPProxyServerInvalidStatusLine);
      }
      ZnCheckReasonPhrase(LStatus);
      LAnswer.Add(LStatus);
      ReadHead(LOut, LAnswer, 502);
      TStringList LFields;
      for (int I = 1; I < LAnswer.Count(); ++I) LFields.Add(LAnswer[I]);
      ZnCheckHeaderLines(LFields);
    } catch (const EZnHTTPProxyServerError&) {
      // Refusals from above keep their own status and do not fall to the general 502 at the end.
      throw;
    } catch (const EZnReadTimeout&) {
      Refuse(504, Format(RSHTTPProxyServerOriginTimeout, LHost, LPort));
    } catch (const EZnConnClosedGracefully&) {
      Refuse(502, RSHTTPProxyServerOriginClosed);
    } catch (const Exception& E) {
      Refuse(502, E.Message());
    }
    int32_t LCode = 0;
    // The code was read inside the try block and is out of scope here. The line passed the check
    // there, so the result needs no test.
    ZnTryStrToStatusCode(LAnswer[0].substr(LAnswer[0].find(' ') + 1, 3), LCode);
    int64_t LSize = AMethod == "HEAD" ? 0 : BodySize(LAnswer, 1, 502, RSHTTPProxyServerTransferCoding);
    // These answers have no body whatever length they state. A 304 with "Content-Length: 500"
    // would otherwise leave the copy waiting for 500 bytes that never come.
    if ((LCode >= 100 && LCode < 200) || LCode == 204 || LCode == 304) LSize = 0;
    // Runs after BodySize, since a Connection header could name Content-Length and so remove it.
    // Starting at 1 keeps the status line out of the search.
    DropHopByHop(LAnswer, 1, {});
    LAnswer.Add("Connection: close");
    if (AMethod == "HEAD") {
      // The answer to a HEAD is a head alone, whatever length it announces.
      LBrowser->Write(HeadText(LAnswer));
    } else {
      TransferData(LOrigin.get(), ACommand->Context()->Connection(), LAnswer, LSize, LDocument);
    }
  } catch (const EZnHTTPProxyServerError& E) {
    // Raised only before anything of an answer reached the browser.
    DisconnectQuietly(LOrigin.get());
    WriteStatus(LBrowser, E.Status());
    return;
  } catch (...) {
    DisconnectQuietly(LOrigin.get());
    // Ends here when a connection fails in a way that has no status, possibly with part of the
    // answer already sent; a status line now would land in the middle of the body.
    throw;
  }
  DisconnectQuietly(LOrigin.get());
}

void TZnHTTPProxyServer::TransferData(TZnTCPConnection* ASource, TZnTCPConnection* ADestination,
                                      TZnHeaderList& AHeaders, int64_t ASize, const std::string& ADocument) {
  TZnIOHandler* LFrom = ASource->IOHandler();
  TZnIOHandler* LTo = ADestination->IOHandler();
  if (!OnHTTPDocument) {
    LTo->Write(HeadText(AHeaders));
    // Nothing is held back, so memory use stays at one piece whatever the size. Failures here come
    // as timeouts or closes and not as refusals, so the caller does not write a second answer
    // after this head.
    CopyBody(LFrom, ASize, [LTo](TZnBytes& APiece) { LTo->Write(std::move(APiece)); });
    return;
  }

  // Buffered for the event, within MaxDocumentSize; until the head is sent, failures are
  // still answered.
  if (ASize > FMaxDocumentSize) Refuse(502, Format(RSHTTPProxyServerDocumentTooLarge, FMaxDocumentSize));
  auto LStream = std::make_unique<TMemoryStream>();
  try {
    CopyBody(LFrom, ASize, [&](TZnBytes& APiece) {
      if (LStream->Size() + static_cast<int64_t>(APiece.size()) > FMaxDocumentSize) {
        Refuse(502, Format(RSHTTPProxyServerDocumentTooLarge, FMaxDocumentSize));
      }
      LStream->WriteBuffer(APiece.data(), static_cast<int64_t>(APiece.size()));
    });
  } catch (const EZnReadTimeout&) {
    Refuse(504, RSReadTimeout);
  } catch (const EZnConnClosedGracefully&) {
    Refuse(502, RSHTTPProxyServerOriginClosed);
  }
  LStream->SetPosition(0);
  TStream* LDocument = LStream.get();
  DoHTTPDocument(ADocument, LDocument, AHeaders);
  // The event may leave the stream, replace it or set it to null. LStream still frees the
  // original, this pointer frees a replacement, and null is sent as an empty document.
  std::unique_ptr<TStream> LReplacement(LDocument != LStream.get() ? LDocument : nullptr);
  const int64_t LSize = LDocument ? LDocument->Size() : 0;

  // The length the browser reads by is the length of what it gets.
  for (int I = AHeaders.Count() - 1; I >= 1; --I) {
    if (TextIsSame(FieldName(AHeaders[I]), "Content-Length")) {
      AHeaders.Delete(I);
      while (I < AHeaders.Count() && FieldName(AHeaders[I]).empty()) AHeaders.Delete(I);
    }
  }
  AHeaders.Insert(1, "Content-Length: " + IntToStr(LSize));
  // The document is at hand: its first block goes out with the head in one send.
  const std::string LHead = HeadText(AHeaders);
  LTo->WriteBufferOpen();
  LTo->Write(LHead);
  if (LSize > 0) {
    // The event may have left the position anywhere, and reading the size does not reset it.
    LDocument->SetPosition(0);
    ZnWriteHeadAndBody(*LTo, *LDocument);
  } else {
    // No body follows, so the buffered head is released here.
    LTo->WriteBufferClose();
  }
}

void TZnHTTPProxyServer::DoHTTPDocument(const std::string& ADocument, TStream*& VStream,
                                        const TZnHeaderList& AHeaders) {
  if (OnHTTPDocument) OnHTTPDocument(this, ADocument, VStream, AHeaders);
}

// -- CONNECT -------------------------------------------------------------------------------

void TZnHTTPProxyServer::CommandConnect(TZnCommand* ACommand) {
  ACommand->SetPerformReply(false);
  TZnTCPConnection* LConnection = ACommand->Context()->Connection();
  TZnIOHandler* LBrowser = BrowserOf(ACommand);
  std::unique_ptr<TZnTCPClient> LOrigin;
  try {
    TZnHeaderList LHeaders;
    ReadHead(LBrowser, LHeaders, 400);
    const std::string LTarget = TargetOf(ACommand);
    // host ":" port, the host of an IPv6 address in brackets; no port means 443.
    std::string LHost = LTarget;
    std::string LPortText;
    // Tells "host:" from "host". With a colon and nothing after it, the empty text goes to
    // ReadPort and is not taken as the default 443.
    bool LHasPort = false;
    // "[2001:db8::1]:8443" gives the host between the brackets and the rest ":8443". Brackets are
    // needed because the other branch splits at the first colon, which would cut an IPv6 address
    // apart.
    if (LTarget[0] == '[') {
      const size_t LClose = LTarget.find(']');
      if (LClose == std::string::npos) Refuse(400, RSHTTPProxyServerInvalidRequestLine);
      LHost = LTarget.substr(1, LClose - 1);
      const std::string LRest = LTarget.substr(LClose + 1);
      if (!LRest.empty() && LRest[0] != ':') Refuse(400, RSHTTPProxyServerInvalidRequestLine);
      LHasPort = !LRest.empty();
      if (LHasPort) LPortText = LRest.substr(1);
      if (TZnStack::MakeCanonicalIPv6Address(LHost).empty()) Refuse(400, RSHTTPProxyServerInvalidRequestLine);
    } else {
      const size_t LColon = LTarget.find(':');
      if (LColon != std::string::npos) {
        LHasPort = true;
        LHost = LTarget.substr(0, LColon);
        LPortText = LTarget.substr(LColon + 1);
      }
    }
    const int32_t LPort = LHasPort ? ReadPort(LPortText) : 443;
    // CONNECT takes a bare authority, so a host with characters of a path, user part, query or
    // fragment is refused: "user@h:443" gives 400.
    if (LHost.empty() || LHost.find_first_of("/@?#") != std::string::npos) {
      Refuse(400, RSHTTPProxyServerInvalidRequestLine);
    }
    // The port is compared after the default has been filled in, so a target without a port needs
    // 443 in the list. An empty list refuses every CONNECT, and no origin is contacted for a
    // refused port.
    if (std::find(FAllowedConnectPorts.begin(), FAllowedConnectPorts.end(), LPort) == FAllowedConnectPorts.end()) {
      Refuse(403, Format(RSHTTPProxyServerPortRefused, LPort));
    }
    LOrigin = ReachOrigin([&] { return ConnectOrigin(LHost, LPort); }, LHost, LPort);
  } catch (const EZnHTTPProxyServerError& E) {
    DisconnectQuietly(LOrigin.get());
    WriteStatus(LBrowser, E.Status());
    return;
  }
  // A separate try block, because from the 200 on the browser treats all bytes as tunnel data.
  // Failures now close the origin and travel on, with no status written.
  try {
    LBrowser->Write(std::string("HTTP/1.0 200 Connection established\r\nProxy-agent: ") + ProxyAgent + "\r\n\r\n");
    TZnIOHandlerSocket* LBrowserSocket = LConnection->Socket();
    TZnIOHandlerSocket* LOriginSocket = LOrigin->Socket();
    EZnCannotUseNonSocketIOHandler::IfFalse(LBrowserSocket && LBrowserSocket->Binding() && LOriginSocket &&
                                                LOriginSocket->Binding(),
                                            RSCannotUseNonSocketIOHandler);
    RelayTunnel(LBrowserSocket, LOriginSocket);
  } catch (...) {
    DisconnectQuietly(LOrigin.get());
    throw;
  }
  DisconnectQuietly(LOrigin.get());
}

void TZnHTTPProxyServer::RelayTunnel(TZnIOHandlerSocket* ABrowser, TZnIOHandlerSocket* AOrigin) {
  TZnIOHandlerSocket* LHandlers[2] = {ABrowser, AOrigin};
  TZnSocketHandle* LBindings[2] = {ABrowser->Binding(), AOrigin->Binding()};
  // What either handler read ahead (bytes the browser sent after its CONNECT head) goes first.
  for (int I = 0; I < 2; ++I) {
    // The wait below watches the sockets alone, so bytes already in a handler's buffer would not
    // wake it and could sit there forever.
    if (!LHandlers[I]->InputBufferIsEmpty()) {
      const std::string LAhead = LHandlers[I]->InputBufferAsString();
      Forward(LHandlers[1 - I], reinterpret_cast<const uint8_t*>(LAhead.data()), int32_t(LAhead.size()));
    }
    if (LHandlers[I]->ClosedGracefully()) return;
  }
  const int32_t LSize = std::max({ABrowser->RecvBufferSize(), AOrigin->RecvBufferSize(), RelayBlockSize});
  TZnBytes LBuffer(static_cast<size_t>(LSize));
  std::unique_ptr<TZnSocketList> LWatch = TZnSocketList::CreateSocketList();
  std::unique_ptr<TZnSocketList> LReady;
  uint32_t LLastData = Ticks();
  for (;;) {
    // A stopping server closes the browser's socket from its own thread.
    if (!LBindings[0]->HandleAllocated() || !LBindings[1]->HandleAllocated()) return;
    int32_t LWait = WaitRound;
    if (FTunnelIdleTimeout > 0) {
      // Data in either direction restarts the idle time. With a timeout of 2500 and 2000 idle, the
      // wait is cut from 1000 to 500, so the tunnel ends close to its limit. A timeout of 0 or
      // less means no idle limit.
      const uint32_t LIdle = GetTickDiff(LLastData, Ticks());
      if (LIdle >= static_cast<uint32_t>(FTunnelIdleTimeout)) return;
      LWait = std::min<int32_t>(LWait, FTunnelIdleTimeout - static_cast<int32_t>(LIdle));
    }
    LWatch->Clear();
    LWatch->Add(LBindings[0]->Handle());
    LWatch->Add(LBindings[1]->Handle());
    // A round without data goes back to the top, where closed handles and the idle limit are
    // looked at again.
    if (!LWatch->SelectReadList(LReady, LWait)) continue;
    for (int I = 0; I < 2; ++I) {
      if (!LReady->Contains(LBindings[I]->Handle())) continue;
      const int32_t LCount = LBindings[I]->Receive(LBuffer.data(), LSize, false);
      if (LCount < 0) continue;  // nothing after all
      if (LCount == 0) return;   // either side's close ends the tunnel
      LLastData = Ticks();
      // Receive on the binding bypasses the handler's own reading, so its intercept is applied by
      // hand. It works on a copy that it may lengthen or shorten, hence the size is taken from
      // LBlock and not from LCount.
      if (LHandlers[I]->Intercept()) {
        TZnBytes LBlock(LBuffer.begin(), LBuffer.begin() + LCount);
        LHandlers[I]->InterceptReceive(LBlock);
        Forward(LHandlers[1 - I], LBlock.data(), int32_t(LBlock.size()));
      } else {
        Forward(LHandlers[1 - I], LBuffer.data(), LCount);
      }
    }
  }
}

}  // namespace Zarn
