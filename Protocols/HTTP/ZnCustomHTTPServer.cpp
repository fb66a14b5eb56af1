#include <Zarn/Protocols/HTTP/ZnCustomHTTPServer.h>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <typeinfo>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnStrings.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/Protocols/HTTP/ZnURI.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* StatusText(int32_t ACode) {
  switch (ACode) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 400: return "Bad Request";
    case 401: return RSHTTPUnauthorized;
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method not allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity To Long";
    case 414: return "Request-URI Too Long. 256 Chars max";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway timeout";
    case 505: return "HTTP version not supported";
    default: return RSHTTPUnknownResponseCode;
  }
}

// RFC 6265 §4.1.1: a cookie name is an RFC 7230 token; a value is cookie-octets, optionally
// within double quotes.
bool IsTokenChar(unsigned char C) {
  if (C <= 0x20 || C >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(C)) == std::string_view::npos;
}

bool IsCookieOctet(unsigned char C) {
  return C == 0x21 || (C >= 0x23 && C <= 0x2B) || (C >= 0x2D && C <= 0x3A) || (C >= 0x3C && C <= 0x5B) ||
         (C >= 0x5D && C <= 0x7E);
}

// RFC 9112 §5.1: a field line is a token, then the colon at once. A blank before the colon
// (or a folded line, or any other byte in the name) is refused, not read past: a front end
// that reads the line otherwise would see another framing of the same bytes.
bool IsFieldLine(const std::string& ALine) {
  const size_t LColon = ALine.find(':');
  if (LColon == 0 || LColon == std::string::npos) return false;
  return std::all_of(ALine.begin(), ALine.begin() + static_cast<std::ptrdiff_t>(LColon),
                     [](char C) { return IsTokenChar(static_cast<unsigned char>(C)); });
}

void CheckCookie(const std::string& AName, const std::string& AValue) {
  if (AName.empty() || !std::all_of(AName.begin(), AName.end(), [](char C) { return IsTokenChar(C); }))
    EZnHTTPServerError::Toss(Format(RSHTTPInvalidCookieName, AName));
  std::string_view LValue(AValue);
  if (LValue.size() >= 2 && LValue.front() == '"' && LValue.back() == '"') LValue = LValue.substr(1, LValue.size() - 2);
  if (!std::all_of(LValue.begin(), LValue.end(), [](char C) { return IsCookieOctet(C); }))
    EZnHTTPServerError::Toss(Format(RSHTTPInvalidCookieValue, AName));
}

/// A request the loop refuses: the status written, and the connection closed.
struct TRefusal {
  int32_t Code;
};

/// Forwards writes to a body stream and refuses more than a limit of bytes.
class TLimitedStream : public TStream {
public:
  TLimitedStream(TStream* ADest, int64_t ALimit) : FDest(ADest), FLimit(ALimit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (FLimit > 0 && FCount + ACount > FLimit) throw TRefusal{413};
    FCount += ACount;
    FDest->WriteBuffer(ABuffer, ACount);
    return ACount;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FCount; }

private:
  TStream* FDest;
  int64_t FLimit;
  int64_t FCount = 0;
};

std::string StreamAsString(TStream& AStream) {
  std::string LResult;
  const int64_t LSize = AStream.Size();
  AStream.SetPosition(0);
  LResult.resize(static_cast<size_t>(LSize));
  if (LSize > 0) AStream.ReadBuffer(LResult.data(), LSize);
  AStream.SetPosition(0);
  return LResult;
}

void WriteRefusal(TZnTCPConnection& AConnection, TZnCustomHTTPServer* AServer, int32_t ACode) {
  TZnHTTPResponseInfo LResponse(&AConnection, AServer);
  LResponse.SetResponseNo(ACode);
  LResponse.SetCloseConnection(true);
  LResponse.SetContentText("<HTML><BODY><B>" + IntToStr(ACode) + " " + LResponse.ResponseText() +
                           "</B></BODY></HTML>");
  try {
    LResponse.WriteContent();
  } catch (const EZnException&) {
    // The client is gone or stopped reading: the connection closes anyway.
  }
}

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), formatted once a
// second per thread: every answer carries it, so it costs one clock read per request. It is
// made from the UTC clock itself, with no trip through local time and the zone's rules.
const std::string& HttpDateNow() {
  thread_local time_t LFormatted = -1;
  thread_local std::string LText;
  const time_t LNow = time(nullptr);
  if (LNow != LFormatted) {
    LText = TZnSys::DateTimeGMTToHttpStr(UnixToDateTime(LNow));
    LFormatted = LNow;
  }
  return LText;
}

}  // namespace

THTTPCommandType ZnHTTPCommandType(const std::string& AMethod) {
  static const char* const LWords[] = {"UNKNOWN", "HEAD", "GET", "POST", "DELETE", "PUT", "TRACE", "OPTIONS"};
  for (int I = 0; I < 8; ++I) {
    if (SameText(AMethod, LWords[I])) return static_cast<THTTPCommandType>(I);
  }
  return hcUnknown;
}

std::string ZnHTTPNewSessionID() {
  const std::string_view LChars(GZnHTTPSessionIDChars);
  // Rejection sampling: bytes from 248 on (62 * 4) are dropped, so each character is uniform.
  constexpr unsigned LBound = 248;
  std::string LResult;
  while (LResult.size() < static_cast<size_t>(GZnHTTPSessionIDLength)) {
    uint8_t LBytes[32];
    const ssize_t N = getrandom(LBytes, sizeof LBytes, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      EZnHTTPServerError::Toss(RSHTTPRandomFailed);
    }
    for (ssize_t I = 0; I < N && LResult.size() < static_cast<size_t>(GZnHTTPSessionIDLength); ++I) {
      if (LBytes[I] < LBound) LResult += LChars[LBytes[I] % LChars.size()];
    }
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// TZnHTTPSession

TZnHTTPSession::TZnHTTPSession(TZnHTTPCustomSessionList* AOwner) : FOwner(AOwner) {}

TZnHTTPSession::TZnHTTPSession(TZnHTTPCustomSessionList* AOwner, const std::string& ASessionID,
                               const std::string& ARemoteHost)
    : FSessionID(ASessionID), FRemoteHost(ARemoteHost), FOwner(AOwner) {
  Touch();
  if (AOwner) AOwner->FireSessionStart(this);
}

TZnHTTPSession::~TZnHTTPSession() = default;

bool TZnHTTPSession::IsSessionStale() const {
  if (FEnded.load()) return true;
  TZnHTTPCustomSessionList* LOwner = FOwner.load();
  if (!LOwner) return false;
  return MonotonicMs() - FLastTick.load() > LOwner->SessionTimeout();
}

void TZnHTTPSession::DoSessionEnd() {
  if (FEnded.exchange(true)) return;
  TZnHTTPCustomSessionList* LOwner = FOwner.exchange(nullptr);
  if (LOwner) LOwner->FireSessionEnd(this);
}

void TZnHTTPSession::Touch() {
  FLastTick = MonotonicMs();
  FLastTimeStamp = Now();
}

// ---------------------------------------------------------------------------------------
// Session lists

void TZnHTTPCustomSessionList::EndSessions(std::vector<TZnHTTPSessionPtr>& ASessions) {
  for (TZnHTTPSessionPtr& LSession : ASessions) LSession->DoSessionEnd();
  ASessions.clear();
}

TZnHTTPDefaultSessionList::TZnHTTPDefaultSessionList(TComponent* AOwner) : TZnHTTPCustomSessionList(AOwner) {
  FSessions.reserve(128);
}

TZnHTTPDefaultSessionList::~TZnHTTPDefaultSessionList() { Clear(); }

bool TZnHTTPDefaultSessionList::RemoveSession(TZnHTTPSession* ASession) {
  if (!ASession) return false;
  TZnHTTPSessionPtr LFound;
  {
    std::lock_guard<std::mutex> LGuard(FMutex);
    auto It = FSessions.find(ASession->SessionID());
    if (It == FSessions.end() || It->second.get() != ASession) return false;
    LFound = std::move(It->second);
    FSessions.erase(It);
  }
  LFound->DoSessionEnd();
  return true;
}

void TZnHTTPDefaultSessionList::Clear() { PurgeStaleSessions(true); }

void TZnHTTPDefaultSessionList::PurgeStaleSessions(bool APurgeAll) {
  std::vector<TZnHTTPSessionPtr> LEnded;
  {
    std::lock_guard<std::mutex> LGuard(FMutex);
    for (auto It = FSessions.begin(); It != FSessions.end();) {
      if (APurgeAll || It->second->IsSessionStale()) {
        LEnded.push_back(std::move(It->second));
        It = FSessions.erase(It);
      } else {
        ++It;
      }
    }
    if (APurgeAll) {
      FSessions.clear();
      FSessions.rehash(0);
      FSessions.reserve(128);
    }
  }
  EndSessions(LEnded);
}

bool TZnHTTPDefaultSessionList::AddLocked(const TZnHTTPSessionPtr& ASession, std::vector<TZnHTTPSessionPtr>& VEnded) {
  if (!FSessions.emplace(ASession->SessionID(), ASession).second) return false;
  const int32_t LMax = MaxSessions();
  while (LMax > 0 && static_cast<int64_t>(FSessions.size()) > LMax) {
    auto LOldest = FSessions.end();
    for (auto It = FSessions.begin(); It != FSessions.end(); ++It) {
      if (It->second == ASession) continue;
      if (LOldest == FSessions.end() || It->second->FLastTick.load() < LOldest->second->FLastTick.load()) LOldest = It;
    }
    if (LOldest == FSessions.end()) break;
    VEnded.push_back(std::move(LOldest->second));
    FSessions.erase(LOldest);
  }
  return true;
}

void TZnHTTPDefaultSessionList::Add(TZnHTTPSessionPtr ASession) {
  if (!ASession) return;
  ASession->FOwner = this;
  std::vector<TZnHTTPSessionPtr> LEnded;
  {
    std::lock_guard<std::mutex> LGuard(FMutex);
    if (!AddLocked(ASession, LEnded)) EZnHTTPServerError::Toss(Format(RSHTTPSessionIDInUse, ASession->SessionID()));
  }
  EndSessions(LEnded);
}

TZnHTTPSessionPtr TZnHTTPDefaultSessionList::CreateSession(const std::string& ARemoteHost,
                                                           const std::string& ASessionID) {
  auto LSession = std::make_shared<TZnHTTPSession>(this, ASessionID, ARemoteHost);
  Add(LSession);
  return LSession;
}

TZnHTTPSessionPtr TZnHTTPDefaultSessionList::CreateUniqueSession(const std::string& ARemoteHost) {
  for (;;) {
    const std::string LID = ZnHTTPNewSessionID();
    {
      std::lock_guard<std::mutex> LGuard(FMutex);
      if (FSessions.count(LID) != 0) continue;
    }
    // OnSessionStart fires in the constructor, outside the lock; an identifier drawn twice
    // meanwhile (about 2^-89) is drawn again.
    auto LSession = std::make_shared<TZnHTTPSession>(this, LID, ARemoteHost);
    std::vector<TZnHTTPSessionPtr> LEnded;
    bool LAdded;
    {
      std::lock_guard<std::mutex> LGuard(FMutex);
      LAdded = AddLocked(LSession, LEnded);
    }
    EndSessions(LEnded);
    if (LAdded) return LSession;
    LSession->FOwner = nullptr;
  }
}

TZnHTTPSessionPtr TZnHTTPDefaultSessionList::GetSession(const std::string& ASessionID, const std::string& ARemoteHost) {
  std::lock_guard<std::mutex> LGuard(FMutex);
  auto It = FSessions.find(ASessionID);
  if (It == FSessions.end()) return nullptr;
  if (!ARemoteHost.empty() && !SameText(It->second->RemoteHost(), ARemoteHost)) return nullptr;
  It->second->Touch();
  return It->second;
}

int32_t TZnHTTPDefaultSessionList::Count() {
  std::lock_guard<std::mutex> LGuard(FMutex);
  return static_cast<int32_t>(FSessions.size());
}

// ---------------------------------------------------------------------------------------
// TZnHTTPSessionCleanerThread

TZnHTTPSessionCleanerThread::TZnHTTPSessionCleanerThread(TZnHTTPCustomSessionList* ASessionList)
    : TZnThread(true, true, "ZnHTTPSessionCleaner"), FSessionList(ASessionList) {
  SetPriority(tpLowest);
}

TZnHTTPSessionCleanerThread::~TZnHTTPSessionCleanerThread() { TerminateAndWaitFor(); }

void TZnHTTPSessionCleanerThread::Terminate() {
  TZnThread::Terminate();
  FWake.SetEvent();
}

void TZnHTTPSessionCleanerThread::Run() {
  FWake.WaitFor(1000);
  if (FSessionList) FSessionList->PurgeStaleSessions(Terminated());
}

void TZnHTTPSessionCleanerThread::AfterExecute() {
  if (FSessionList) FSessionList->PurgeStaleSessions(true);
}

// ---------------------------------------------------------------------------------------
// TZnHTTPRequestInfo

TZnHTTPRequestInfo::TZnHTTPRequestInfo() { SetContentLength(-1); }

TZnHTTPRequestInfo::~TZnHTTPRequestInfo() = default;

bool TZnHTTPRequestInfo::ResetForNextRequest() {
  // Never destroyed: connection threads a program leaves running at exit may still use it.
  static const TZnHTTPRequestInfo& LFresh = *new TZnHTTPRequestInfo();
  if (!ZnSameStringListSettings(FParams, LFresh.FParams) || !ResetFrom(LFresh)) return false;
  FRawHTTPCommand.clear();
  FCommand.clear();
  FCommandType = LFresh.FCommandType;
  FDocument.clear();
  FVersion.clear();
  FRemoteIP.clear();
  FParams.Clear();
  FUnparsedParams.clear();
  FQueryParams.clear();
  FFormParams.clear();
  FPostStream.reset();
  FCookies.Clear();
  FAuthExists = LFresh.FAuthExists;
  FAuthUsername.clear();
  FAuthPassword.clear();
  FSession.reset();
  return true;
}

void TZnHTTPRequestInfo::DecodeAndSetParams(const std::string& AValue) {
  FParams.BeginUpdate();
  try {
    FParams.Clear();
    size_t LStart = 0;
    for (;;) {
      const size_t LEnd = AValue.find('&', LStart);
      std::string LPiece = AValue.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
      std::replace(LPiece.begin(), LPiece.end(), '+', ' ');
      FParams.Add(TZnURI::URLDecode(LPiece));
      if (LEnd == std::string::npos) break;
      LStart = LEnd + 1;
    }
  } catch (...) {
    FParams.EndUpdate();
    throw;
  }
  FParams.EndUpdate();
}

// ---------------------------------------------------------------------------------------
// TZnHTTPResponseInfo

TZnHTTPResponseInfo::TZnHTTPResponseInfo(TZnTCPConnection* AConnection, TZnCustomHTTPServer* AServer)
    : FConnection(AConnection), FServer(AServer) {
  SetContentLength(-1);
  FRawHeaders->SetFoldOnWrite(false);
  static const std::string LSoftware = std::string("Zarn/") + TZnBaseComponent::GetVersion();
  SetServerSoftware(LSoftware);
  SetContentType("text/html");
  SetResponseNo(200);
}

TZnHTTPResponseInfo::~TZnHTTPResponseInfo() { ReleaseContentStream(); }

bool TZnHTTPResponseInfo::ResetForNextRequest() {
  static const TZnHTTPResponseInfo& LFresh = *new TZnHTTPResponseInfo(nullptr, nullptr);  // as the request's
  if (!ResetFrom(LFresh)) return false;
  ReleaseContentStream();
  FResponseNo = LFresh.FResponseNo;
  FResponseText = LFresh.FResponseText;
  FContentText.clear();
  FFreeContentStream = LFresh.FFreeContentStream;
  FCloseConnection = LFresh.FCloseConnection;
  FHeaderHasBeenWritten = false;
  FAuthRealm.clear();
  FCookies.Clear();
  FSession.reset();
  FRequestIsHead = false;
  FSecureConnection = false;
  return true;
}

void TZnHTTPResponseInfo::ReleaseContentStream() {
  if (FFreeContentStream) delete FContentStream;
  FContentStream = nullptr;
}

void TZnHTTPResponseInfo::SetContentStream(TStream* AValue) {
  if (AValue == FContentStream) return;
  ReleaseContentStream();
  FContentStream = AValue;
}

void TZnHTTPResponseInfo::SetResponseNo(int32_t AValue) {
  FResponseNo = AValue;
  FResponseText = StatusText(AValue);
  if (AValue == 404) SetCloseConnection(true);
}

void TZnHTTPResponseInfo::SetCloseConnection(bool AValue) {
  FCloseConnection = AValue;
  SetConnection(AValue ? "close" : "keep-alive");
}

bool TZnHTTPResponseInfo::NoLengthStatus() const {
  return (FResponseNo >= 100 && FResponseNo < 200) || FResponseNo == 204 || FResponseNo == 304;
}

bool TZnHTTPResponseInfo::BodyAllowed() const { return !FRequestIsHead && !NoLengthStatus(); }

void TZnHTTPResponseInfo::SetHeaders() {
  // Content-Type and Content-Length are set by the entity's part (a line of CustomHeaders
  // that names them comes after it).
  TZnResponseHeaderInfo::SetHeaders();
  SetHeaderField("Server", Server());
  SetHeaderField("Location", Location());
  // An origin server with a clock dates every answer (RFC 9110 section 6.6.1); a Date set on
  // the response or among its custom headers stands.
  if (FDate <= 0 && FCustomHeaders->IndexOfName("Date") < 0) SetHeaderField("Date", HttpDateNow());
  if (NoLengthStatus()) {
    // 1xx, 204 and 304 answers have no body, so they tell no length either.
    for (int I = FRawHeaders->IndexOfName("Content-Length"); I >= 0; I = FRawHeaders->IndexOfName("Content-Length"))
      FRawHeaders->Delete(I);
  }
  if (FLastModified > 0) SetHeaderField("Last-Modified", ZnLocalDateTimeToHttpStr(FLastModified));
  if (!FAuthRealm.empty()) {
    std::string LRealm;
    for (char C : FAuthRealm) {
      if (C == '"' || C == '\\') LRealm += '\\';
      LRealm += C;
    }
    SetHeaderField("WWW-Authenticate", "Basic realm=\"" + LRealm + "\"");
  }
}

void TZnHTTPResponseInfo::WriteHeader() {
  if (FHeaderHasBeenWritten) EZnHTTPHeaderAlreadyWritten::Toss(RSHTTPHeaderAlreadyWritten);
  std::string LHead = HeadText();
  FHeaderHasBeenWritten = true;
  FConnection->IOHandler()->Write(LHead);
}

std::string TZnHTTPResponseInfo::HeadText() {
  // The Basic challenge's page is the body that is sent, so it is in place before the
  // length is taken.
  if (!FAuthRealm.empty()) {
    SetResponseNo(401);
    FContentText = "<HTML><BODY><B>" + IntToStr(FResponseNo) + " " + RSHTTPUnauthorized + "</B></BODY></HTML>";
    SetContentLength(static_cast<int64_t>(FContentText.size()));
  }
  if (FContentLength == -1) {
    if (!FContentText.empty()) {
      SetContentLength(static_cast<int64_t>(FContentText.size()));
    } else if (FContentStream) {
      SetContentLength(FContentStream->Size());
    } else if (!FCloseConnection) {
      // A connection that stays open needs the end of every answer: no body is length 0.
      SetContentLength(0);
    }
  }
  ZnCheckReasonPhrase(FResponseText);
  // The head is assembled as one text, to be handed over in one write.
  std::string LHead;
  LHead.reserve(512);
  LHead.append("HTTP/1.1 ").append(IntToStr(FResponseNo)).append(" ").append(FResponseText).append("\r\n");
  // Without custom lines every field is written once, in a known order: the lines go
  // straight into the head, with no trip through RawHeaders (which is left empty). Custom
  // lines may name a field the answer sets, and a status without a length drops a custom
  // Content-Length: those heads are made in RawHeaders first.
  const bool LStraight = typeid(*this) == typeid(TZnHTTPResponseInfo) && FCustomHeaders->Count() == 0 &&
                         !FRawHeaders->FoldOnWrite() && !NoLengthStatus();
  if (LStraight) {
    FHeadText = &LHead;
    try {
      SetHeaders();
    } catch (...) {
      FHeadText = nullptr;
      throw;
    }
    FHeadText = nullptr;
  } else {
    SetHeaders();
    for (int I = 0; I < FRawHeaders->Count(); ++I) LHead.append(FRawHeaders->GetRef(I)).append("\r\n");
  }
  // Cookies are checked before anything is written: a bad one must not leave half a head.
  for (int I = 0; I < FCookies.Count(); ++I) {
    auto* LCookie = static_cast<TZnServerCookie*>(FCookies.Items(I));
    CheckCookie(LCookie->CookieName(), LCookie->Value());
    std::string LText = LCookie->GetServerCookie();
    // An empty value (a cookie being cleared) still names the cookie.
    if (LCookie->Value().empty()) LText = LCookie->CookieName() + "=" + (LText.empty() ? "" : "; " + LText);
    ZnCheckHeaderValue("Set-Cookie", LText);
    LHead.append("Set-Cookie: ").append(LText).append("\r\n");
  }
  LHead.append("\r\n");
  return LHead;
}

void TZnHTTPResponseInfo::WriteContent() {
  TZnIOHandler* LIO = FConnection->IOHandler();
  if (!FHeaderHasBeenWritten) {
    if (FContentText.empty() && !FContentStream && FAuthRealm.empty()) {
      FContentText = "<HTML><BODY><B>" + IntToStr(FResponseNo) + " " + FResponseText + "</B></BODY></HTML>";
    }
    // A short text body goes out with its head in one write.
    if (FContentStream == nullptr) {
      LIO->WriteBufferOpen();
      try {
        WriteHeader();
        if (BodyAllowed()) LIO->Write(FContentText);
      } catch (...) {
        LIO->WriteBufferCancel();
        throw;
      }
      LIO->WriteBufferClose();
      FContentText.clear();
      return;
    }
    // A stream's first block goes out with the head in one send.
    WriteHeaderBuffered();
    if (BodyAllowed()) {
      FContentStream->SetPosition(0);
      ZnWriteHeadAndBody(*LIO, *FContentStream);
    } else {
      LIO->WriteBufferClose();
    }
    ReleaseContentStream();
    return;
  }
  if (BodyAllowed()) {
    if (!FContentText.empty()) {
      LIO->Write(FContentText);
    } else if (FContentStream) {
      FContentStream->SetPosition(0);
      LIO->Write(FContentStream, -1);
    } else {
      LIO->Write("<HTML><BODY><B>" + IntToStr(FResponseNo) + " " + FResponseText + "</B></BODY></HTML>");
    }
  }
  FContentText.clear();
  ReleaseContentStream();
}

int64_t TZnHTTPResponseInfo::ServeFile(TZnContext*, const std::string& AFile) {
  if (ContentType().empty()) SetContentType(FServer ? FServer->MIMETable().GetFileMIMEType(AFile)
                                                    : std::string("application/octet-stream"));
  TZnIOHandler* LIO = FConnection->IOHandler();
  if (!BodyAllowed()) {
    const int64_t LSize = FileSizeByName(AFile);
    if (LSize < 0) EZnFileNotFound::Toss(Format(RSFileNotFound, AFile));
    SetContentLength(LSize);
    WriteHeader();
    return 0;
  }
  // Opened before the head goes out, so that a file that cannot be read leaves no answer
  // behind. Read-only and denying nothing, as readers of a served file are: no share lock is
  // taken, which would cost a round trip per answer on a lock list that every connection
  // serving the file contends for. Writers' share modes hold among themselves as before; a
  // file a library stream writes is served as any other program would read it.
  std::optional<TReadFileNonExclusiveStream> LStream;
  try {
    LStream.emplace(AFile);
  } catch (const EFOpenError&) {
    if (!FileExists(AFile)) EZnFileNotFound::Toss(Format(RSFileNotFound, AFile));
    throw;
  }
  struct stat LStat {};
  if (::fstat(LStream->Handle(), &LStat) != 0) RaiseLastOSError();
  const int64_t LSize = static_cast<int64_t>(LStat.st_size);
  SetContentLength(LSize);
  if (LSize <= std::max(LIO->SendBufferSize(), 1)) {
    // A small file is read whole after its head, and both go in one send without the
    // write buffer: nothing is written if the file reads short.
    const std::string LHead = HeadText();
    TZnBytes LOut(LHead.size() + static_cast<size_t>(LSize));
    std::memcpy(LOut.data(), LHead.data(), LHead.size());
    LStream->ReadBuffer(LOut.data() + LHead.size(), LSize);
    FHeaderHasBeenWritten = true;
    LIO->Write(std::move(LOut));
    return LSize;
  }
  // A larger one's first block shares the head's send.
  WriteHeaderBuffered();
  ZnWriteHeadAndBody(*LIO, *LStream, LSize);
  return LSize;
}

void TZnHTTPResponseInfo::WriteHeaderBuffered() {
  TZnIOHandler* LIO = FConnection->IOHandler();
  LIO->WriteBufferOpen();
  try {
    WriteHeader();
  } catch (...) {
    LIO->WriteBufferCancel();
    throw;
  }
}

int64_t TZnHTTPResponseInfo::SmartServeFile(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                             const std::string& AFile) {
  struct stat LStat {};
  if (stat(AFile.c_str(), &LStat) != 0) EZnFileNotFound::Toss(Format(RSFileNotFound, AFile));
  const int64_t LFileTime = static_cast<int64_t>(LStat.st_mtime);
  const std::string LSince = ARequestInfo ? ARequestInfo->RawHeaders().Values("If-Modified-Since") : "";
  const TDateTime LSinceLocal = LSince.empty() ? 0 : GMTToLocalDateTime(LSince);
  if (LSinceLocal != 0) {
    const int64_t LSinceUnix = DateTimeToUnix(ZnLocalDateTimeToGMT(LSinceLocal));
    if (LFileTime <= LSinceUnix) {
      SetResponseNo(304);
      return 0;
    }
  }
  SetLastModified(FileAge(AFile));
  SetDate(Now());
  return ServeFile(AContext, AFile);
}

void TZnHTTPResponseInfo::Redirect(const std::string& AURL) {
  SetResponseNo(302);
  SetLocation(AURL);
}

void TZnHTTPResponseInfo::SetCookies(const TZnServerCookies& AValue) { FCookies.Assign(&AValue); }

void TZnHTTPResponseInfo::CloseSession() {
  const int LIndex = FCookies.GetCookieIndex(0, GZnHTTPSessionCookieName);
  if (LIndex >= 0) delete FCookies.Items(LIndex);
  TZnServerCookie* LCookie = FCookies.Add();
  LCookie->SetCookieName(GZnHTTPSessionCookieName);
  LCookie->SetValue("");
  LCookie->SetPath("/");
  // An expiry now makes the client drop its copy.
  LCookie->SetMaxAge(0);
  if (FSession) {
    if (TZnHTTPCustomSessionList* LList = FSession->Owner()) LList->RemoveSession(FSession.get());
    FSession.reset();
  }
}

// ---------------------------------------------------------------------------------------
// TZnCustomHTTPServer

TZnCustomHTTPServer::TZnCustomHTTPServer(TComponent* AOwner)
    : TZnCustomTCPServer(AOwner),
      FSessionList(std::make_unique<TZnHTTPDefaultSessionList>()),
      FMIMETable(std::make_unique<TZnMimeTable>(true)) {
  SetDefaultPort(80);
}

TZnCustomHTTPServer::~TZnCustomHTTPServer() {
  SetActive(false);
  FSessionCleanerThread.reset();
  FSessionList.reset();
  FMIMETable.reset();
}

void TZnCustomHTTPServer::SetActive(bool AValue) {
  if (IsDesigning() || IsLoading() || AValue == Active()) {
    TZnCustomTCPServer::SetActive(AValue);
    return;
  }
  if (AValue) {
    if (FSessionTimeOut != 0) {
      FSessionList->SetSessionTimeout(FSessionTimeOut);
    } else {
      FSessionState = false;
    }
    FSessionList->OnSessionStart = OnSessionStart;
    FSessionList->OnSessionEnd = OnSessionEnd;
    if (FSessionState) {
      FSessionCleanerThread = std::make_unique<TZnHTTPSessionCleanerThread>(FSessionList.get());
      FSessionCleanerThread->Start();
    }
    try {
      TZnCustomTCPServer::SetActive(true);
    } catch (...) {
      FSessionCleanerThread.reset();
      throw;
    }
  } else {
    if (FSessionCleanerThread) {
      FSessionCleanerThread->SetPriority(tpNormal);
      FSessionCleanerThread->TerminateAndWaitFor();
      FSessionCleanerThread.reset();
    }
    FSessionList->Clear();
    TZnCustomTCPServer::SetActive(false);
  }
}

void TZnCustomHTTPServer::SetSessionState(bool AValue) {
  if (Active() && !IsDesigning() && !IsLoading())
    EZnHTTPCannotSwitchSessionStateWhenActive::Toss(RSHTTPCannotSwitchSessionStateWhenActive);
  FSessionState = AValue;
}

TZnHTTPSessionPtr TZnCustomHTTPServer::CreateSession(TZnContext* AContext, TZnHTTPResponseInfo* AResponseInfo,
                                                     TZnHTTPRequestInfo* ARequestInfo) {
  if (!FSessionState) return nullptr;
  TZnHTTPSessionPtr LSession;
  DoOnCreateSession(AContext, LSession);
  if (LSession) {
    FSessionList->Add(LSession);
  } else {
    LSession = FSessionList->CreateUniqueSession(ARequestInfo ? ARequestInfo->RemoteIP() : std::string());
  }
  if (AResponseInfo) {
    TZnServerCookie* LCookie = AResponseInfo->Cookies().Add();
    LCookie->SetCookieName(GZnHTTPSessionCookieName);
    LCookie->SetValue(LSession->SessionID());
    LCookie->SetPath("/");
    LCookie->SetMaxAge(-1);
    LCookie->SetHttpOnly(true);
    LCookie->SetSameSite("Lax");
    LCookie->SetSecure(AResponseInfo->FSecureConnection);
    AResponseInfo->SetSession(LSession);
  }
  if (ARequestInfo) ARequestInfo->SetSession(LSession);
  return LSession;
}

bool TZnCustomHTTPServer::EndSession(const std::string& ASessionName) {
  TZnHTTPSessionPtr LSession = FSessionList->GetSession(ASessionName, "");
  return LSession && FSessionList->RemoveSession(LSession.get());
}

TZnHTTPSessionPtr TZnCustomHTTPServer::GetSessionFromCookie(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                                            TZnHTTPResponseInfo* AResponseInfo,
                                                            bool& VContinueProcessing) {
  VContinueProcessing = true;
  TZnHTTPSessionPtr LSession;
  if (FSessionState) {
    TZnServerCookies& LCookies = ARequestInfo->Cookies();
    int LIndex = LCookies.GetCookieIndex(0, GZnHTTPSessionCookieName);
    while (!LSession && LIndex >= 0) {
      const std::string LValue = LCookies.Items(LIndex)->Value();
      LSession = FSessionList->GetSession(LValue, ARequestInfo->RemoteIP());
      if (!LSession) DoInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, LValue);
      LIndex = LCookies.GetCookieIndex(LIndex + 1, GZnHTTPSessionCookieName);
    }
    if (!LSession && FAutoStartSession && VContinueProcessing) {
      LSession = CreateSession(AContext, AResponseInfo, ARequestInfo);
    }
  }
  ARequestInfo->SetSession(LSession);
  AResponseInfo->SetSession(LSession);
  return LSession;
}

void TZnCustomHTTPServer::DoOnCreateSession(TZnContext* AContext, TZnHTTPSessionPtr& VNewSession) {
  VNewSession = nullptr;
  if (OnCreateSession) OnCreateSession(AContext, VNewSession);
}

void TZnCustomHTTPServer::DoInvalidSession(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                           TZnHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing,
                                           const std::string& AInvalidSessionID) {
  if (OnInvalidSession) OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
}

void TZnCustomHTTPServer::DoCommandGet(TZnContext*, TZnHTTPRequestInfo*, TZnHTTPResponseInfo*) {}

void TZnCustomHTTPServer::DoCommandOther(TZnContext* AContext, TZnHTTPRequestInfo* ARequestInfo,
                                         TZnHTTPResponseInfo* AResponseInfo) {
  if (OnCommandOther) OnCommandOther(AContext, ARequestInfo, AResponseInfo);
}

void TZnCustomHTTPServer::CreatePostStream(TZnContext*, std::unique_ptr<TStream>&) {}

void TZnCustomHTTPServer::DoConnect(TZnContext* AContext) {
  // Each answer is written whole, so Nagle only delays the last segment of it until the
  // client's delayed ACK.
  if (auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(AContext->Connection()->IOHandler())) LSocket->SetUseNagle(false);
  if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(AContext->Connection()->IOHandler())) {
    // The handshake runs here, on the connection's thread; a client that never sends its
    // hello is dropped after RequestTimeout.
    LTLS->SetReadTimeout(FRequestTimeout > 0 ? FRequestTimeout : -1);
    LTLS->SetPassThrough(false);
  }
  TZnCustomTCPServer::DoConnect(AContext);
}

bool TZnCustomHTTPServer::RemoveDotSegments(const std::string& APath, std::string& VResult) {
  // An absolute path without a "." or ".." segment is its own result (the usual request).
  bool LDotSegment = APath.empty() || APath[0] != '/';
  for (size_t LAt = APath.find("/."); !LDotSegment && LAt != std::string::npos; LAt = APath.find("/.", LAt + 1)) {
    size_t LEnd = LAt + 2;
    if (LEnd < APath.size() && APath[LEnd] == '.') ++LEnd;
    LDotSegment = LEnd == APath.size() || APath[LEnd] == '/';
  }
  if (!LDotSegment) {
    VResult = APath;
    return true;
  }
  std::vector<std::string> LSegments;
  size_t LStart = (!APath.empty() && APath[0] == '/') ? 1 : 0;
  bool LTrailingSlash = false;
  while (LStart <= APath.size()) {
    size_t LEnd = APath.find('/', LStart);
    const bool LLast = LEnd == std::string::npos;
    if (LLast) LEnd = APath.size();
    const std::string LSegment = APath.substr(LStart, LEnd - LStart);
    if (LSegment == ".") {
      LTrailingSlash = LLast;
    } else if (LSegment == "..") {
      if (LSegments.empty()) return false;
      LSegments.pop_back();
      LTrailingSlash = LLast;
    } else {
      LSegments.push_back(LSegment);
      LTrailingSlash = false;
    }
    if (LLast) break;
    LStart = LEnd + 1;
  }
  VResult = "/";
  for (size_t I = 0; I < LSegments.size(); ++I) {
    if (I > 0) VResult += '/';
    VResult += LSegments[I];
  }
  if (LTrailingSlash && VResult.back() != '/') VResult += '/';
  return true;
}

namespace {

// The document's components below an absolute root, joined as they are, when none of them
// is a symbolic link: one readlink per component tells a link (it reads), a plain entry
// (EINVAL) and a missing one (any other error). Such a path cannot leave the root, and the
// root itself is named, not resolved, so the open that follows takes the root as it is then
// (a root link swapped meanwhile included). Nothing when the walk meets a link, an empty
// component or a relative root: those are resolved in full.
enum class TPlainWalk { Inside, Missing, Resolve };

TPlainWalk WalkPlainComponents(const std::string& ARoot, const std::string& AClean, std::string& VFileName) {
  if (ARoot.empty() || ARoot[0] != '/' || AClean.size() < 2 || AClean.back() == '/') return TPlainWalk::Resolve;
  size_t LRootLength = ARoot.size();
  while (LRootLength > 1 && ARoot[LRootLength - 1] == '/') --LRootLength;
  if (LRootLength == 1) LRootLength = 0;  // the root "/": the document's own slash follows
  std::string LPath;
  LPath.reserve(LRootLength + AClean.size());
  LPath.append(ARoot, 0, LRootLength);
  size_t LStart = 1;
  while (LStart <= AClean.size()) {
    size_t LEnd = AClean.find('/', LStart);
    if (LEnd == std::string::npos) LEnd = AClean.size();
    if (LEnd == LStart) return TPlainWalk::Resolve;
    LPath.append(AClean, LStart - 1, LEnd - LStart + 1);
    char LTarget[1];
    if (::readlink(LPath.c_str(), LTarget, sizeof LTarget) >= 0) return TPlainWalk::Resolve;
    if (errno != EINVAL) return TPlainWalk::Missing;
    LStart = LEnd + 1;
  }
  VFileName = std::move(LPath);
  return TPlainWalk::Inside;
}

}  // namespace

bool TZnCustomHTTPServer::MapDocumentToFile(const std::string& ARoot, const std::string& ADocument,
                                            std::string& VFileName) {
  if (ADocument.find('\0') != std::string::npos || ARoot.empty()) return false;
  std::string LClean;
  if (!RemoveDotSegments(ADocument, LClean)) return false;
  switch (WalkPlainComponents(ARoot, LClean, VFileName)) {
    case TPlainWalk::Inside: return true;
    case TPlainWalk::Missing: return false;
    case TPlainWalk::Resolve: break;
  }
  char LRootBuffer[PATH_MAX];
  if (!realpath(ARoot.c_str(), LRootBuffer)) return false;
  const std::string LRoot(LRootBuffer);
  const std::string LJoined = LRoot + LClean;
  char LFileBuffer[PATH_MAX];
  if (!realpath(LJoined.c_str(), LFileBuffer)) return false;
  const std::string LFile(LFileBuffer);
  // Inside the root: the root itself, or below it at a "/" (so "/srv/www2" is not in "/srv/www").
  if (LFile != LRoot && !(LFile.compare(0, LRoot.size(), LRoot) == 0 &&
                          (LRoot == "/" || (LFile.size() > LRoot.size() && LFile[LRoot.size()] == '/'))))
    return false;
  VFileName = LFile;
  return true;
}

bool TZnCustomHTTPServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection& LConnection = *AContext->Connection();
  try {
    // One request and one response object serve every request of the connection, each
    // reset after its answer: a kept-alive request costs no new objects.
    std::unique_ptr<TZnHTTPRequestInfo> LRequest;
    std::unique_ptr<TZnHTTPResponseInfo> LResponse;
    bool LFirst = true;
    while (ServeRequest(AContext, LConnection, LFirst, LRequest, LResponse)) LFirst = false;
  } catch (const EZnSocketError& E) {
    if (E.LastError() != 10054) {
      LConnection.Disconnect(false);
      throw;
    }
  } catch (const EZnClosedSocket&) {
  } catch (const EZnConnClosedGracefully&) {
  } catch (const EZnReadTimeout&) {
  } catch (...) {
    LConnection.Disconnect(false);
    throw;
  }
  LConnection.Disconnect(false);
  return false;
}

bool TZnCustomHTTPServer::ServeRequest(TZnContext* AContext, TZnTCPConnection& AConnection, bool AFirst,
                                       std::unique_ptr<TZnHTTPRequestInfo>& VRequest,
                                       std::unique_ptr<TZnHTTPResponseInfo>& VResponse) {
  TZnIOHandler* LIO = AConnection.IOHandler();
  if (!LIO) return false;

  // -- Wait for the request's first byte: RequestTimeout for the first request, and
  //    KeepAliveTimeout between requests.
  const int32_t LIdleWait = AFirst ? FRequestTimeout : FKeepAliveTimeout;
  if (LIO->InputBufferIsEmpty()) {
    // Nothing buffered: one read that waits up to the idle time. A client that sends its
    // next request once it has the answer is mostly not there yet; in a thread of its own
    // the receive itself is the wait, one call. Bytes a TLS layer holds already decrypted
    // are taken at once.
    if (LIO->ReadFromSource(false, LIdleWait > 0 ? LIdleWait : -2, false) < 0) return false;  // idle too long
    if (LIO->InputBufferIsEmpty()) return false;  // the client closed
  }

  // -- The head, bounded in time from its first byte, in bytes and in lines.
  const int64_t LDeadline = FRequestTimeout > 0 ? MonotonicMs() + FRequestTimeout : 0;
  int64_t LHeadBytes = 0;
  auto LReadHeadLine = [&](std::string& VLine) -> bool {
    int32_t LWait = -1;
    if (LDeadline != 0) {
      const int64_t LLeft = LDeadline - MonotonicMs();
      if (LLeft <= 0) return false;
      LWait = static_cast<int32_t>(LLeft);
    }
    try {
      VLine = LIO->ReadLn("\n", LWait, -1);
    } catch (const EZnReadLnMaxLineLengthExceeded&) {
      throw TRefusal{400};
    }
    if (LIO->ReadLnTimedOut()) return false;
    LHeadBytes += static_cast<int64_t>(VLine.size()) + 2;
    if (FMaximumHeaderSize > 0 && LHeadBytes > FMaximumHeaderSize) throw TRefusal{400};
    return true;
  };

  std::unique_ptr<TZnHTTPRequestInfo>& LRequest = VRequest;
  std::unique_ptr<TZnHTTPResponseInfo>& LResponse = VResponse;
  bool LChunked = false;
  std::string LTarget;
  try {
    std::string LLine;
    // RFC 9112 §2.2: empty lines before a request line are ignored (a few of them).
    for (int LBlank = 0;; ++LBlank) {
      if (!LReadHeadLine(LLine)) return false;
      if (!LLine.empty()) break;
      if (LBlank >= 4) throw TRefusal{400};
    }
    const size_t LFirstBlank = LLine.find(' ');
    const size_t LLastBlank = LLine.rfind(' ');
    if (LFirstBlank == std::string::npos) EZnHTTPErrorParsingCommand::Toss(RSHTTPErrorParsingCommand);
    const std::string LProtocol = LLine.substr(LLastBlank + 1);
    const std::string LMethod = UpperCase(LLine.substr(0, LFirstBlank));
    LTarget = LFirstBlank < LLastBlank ? Trim(LLine.substr(LFirstBlank + 1, LLastBlank - LFirstBlank - 1)) : "";

    if (!LRequest) LRequest = std::make_unique<TZnHTTPRequestInfo>();
    LRequest->FRawHTTPCommand = LLine;
    if (TZnSocketHandle* LBinding = AContext->Binding()) LRequest->FRemoteIP = LBinding->PeerIP();
    LRequest->FCommand = LMethod;
    LRequest->FCommandType = ZnHTTPCommandType(LMethod);
    if (LLine.find('\0') != std::string::npos) throw TRefusal{400};

    // The header lines, read as they are: no dot-unstuffing.
    int32_t LLineCount = 0;
    for (;;) {
      if (!LReadHeadLine(LLine)) return false;
      if (LLine.empty()) break;
      if (++LLineCount > FMaximumHeaderLineCount && FMaximumHeaderLineCount > 0) throw TRefusal{400};
      if (!IsFieldLine(LLine)) throw TRefusal{400};
      LRequest->RawHeaders().Add(LLine);
    }
    LRequest->ProcessHeaders();

    // -- Framing (RFC 9112 §6.3).
    TStringList LEncodings;
    LRequest->RawHeaders().Extract("Transfer-Encoding", &LEncodings);
    if (LEncodings.Count() > 0) {
      if (LRequest->HasContentLength() || LRequest->ContentLengthInvalid()) throw TRefusal{400};
      if (LEncodings.Count() != 1 || !SameText(Trim(LEncodings[0]), "chunked")) throw TRefusal{501};
      LChunked = true;
    } else if (LRequest->ContentLengthInvalid()) {
      throw TRefusal{400};
    }
    if (FMaximumContentLength > 0 && LRequest->ContentLength() > FMaximumContentLength) throw TRefusal{413};
    const bool LHasBody = LChunked || LRequest->ContentLength() > 0;
    if (LHasBody && SameText(Trim(LRequest->RawHeaders().Values("Expect")), "100-continue")) {
      LIO->Write(std::string("HTTP/1.1 100 Continue\r\n\r\n"));
    }

    // -- The body.
    std::unique_ptr<TStream> LPost;
    CreatePostStream(AContext, LPost);
    if (!LPost) LPost = std::make_unique<TMemoryStream>();
    LPost->SetPosition(0);
    const int32_t LOldTimeout = LIO->ReadTimeout();
    if (FRequestTimeout > 0) LIO->SetReadTimeout(FRequestTimeout);
    if (LChunked) {
      TLimitedStream LLimited(LPost.get(), FMaximumContentLength);
      try {
        ZnReadChunkedBody(*LIO, &LLimited);
      } catch (const EZnHTTPChunkedError&) {
        throw TRefusal{400};
      }
    } else if (LRequest->ContentLength() > 0) {
      int64_t LLeft = LRequest->ContentLength();
      TZnBytes LBuffer;
      while (LLeft > 0) {
        const int32_t LPiece = static_cast<int32_t>(std::min<int64_t>(LLeft, 65536));
        LBuffer.clear();
        LIO->ReadBytes(LBuffer, LPiece, false);
        LPost->WriteBuffer(LBuffer.data(), LPiece);
        LLeft -= LPiece;
      }
    }
    LIO->SetReadTimeout(LOldTimeout);
    LRequest->FPostStream = std::move(LPost);
    LRequest->FFormParams = StreamAsString(*LRequest->FPostStream);

    // -- Parameters.
    LRequest->FUnparsedParams = LRequest->FFormParams;
    std::string LPathPart = LTarget;
    const size_t LQuery = LTarget.find('?');
    if (LQuery != std::string::npos) {
      LRequest->FQueryParams = LTarget.substr(LQuery + 1);
      LPathPart = LTarget.substr(0, LQuery);
    }
    if (!LRequest->FQueryParams.empty()) {
      if (!LRequest->FUnparsedParams.empty()) LRequest->FUnparsedParams += '&';
      LRequest->FUnparsedParams += LRequest->FQueryParams;
    }
    if (FParseParams) {
      static const std::string LFormType = "application/x-www-form-urlencoded";
      std::string LType = LRequest->ContentType();
      if (SameText(Trim(Fetch(LType, ";")), LFormType)) {
        LRequest->DecodeAndSetParams(LRequest->FUnparsedParams);
      } else {
        LRequest->DecodeAndSetParams(LRequest->FQueryParams);
      }
    }

    // -- Cookies.
    TStringList LCookieFields;
    LRequest->RawHeaders().Extract("Cookie", &LCookieFields);
    for (int I = 0; I < LCookieFields.Count(); ++I) {
      std::string LValue = LCookieFields[I];
      while (!LValue.empty()) {
        const std::string LPiece = Trim(Fetch(LValue, ";"));
        if (!LPiece.empty()) LRequest->FCookies.AddSrcCookie(LPiece);
      }
    }

    LRequest->FVersion = LProtocol;

    // -- Document: decoded, then cleared of dot segments.
    if (LPathPart == "*") {
      LRequest->FDocument = "*";
    } else {
      TZnURI LURI(LPathPart);
      std::string LDecoded =
          TZnURI::URLDecode(LURI.Path()) + TZnURI::URLDecode(LURI.Document()) + TZnURI::URLDecode(LURI.Params());
      if (LDecoded.find('\0') != std::string::npos) throw TRefusal{400};
      if (LDecoded.empty() || LDecoded[0] != '/') LDecoded.insert(0, "/");
      if (!RemoveDotSegments(LDecoded, LRequest->FDocument)) throw TRefusal{400};
      if (!LURI.Host().empty() && LRequest->Host().empty()) LRequest->SetHost(LURI.Host());
    }

    // -- Authorization: Basic credentials are decoded and left to the program.
    std::string LAuth = LRequest->RawHeaders().Values("Authorization");
    LRequest->FAuthExists = !LAuth.empty();
    if (LRequest->FAuthExists) {
      const std::string LScheme = Fetch(LAuth, " ");
      if (!SameText(LScheme, "Basic")) EZnHTTPUnsupportedAuthorisationScheme::Toss(RSHTTPUnsupportedAuthorisationScheme);
      TZnDecoderMIME LDecoder;
      std::string LCredentials = LDecoder.DecodeString(Trim(LAuth));
      LRequest->FAuthUsername = Fetch(LCredentials, ":");
      LRequest->FAuthPassword = LCredentials;
    }
  } catch (const TRefusal& R) {
    WriteRefusal(AConnection, this, R.Code);
    return false;
  }

  // -- The answer.
  if (!LResponse) LResponse = std::make_unique<TZnHTTPResponseInfo>(&AConnection, this);
  LResponse->FRequestIsHead = LRequest->FCommandType == hcHEAD;
  if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LIO)) LResponse->FSecureConnection = !LTLS->PassThrough();
  // RFC 9112 §9.3: HTTP/1.1 stays open unless a Connection field says close; HTTP/1.0
  // (and anything older) stays open only when asked with keep-alive.
  bool LPersist = false;
  if (FKeepAlive && !ZnHTTPConnectionHasOption(LRequest->RawHeaders(), "close")) {
    LPersist = SameText(LRequest->FVersion, "HTTP/1.1") ||
               ZnHTTPConnectionHasOption(LRequest->RawHeaders(), "keep-alive");
  }
  LResponse->SetCloseConnection(!LPersist);

  bool LContinue = true;
  GetSessionFromCookie(AContext, LRequest.get(), LResponse.get(), LContinue);
  if (!Trim(FServerSoftware).empty()) LResponse->SetServerSoftware(FServerSoftware);

  if (LContinue) {
    try {
      switch (LRequest->FCommandType) {
        case hcHEAD:
        case hcGET:
        case hcPOST: DoCommandGet(AContext, LRequest.get(), LResponse.get()); break;
        default: DoCommandOther(AContext, LRequest.get(), LResponse.get()); break;
      }
    } catch (const EZnSocketError&) {
      throw;
    } catch (const std::exception& E) {
      // The head may be gone already: then the answer cannot be mended, only ended.
      if (LResponse->HeaderHasBeenWritten()) return false;
      LResponse->SetResponseNo(500);
      LResponse->SetContentStream(nullptr);
      LResponse->SetContentLength(-1);
      LResponse->SetContentText(StrXHtmlEncode(E.what()));
    }
  }
  try {
    if (!LResponse->HeaderHasBeenWritten()) {
      if (!LResponse->ContentText().empty() || LResponse->ContentStream() || !LResponse->AuthRealm().empty()) {
        LResponse->WriteContent();
      } else {
        LResponse->WriteHeader();
      }
    } else if (!LResponse->ContentText().empty() || LResponse->ContentStream()) {
      LResponse->WriteContent();
    }
  } catch (const EZnSocketError&) {
    throw;
  } catch (const EZnException&) {
    // The head guard refused what the program set (a line end in a field, a bad cookie):
    // nothing of the head is on the wire yet, so the client gets a plain 500.
    if (LResponse->HeaderHasBeenWritten()) throw;
    WriteRefusal(AConnection, this, 500);
    return false;
  }
  if (LResponse->CloseConnection()) return false;
  if (!LRequest->ResetForNextRequest()) LRequest.reset();
  if (!LResponse->ResetForNextRequest()) LResponse.reset();
  return true;
}

}  // namespace Zarn
