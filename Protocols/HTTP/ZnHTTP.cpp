#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <zlib.h>

#include <algorithm>
#include <limits>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>
#include <Zarn/Protocols/Foundation/ZnZLibConst.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationDigest.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationManager.h>
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnMultipartFormData.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

/// The most interim (1xx) heads before the final one.
constexpr int32_t CMaxInterimResponses = 32;
/// Empty lines tolerated before a status line (RFC 9112 §2.2).
constexpr int32_t CMaxLeadingEmptyLines = 4;

/// Raised by TBodySink when a body passes what the client is willing to read.
class EDrainLimit : public Exception {
public:
  EDrainLimit() : Exception("drain limit") {}
};

/// Keeps the first AKeep bytes written to it, counts the rest, and raises EDrainLimit once
/// more than ALimit bytes arrive.
class TBodySink : public TStream {
public:
  TBodySink(int64_t AKeep, int64_t ALimit) : FKeep(AKeep), FLimit(ALimit) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (FTotal + ACount > FLimit) throw EDrainLimit();
    const int64_t LTake = std::min<int64_t>(ACount, FKeep - static_cast<int64_t>(FKept.size()));
    if (LTake > 0) FKept.append(static_cast<const char*>(ABuffer), static_cast<size_t>(LTake));
    FTotal += ACount;
    return ACount;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return FTotal; }
  const std::string& Kept() const { return FKept; }

private:
  int64_t FKeep;
  int64_t FLimit;
  int64_t FTotal = 0;
  std::string FKept;
};

/// Decodes a gzip or HTTP "deflate" body as it is written and passes the result on to the
/// destination. "deflate" is zlib-wrapped (RFC 9110) or, as some servers send it, raw,
/// told apart by the zlib header check. Finish raises when the compressed data did not end
/// (for gzip the trailer's CRC and length are checked by zlib before the end is reported).
class TInflateSink : public TStream {
public:
  TInflateSink(TStream* ADest, bool AGZip, int64_t AMaxOut) : FDest(ADest), FGZip(AGZip), FMaxOut(AMaxOut) {}
  ~TInflateSink() override {
    if (FInit) inflateEnd(&FZ);
  }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return FIn; }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    FIn += ACount;
    const auto* LData = static_cast<const uint8_t*>(ABuffer);
    size_t LLen = static_cast<size_t>(ACount);
    if (!FInit) {
      // The zlib header check needs two bytes.
      while (LLen > 0 && FHead.size() < 2) {
        FHead.push_back(*LData++);
        --LLen;
      }
      if (!FGZip && FHead.size() < 2) return ACount;
      int32_t LBits = 31;
      if (!FGZip) {
        const bool LZlib = (FHead[0] & 0x0F) == 8 && ((FHead[0] << 8) | FHead[1]) % 31 == 0;
        LBits = LZlib ? 15 : -15;
      }
      FZ = z_stream{};
      if (inflateInit2(&FZ, LBits) != Z_OK) throw EDecompressionError(Z_MEM_ERROR);
      FInit = true;
      const std::vector<uint8_t> LHead = std::move(FHead);
      Feed(LHead.data(), LHead.size());
    }
    Feed(LData, LLen);
    return ACount;
  }
  void Finish() {
    if (FIn == 0) return;  // an empty body
    if (!FEnded) throw EDecompressionError(RSHTTPCompressedBodyTruncated, Z_BUF_ERROR);
  }

private:
  void Feed(const uint8_t* AData, size_t ALen) {
    // Bytes after the end of the compressed data are ignored.
    if (FEnded || ALen == 0) return;
    FZ.next_in = const_cast<Bytef*>(AData);
    FZ.avail_in = static_cast<uInt>(ALen);
    uint8_t LOut[65536];
    for (;;) {
      FZ.next_out = LOut;
      FZ.avail_out = sizeof LOut;
      const int LResult = inflate(&FZ, Z_NO_FLUSH);
      if (LResult == Z_NEED_DICT) throw EDecompressionError(sDictionaryNotSupported, Z_NEED_DICT);
      if (LResult != Z_OK && LResult != Z_STREAM_END && LResult != Z_BUF_ERROR) throw EDecompressionError(LResult);
      const int64_t LProduced = static_cast<int64_t>(sizeof LOut - FZ.avail_out);
      if (FMaxOut > 0 && FOut + LProduced > FMaxOut) throw EDecompressionError(sDecompressedSizeExceeded, Z_DATA_ERROR);
      if (LProduced > 0) FDest->WriteBuffer(LOut, LProduced);
      FOut += LProduced;
      if (LResult == Z_STREAM_END) {
        FEnded = true;
        return;
      }
      if (LResult == Z_BUF_ERROR || (FZ.avail_in == 0 && FZ.avail_out != 0)) return;
    }
  }

  TStream* FDest;
  bool FGZip;
  int64_t FMaxOut;
  z_stream FZ{};
  bool FInit = false;
  bool FEnded = false;
  int64_t FIn = 0;
  int64_t FOut = 0;
  std::vector<uint8_t> FHead;
};

/// The comma-separated list AList holds AToken (case ignored, blanks around items ignored).
bool HasToken(const std::string& AList, const std::string& AToken) {
  size_t LStart = 0;
  while (LStart <= AList.size()) {
    size_t LEnd = AList.find(',', LStart);
    if (LEnd == std::string::npos) LEnd = AList.size();
    if (TextIsSame(Trim(AList.substr(LStart, LEnd - LStart)), AToken)) return true;
    LStart = LEnd + 1;
  }
  return false;
}

/// A method is an RFC 9110 token.
void CheckMethod(const std::string& AMethod) {
  static const std::string CSeparators = "()<>@,;:\\\"/[]?={}";
  bool LValid = !AMethod.empty();
  for (char C : AMethod) LValid = LValid && C > ' ' && C < 0x7F && CSeparators.find(C) == std::string::npos;
  if (!LValid) EZnException::Toss(Format(RSHTTPInvalidMethod, AMethod));
}

/// A peer's text cut to a length fit for a message.
std::string Excerpt(const std::string& AText) { return AText.size() > 80 ? AText.substr(0, 80) + "..." : AText; }

/// RFC 3986 §5.2.4: "." and ".." segments removed; ".." never climbs above the root.
std::string RemoveDotSegments(std::string AIn) {
  std::string LOut;
  while (!AIn.empty()) {
    if (AIn.compare(0, 3, "../") == 0) {
      AIn.erase(0, 3);
    } else if (AIn.compare(0, 2, "./") == 0) {
      AIn.erase(0, 2);
    } else if (AIn.compare(0, 3, "/./") == 0) {
      AIn.replace(0, 3, "/");
    } else if (AIn == "/.") {
      AIn = "/";
    } else if (AIn.compare(0, 4, "/../") == 0 || AIn == "/..") {
      AIn = AIn.size() == 3 ? "/" : AIn.substr(3);
      const size_t LSlash = LOut.rfind('/');
      LOut.erase(LSlash == std::string::npos ? 0 : LSlash);
    } else if (AIn == "." || AIn == "..") {
      AIn.clear();
    } else {
      size_t LNext = AIn.find('/', 1);
      if (LNext == std::string::npos) LNext = AIn.size();
      LOut += AIn.substr(0, LNext);
      AIn.erase(0, LNext);
    }
  }
  return LOut;
}

/// Splits "//authority/path?query" (authority only with the leading "//").
void SplitReference(const std::string& AText, std::string& VAuthority, std::string& VPath, std::string& VQuery) {
  std::string LRest = AText;
  VAuthority.clear();
  if (LRest.compare(0, 2, "//") == 0) {
    size_t LEnd = LRest.find_first_of("/?", 2);
    if (LEnd == std::string::npos) LEnd = LRest.size();
    VAuthority = LRest.substr(2, LEnd - 2);
    LRest.erase(0, LEnd);
  }
  const size_t LQuery = LRest.find('?');
  VPath = LRest.substr(0, LQuery);
  VQuery = LQuery == std::string::npos ? std::string() : LRest.substr(LQuery);
}

bool IsSchemeLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsSchemeChar(char C) { return IsSchemeLetter(C) || (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.'; }

std::string DefaultPort(const std::string& AScheme) { return TextIsSame(AScheme, "https") ? "443" : "80"; }

/// The authority of a base URI as it is written in a URL (no user information).
std::string BaseAuthority(const TZnURI& ABase) {
  std::string LHost = ABase.Host();
  if (ABase.IPVersion() == Zn_IPv6 || LHost.find(':') != std::string::npos) LHost = "[" + LHost + "]";
  if (!ABase.Port().empty() && ABase.Port() != DefaultPort(ABase.Protocol())) LHost += ":" + ABase.Port();
  return LHost;
}

}  // namespace

bool ZnResolveRedirectLocation(const TZnURI& ABase, const std::string& ALocation, std::string& VResult,
                               int32_t AResponseCode) {
  static const char CHex[] = "0123456789ABCDEF";
  for (char C : ALocation) {
    if (C == '\r' || C == '\n' || C == '\0') throw EZnHTTPProtocolException(AResponseCode, RSHTTPInvalidLocation, std::string());
  }
  // Blanks and controls cannot stand in a request target; the fragment is never sent.
  std::string LLocation;
  for (unsigned char C : Trim(ALocation)) {
    if (C <= 0x20 || C == 0x7F) {
      LLocation += '%';
      LLocation += CHex[C >> 4];
      LLocation += CHex[C & 0x0F];
    } else {
      LLocation += static_cast<char>(C);
    }
  }
  const size_t LHash = LLocation.find('#');
  if (LHash != std::string::npos) LLocation.erase(LHash);

  std::string LScheme;
  size_t LColon = 0;
  if (!LLocation.empty() && IsSchemeLetter(LLocation[0])) {
    LColon = 1;
    while (LColon < LLocation.size() && IsSchemeChar(LLocation[LColon])) ++LColon;
    if (LColon < LLocation.size() && LLocation[LColon] == ':') LScheme = LowerCase(LLocation.substr(0, LColon));
  }
  const std::string LBaseScheme = LowerCase(ABase.Protocol()).empty() ? "http" : LowerCase(ABase.Protocol());
  std::string LAuthority, LPath, LQuery;
  if (!LScheme.empty()) {
    if (LScheme != "http" && LScheme != "https") return false;
    SplitReference(LLocation.substr(LColon + 1), LAuthority, LPath, LQuery);
    if (LAuthority.empty()) {
      // "http:x" names no host: read as relative to the base of the same scheme only.
      if (LScheme != LBaseScheme) return false;
      return ZnResolveRedirectLocation(ABase, LLocation.substr(LColon + 1), VResult, AResponseCode);
    }
    LPath = RemoveDotSegments(LPath);
  } else if (LLocation.compare(0, 2, "//") == 0) {
    LScheme = LBaseScheme;
    SplitReference(LLocation, LAuthority, LPath, LQuery);
    if (LAuthority.empty()) return false;
    LPath = RemoveDotSegments(LPath);
  } else {
    LScheme = LBaseScheme;
    std::string LBasePath = ABase.Path();
    if (LBasePath.empty() || LBasePath[0] != '/') LBasePath = "/" + LBasePath;
    SplitReference(LLocation, LAuthority, LPath, LQuery);  // no "//" here: no authority
    LAuthority = BaseAuthority(ABase);
    if (LPath.empty()) {
      LPath = LBasePath + ABase.Document();
      if (LQuery.empty()) LQuery = ABase.Params();
    } else if (LPath[0] == '/') {
      LPath = RemoveDotSegments(LPath);
    } else {
      LPath = RemoveDotSegments(LBasePath.substr(0, LBasePath.rfind('/') + 1) + LPath);
    }
  }
  if (LPath.empty() || LPath[0] != '/') LPath = "/" + LPath;
  VResult = LScheme + "://" + LAuthority + LPath + LQuery;
  return true;
}

std::string ZnURIOrigin(const TZnURI& AURI) {
  const std::string LScheme = LowerCase(AURI.Protocol());
  std::string LHost = LowerCase(AURI.Host());
  if (AURI.IPVersion() == Zn_IPv6 || LHost.find(':') != std::string::npos) LHost = "[" + LHost + "]";
  return LScheme + "://" + LHost + ":" + (AURI.Port().empty() ? DefaultPort(LScheme) : AURI.Port());
}

// -- TZnHTTPRequest / TZnHTTPResponse

TZnHTTPRequest::TZnHTTPRequest(TZnCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

TZnHTTPResponse::TZnHTTPResponse(TZnCustomHTTP* AHTTP) : FHTTP(AHTTP) {}

void TZnHTTPResponse::SetResponseText(const std::string& AValue) {
  FResponseText = AValue;
  FForceClose = false;
  ResponseCode();
}

int32_t TZnHTTPResponse::ResponseCode() {
  std::string LText = FResponseText;
  Fetch(LText, " ");
  LText = Trim(LText);
  const std::string LCode = Fetch(LText, " ");
  int32_t LValue = -1;
  if (!ZnTryStrToStatusCode(LCode, LValue)) LValue = -1;
  FResponseCode = LValue;
  return FResponseCode;
}

bool TZnHTTPResponse::KeepAlive() {
  if (FResponseText.size() >= 8) {
    const std::string LVersion = FResponseText.substr(5, 3);
    if (LVersion == "1.0") {
      FResponseVersion = pv1_0;
    } else if (LVersion == "1.1") {
      FResponseVersion = pv1_1;
    }
  }
  if (!FHTTP->StillOpen()) return false;
  if (FForceClose || !FHTTP->HTTPProto().MessageComplete()) return false;
  const std::string LConnection = Trim(Connection());
  const std::string LProxyConnection = Trim(ProxyConnection());
  if (HasToken(LConnection, "close") || HasToken(LProxyConnection, "close")) return false;
  TZnHTTPRequest& LRequest = FHTTP->Request();
  if (HasToken(LRequest.Connection(), "close")) return false;
  // A request sent as HTTP/1.0 without "keep-alive" asks the server to close.
  if (FHTTP->ProtocolVersion() == pv1_0 && !HasToken(LRequest.Connection(), "keep-alive") &&
      !HasToken(LRequest.ProxyConnection(), "keep-alive")) {
    return false;
  }
  if (FResponseVersion == pv1_1) return true;
  return HasToken(LConnection, "keep-alive") || HasToken(LProxyConnection, "keep-alive");
}

// -- TZnHTTPProtocol

TZnHTTPProtocol::TZnHTTPProtocol(TZnCustomHTTP* AHTTP)
    : FHTTP(AHTTP), FRequest(std::make_unique<TZnHTTPRequest>(AHTTP)), FResponse(std::make_unique<TZnHTTPResponse>(AHTTP)) {}

TZnHTTPProtocol::~TZnHTTPProtocol() = default;

void TZnHTTPProtocol::BuildAndSendRequest(TZnURI* AURI) {
  CheckMethod(FRequest->Method());
  ZnCheckRequestTarget(FRequest->URL());
  // Digest signs the method and the target exactly as the request line writes them.
  for (TZnAuthentication* LScheme : {FRequest->Authentication(), FHTTP->ProxyParams().Authentication()}) {
    if (auto* LDigest = dynamic_cast<TZnDigestAuthentication*>(LScheme)) {
      LDigest->SetMethod(FRequest->Method());
      LDigest->SetUri(FRequest->URL());
    }
  }
  // Credentials go only to the origin they belong to: off it neither the Basic flag nor a
  // scheme writes Authorization.
  const bool LAllowed = FHTTP->CredentialsAllowed();
  const bool LBasic = FRequest->BasicAuthentication();
  if (!LAllowed) FRequest->SetBasicAuthentication(false);
  try {
    FRequest->SetHeaders();
  } catch (...) {
    FRequest->SetBasicAuthentication(LBasic);
    throw;
  }
  FRequest->SetBasicAuthentication(LBasic);
  if (!LAllowed) {
    const int LIndex = FRequest->RawHeaders().IndexOfName("Authorization");
    if (LIndex >= 0) FRequest->RawHeaders().Delete(LIndex);
  } else if (auto* LBasicScheme = dynamic_cast<TZnBasicAuthentication*>(FRequest->Authentication())) {
    // Basic has one step: once sent it is done (a second 401 fails it, a close hands it on).
    if (!FRequest->RawHeaders().Values("Authorization").empty() && LBasicScheme->CurrentStep() == 0) {
      LBasicScheme->SetCurrentStep(1);
    }
    if (FHTTP->FAuthOrigin.empty()) {
      FHTTP->FAuthOrigin = FHTTP->CurrentOrigin();
      FHTTP->FAuthURL = FHTTP->URL().URI();
    }
  }
  // Proxy credentials only on requests to the proxy itself (absolute form, CONNECT).
  if (FRequest->UseProxy() == ctProxy) FHTTP->ProxyParams().SetHeaders(FRequest->RawHeaders());
  if (AURI) FHTTP->SetCookies(AURI, *FRequest);
  TZnIOHandler* LIOHandler = FHTTP->IOHandler();
  LIOHandler->WriteBufferOpen();
  try {
    LIOHandler->WriteLn(FRequest->Method() + " " + FRequest->URL() + " HTTP/" +
                        (FHTTP->ProtocolVersion() == pv1_0 ? "1.0" : "1.1"));
    TZnHeaderList& LHeaders = FRequest->RawHeaders();
    for (int I = 0; I < LHeaders.Count(); ++I) {
      if (!LHeaders[I].empty()) LIOHandler->WriteLn(LHeaders[I]);
    }
    LIOHandler->WriteLn();
  } catch (...) {
    LIOHandler->WriteBufferCancel();
    throw;
  }
  // Every body announced by PrepareRequest's Content-Length goes out, whatever the method;
  // its first block shares the head's send.
  if (TStream* LBody = FRequest->SourceStream()) {
    LBody->SetPosition(0);
    ZnWriteHeadAndBody(*LIOHandler, *LBody);
  } else {
    LIOHandler->WriteBufferClose();
  }
}

void TZnHTTPProtocol::RetrieveHeaders(int32_t AMaxHeaderCount) {
  const auto LFail = [this](const std::string& AMessage) {
    FResponse->SetForceClose(true);
    FHTTP->DisconnectQuietly();
    throw EZnHTTPProtocolException(FResponse->ResponseCode(), AMessage, std::string());
  };
  TZnHeaderList& LHeaders = FResponse->RawHeaders();
  LHeaders.Clear();
  TZnIOHandler* LIOHandler = FHTTP->IOHandler();
  int64_t LBytes = static_cast<int64_t>(FResponse->ResponseText().size()) + 2;
  int32_t LCount = 0;
  try {
    for (;;) {
      const std::string LLine = LIOHandler->ReadLn("\n", -1, GZnHTTPMaxHeadSize);
      if (LIOHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
      if (LLine.empty()) break;
      LBytes += static_cast<int64_t>(LLine.size()) + 2;
      if (LBytes > GZnHTTPMaxHeadSize) LFail(Format(RSHTTPHeadTooLarge, GZnHTTPMaxHeadSize));
      if (AMaxHeaderCount > 0 && ++LCount > AMaxHeaderCount) LFail(Format(RSHTTPTooManyHeaderLines, AMaxHeaderCount));
      LHeaders.Add(LLine);
    }
  } catch (const EZnConnClosedGracefully&) {
    LFail(RSHTTPHeadTruncated);
  } catch (const EZnReadLnMaxLineLengthExceeded&) {
    LFail(Format(RSHTTPHeadTooLarge, GZnHTTPMaxHeadSize));
  }
  FResponse->ProcessHeaders();
}

bool TZnHTTPProtocol::ResponseHasNoBody() {
  const int32_t LCode = FResponse->ResponseCode();
  return FRequest->Method() == "HEAD" || (LCode >= 100 && LCode < 200) || LCode == 204 || LCode == 304;
}

TZnHTTPWhatsNext TZnHTTPProtocol::ProcessResponse(const std::vector<int16_t>& AIgnoreReplies) {
  bool LContinue = true;
  if (FHTTP->OnHeadersAvailable) FHTTP->OnHeadersAvailable(FHTTP, &FResponse->RawHeaders(), LContinue);
  if (!LContinue) {
    FResponse->SetForceClose(true);
    return wnJustExit;
  }
  const int32_t LCode = FResponse->ResponseCode();
  if (LCode == 101) return wnJustExit;  // ReadResponseHead let only an asked-for upgrade through
  // A 2xx answer's Location names what it made (201 Created after a PUT): a success, not a
  // redirect.
  const bool LSuccess = LCode >= 200 && LCode < 300;
  if ((LCode >= 300 && LCode < 400 && LCode != 304) || (!LSuccess && !FResponse->Location().empty())) {
    return ProcessRedirect(AIgnoreReplies);
  }
  if (LSuccess) {
    if (LCode != 204) FHTTP->ReadResult(*FResponse);
    return wnJustExit;
  }
  if (LCode == 401 || LCode == 407) return ProcessAuthorization(AIgnoreReplies);
  CheckResponse(AIgnoreReplies);
  return wnJustExit;
}

TZnHTTPWhatsNext TZnHTTPProtocol::ProcessRedirect(const std::vector<int16_t>& AIgnoreReplies) {
  const int32_t LCode = FResponse->ResponseCode();
  FHTTP->SetRedirectCount(FHTTP->RedirectCount() + 1);
  std::string LLocation = FResponse->Location();
  std::string LMethod = FRequest->Method();
  if (FHTTP->HandleRedirects() && FHTTP->RedirectCount() > FHTTP->RedirectMaximum()) {
    // A loop (or a chain too long to follow) is a failure, not the answer.
    const std::string LPage = ReadErrorPage();
    throw EZnHTTPProtocolException(LCode, Format(RSHTTPTooManyRedirects, FHTTP->RedirectMaximum()), LPage);
  }
  if (FHTTP->HandleRedirects()) {
    if (!FHTTP->DoOnRedirect(LLocation, LMethod, FHTTP->RedirectCount())) {
      CheckResponse(AIgnoreReplies);
      return wnJustExit;
    }
    std::string LTarget;
    if (LLocation.empty() || !ZnResolveRedirectLocation(FHTTP->URL(), LLocation, LTarget, LCode)) {
      // Nowhere this client can go (no location, another scheme): the redirect stops here
      // as one that is not handled, with its location kept for the caller.
      FResponse->SetLocation(LLocation);
      CheckResponse(AIgnoreReplies);
      return wnJustExit;
    }
    FRequest->SetURL(LTarget);
    if ((LCode == 302 || LCode == 303) && FRequest->Method() != "HEAD") {
      FRequest->SetSourceStream(nullptr);
      FRequest->SetMethod("GET");
    } else {
      FRequest->SetMethod(LMethod);
      // The body goes again from its start (a multipart stream included).
      if (FRequest->SourceStream()) FRequest->SourceStream()->SetPosition(0);
    }
    DiscardBody();
    return wnGoToURL;
  }
  if (!FHTTP->DoOnRedirect(LLocation, LMethod, FHTTP->RedirectCount())) {
    CheckResponse(AIgnoreReplies);
    return wnJustExit;
  }
  FResponse->SetLocation(LLocation);
  DiscardBody();
  return wnJustExit;
}

TZnHTTPWhatsNext TZnHTTPProtocol::ProcessAuthorization(const std::vector<int16_t>& AIgnoreReplies) {
  const bool LProxy = FResponse->ResponseCode() == 407;
  bool LRetry = false;
  if (LProxy) {
    LRetry = FHTTP->AuthProxyRetries() < FHTTP->MaxAuthRetries() && FHTTP->DoOnProxyAuthorization(*FRequest, *FResponse);
  } else {
    LRetry = FHTTP->AuthRetries() < FHTTP->MaxAuthRetries() && FHTTP->DoOnAuthorization(*FRequest, *FResponse);
  }
  if (LRetry && FHTTP->HTTPOptions().Contains(hoInProcessAuth)) {
    DiscardBody();
    return wnAuthRequest;
  }
  // Without the retry in this call the challenge is an error status like any other; the
  // authorization prepared for it stays on the request for the next call.
  if (LRetry) {
    CheckResponse(AIgnoreReplies);
    return wnJustExit;
  }
  TZnAuthentication* LScheme = LProxy ? FHTTP->ProxyParams().Authentication() : FRequest->Authentication();
  if (LScheme) LScheme->Reset();
  CheckResponse(AIgnoreReplies);
  return wnJustExit;
}

void TZnHTTPProtocol::DiscardBody() {
  // No content stream: ReadBody drains within GZnHTTPMaxDrain or marks the connection for
  // closing (a body to the close is not waited for).
  TStream* LContent = FResponse->ContentStream();
  FResponse->SetContentStream(nullptr);
  try {
    FHTTP->ReadResult(*FResponse);
  } catch (...) {
    FResponse->SetContentStream(LContent);
    throw;
  }
  FResponse->SetContentStream(LContent);
}

void TZnHTTPProtocol::CheckResponse(const std::vector<int16_t>& AIgnoreReplies) {
  const std::string LPage = ReadErrorPage();
  const int32_t LCode = FResponse->ResponseCode();
  if (std::find(AIgnoreReplies.begin(), AIgnoreReplies.end(), LCode) != AIgnoreReplies.end()) return;
  throw EZnHTTPProtocolException(LCode, FResponse->ResponseText(), LPage);
}

std::string TZnHTTPProtocol::ReadErrorPage() {
  TBodySink LSink(GZnHTTPMaxErrorBody, GZnHTTPMaxDrain);
  TStream* LContent = FResponse->ContentStream();
  FResponse->SetContentStream(&LSink);
  try {
    FHTTP->ReadResult(*FResponse);
  } catch (const EDrainLimit&) {
    // The rest of a large error body is not worth reading: the connection goes instead.
    FResponse->SetForceClose(true);
    FMessageComplete = true;
  } catch (...) {
    FResponse->SetContentStream(LContent);
    throw;
  }
  FResponse->SetContentStream(LContent);
  return LSink.Kept();
}

// -- TZnCustomHTTP

TZnCustomHTTP::TZnCustomHTTP(TComponent* AOwner)
    : TZnTCPClientCustom(AOwner),
      FURL(std::make_unique<TZnURI>()),
      FProxyParams(std::make_unique<TZnProxyConnectionInfo>()),
      FHTTPProto(std::make_unique<TZnHTTPProtocol>(this)) {}

TZnCustomHTTP::~TZnCustomHTTP() {
  SetCookieManager(nullptr);
  SetCompressor(nullptr);
  SetAuthenticationManager(nullptr);
}

bool TZnCustomHTTP::Connected() {
  return IOHandler() && IOHandler()->Opened() && TZnTCPClientCustom::Connected();
}

bool TZnCustomHTTP::StillOpen() const {
  TZnIOHandler* LIOHandler = IOHandler();
  return LIOHandler && LIOHandler->Opened() && (!LIOHandler->InputBufferIsEmpty() || !LIOHandler->ClosedGracefully());
}

void TZnCustomHTTP::SetCookieManager(TZnCookieManager* AValue) {
  if (AValue == FCookieManager) return;
  TZnCookieManager* LOld = FCookieManager;
  FCookieManager = nullptr;
  if (LOld) {
    // A manager this client made for itself goes with it; an assigned one is only unlinked.
    if (LOld->Owner() == this) {
      delete LOld;
    } else {
      LOld->RemoveFreeNotification(this);
    }
  }
  FCookieManager = AValue;
  if (AValue) AValue->FreeNotification(this);
}

void TZnCustomHTTP::SetCompressor(TZnZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor) FCompressor->RemoveFreeNotification(this);
  FCompressor = AValue;
  if (AValue) AValue->FreeNotification(this);
}

void TZnCustomHTTP::SetAuthenticationManager(TZnAuthenticationManager* AValue) {
  if (AValue == FAuthenticationManager) return;
  if (FAuthenticationManager) FAuthenticationManager->RemoveFreeNotification(this);
  FAuthenticationManager = AValue;
  if (AValue) AValue->FreeNotification(this);
}

void TZnCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove) {
    if (AComponent == FCookieManager) FCookieManager = nullptr;
    if (AComponent == FCompressor) FCompressor = nullptr;
    if (AComponent == FAuthenticationManager) FAuthenticationManager = nullptr;
  }
  TZnTCPClientCustom::Notification(AComponent, AOperation);
}

void TZnCustomHTTP::DoOnDisconnected() {
  FConnectedScheme.clear();
  FTunnelOrigin.clear();
  TZnTCPClientCustom::DoOnDisconnected();
  HandOffAuthentication();
  TZnAuthentication* LProxyScheme = FProxyParams->Authentication();
  if (LProxyScheme && LProxyScheme->GetSteps() > 0 && LProxyScheme->CurrentStep() >= LProxyScheme->GetSteps()) {
    LProxyScheme->Reset();
  }
}

void TZnCustomHTTP::HandOffAuthentication() {
  TZnAuthentication* LScheme = Request().Authentication();
  if (!LScheme || LScheme->GetSteps() <= 0 || LScheme->CurrentStep() < LScheme->GetSteps()) return;
  if (FAuthenticationManager && !FAuthURL.empty()) {
    TZnURI LURL(FAuthURL);
    FAuthenticationManager->AddAuthentication(LScheme, LURL);
  }
  Request().SetAuthentication(nullptr);
  FAuthOrigin.clear();
  FAuthURL.clear();
}

bool TZnCustomHTTP::CredentialsAllowed() const {
  return FCredentialOrigin.empty() || FCredentialOrigin == CurrentOrigin();
}

void TZnCustomHTTP::OpenConnection() {
  // A handler a peer closed still holds its received bytes: they belong to nobody now.
  if (IOHandler() && IOHandler()->Opened()) Disconnect(false);
  SetIPVersion(FURL->IPVersion());
  try {
    Connect();
    // A request is written whole, so Nagle would only hold its last segment back until the
    // server's delayed ACK.
    if (auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(IOHandler())) LSocket->SetUseNagle(false);
  } catch (...) {
    DisconnectQuietly();
    throw;
  }
}

void TZnCustomHTTP::DisconnectQuietly() {
  try {
    Disconnect(false);
  } catch (...) {  // the connection is being dropped after a failure; that one passes on
  }
}

void TZnCustomHTTP::ProcessCookies(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse) {
  (void)ARequest;
  if (!FCookieManager && FAllowCookies) SetCookieManager(new TZnCookieManager(this));
  if (!FCookieManager) return;
  TZnHeaderList& LHeaders = AResponse.RawHeaders();
  for (int I = 0; I < LHeaders.Count(); ++I) {
    const std::string LName = LHeaders.Names(I);
    if (TextIsSame(LName, "Set-cookie")) {
      FCookieManager->AddCookie(LHeaders.GetValueFromLine(I), FURL->Host());
    } else if (TextIsSame(LName, "Set-cookie2")) {
      FCookieManager->AddCookie2(LHeaders.GetValueFromLine(I), FURL->Host());
    }
  }
}

void TZnCustomHTTP::SetCookies(TZnURI* AURL, TZnHTTPRequest& ARequest) {
  if (!FCookieManager || !AURL) return;
  // Secure cookies only over a TLS session that is running (not a TLS handler passing
  // plain text through).
  auto* LSSL = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  const bool LSecure = LSSL && !LSSL->PassThrough();
  const std::string LCookies = FCookieManager->GenerateCookieList(*AURL, LSecure);
  if (LCookies.empty()) return;
  ZnCheckHeaderValue("Cookie", LCookies);
  ARequest.RawHeaders().SetValue("Cookie", LCookies);
}

bool TZnCustomHTTP::DoOnAuthorization(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse) {
  ++FAuthRetries;
  return DoAuthorization(false, ARequest, AResponse);
}

bool TZnCustomHTTP::DoOnProxyAuthorization(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse) {
  ++FAuthProxyRetries;
  return DoAuthorization(true, ARequest, AResponse);
}

bool TZnCustomHTTP::DoAuthorization(bool AProxy, TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse) {
  TZnHeaderList& LChallenges = AProxy ? AResponse.ProxyAuthenticate() : AResponse.WWWAuthenticate();
  const auto& LOnSelect = AProxy ? OnSelectProxyAuthorization : OnSelectAuthorization;
  const auto& LOnAuthorization = AProxy ? OnProxyAuthorization : OnAuthorization;
  const std::string LOrigin = CurrentOrigin();
  // An origin's 401 is answered only with the credentials given for it.
  const bool LOwn = AProxy || CredentialsAllowed();
  TZnAuthentication* LScheme = AProxy ? FProxyParams->Authentication() : ARequest.Authentication();
  if (!LScheme) {
    TZnAuthenticationClass LClass;
    for (int I = 0; I < LChallenges.Count() && !LClass.Assigned(); ++I) {
      std::string LLine = LChallenges[I];
      LClass = FindAuthClass(Fetch(LLine, " "));
    }
    if (!LClass.Assigned()) return false;
    if (LOnSelect) LOnSelect(this, LClass, &LChallenges);
    if (!LClass.Assigned()) return false;
    if (AProxy) {
      FProxyParams->SetAuthentication(LClass.Create());
      LScheme = FProxyParams->Authentication();
    } else {
      ARequest.SetAuthentication(LClass.Create());
      LScheme = ARequest.Authentication();
      FAuthOrigin = LOrigin;
      FAuthURL = FURL->URI();
    }
  }
  const std::string LUser = AProxy ? FProxyParams->ProxyUsername() : (LOwn ? ARequest.Username() : std::string());
  const std::string LPassword = AProxy ? FProxyParams->ProxyPassword() : (LOwn ? ARequest.Password() : std::string());
  if (!LOnAuthorization && Trim(LPassword).empty()) return false;
  LScheme->SetUserName(LUser);
  LScheme->SetPassword(LPassword);
  LScheme->SetAuthParams(LChallenges);
  // Every scheme decides within a few steps; the bound only guards against one that does not.
  for (int32_t LStep = 0; LStep < 8; ++LStep) {
    switch (LScheme->Next()) {
      case wnDoRequest:
        return true;
      case wnFail:
        return false;
      case wnAskTheProgram: {
        if (!LOnAuthorization) return false;
        LScheme->SetUserName(LUser);
        LScheme->SetPassword(LPassword);
        bool LHandled = false;
        LOnAuthorization(this, LScheme, LHandled);
        if (!LHandled) return false;
        if (AProxy) {
          FProxyParams->SetProxyUsername(LScheme->Username());
          FProxyParams->SetProxyPassword(LScheme->Password());
        } else {
          // Only a Basic scheme may be rebuilt from the flag: another scheme's credentials
          // must not later go out as Basic in clear.
          if (dynamic_cast<TZnBasicAuthentication*>(LScheme)) ARequest.SetBasicAuthentication(true);
          ARequest.SetUsername(LScheme->Username());
          ARequest.SetPassword(LScheme->Password());
          // What the program supplied here belongs to this origin.
          FCredentialOrigin = LOrigin;
          FCredentialUser = ARequest.Username();
          FCredentialPassword = ARequest.Password();
        }
        break;
      }
    }
  }
  return false;
}

bool TZnCustomHTTP::DoOnRedirect(std::string& VLocation, std::string& VMethod, int32_t ARedirectCount) {
  bool LHandled = FHandleRedirects;
  int32_t LCount = ARedirectCount;
  if (OnRedirect) OnRedirect(this, VLocation, LCount, LHandled, VMethod);
  FRedirectCount = LCount;
  return LHandled;
}

void TZnCustomHTTP::ConnectThroughProxyTunnel(TZnHTTPRequest& ARequest) {
  // https inside the tunnel needs a TLS handler: without one it would go in clear.
  auto* LSSL = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  if (!LSSL) EZnIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
  const std::string LOrigin = CurrentOrigin();
  if (!Response().KeepAlive()) Disconnect(false);
  CheckForGracefulDisconnect(false);
  // A kept-alive tunnel to this origin carries the request as it is: its TLS session runs.
  if (Connected() && FTunnelOrigin == LOrigin) return;
  if (IOHandler() && IOHandler()->Opened()) Disconnect(false);
  std::string LTarget = FURL->Host();
  if (FURL->IPVersion() == Zn_IPv6 || LTarget.find(':') != std::string::npos) LTarget = "[" + LTarget + "]";
  LTarget += ":" + (FURL->Port().empty() ? std::string("443") : FURL->Port());
  TZnHTTPProtocol LTunnel(this);
  TZnHTTPRequest& LRequest = LTunnel.Request();
  TZnHTTPResponse& LResponse = LTunnel.Response();
  // The CONNECT request is the proxy's: no body, no Content-Length, no origin credentials.
  LRequest.SetUserAgent(ARequest.UserAgent());
  LRequest.SetHost(LTarget);
  LRequest.SetPragma("no-cache");
  LRequest.SetURL(LTarget);
  LRequest.SetMethod("CONNECT");
  LRequest.SetProxyConnection("keep-alive");
  LRequest.SetUseProxy(ctProxy);
  LRequest.SetContentLength(-1);
  const auto LFail = [&](int32_t ACode, const std::string& AMessage, const std::string& ABody) {
    DisconnectQuietly();
    throw EZnHTTPProtocolException(ACode, AMessage, ABody);
  };
  for (;;) {
    if (!Connected()) {
      LSSL->SetPassThrough(true);
      OpenConnection();
    }
    TZnIOHandler* LIOHandler = IOHandler();
    std::string LLine;
    try {
      LTunnel.BuildAndSendRequest(nullptr);
      // At most one empty line before the status line; then a status line is required.
      for (int32_t LBlank = 0; LLine.empty() && LBlank < 2; ++LBlank) {
        LLine = LIOHandler->ReadLn("\n", -1, GZnHTTPMaxHeadSize);
        if (LIOHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
      }
    } catch (const EZnConnClosedGracefully&) {
      LFail(-1, RSHTTPProxyClosed, std::string());
    } catch (const EZnReadLnMaxLineLengthExceeded&) {
      LFail(-1, Format(RSHTTPHeadTooLarge, GZnHTTPMaxHeadSize), std::string());
    } catch (...) {
      DisconnectQuietly();
      throw;
    }
    LResponse.SetResponseText(LLine);
    const int32_t LCode = LResponse.ResponseCode();
    if (!TextStartsWith(LLine, "HTTP/") || LCode < 0) LFail(-1, Format(RSHTTPTunnelInvalidStatusLine, Excerpt(LLine)), "");
    // Its header lines are the proxy's: no cookie is taken from them.
    LTunnel.RetrieveHeaders(FMaxHeaderLines);
    if (LCode >= 200 && LCode < 300) {
      FConnectedScheme = "https";
      FTunnelOrigin = LOrigin;
      try {
        LSSL->SetPassThrough(false);
      } catch (...) {
        DisconnectQuietly();
        throw;
      }
      return;
    }
    // Any other answer has a body framed by its length (or runs to the close).
    TBodySink LSink(GZnHTTPMaxErrorBody, GZnHTTPMaxDrain);
    bool LComplete = false;
    if (LResponse.HasContentLength() && !LResponse.ContentLengthInvalid() &&
        LResponse.ContentLength() <= GZnHTTPMaxDrain && LResponse.RawHeaders().Values("Transfer-Encoding").empty()) {
      try {
        if (LResponse.ContentLength() > 0) LIOHandler->ReadStream(&LSink, LResponse.ContentLength(), false);
        LComplete = true;
      } catch (const EZnConnClosedGracefully&) {
      }
    }
    if (LCode == 407 && FAuthProxyRetries < FMaxAuthRetries && DoOnProxyAuthorization(LRequest, LResponse)) {
      const bool LKeep = LComplete && !HasToken(LResponse.Connection(), "close") &&
                         !HasToken(LResponse.ProxyConnection(), "close") &&
                         (TextStartsWith(LLine, "HTTP/1.1") || HasToken(LResponse.Connection(), "keep-alive") ||
                          HasToken(LResponse.ProxyConnection(), "keep-alive"));
      if (!LKeep) Disconnect(false);
      continue;
    }
    if (LCode == 407 && FProxyParams->Authentication()) FProxyParams->Authentication()->Reset();
    LFail(LCode, LLine, LSink.Kept());
  }
}

// -- The exchange

void TZnCustomHTTP::DoRequest(const std::string& AMethod, const std::string& AURL, TStream* ASource,
                              TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies) {
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  const int64_t LPosition = AResponseContent ? AResponseContent->Position() : 0;
  Request().SetURL(AURL);
  Request().SetMethod(AMethod);
  Request().SetSourceStream(ASource);
  Response().SetContentStream(AResponseContent);
  // A connection whose last message was not read to its end, or whose response does not
  // allow another request, does not outlive the request.
  const auto LMustClose = [this] { return !FHTTPProto->MessageComplete() || !Response().KeepAlive(); };
  // The target the request is at now (a followed redirect moves it); a 401 or 407 repeats it.
  std::string LCurrentURL = AURL;
  try {
    for (;;) {
      PrepareRequest(Request());
      if (auto* LSSL = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler())) LSSL->SetURIToCheck(FURL->URI());
      SendRequestAndReadHead();
      const TZnHTTPWhatsNext LNext = FHTTPProto->ProcessResponse(AIgnoreReplies);
      if (LNext == wnJustExit) break;
      if (LNext == wnDontKnow) EZnException::Toss(RSHTTPNotAcceptable);
      if (LNext == wnAuthRequest) {
        Request().SetURL(LCurrentURL);
        continue;
      }
      LCurrentURL = Request().URL();
      if (LNext == wnReadAndGo) ReadResult(Response());
      if (AResponseContent) {
        AResponseContent->SetPosition(LPosition);
        AResponseContent->SetSize(LPosition);
      }
      FAuthRetries = 0;
      FAuthProxyRetries = 0;
    }
  } catch (...) {
    if (LMustClose()) DisconnectQuietly();
    throw;
  }
  if (LMustClose()) Disconnect(false);
}

void TZnCustomHTTP::PrepareRequest(TZnHTTPRequest& ARequest) {
  TZnURI LURI(ARequest.URL());
  if (!LURI.Username().empty()) {
    ARequest.SetUsername(LURI.Username());
    ARequest.SetPassword(LURI.Password());
  }
  FURL->SetUsername(ARequest.Username());
  FURL->SetPassword(ARequest.Password());
  FURL->SetPath(ProcessPath(FURL->Path(), LURI.Path(), '/'));
  FURL->SetDocument(LURI.Document());
  FURL->SetParams(LURI.Params());
  if (!LURI.Host().empty()) FURL->SetHost(LURI.Host());
  if (!LURI.Protocol().empty()) {
    // Only the two schemes this client speaks: another one would be sent to whatever port
    // the last request used.
    if (!TextIsSame(LURI.Protocol(), "http") && !TextIsSame(LURI.Protocol(), "https")) {
      EZnUnknownProtocol::Toss(RSHTTPUnknownProtocol);
    }
    FURL->SetProtocol(LURI.Protocol());
  } else {
    FURL->SetProtocol(TextIsSame(FURL->Protocol(), "https") ? "https" : "http");
  }
  if (!LURI.Port().empty()) {
    FURL->SetPort(LURI.Port());
  } else if (TextIsSame(LURI.Protocol(), "http")) {
    FURL->SetPort("80");
  } else if (TextIsSame(LURI.Protocol(), "https")) {
    FURL->SetPort("443");
  } else if (FURL->Port().empty()) {
    EZnUnknownProtocol::Toss(RSHTTPUnknownProtocol);
  }
  std::string LTarget = FURL->Path() + FURL->Document() + FURL->Params();
  if (LTarget.empty()) LTarget = "/";
  if (ARequest.Method() == "OPTIONS" && FURL->Document() == "*") LTarget = "*";
  ARequest.SetURL(LTarget);
  ARequest.SetIPVersion(LURI.IPVersion());
  FURL->SetIPVersion(LURI.IPVersion());
  const std::string& LMethod = ARequest.Method();
  if ((LMethod == "TRACE" || LMethod == "PUT" || LMethod == "OPTIONS" || LMethod == "DELETE") &&
      FProtocolVersion != pv1_1) {
    EZnException::Toss(RSHTTPMethodRequiresVersion);
  }
  ARequest.SetContentLength(ARequest.SourceStream() ? ARequest.SourceStream()->Size() : -1);
  std::string LHost = FURL->Host();
  if (FURL->IPVersion() == Zn_IPv6 || LHost.find(':') != std::string::npos) LHost = "[" + LHost + "]";
  if (FURL->Port() != "80") LHost += ":" + FURL->Port();
  ARequest.SetHost(LHost);

  // Credentials belong to the origin they were given for: the URL's user information to its
  // own, a new user name and password set on the request to this request's origin.
  const std::string LOrigin = CurrentOrigin();
  const bool LNewPair = ARequest.Username() != FCredentialUser || ARequest.Password() != FCredentialPassword;
  if (!LURI.Username().empty()) {
    FCredentialOrigin = LOrigin;
    FCredentialUser = ARequest.Username();
    FCredentialPassword = ARequest.Password();
  } else if (LNewPair) {
    FCredentialUser = ARequest.Username();
    FCredentialPassword = ARequest.Password();
    FCredentialOrigin = FCredentialUser.empty() && FCredentialPassword.empty() ? std::string() : LOrigin;
  }
  // A scheme made for another origin is not used here (nor kept: it is rebuilt on return);
  // nor is one made from another user name and password (a Digest scheme answers requests
  // before any 401, so it would go on signing with the old pair).
  if (ARequest.Authentication() && (FAuthOrigin != LOrigin || LNewPair)) {
    HandOffAuthentication();
    ARequest.SetAuthentication(nullptr);
    FAuthOrigin.clear();
    FAuthURL.clear();
  }
}

TZnHTTPConnectionType TZnCustomHTTP::SetHostAndPort() {
  auto* LSSL = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  const bool LHttps = TextIsSame(FURL->Protocol(), "https");
  std::string LTarget;
  int32_t LPort = 0;
  TZnHTTPConnectionType LResult;
  if (FProxyParams->ProxyServer().empty()) {
    if (StillOpen() && Socket() && Socket()->Binding() && Socket()->Binding()->IPVersion() != FURL->IPVersion()) {
      Disconnect(false);
    }
    LTarget = FURL->Host();
    LPort = StrToIntDef(FURL->Port(), 80);
    // The scheme is part of what a connection is for: an http request must not flip an open
    // TLS session to plain text, nor an https one start TLS inside a plain connection. A
    // connection the program opened itself (no scheme recorded) is used as it is.
    if (StillOpen() && !FConnectedScheme.empty() &&
        (!TextIsSame(Host(), LTarget) || Port() != LPort || FConnectedScheme != LowerCase(FURL->Protocol()))) {
      Disconnect(false);
    }
    if (!LHttps) {
      if (LSSL && !LSSL->PassThrough()) LSSL->SetPassThrough(true);
      LResult = ctNormal;
    } else {
      if (!LSSL) EZnIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
      if (LSSL->PassThrough()) LSSL->SetPassThrough(false);
      LResult = ctSSL;
    }
  } else {
    LTarget = FProxyParams->ProxyServer();
    LPort = FProxyParams->ProxyPort();
    // A tunnel leads to one origin: another one, or plain http, needs a new connection.
    if (StillOpen() && (!TextIsSame(Host(), LTarget) || Port() != LPort ||
                        (!FConnectedScheme.empty() && FConnectedScheme != LowerCase(FURL->Protocol())) ||
                        (LHttps && FTunnelOrigin != CurrentOrigin()))) {
      Disconnect(false);
    }
    if (LHttps) {
      if (IOHandler() && !LSSL) EZnIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
      if (LSSL && !Connected()) LSSL->SetPassThrough(true);
      LResult = ctSSLProxy;
    } else {
      if (LSSL && !LSSL->PassThrough()) LSSL->SetPassThrough(true);
      LResult = ctProxy;
    }
  }
  if (Host() != LTarget) SetHost(LTarget);
  if (Port() != LPort) SetPort(LPort);
  return LResult;
}

void TZnCustomHTTP::ConnectToHost(TZnHTTPRequest& ARequest, TZnHTTPResponse& AResponse) {
  ARequest.SetUseProxy(SetHostAndPort());
  const TZnHTTPConnectionType LType = ARequest.UseProxy();
  if (LType == ctProxy) ARequest.SetURL(FURL->URI());
  if (LType == ctNormal && FProtocolVersion == pv1_0 && ARequest.Connection().empty()) {
    ARequest.SetConnection("keep-alive");
  } else if (LType == ctProxy && FProtocolVersion == pv1_0 && ARequest.Connection().empty()) {
    ARequest.SetProxyConnection("keep-alive");
  } else if (LType == ctSSL || LType == ctSSLProxy) {
    ARequest.SetConnection("");
  }
  if (FCompressor && ARequest.AcceptEncoding().find("deflate") == std::string::npos &&
      ARequest.AcceptEncoding().find("gzip") == std::string::npos) {
    ARequest.SetAcceptEncoding("deflate, gzip, ");
  }
  if (ARequest.AcceptEncoding().find("identity") == std::string::npos) {
    ARequest.SetAcceptEncoding(ARequest.AcceptEncoding() + "identity");
  }
  if (LType == ctSSLProxy) {
    ConnectThroughProxyTunnel(ARequest);
  } else {
    CheckAndConnect(AResponse);
  }
  FHTTPProto->SetMessageComplete(false);
  FHTTPProto->BuildAndSendRequest(FURL.get());
}

void TZnCustomHTTP::CheckAndConnect(TZnHTTPResponse& AResponse) {
  if (!AResponse.KeepAlive()) Disconnect(false);
  CheckForGracefulDisconnect(false);
  FReusedConnection = Connected();
  if (!FReusedConnection) {
    OpenConnection();
    FConnectedScheme = LowerCase(FURL->Protocol());
  }
}

void TZnCustomHTTP::SendRequestAndReadHead() {
  FReusedConnection = false;
  try {
    ConnectToHost(Request(), Response());
    ReadResponseHead();
  } catch (const EZnException& E) {
    // A kept connection that the server closed while it was idle (its close crossing this
    // request) ends before any answer. An idempotent request goes out once more on a new
    // connection (RFC 9112 9.3.1), as every client does; anything else is the error it was.
    const bool LClosed = dynamic_cast<const EZnConnClosedGracefully*>(&E) || dynamic_cast<const EZnSocketError*>(&E);
    const std::string& LMethod = Request().Method();
    const bool LIdempotent = LMethod == "GET" || LMethod == "HEAD" || LMethod == "OPTIONS" || LMethod == "TRACE" ||
                             LMethod == "PUT" || LMethod == "DELETE";
    if (!FReusedConnection || !LClosed || !LIdempotent) throw;
    DisconnectQuietly();
    ConnectToHost(Request(), Response());
    ReadResponseHead();
  }
}

void TZnCustomHTTP::ReadResponseHead() {
  TZnIOHandler* LIOHandler = IOHandler();
  TZnHTTPResponse& LResponse = Response();
  for (int32_t LInterim = 0;;) {
    std::string LLine;
    try {
      for (int32_t LBlank = 0; LLine.empty() && LBlank <= CMaxLeadingEmptyLines; ++LBlank) {
        LLine = LIOHandler->ReadLn("\n", -1, GZnHTTPMaxHeadSize);
        if (LIOHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
      }
    } catch (const EZnReadLnMaxLineLengthExceeded&) {
      LResponse.SetResponseText("");
      LResponse.SetForceClose(true);
      DisconnectQuietly();
      throw EZnHTTPProtocolException(-1, Format(RSHTTPHeadTooLarge, GZnHTTPMaxHeadSize), std::string());
    }
    LResponse.SetResponseText(LLine);
    if (!TextStartsWith(LLine, "HTTP/") || LResponse.ResponseCode() < 0) {
      LResponse.SetForceClose(true);
      DisconnectQuietly();
      throw EZnHTTPProtocolException(-1, Format(RSHTTPInvalidStatusLine, Excerpt(LLine)), std::string());
    }
    FHTTPProto->RetrieveHeaders(FMaxHeaderLines);
    ProcessCookies(Request(), LResponse);
    const int32_t LCode = LResponse.ResponseCode();
    if (LCode == 100 || LCode == 102 || LCode == 103) {
      if (++LInterim > CMaxInterimResponses) {
        LResponse.SetForceClose(true);
        DisconnectQuietly();
        throw EZnHTTPProtocolException(LCode, Format(RSHTTPTooManyInterimResponses, CMaxInterimResponses),
                                       std::string());
      }
      continue;
    }
    if (LCode == 101 && Request().CustomHeaders().Values("Upgrade").empty()) {
      LResponse.SetForceClose(true);
      DisconnectQuietly();
      throw EZnHTTPProtocolException(LCode, Format(RSHTTPUnexpectedSwitch, Excerpt(LLine)), std::string());
    }
    break;
  }
  if (FHTTPProto->ResponseHasNoBody()) FHTTPProto->SetMessageComplete(true);
}

void TZnCustomHTTP::ReadResult(TZnHTTPResponse& AResponse) {
  TStream* LTarget = AResponse.ContentStream();
  std::unique_ptr<TInflateSink> LDecoder;
  if (FCompressor && LTarget && !FHTTPProto->ResponseHasNoBody()) {
    const std::string& LEncoding = AResponse.ContentEncoding();
    if (LEncoding == "deflate" || LEncoding == "gzip") {
      LDecoder = std::make_unique<TInflateSink>(LTarget, LEncoding == "gzip", FCompressor->MaxDecompressedSize());
      LTarget = LDecoder.get();
    }
  }
  ReadBody(AResponse, LTarget);
  if (LDecoder) LDecoder->Finish();
}

void TZnCustomHTTP::ReadBody(TZnHTTPResponse& AResponse, TStream* ATarget) {
  if (FHTTPProto->ResponseHasNoBody()) {
    FHTTPProto->SetMessageComplete(true);
    return;
  }
  const int32_t LCode = AResponse.ResponseCode();
  if (AResponse.ContentLengthInvalid()) {
    AResponse.SetForceClose(true);
    throw EZnHTTPProtocolException(LCode, RSHTTPInvalidContentLength, std::string());
  }
  const std::string LTransferEncoding = AResponse.RawHeaders().Values("Transfer-Encoding");
  const bool LChunked = LowerCase(LTransferEncoding).find("chunked") != std::string::npos;
  // Both framings: the chunks rule, and the connection is not trusted with another request
  // (RFC 9112 §6.3).
  if (!LTransferEncoding.empty() && AResponse.HasContentLength()) AResponse.SetForceClose(true);
  TZnIOHandler* LIOHandler = IOHandler();
  if (LChunked) {
    DoStatus(hsStatusText, {RSHTTPChunkStarted});
    if (ATarget) {
      ZnReadChunkedBody(*LIOHandler, ATarget);
    } else {
      TBodySink LSink(0, GZnHTTPMaxDrain);
      try {
        ZnReadChunkedBody(*LIOHandler, &LSink);
      } catch (const EDrainLimit&) {
        AResponse.SetForceClose(true);
      }
    }
  } else if (!LTransferEncoding.empty() || !AResponse.HasContentLength()) {
    // Until the server closes; a body nobody wants is not waited for.
    AResponse.SetForceClose(true);
    if (ATarget) LIOHandler->ReadStream(ATarget, -1, true);
  } else if (AResponse.ContentLength() > 0) {
    if (!ATarget && AResponse.ContentLength() > GZnHTTPMaxDrain) {
      AResponse.SetForceClose(true);
    } else {
      TBodySink LSink(0, std::numeric_limits<int64_t>::max());
      try {
        LIOHandler->ReadStream(ATarget ? ATarget : &LSink, AResponse.ContentLength(), false);
      } catch (const EZnConnClosedGracefully&) {
        AResponse.SetForceClose(true);
        throw EZnHTTPProtocolException(LCode, RSHTTPBodyTruncated, std::string());
      }
    }
  }
  FHTTPProto->SetMessageComplete(true);
}

// -- Request methods

std::string TZnCustomHTTP::Get(const std::string& AURL) { return Get(AURL, std::vector<int16_t>()); }

void TZnCustomHTTP::Get(const std::string& AURL, TStream* AResponseContent) {
  Get(AURL, AResponseContent, std::vector<int16_t>());
}

std::string TZnCustomHTTP::Get(const std::string& AURL, const std::vector<int16_t>& AIgnoreReplies) {
  TStringStream LStream;
  Get(AURL, &LStream, AIgnoreReplies);
  return LStream.DataString();
}

void TZnCustomHTTP::Get(const std::string& AURL, TStream* AResponseContent, const std::vector<int16_t>& AIgnoreReplies) {
  ZN_ASSERT(AResponseContent != nullptr, "the response stream is not assigned");
  DoRequest("GET", AURL, nullptr, AResponseContent, AIgnoreReplies);
}

void TZnCustomHTTP::Head(const std::string& AURL) { DoRequest("HEAD", AURL, nullptr, nullptr, {}); }

void TZnCustomHTTP::Options(const std::string& AURL) { DoRequest("OPTIONS", AURL, nullptr, nullptr, {}); }

std::string TZnCustomHTTP::Trace(const std::string& AURL) {
  TStringStream LStream;
  Trace(AURL, &LStream);
  return LStream.DataString();
}

void TZnCustomHTTP::Trace(const std::string& AURL, TStream* AResponseContent) {
  ZN_ASSERT(AResponseContent != nullptr, "the response stream is not assigned");
  DoRequest("TRACE", AURL, nullptr, AResponseContent, {});
}

void TZnCustomHTTP::Put(const std::string& AURL, TStream* ASource, TStream* AResponseContent) {
  ZN_ASSERT(ASource != nullptr, "the source stream is not assigned");
  ZN_ASSERT(AResponseContent != nullptr, "the response stream is not assigned");
  DoRequest("PUT", AURL, ASource, AResponseContent, {});
}

std::string TZnCustomHTTP::Put(const std::string& AURL, TStream* ASource) {
  TStringStream LStream;
  Put(AURL, ASource, &LStream);
  return LStream.DataString();
}

void TZnCustomHTTP::Post(const std::string& AURL, TStream* ASource, TStream* AResponseContent) {
  ZN_ASSERT(ASource != nullptr, "the source stream is not assigned");
  ZN_ASSERT(AResponseContent != nullptr, "the response stream is not assigned");
  if (Connected()) Disconnect(false);
  const TZnHTTPProtocolVersion LVersion = FProtocolVersion;
  if (!FHTTPOptions.Contains(hoKeepOrigProtocol)) FProtocolVersion = pv1_0;
  try {
    DoRequest("POST", AURL, ASource, AResponseContent, {});
  } catch (...) {
    FProtocolVersion = LVersion;
    throw;
  }
  FProtocolVersion = LVersion;
}

std::string TZnCustomHTTP::Post(const std::string& AURL, TStream* ASource) {
  TStringStream LStream;
  Post(AURL, ASource, &LStream);
  return LStream.DataString();
}

void TZnCustomHTTP::Post(const std::string& AURL, TStrings* ASource, TStream* AResponseContent) {
  if (Request().ContentType().empty() || TextIsSame(Request().ContentType(), "text/html")) {
    Request().SetContentType("application/x-www-form-urlencoded");
  }
  TStringStream LForm(SetRequestParams(ASource));
  Post(AURL, &LForm, AResponseContent);
}

std::string TZnCustomHTTP::Post(const std::string& AURL, TStrings* ASource) {
  TStringStream LStream;
  Post(AURL, ASource, &LStream);
  return LStream.DataString();
}

void TZnCustomHTTP::Post(const std::string& AURL, TZnMultiPartFormDataStream* ASource, TStream* AResponseContent) {
  ZN_ASSERT(ASource != nullptr, "the multipart stream is not assigned");
  Request().SetContentType(ASource->RequestContentType());
  Post(AURL, static_cast<TStream*>(ASource), AResponseContent);
}

std::string TZnCustomHTTP::Post(const std::string& AURL, TZnMultiPartFormDataStream* ASource) {
  TStringStream LStream;
  Post(AURL, ASource, &LStream);
  return LStream.DataString();
}

// -- Form parameters

std::string TZnCustomHTTP::FormEncode(const std::string& AValue) {
  static const char CHex[] = "0123456789ABCDEF";
  std::string LResult;
  LResult.reserve(AValue.size());
  for (unsigned char C : AValue) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '*' || C == '-' ||
        C == '.' || C == '_') {
      LResult += static_cast<char>(C);
    } else {
      LResult += '%';
      LResult += CHex[C >> 4];
      LResult += CHex[C & 0x0F];
    }
  }
  return LResult;
}

void TZnCustomHTTP::EncodeRequestParams(TStrings* AParams) {
  if (!AParams) return;
  for (int I = 0; I < AParams->Count(); ++I) {
    const std::string LLine = AParams->Get(I);
    const size_t LEqual = LLine.find('=');
    if (LEqual == std::string::npos) continue;
    AParams->Put(I, LLine.substr(0, LEqual + 1) + FormEncode(LLine.substr(LEqual + 1)));
  }
}

std::string TZnCustomHTTP::SetRequestParams(TStrings* AParams) {
  if (!AParams) return std::string();
  if (FHTTPOptions.Contains(hoForceEncodeParams)) EncodeRequestParams(AParams);
  const std::string LText = Trim(AParams->Text());
  if (AParams->Count() < 2) return LText;
  std::string LResult;
  for (size_t I = 0; I < LText.size(); ++I) {
    if (LText[I] == '\r' && I + 1 < LText.size() && LText[I + 1] == '\n') {
      LResult += '&';
      ++I;
    } else {
      LResult += LText[I];
    }
  }
  return LResult;
}

}  // namespace Zarn
