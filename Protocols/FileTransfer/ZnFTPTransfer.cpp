// TZnFTP's data connections and transfers (downloads, uploads, listings, site-to-site
// copies) and its file commands on the control connection (sizes, time stamps, checksums).
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <algorithm>
#include <chrono>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnHashCRC.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

// A listing buffer that refuses to grow past its bound.
class TZnBoundedStringStream : public TStringStream {
public:
  // A bound of zero or less means no limit, because Write tests FMax > 0 first.
  explicit TZnBoundedStringStream(int64_t AMax) : FMax(AMax) {}
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    // The check runs before the bytes are stored, so a refused write leaves the buffer as it was.
    // With FMax 1000 and 990 bytes held, a write of 10 passes and a write of 11 raises.
    if (FMax > 0 && Position() + ACount > FMax) {
      // Set before the raise, so that InternalGet can tell this exception from other
      // EZnFTPException errors that come out of the same read.
      FExceeded = true;
      EZnFTPException::Toss(Format(RSFTPListingTooLarge, FMax));
    }
    return TStringStream::Write(ABuffer, ACount);
  }
  bool Exceeded() const { return FExceeded; }

private:
  int64_t FMax;
  bool FExceeded = false;
};

// A reply without text lines gives an empty string here, which the parsers then reject by their
// own rules instead of an index running out of range.
std::string FirstTextLine(TZnReply& AReply) {
  return AReply.Text().Count() > 0 ? Trim(AReply.Text()[0]) : std::string();
}

bool IsOneOf(int16_t ACode, std::initializer_list<int16_t> ACodes) {
  return std::find(ACodes.begin(), ACodes.end(), ACode) != ACodes.end();
}

// One field of a PASV reply: a number 0..255 (a non-numeric port field raises the
// conversion error; a non-numeric host field cannot name a host).
int32_t PasvByte(const std::string& AField, const std::string& AText, bool APortField) {
  const std::string LField = Trim(AField);
  int32_t LValue = 0;
  if (APortField) {
    LValue = StrToInt(LField);
  } else if (!TryStrToInt(LField, LValue)) {
    EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, AText));
  }
  // Values such as 256 or -1 would still produce a plausible address or port when combined, so the
  // range is checked field by field.
  if (LValue < 0 || LValue > 255) EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, AText));
  return LValue;
}

std::string Quoted(const std::string& AText) { return "\"" + AText + "\""; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Reply readers

void FTPParsePASVReply(const std::string& AText, std::string& VIP, int32_t& VPort) {
  // Takes six comma-separated numbers, four for the host and two for the port. VIP and VPort are
  // written last, so a raise leaves the caller's values unchanged.
  std::string LText = Trim(AText);
  const size_t LOpen = LText.find('(');
  const size_t LClose = LOpen == std::string::npos ? std::string::npos : LText.find(')', LOpen);
  if (LOpen != std::string::npos && LClose != std::string::npos) {
    LText = LText.substr(LOpen + 1, LClose - LOpen - 1);
  } else {
    // Without a pair of parentheses the last blank-separated word is taken, so "Entering Passive
    // Mode 10,0,0,5,19,137" still parses.
    const size_t LBlank = LText.rfind(' ');
    if (LBlank != std::string::npos) LText = LText.substr(LBlank + 1);
  }
  std::vector<std::string> LFields;
  std::string LRest = LText;
  // The second condition makes the loop run once for an empty text, which then fails the count of
  // six. The break at seven fields stops a long reply from being split to its end.
  while (!LRest.empty() || LFields.empty()) {
    LFields.push_back(Fetch(LRest, ","));
    if (LFields.size() > 6) break;
  }
  if (LFields.size() != 6) EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, LText));
  std::string LHost;
  // The host is rebuilt from the checked numbers, so blanks around a field do not reach the
  // address.
  for (int I = 0; I < 4; ++I) LHost += (I ? "." : "") + IntToStr(PasvByte(LFields[I], LText, false));
  const int32_t LHigh = PasvByte(LFields[4], LText, true);
  const int32_t LLow = PasvByte(LFields[5], LText, true);
  // The high byte comes first: "19,137" gives 19 * 256 + 137 = 5001.
  const int32_t LPort = LHigh * 256 + LLow;
  if (LPort == 0) EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, LText));
  VIP = LHost;
  VPort = LPort;
}

// Reads the delimited form inside the parentheses. For "(|||6446|)" the first character sets the
// delimiter, the protocol and address fields come out empty, and the port is 6446. An empty
// address is passed on, and SendEPassive fills it in.
void FTPParseEPSVReply(const std::string& AText, std::string& VIP, int32_t& VPort) {
  const std::string LText = Trim(AText);
  const size_t LOpen = LText.find('(');
  const size_t LClose = LOpen == std::string::npos ? std::string::npos : LText.find(')', LOpen);
  // Empty parentheses are refused here because the delimiter is read from LInner[0] below.
  if (LOpen == std::string::npos || LClose == std::string::npos || LClose == LOpen + 1)
    EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, LText));
  std::string LInner = LText.substr(LOpen + 1, LClose - LOpen - 1);
  const std::string LDelim(1, LInner[0]);
  LInner.erase(0, 1);
  Fetch(LInner, LDelim);  // the protocol
  const std::string LAddress = Fetch(LInner, LDelim);
  const std::string LPortText = Trim(Fetch(LInner, LDelim));
  int32_t LPort = 0;
  // Unlike the PASV form, the port is one decimal number, so it has to be held to 1..65535 here.
  if (!TryStrToInt(LPortText, LPort) || LPort <= 0 || LPort > 65535)
    EZnFTPServerSentInvalidPort::Toss(Format(RSFTPServerSentInvalidPort, LPortText));
  VIP = LAddress;
  VPort = LPort;
}

// Takes the text between the first quote and its closing quote, with a doubled quote standing for
// one: "/a""b" yields /a"b. Without a quoted part the result is empty, so the caller gets no
// error.
std::string FTPParsePWDReply(const std::string& AText) {
  const size_t LOpen = AText.find('"');
  if (LOpen == std::string::npos) return "";
  std::string LResult;
  for (size_t I = LOpen + 1; I < AText.size(); ++I) {
    if (AText[I] != '"') {
      LResult += AText[I];
    } else if (I + 1 < AText.size() && AText[I + 1] == '"') {
      LResult += '"';
      // Skips the second quote of the pair, which would otherwise be read as the closing one.
      ++I;
    } else {
      return LResult;
    }
  }
  return "";  // no closing quote
}

// Returns -1 for anything that is not a plain non-negative decimal number. The last word is used,
// so "213 1024" and "1024" both give 1024.
int64_t FTPParseSizeReply(const std::string& AText) {
  std::string LText = Trim(AText);
  const size_t LBlank = LText.rfind(' ');
  if (LBlank != std::string::npos) LText = Trim(LText.substr(LBlank + 1));
  // Nineteen digits is the longest an int64_t can need; longer text would make std::stoll throw.
  if (LText.empty() || LText.size() > 19) return -1;
  for (char C : LText)
    if (C < '0' || C > '9') return -1;
  // Two digit strings of equal length compare as text in the same order as their values, so this
  // catches overflow before std::stoll sees it.
  return LText.size() == 19 && LText > "9223372036854775807" ? -1 : std::stoll(LText);
}

// Returns the hexadecimal value, or -1 when the text is not one. Comparing numbers instead of text
// makes letter case and leading zeros irrelevant: "00001a2b" and "1A2B" are both 6699.
int64_t FTPParseCRCReply(const std::string& AText) {
  std::string LText = Trim(AText);
  const size_t LBlank = LText.find(' ');
  if (LBlank != std::string::npos) LText = Trim(LText.substr(LBlank + 1));
  // A reply "250 1A2B3C4D" has lost its code already; "file 1A2B" keeps the value last.
  const size_t LLast = LText.rfind(' ');
  if (LLast != std::string::npos) LText = LText.substr(LLast + 1);
  // Fifteen hex digits fill 60 bits, so the shifts below can't overflow the signed result or turn
  // it negative.
  if (LText.empty() || LText.size() > 15) return -1;
  int64_t LValue = 0;
  for (char C : LText) {
    int LDigit;
    if (C >= '0' && C <= '9') LDigit = C - '0';
    else if (C >= 'a' && C <= 'f') LDigit = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F') LDigit = C - 'A' + 10;
    else return -1;
    LValue = LValue * 16 + LDigit;
  }
  return LValue;
}

// ---------------------------------------------------------------------------------------
// Data-port requests

std::string TZnFTP::ControlPeerAddress() const {
  TZnIOHandlerSocket* LSocket = Socket();
  if (LSocket == nullptr || LSocket->Binding() == nullptr) return FHost;
  // Through a transparent proxy the peer is the proxy: the data go to Host through it too.
  TZnCustomTransparentProxy* LProxy = LSocket->TransparentProxy();
  if (LProxy != nullptr && LProxy->Enabled()) return FHost;
  const std::string& LPeer = LSocket->Binding()->PeerIP();
  return LPeer.empty() ? FHost : LPeer;
}

void TZnFTP::SendPret(const std::string& ACommand) {
  // The -1 lets any reply code through: the command only announces what is coming, so a refusal
  // does not stop the transfer.
  if (IsExtSupported("PRET")) SendCmd("PRET " + ACommand, -1);
}

void TZnFTP::SendPassive(std::string& VIP, int32_t& VPort) {
  SendCmd("PASV", 227);
  FTPParsePASVReply(FirstTextLine(LastCmdResult()), VIP, VPort);
  // By default the port comes from the reply but the host from the control connection, so a reply
  // naming another machine, or a private address behind NAT, does not redirect the data.
  // FUsePassiveReplyAddress turns this off.
  if (!FUsePassiveReplyAddress) VIP = ControlPeerAddress();
}

void TZnFTP::SendCPassive(std::string& VIP, int32_t& VPort) {
  // The reply has the PASV form and is read by the same parser. SiteToSite uses this when neither
  // site can be switched with SSCN.
  SendCmd("CPSV", 227);
  FTPParsePASVReply(FirstTextLine(LastCmdResult()), VIP, VPort);
  if (!FUsePassiveReplyAddress) VIP = ControlPeerAddress();
}

void TZnFTP::SendEPassive(std::string& VIP, int32_t& VPort) {
  int16_t LCode = 0;
  if (FProxySettings.ProxyType != fpcmNone) {
    // Behind an FTP proxy the protocol number is sent first, 2 for IPv6 and 1 for IPv4; the plain
    // form is tried if that is not answered with 229.
    LCode = SendCmd(FIPVersion == Zn_IPv6 ? "EPSV 2" : "EPSV 1", -1);
    if (LCode != 229) LCode = SendCmd("EPSV", -1);
  } else {
    LCode = SendCmd("EPSV", -1);
  }
  if (LCode != 229) {
    // Remembered for the session: later transfers go straight to PASV or PORT without trying the
    // extended commands again.
    FExtendedPortsActive = false;
    SendPassive(VIP, VPort);
    return;
  }
  try {
    FTPParseEPSVReply(FirstTextLine(LastCmdResult()), VIP, VPort);
  } catch (...) {
    // The server answered 229 and may be listening on a port that can't be read from its reply, so
    // it is told to give up before the parse error goes on to the caller.
    SendCmd("ABOR", -1);
    throw;
  }
  // An EPSV reply normally has no address, so the control connection's peer stands in even when
  // reply addresses are to be used.
  if (!FUsePassiveReplyAddress || VIP.empty()) VIP = ControlPeerAddress();
}

void TZnFTP::SendPort(const std::string& AIP, int32_t APort) {
  SendCmd("PORT " + StringReplace(AIP, ".", ",") + "," + IntToStr(APort / 256) + "," +
              IntToStr(APort % 256),
          200);
}

void TZnFTP::SendEPort(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  const std::string LVersion = AIPVersion == Zn_IPv6 ? "2" : "1";
  // A refusal is not an error here. It switches the extended commands off for later transfers and
  // repeats the same address and port with PORT.
  if (SendCmd("EPRT |" + LVersion + "|" + AIP + "|" + IntToStr(APort) + "|", -1) != 200) {
    FExtendedPortsActive = false;
    SendPort(AIP, APort);
  }
}

void TZnFTP::SendSSCNOff() {
  // Sends nothing unless SSCN was switched on by an earlier site-to-site copy. The flag is cleared
  // after the 200, so a failed command leaves it set and the next transfer tries again.
  if (!FSSCNActive) return;
  SendCmd("SSCN OFF", 200);
  FSSCNActive = false;
}

// ---------------------------------------------------------------------------------------
// The data connection

void TZnFTP::InitDataChannel(TZnTCPConnection* AChannel) {
  TZnIOHandler* LControl = IOHandler();
  auto* LControlTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LControl);
  if (FDataPortProtection == ftpdpsPrivate && LControlTLS != nullptr) {
    std::unique_ptr<TZnSSLIOHandlerSocketBase> LClone = LControlTLS->Clone();
    // TLS stays off while the data socket is being connected. InternalGet and InternalPut switch
    // it on once the server has accepted the transfer command.
    LClone->SetPassThrough(true);
    // The certificate names the server the control connection was opened to, never the
    // data address.
    if (LClone->URIToCheck().empty()) {
      const std::string LHost = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
      LClone->SetURIToCheck(LControlTLS->URIToCheck().empty() ? "ftp://" + LHost + "/" : LControlTLS->URIToCheck());
    }
    AChannel->SetIOHandler(LClone.release());
    // The clone has left its unique_ptr, so the channel is made responsible for it.
    AChannel->SetManagedIOHandler(true);
  } else {
    AChannel->CreateIOHandler();
  }
  TZnIOHandler* LData = AChannel->IOHandler();
  if (LControl != nullptr) {
    LData->SetConnectTimeout(LControl->ConnectTimeout());
    LData->SetSendBufferSize(LControl->SendBufferSize());
    LData->SetRecvBufferSize(LControl->RecvBufferSize());
  }
  if (auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(LData)) {
    LSocket->SetIPVersion(FIPVersion);
    // A passive data connection goes through the control connection's proxy too.
    TZnCustomTransparentProxy* LProxy = Socket() ? Socket()->TransparentProxy() : nullptr;
    if (LProxy != nullptr && LProxy->Enabled()) LSocket->SetTransparentProxy(LProxy);
  }
  // A data connection that stalls must end too: without a transfer time-out the control
  // connection's read time-out applies.
  LData->SetReadTimeout(FTransferTimeout > 0 ? FTransferTimeout : ReadTimeout());
  // The data channel hands its work on as increments, so this component's counts are the
  // bytes the transfer has moved (the channel's own OnWork carries running totals).
  AChannel->SetWorkTarget(this);
}

// Sets up the data connection and gets the transfer command accepted, in passive or active mode.
// ARestart is the byte offset to resume from, with -1 for none. AWriteCommandFirst counts in
// passive mode only, and there no REST is sent.
void TZnFTP::OpenDataChannel(const std::string& ACommand, int64_t ARestart, const std::vector<int16_t>& AReplies,
                             bool AWriteCommandFirst) {
  SendDataSettings();
  const auto LSetChannel = [this](std::unique_ptr<TZnTCPConnection> AChannel) {
    // FDataLock guards the channel, the listener and the transfer flags, since an abort may arrive
    // from another thread while this one is working.
    std::lock_guard LLock(FDataLock);
    FDataChannel = std::move(AChannel);
  };
  if (FPassive) {
    SendPret(ACommand);
    std::string LIP;
    int32_t LPort = 0;
    if (FExtendedPortsActive) {
      SendEPassive(LIP, LPort);
    } else {
      SendPassive(LIP, LPort);
    }
    // The command is written without waiting: its reply may not come until the data connection
    // exists, so it is read after Connect.
    if (AWriteCommandFirst) WriteCmd(ACommand);
    auto LClient = std::make_unique<TZnTCPClient>();
    InitDataChannel(LClient.get());
    LClient->SetHost(LIP);
    LClient->SetPort(LPort);
    LClient->SetIPVersion(FIPVersion);
    if (IOHandler()) LClient->SetConnectTimeout(IOHandler()->ConnectTimeout());
    TZnTCPClient* LRaw = LClient.get();
    // The channel is stored before connecting, so that an abort from another thread finds it. LRaw
    // stays usable because FDataChannel now owns the object.
    LSetChannel(std::move(LClient));
    if (OnDataChannelCreate) OnDataChannelCreate(this, LRaw);
    try {
      // Catches an abort that came before the channel was stored and so had no connection to
      // close.
      if (FAbortRequested.Value()) EZnFTPException::Toss(RSFTPTransferAborted);
      LRaw->Connect();
    } catch (...) {
      // The command went out already: its answer (a refusal, most likely) keeps the
      // control connection in step.
      if (AWriteCommandFirst && Connected()) {
        try {
          // A failure while reading this reply is dropped so that the original connection error is
          // the one rethrown.
          GetResponse({});
        } catch (const std::exception&) {
        }
      }
      throw;
    }
    if (AWriteCommandFirst) {
      // Marked as accepted only after the reply has been checked. FinalizeDataOperation relies on
      // the flag to know whether a completion reply is still to come.
      GetResponse(AReplies);
      FTransferCommandAccepted = true;
      return;
    }
    // REST has to come right before the transfer command, so it follows the passive negotiation.
    // An offset of 0 still sends "REST 0"; only a negative value skips it.
    if (ARestart >= 0) SendCmd("REST " + IntToStr(ARestart), 350);
    SendCmd(ACommand, AReplies);
    FTransferCommandAccepted = true;
    return;
  }

  // Active: a listener on the control connection's local address.
  auto LServer = std::make_unique<TZnSimpleServer>();
  InitDataChannel(LServer.get());
  TZnSimpleServer* LRaw = LServer.get();
  LSetChannel(std::move(LServer));
  auto LListener = std::make_unique<TZnSocketHandle>();
  LListener->SetIPVersion(FIPVersion);
  LListener->AllocateSocket(SOCK_STREAM, 0);
  LListener->SetIP(Socket() && Socket()->Binding() ? Socket()->Binding()->IP() : std::string());
  LListener->SetPort(FDataPort);
  LListener->SetClientPortMin(FDataPortMin);
  LListener->SetClientPortMax(FDataPortMax);
  // Binding and listening come before PORT or EPRT, because the port to announce is known only
  // then and the server may connect as soon as the transfer command is sent.
  LListener->Bind();
  LListener->Listen(1);
  TZnSocketHandle* LListen = LListener.get();
  {
    std::lock_guard LLock(FDataLock);
    FDataListener = std::move(LListener);
  }
  if (OnDataChannelCreate) OnDataChannelCreate(this, LRaw);
  // Behind NAT the bound address is of no use to the server, so FExternalIP, when set, is
  // announced in its place. The listener itself stays on the local address.
  const std::string LIP = FExternalIP.empty() ? LListen->IP() : FExternalIP;
  if (FExtendedPortsActive) {
    SendEPort(LIP, LListen->Port(), FIPVersion);
  } else {
    SendPort(LIP, LListen->Port());
  }
  if (ARestart >= 0) SendCmd("REST " + IntToStr(ARestart), 350);
  SendCmd(ACommand, AReplies);
  FTransferCommandAccepted = true;

  // Only the server may connect: on a direct control connection, connections from any
  // other address are closed and the wait goes on, within ReadTimeout.
  TZnIOHandler* LData = LRaw->IOHandler();
  LData->Open();  // the binding, without connecting
  TZnSocketHandle* LBinding = LRaw->Socket() ? LRaw->Socket()->Binding() : nullptr;
  EZnCannotUseNonSocketIOHandler::IfNotAssigned(LBinding, RSCannotUseNonSocketIOHandler);
  TZnCustomTransparentProxy* LProxy = Socket() ? Socket()->TransparentProxy() : nullptr;
  const bool LCheckPeer = LProxy == nullptr || !LProxy->Enabled();
  const std::string LPeer = LCheckPeer ? ControlPeerAddress() : std::string();
  // Without a read time-out the wait would have no end, so 60 seconds apply.
  const int32_t LTimeout = ReadTimeout() > 0 ? ReadTimeout() : 60000;
  // One deadline covers the whole wait. Connections that are turned away do not extend it.
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LTimeout);
  for (;;) {
    if (FAbortRequested.Value()) EZnFTPException::Toss(RSFTPTransferAborted);
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now());
    if (LLeft.count() <= 0) EZnReadTimeout::Toss(RSReadTimeout);
    // Waits in slices of at most 100 ms so that an abort is noticed soon: with 30000 ms left this
    // blocks for 100, with 40 left for 40.
    if (!LListen->Select(static_cast<int32_t>(std::min<int64_t>(LLeft.count(), 100)))) continue;
    if (!LBinding->Accept(*LListen)) continue;
    if (!LCheckPeer || LBinding->PeerIP() == LPeer) break;
    // The same binding takes the next connection, so the refused one has to be closed and cleared
    // before Accept is called again.
    LBinding->CloseSocket();
    LBinding->Reset(false);
  }
  {
    std::lock_guard LLock(FDataLock);
    // One connection is all a transfer needs, so the listening port is closed as soon as it has
    // been accepted.
    FDataListener.reset();
  }
  LData->AfterAccept();
}

// Ends a transfer on both the success and the failure path: closes the data connection, then reads
// the replies still due on the control connection. Skipping it would leave those replies to be
// taken for the answer to the next command.
void TZnFTP::FinalizeDataOperation() {
  // Reached with the transfer command accepted (a reply below 300) or refused.
  const bool LAccepted = LastCmdResult().NumericCode() < 300;
  std::unique_ptr<TZnTCPConnection> LChannel;
  {
    std::lock_guard LLock(FDataLock);
    // The channel is moved out under the lock but closed and destroyed outside it, so the event
    // handler and the close do not run with FDataLock held.
    LChannel = std::move(FDataChannel);
    FDataListener.reset();
  }
  if (LChannel) {
    if (OnDataChannelDestroy) OnDataChannelDestroy(this, LChannel.get());
    try {
      // This must come before the wait for the completion reply: in an upload, closing the data
      // connection is what tells the server that the file has ended.
      if (LChannel->IOHandler()) LChannel->IOHandler()->Close();
    } catch (const std::exception&) {
      // The data are in (or lost already); the control connection tells which.
    }
    LChannel.reset();
  }
  bool LAbort;
  {
    std::lock_guard LLock(FDataLock);
    // The abort flag is read and the state changed in one locked step, so another thread sees
    // either a transfer in progress or one being finalized, with no gap between them.
    LAbort = FAbortRequested.Value();
    FTransferInProgress = false;
    FFinalizing = true;
  }
  const auto LDone = [this] {
    std::lock_guard LLock(FDataLock);
    FFinalizing = false;
  };
  try {
    // Both tests are needed. The flag is false when set-up failed before the command was accepted,
    // even if the last reply was a success such as 200 for PORT; no completion reply follows then.
    if (LAccepted && FTransferCommandAccepted) {
      DoStatus(ftpReady, {RSFTPStatusDoneTransfer});
      if (!LAbort) {
        GetResponse({226, 225, 250});
      } else {
        // After an abort there may be one reply for the transfer and another for ABOR. A typical
        // pair is 426 for the broken transfer and then 226 for the command.
        const int16_t LFirst = GetResponse({225, 226, 250, 426, 450, 451, 425, 550, 552});
        if (IsOneOf(LFirst, {226, 426, 450, 451, 425, 550})) {
          GetResponse({226, 225});
          // With 226 first, the transfer may have ended just before ABOR arrived, so a further
          // reply is looked for briefly. Left unread, it would answer the next command.
          if (LFirst == 226 && IOHandler()->Readable(10)) GetResponse({226, 426, 450, 451, 425, 550});
        }
        DoStatus(ftpAborted, {RSFTPStatusAbortTransfer});
      }
    } else {
      DoStatus(ftpAborted, {RSFTPStatusAbortTransfer});
    }
  } catch (...) {
    // FFinalizing is cleared on the error path too, or the component would look busy for good.
    LDone();
    throw;
  }
  LDone();
}

// Runs one download or listing into ADest. An abort asked for from another thread returns normally
// instead of raising, so the caller's follow-up, such as DoAfterGet, still runs.
void TZnFTP::InternalGet(const std::string& ACommand, TStream* ADest, bool AResume) {
  {
    std::lock_guard LLock(FDataLock);
    FAbortRequested.SetValue(false);
    FTransferInProgress = true;
  }
  // Cleared before anything is sent, so that a failure during set-up is not taken for a transfer
  // the server has already accepted.
  FTransferCommandAccepted = false;
  DoStatus(ftpTransfer, {RSFTPStatusStartTransfer});
  bool LTooLarge = false;
  try {
    // The resume offset is the destination's own position, so the caller has to place the stream
    // first. At position 1000 the server is told "REST 1000".
    OpenDataChannel(ACommand, AResume ? ADest->Position() : -1, {125, 150, 154}, false);
    TZnIOHandler* LData = FDataChannel->IOHandler();
    if (FControlTLSActive && FDataPortProtection == ftpdpsPrivate)
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LData)) LTLS->SetPassThrough(false);
    try {
      if (FActiveTransferMode == dmDeflate && FCompressor != nullptr) {
        FCompressor->DecompressFTPFromIO(LData, ADest, FZWindowBits);
      } else {
        // FTP does not announce a length here, so reading goes on until the server closes the data
        // connection.
        LData->ReadStream(ADest, -1, true);
      }
    } catch (const EZnFTPException&) {
      auto* LBounded = dynamic_cast<TZnBoundedStringStream*>(ADest);
      if (LBounded == nullptr || !LBounded->Exceeded()) throw;
      // A listing past its bound: the server is told to stop and its replies are read.
      LTooLarge = true;
      {
        std::lock_guard LLock(FDataLock);
        FAbortRequested.SetValue(true);
      }
      // The data connection is closed first and ABOR is written without reading a reply;
      // FinalizeDataOperation sees the abort flag and collects the replies.
      KillDataChannel();
      WriteCmd("ABOR");
      throw;
    }
  } catch (...) {
    // After Abort from another thread the abort replies tell the rest.
    const bool LAborted = FAbortRequested.Value() && !LTooLarge;
    FinalizeDataOperation();
    if (LAborted) return;
    throw;
  }
  FinalizeDataOperation();
}

// Runs one upload. AFromBeginning rewinds the source first; without it sending starts at the
// source's current position, as Put does for APPE.
void TZnFTP::InternalPut(const std::string& ACommand, TStream* ASource, bool AFromBeginning) {
  {
    std::lock_guard LLock(FDataLock);
    FAbortRequested.SetValue(false);
    FTransferInProgress = true;
  }
  FTransferCommandAccepted = false;
  // SSCN left on would have the server act as TLS client on the data connection, the role this
  // side takes too, and the handshake could not succeed.
  SendSSCNOff();
  DoStatus(ftpTransfer, {RSFTPStatusStartTransfer});
  try {
    if (FPassive) {
      // In passive mode the command goes out before the connection is made; in active mode the
      // order is fixed by the listener, so the last argument differs.
      OpenDataChannel(ACommand, -1, {110, 125, 150}, true);
    } else {
      OpenDataChannel(ACommand, -1, {125, 150}, false);
    }
    TZnIOHandler* LData = FDataChannel->IOHandler();
    if (FControlTLSActive && FDataPortProtection == ftpdpsPrivate)
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LData)) LTLS->SetPassThrough(false);
    try {
      if (AFromBeginning) ASource->SetPosition(0);
      if (FActiveTransferMode == dmDeflate && FCompressor != nullptr) {
        FCompressor->CompressFTPToIO(ASource, LData, FZLevel, FZWindowBits, FZMemLevel, FZStrategy);
      } else {
        LData->Write(ASource, -1);
      }
      // The TLS close exchange before the socket closes: the server may have sent bytes
      // nobody reads on an upload (session tickets), and closing over them would reset the
      // connection before the server has read the data.
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LData); LTLS != nullptr && !LTLS->PassThrough()) {
        try {
          LTLS->EndTLS();
        } catch (const EZnException&) {
          // A server that closes without its own close_notify has all the data already.
        }
      }
    } catch (const EZnConnClosedGracefully&) {
      // The server ended the upload.
    } catch (const EZnSocketError&) {
      // The socket Abort shut down fails with whatever error the system gives.
      if (!FAbortRequested.Value()) throw;
    }
  } catch (...) {
    const bool LAborted = FAbortRequested.Value();
    FinalizeDataOperation();
    if (LAborted) return;
    throw;
  }
  FinalizeDataOperation();
}

// ---------------------------------------------------------------------------------------
// Downloads and uploads

void TZnFTP::Get(const std::string& ASourceFile, TStream* ADest, bool AResume) {
  CheckCmdArgument(ASourceFile);
  SendSSCNOff();
  const bool LResume = AResume && ResumeSupported();
  if (!LResume) ADest->SetPosition(0);
  DoBeforeGet();
  InternalGet("RETR " + ASourceFile, ADest, LResume);
  DoAfterGet(ADest);
}

void TZnFTP::Get(const std::string& ASourceFile, const std::string& ADestFile, bool ACanOverwrite, bool AResume) {
  CheckCmdArgument(ASourceFile);
  bool LResume = AResume && ResumeSupported();
  std::unique_ptr<TFileStream> LFile;
  // Four cases: a missing file is created and fetched in full; an existing one is replaced when
  // overwriting without resume; it is continued at its end when resuming without overwrite; other
  // combinations raise. A resume the server can't do counts as not asked for.
  if (!FileExists(ADestFile)) {
    LFile = std::make_unique<TFileStream>(ADestFile, fmCreate);
    LResume = false;
  } else if (ACanOverwrite && !LResume) {
    DeleteFile(ADestFile);
    LFile = std::make_unique<TFileStream>(ADestFile, fmCreate);
  } else if (LResume && !ACanOverwrite) {
    LFile = std::make_unique<TFileStream>(ADestFile, fmOpenReadWrite | fmShareDenyNone);
    LFile->Seek(0, soEnd);
  } else {
    throw EZnFTPFileAlreadyExists();
  }
  Get(ASourceFile, LFile.get(), LResume);
}

void TZnFTP::Put(TStream* ASource, const std::string& ADestFile, bool AAppend) {
  if (ADestFile.empty()) throw EZnFTPUploadFileNameCanNotBeEmpty();
  CheckCmdArgument(ADestFile);
  DoBeforePut(ASource);
  if (AAppend) {
    InternalPut("APPE " + ADestFile, ASource, false);
  } else {
    InternalPut("STOR " + ADestFile, ASource, true);
  }
  DoAfterPut();
}

void TZnFTP::Put(const std::string& ASourceFile, const std::string& ADestFile, bool AAppend) {
  const std::string LDest = ADestFile.empty() ? ExtractFileName(ASourceFile) : ADestFile;
  if (LDest.empty()) throw EZnFTPUploadFileNameCanNotBeEmpty();
  CheckCmdArgument(LDest);
  TFileStream LFile(ASourceFile, fmOpenRead | fmShareDenyNone);
  Put(&LFile, LDest, AAppend);
}

void TZnFTP::StoreUnique(TStream* ASource) {
  DoBeforePut(ASource);
  InternalPut("STOU", ASource, true);
  DoAfterPut();
}

void TZnFTP::StoreUnique(const std::string& ASourceFile) {
  TFileStream LFile(ASourceFile, fmOpenRead | fmShareDenyNone);
  StoreUnique(&LFile);
}

// ---------------------------------------------------------------------------------------
// Listings

namespace {
// LIST switches ("-la") and masks go to LIST; MLSD takes a directory name only.
bool NeedsClassicList(const std::string& ASpecifier) {
  return !ASpecifier.empty() && (ASpecifier[0] == '-' || ASpecifier.find_first_of("*?") != std::string::npos);
}
}  // namespace

void TZnFTP::List(TStrings* ADest, const std::string& ASpecifier, bool ADetails) {
  CheckCmdArgument(ASpecifier);
  const std::string LSpec = Trim(ASpecifier);
  if (FMachineListsActive && !NeedsClassicList(LSpec)) {
    ExtListDir(ADest, LSpec);
    return;
  }
  TZnBoundedStringStream LText(FMaxListingSize);
  const TZnFTPTransferType LOld = FTransferType;
  const bool LSwitch = LOld != ftASCII;
  if (LSwitch) {
    FTransferType = ftASCII;
    SendTransferType();
  }
  const auto LRestore = [&] {
    if (LSwitch) {
      FTransferType = LOld;
      SendTransferType();
    }
  };
  try {
    InternalGet(Trim(std::string(ADetails ? "LIST" : "NLST") + " " + LSpec), &LText, false);
  } catch (...) {
    try {
      if (Connected()) LRestore();
    } catch (const std::exception&) {
    }
    throw;
  }
  LRestore();
  FDirectoryListing.reset();
  FListingParsed = false;
  FListResult.SetText(LText.DataString());
  if (ADest) ADest->Assign(&FListResult);
  FListIsMLSD = false;
  if (OnRetrievedDir) OnRetrievedDir(this);
}

void TZnFTP::ExtListDir(TStrings* ADest, const std::string& ADirectory) {
  CheckCmdArgument(ADirectory);
  TZnBoundedStringStream LText(FMaxListingSize);
  InternalGet(Trim("MLSD " + ADirectory), &LText, false);
  FDirectoryListing.reset();
  FListingParsed = false;
  FListResult.SetText(LText.DataString());
  FListIsMLSD = true;
  if (OnRetrievedDir) OnRetrievedDir(this);
  if (ADest) ADest->Assign(&FListResult);
}

void TZnFTP::ExtListItem(TStrings* ADest, TZnFTPListItems* AFList, const std::string& AItem) {
  CheckCmdArgument(AItem);
  TStringList LLocal;
  TStrings* LDest = ADest ? ADest : &LLocal;
  LDest->Clear();
  SendCmd(Trim("MLST " + AItem), 250);
  const TStrings& LText = LastCmdResult().Text();
  for (int I = 0; I < LText.Count(); ++I)
    if (LText[I].find(';') != std::string::npos) LDest->Add(TrimLeft(LText[I]));
  if (AFList) Zarn::ParseListing(*LDest, *AFList, "MLST");
}

void TZnFTP::ExtListItem(TZnFTPListItems& AFList, const std::string& AItem) { ExtListItem(nullptr, &AFList, AItem); }

TZnFTPListItems* TZnFTP::DirectoryListing() {
  if (FListingParsed && FDirectoryListing) return FDirectoryListing.get();
  if (OnDirParseStart) OnDirParseStart(this);
  if (FDirectoryListing) {
    FDirectoryListing->Clear();
  } else {
    TZnFTPListItems* LSupplied = nullptr;
    if (!IsDesigning() && OnCreateFTPList) OnCreateFTPList(this, LSupplied);
    FDirectoryListing.reset(LSupplied ? LSupplied : new TZnFTPListItems());
  }
  FListingParsed = true;
  if (OnDirParseStart) OnDirParseStart(this);
  try {
    if (FListResult.Count() > 0) {
      if (FListIsMLSD) {
        FDirFormat = "MLST";
        Zarn::ParseListing(FListResult, *FDirectoryListing, "MLST");
      } else {
        CheckListParseCapa(FListResult, *FDirectoryListing, FDirFormat, FDetectedParserClass, FServerSystemText, true);
      }
    }
  } catch (...) {
    if (OnDirParseEnd) OnDirParseEnd(this);
    throw;
  }
  if (OnDirParseEnd) OnDirParseEnd(this);
  return FDirectoryListing.get();
}

// ---------------------------------------------------------------------------------------
// Site to site

bool TZnFTP::SiteToSiteUpload(TZnFTP* AToSite, const std::string& ASourceFile, const std::string& ADestFile) {
  return SiteToSite(this, AToSite, ASourceFile, ADestFile, true);
}

bool TZnFTP::SiteToSiteDownload(TZnFTP* AFromSite, const std::string& ASourceFile, const std::string& ADestFile) {
  return SiteToSite(AFromSite, this, ASourceFile, ADestFile, false);
}

bool TZnFTP::SiteToSite(TZnFTP* ASource, TZnFTP* ADest, const std::string& ASourceFile, const std::string& ADestFile,
                        bool AUpload) {
  const std::string LDestFile = ADestFile.empty() ? ASourceFile : ADestFile;
  CheckCmdArgument(ASourceFile);
  CheckCmdArgument(LDestFile);
  // The passive site: the destination of an upload, the source of a download.
  TZnFTP* LPassive = AUpload ? ADest : ASource;
  TZnFTP* LActive = AUpload ? ASource : ADest;
  if (LPassive->FNATFastTrackActive) throw EZnFTPSToSNATFastTrack(RSFTPSToSNATFastTrack);
  if (ASource->FIPVersion != ADest->FIPVersion) throw EZnFTPSToSIPProtoMustBeSame(RSFTPSToSIPProtoMustBeSame);
  if (ASource->FActiveTransferMode != ADest->FActiveTransferMode)
    throw EZnFTPSToSTransModesMustBeSame(RSFTPSToSTransModesMustBeSame);
  if (ASource->FControlTLSActive != ADest->FControlTLSActive)
    throw EZnFTPSToSNoDataProtection(RSFTPSToSNoDataProtection);
  const bool LEncrypted = ASource->FControlTLSActive && ADest->FControlTLSActive;
  if (LEncrypted && !ASource->IsExtSupported("SSCN") && !ADest->IsExtSupported("SSCN") &&
      ADest->FIPVersion == Zn_IPv4 && !LPassive->IsExtSupported("CPSV"))
    throw EZnFTPSToSBothMostSupportSSCN(RSFTPSToSBothMostSupportSSCN);

  // The passive site's port goes to the other site: with the address its control
  // connection reached, unless that site trusts its replies' addresses.
  const auto LSetPorts = [&](bool ACPSV) {
    std::string LIP;
    int32_t LPort = 0;
    if (ACPSV) {
      LPassive->SendCPassive(LIP, LPort);
    } else if (LPassive->FExtendedPortsActive) {
      LPassive->SendEPassive(LIP, LPort);
    } else {
      LPassive->SendPassive(LIP, LPort);
    }
    if (LActive->FExtendedPortsActive && !ACPSV) {
      LActive->SendEPort(LIP, LPort, LActive->FIPVersion);
    } else {
      LActive->SendPort(LIP, LPort);
    }
  };
  const auto LCanSSCN = [](TZnFTP* ASite) {
    return ASite->FControlTLSActive && ASite->FDataPortProtection == ftpdpsPrivate && ASite->IsExtSupported("SSCN");
  };
  const auto LSSCNOn = [](TZnFTP* ASite) {
    if (ASite->FSSCNActive) return;
    ASite->SendCmd("SSCN ON", 200);
    ASite->FSSCNActive = true;
  };
  ASource->SendDataSettings();
  ADest->SendDataSettings();
  if (!LEncrypted) {
    LSetPorts(false);
  } else if (LCanSSCN(ASource)) {
    LSSCNOn(ASource);
    ADest->SendSSCNOff();
    LSetPorts(false);
  } else if (LCanSSCN(ADest)) {
    LSSCNOn(ADest);
    ASource->SendSSCNOff();
    LSetPorts(false);
  } else {
    LSetPorts(true);
  }
  ADest->WriteCmd("STOR " + LDestFile);
  ASource->WriteCmd("RETR " + ASourceFile);
  ADest->GetResponse({110, 125, 150});
  ASource->GetResponse({110, 125, 150});
  ADest->GetResponse({225, 226, 250});
  ASource->GetResponse({225, 226, 250});
  return true;
}

// ---------------------------------------------------------------------------------------
// File commands

void TZnFTP::Noop() { SendCmd("NOOP", 200); }
void TZnFTP::MakeDir(const std::string& ADir) { SendCmd("MKD " + ADir, 257); }
void TZnFTP::RemoveDir(const std::string& ADir) { SendCmd("RMD " + ADir, 250); }
void TZnFTP::Delete(const std::string& AFile) { SendCmd("DELE " + AFile, 250); }
void TZnFTP::ChangeDir(const std::string& ADir) { SendCmd("CWD " + ADir, {200, 250}); }
void TZnFTP::ChangeDirUp() { SendCmd("CDUP", {200, 250}); }
void TZnFTP::Site(const std::string& ACommand) { SendCmd("SITE " + ACommand, 200); }

std::string TZnFTP::RetrieveCurrentDir() {
  SendCmd("PWD", 257);
  return FTPParsePWDReply(LastCmdResult().Text().Count() > 0 ? LastCmdResult().Text()[0] : std::string());
}

void TZnFTP::Rename(const std::string& AOld, const std::string& ANew) {
  CheckCmdArgument(ANew);  // nothing is sent when either name is unsafe
  SendCmd("RNFR " + AOld, 350);
  SendCmd("RNTO " + ANew, 250);
}

void TZnFTP::Allocate(int64_t ABytes) { SendCmd("ALLO " + IntToStr(ABytes), 200); }
void TZnFTP::StructureMount(const std::string& APath) { SendCmd("SMNT " + APath, {202, 250, 500}); }

void TZnFTP::FileStructure(TZnFTPDataStructure AStructure) {
  static const char* const CNames[] = {"F", "R", "P"};
  SendCmd(std::string("STRU ") + CNames[AStructure], {200, 500});
}

int64_t TZnFTP::Size(const std::string& AFile) {
  if (SendCmd("SIZE " + AFile, -1) != 213) return -1;
  return FTPParseSizeReply(ZnJoinReplyLines(LastCmdResult().Text()));
}

void TZnFTP::Status(TStrings& AList) {
  if (SendCmd("STAT", {211, 212, 213, 500}) != 500) AList.Assign(&LastCmdResult().Text());
}

void TZnFTP::Help(TStrings& AHelp, const std::string& ACommand) {
  if (SendCmd("HELP " + ACommand, {211, 214, 500}) != 500) AHelp.Assign(&LastCmdResult().Text());
}

TDateTime TZnFTP::FileDate(const std::string& AFile, bool AAsGMT) {
  if (SendCmd("MDTM " + AFile, -1) != 213) return 0;
  const std::string LStamp = FirstTextLine(LastCmdResult());
  try {
    return AAsGMT ? FTPMLSToGMTDateTime(LStamp) : FTPMLSToLocalDateTime(LStamp);
  } catch (const EConvertError&) {
    return 0;
  }
}

void TZnFTP::CombineFiles(const std::string& ATarget, const TStrings& AParts) {
  if (!IsExtSupported("COMB") || AParts.Count() == 0) return;
  std::string LCmd = "COMB " + Quoted(ATarget);
  for (int I = 0; I < AParts.Count(); ++I) LCmd += " " + AParts[I];
  SendCmd(LCmd, 250);
}

int64_t TZnFTP::CRC(const std::string& AFile, int64_t AStart, int64_t AEnd) {
  if (!IsExtSupported("XCRC")) return -1;
  std::string LCmd = "XCRC " + Quoted(AFile);
  if (AStart != 0) LCmd += " " + IntToStr(AStart);
  if (AStart != 0 && AEnd != 0) LCmd += " " + IntToStr(AEnd);
  if (SendCmd(LCmd, -1) != 250) return -1;
  return FTPParseCRCReply(FirstTextLine(LastCmdResult()));
}

bool TZnFTP::SupportsVerification() {
  return Connected() && (IsExtSupported("XSHA1") || IsExtSupported("XMD5") || IsExtSupported("XCRC"));
}

void TZnFTP::SetModTime(const std::string& AFile, TDateTime ALocalTime) {
  if (IndexOfFeatLine("MFMT") >= 0) {
    SendCmd("MFMT " + FTPLocalDateTimeToMLS(ALocalTime, true) + " " + AFile, 213);
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ];filename") >= 0) {
    SendCmd("MDTM " + FTPLocalDateTimeToMLS(ALocalTime, false) + " " + AFile, 253);
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ] filename") >= 0 || IsOldServU() || IsBPFTP()) {
    SendCmd("MDTM " + FTPDateTimeToMDTMD(ALocalTime, false, true) + " " + AFile, 253);
  } else if (FTZInfo.GMTOffsetAvailable) {
    SendCmd("MDTM " +
                FTPDateTimeToMDTMD(ALocalTime - TZnSys::OffsetFromUTC() + FTZInfo.GMTOffset, false, false) + " " +
                AFile,
            253);
  } else {
    SendCmd("MDTM " + FTPDateTimeToMDTMD(ALocalTime, false, false) + " " + AFile, 253);
  }
}

void TZnFTP::SetModTimeGMT(const std::string& AFile, TDateTime AGMTTime) {
  if (IndexOfFeatLine("MFMT") >= 0) {
    SendCmd("MFMT " + FTPGMTDateTimeToMLS(AGMTTime, true) + " " + AFile, 213);
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ];filename") >= 0) {
    SendCmd("MDTM " + FTPGMTDateTimeToMLS(AGMTTime, false) + " " + AFile, 253);
  } else if (IndexOfFeatLine("MDTM YYYYMMDDHHMMSS[+-TZ] filename") >= 0 || IsOldServU() || IsBPFTP()) {
    SendCmd("MDTM " + FTPDateTimeToMDTMD(AGMTTime + TZnSys::OffsetFromUTC(), false, true) + " " + AFile, 253);
  } else if (FTZInfo.GMTOffsetAvailable) {
    SendCmd("MDTM " + FTPDateTimeToMDTMD(AGMTTime + FTZInfo.GMTOffset, false, false) + " " + AFile, 253);
  } else {
    SendCmd("MDTM " + FTPDateTimeToMDTMD(AGMTTime + TZnSys::OffsetFromUTC(), false, false) + " " + AFile, 253);
  }
}

bool TZnFTP::VerifyFile(TStream* ALocalStream, const std::string& ARemoteFile, int64_t AStartPoint,
                        int64_t AByteCount) {
  CheckCmdArgument(ARemoteFile);
  if (AStartPoint >= 0) ALocalStream->SetPosition(AStartPoint);
  const int64_t LStart = std::max<int64_t>(AStartPoint, 0);
  int64_t LCount = ALocalStream->Size() - LStart;
  if (AByteCount > 0 && AByteCount < LCount) LCount = AByteCount;
  LCount = std::max<int64_t>(LCount, 0);
  std::string LMethod = IsExtSupported("XSHA1") ? "XSHA1" : IsExtSupported("XMD5") ? "XMD5" : "XCRC";

  // The local value over [LStart, LStart + LCount).
  ALocalStream->SetPosition(LStart);
  TMemoryStream LRange;
  if (LCount > 0) LRange.CopyFrom(*ALocalStream, LCount);
  LRange.SetPosition(0);
  std::string LLocal;
  uint32_t LLocalCRC = 0;
  if (LMethod == "XSHA1") {
    TZnHashSHA1 LHash;
    LLocal = TZnHash160::AsHex(LHash.HashValue(LRange));
  } else if (LMethod == "XMD5") {
    TZnHashMessageDigest5 LHash;
    LLocal = TZnHash128::AsHex(LHash.HashValue(LRange));
  } else {
    TZnHashCRC32 LHash;
    LLocalCRC = LHash.HashValue(LRange);
  }

  std::string LCmd = LMethod + " " + Quoted(ARemoteFile);
  const bool LRangeLine = LMethod != "XCRC" ? IndexOfFeatLine(LMethod + " filename;start;end") >= 0
                                            : IndexOfFeatLine("XCRC filename;start;end") >= 0;
  if (LRangeLine) {
    LCmd += " " + IntToStr(LStart) + " " + IntToStr(LStart + LCount - 1);
  } else if (AByteCount > 0) {
    LCmd += " " + IntToStr(LStart) + " " + IntToStr(LCount);
  } else if (LStart > 0) {
    LCmd += " " + IntToStr(LStart);
  }
  if (SendCmd(LCmd, -1) != 250) return false;
  std::string LRemote = ZarnUpperCase(Trim(ZnJoinReplyLines(LastCmdResult().Text())));
  const size_t LBlank = LRemote.find(' ');
  if (LBlank != std::string::npos) LRemote = Trim(LRemote.substr(LBlank + 1));
  if (LMethod == "XCRC") {
    // The server may pad to eight digits, the local text has at least four: compare values.
    const int64_t LValue = FTPParseCRCReply(LRemote);
    return LValue >= 0 && static_cast<uint32_t>(LValue) == LLocalCRC && LValue <= 0xFFFFFFFFLL;
  }
  return LRemote == LLocal;
}

bool TZnFTP::VerifyFile(const std::string& ALocalFile, const std::string& ARemoteFile, int64_t AStartPoint,
                        int64_t AByteCount) {
  const std::string LRemote = ARemoteFile.empty() ? ExtractFileName(ALocalFile) : ARemoteFile;
  TFileStream LFile(ALocalFile, fmOpenRead | fmShareDenyNone);
  return VerifyFile(&LFile, LRemote, AStartPoint, AByteCount);
}

}  // namespace Zarn
