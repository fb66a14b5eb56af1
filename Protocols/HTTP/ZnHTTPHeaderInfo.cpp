/*
 * Converts the header lines of an HTTP message to typed fields and back, with request and response
 * variants on top of a shared entity part, and builds the proxy's authorization line. When
 * reading, ProcessHeaders takes values out of FRawHeaders; when writing, SetHeaders rebuilds that
 * list from the fields. The derived versions of both call the entity's version first, and for
 * writing that order is required, as the entity part empties the list. Single fields are written
 * through SetHeaderField, which checks them and picks the list or the FHeadText string as target.
 * ResetFrom prepares an object for another message.
 */
#include <Zarn/Protocols/HTTP/ZnHTTPHeaderInfo.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr int32_t CRawHeadersFoldWidth = 1024;

// Blank ends are allowed. Text that is not a decimal number, such as the "*" of an unknown range
// or length, gives 0, which the HasContentRange tests read as absent.
int64_t DecimalOrZero(const std::string& AText) {
  int64_t LValue = 0;
  return ZnTryStrToDecimal(Trim(AText), LValue) ? LValue : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnEntityHeaderInfo

TZnEntityHeaderInfo::TZnEntityHeaderInfo()
    : FCustomHeaders(std::make_unique<TZnHeaderList>()), FRawHeaders(std::make_unique<TZnHeaderList>()) {
  FRawHeaders->SetFoldWidth(CRawHeadersFoldWidth);
  // The non-virtual helper is called rather than Clear: during this constructor a virtual call
  // would not reach a derived class. Each derived constructor then runs its own helper for its own
  // defaults.
  ClearEntity();
}

TZnEntityHeaderInfo::~TZnEntityHeaderInfo() = default;

void TZnEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  FHasContentLength = AValue >= 0;
}

void TZnEntityHeaderInfo::ClearEntity() {
  FConnection.clear();
  FContentVersion.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentType.clear();
  FContentLength = -1;  // HasContentLength is left as it is
  FContentLengthInvalid = false;
  FContentRangeStart = 0;
  FContentRangeEnd = 0;
  FContentRangeInstanceLength = 0;
  FDate = 0;
  FLastModified = 0;
  FExpires = 0;
}

void TZnEntityHeaderInfo::Clear() { ClearEntity(); }

// Text fields are filled directly. The range and the dates go through local strings first, as they
// need converting.
void TZnEntityHeaderInfo::ProcessHeaders() {
  TZnHeaderList& LHeaders = *FRawHeaders;
  std::string LRange, LDate, LLastModified, LExpires;
  LHeaders.GetValues({{"Connection", &FConnection},
                      {"Content-Version", &FContentVersion},
                      {"Content-Encoding", &FContentEncoding},
                      {"Content-Language", &FContentLanguage},
                      {"Content-Type", &FContentType},
                      {"Content-Range", &LRange},
                      {"Date", &LDate},
                      {"Last-Modified", &LLastModified},
                      {"Expires", &LExpires},
                      {"Pragma", &FPragma}});

  // One plain decimal number, the same on every Content-Length line; anything else leaves
  // the length unknown and is recorded.
  TStringList LLengths;
  // Collects every line of that name, not just the first, so that repeated lengths can be
  // compared.
  LHeaders.Extract("Content-Length", &LLengths);
  FContentLength = -1;
  FContentLengthInvalid = false;
  for (int I = 0; I < LLengths.Count(); ++I) {
    int64_t LValue = 0;
    // The first line has nothing to be compared with, hence I > 0. Lines "10" and "10" give 10;
    // "10" and "12" fail at I = 1, so the length goes back to -1 and is marked invalid. With no
    // line at all the loop is skipped: the length is unknown but not invalid.
    if (!ZnTryStrToDecimal(LLengths[I], LValue) || (I > 0 && LValue != FContentLength)) {
      FContentLength = -1;
      FContentLengthInvalid = true;
      break;
    }
    FContentLength = LValue;
  }
  // Set after the loop so that the flag agrees with whichever length was settled on.
  FHasContentLength = FContentLength >= 0;

  // Zeroed first, so a message without Content-Range does not keep the numbers of one parsed
  // earlier.
  FContentRangeStart = 0;
  FContentRangeEnd = 0;
  FContentRangeInstanceLength = 0;
  if (!LRange.empty()) {
    // Each Fetch takes its piece off the front of the string, so the order of these calls matters.
    // "bytes 0-99/1234" loses "bytes", then yields the span "0-99" and leaves "1234" as the
    // instance length; the span then splits into start 0 and end 99.
    Fetch(LRange);  // the unit
    std::string LSpan = Fetch(LRange, "/");
    FContentRangeInstanceLength = DecimalOrZero(Fetch(LRange));
    FContentRangeStart = DecimalOrZero(Fetch(LSpan, "-"));
    FContentRangeEnd = DecimalOrZero(LSpan);
  }

  FDate = GMTToLocalDateTime(LDate);
  FLastModified = GMTToLocalDateTime(LLastModified);
  int64_t LSeconds = 0;
  // A bare number is taken as seconds from now, anything else as a GMT date. Date values count in
  // days, so 3600 seconds adds 1/24; the cast makes this a floating-point division.
  if (ZnTryStrToDecimal(LExpires, LSeconds)) {
    FExpires = Now() + static_cast<double>(LSeconds) / SecsPerDay;
  } else {
    FExpires = GMTToLocalDateTime(LExpires);
  }
}

void TZnEntityHeaderInfo::SetHeaderField(std::string_view AName, const std::string& AValue) {
  if (AValue.empty()) return;
  // Checked before the target is chosen, so the list and the head text get the same guard.
  ZnCheckHeaderValue(AName, AValue);
  if (FHeadText == nullptr) {
    FRawHeaders->SetValue(std::string(AName), AValue);
    return;
  }
  // The line as the list would keep it: trailing blanks dropped.
  std::string& LHead = *FHeadText;
  const size_t LStart = LHead.size();
  LHead.append(AName).append(FRawHeaders->NameSeparator()).append(AValue);
  // Only the part from LStart on is trimmed, which leaves earlier lines alone. The CR LF is added
  // afterwards, out of the trim's reach.
  LHead.resize(LStart + TrimRightView(std::string_view(LHead).substr(LStart)).size());
  LHead.append("\r\n");
}

// Starts from an empty list, so nothing from a previous call or a parsed message remains. A
// derived class must call this before it adds its own fields.
void TZnEntityHeaderInfo::SetHeaders() {
  FRawHeaders->Clear();
  SetHeaderField("Connection", FConnection);
  SetHeaderField("Content-Version", FContentVersion);
  SetHeaderField("Content-Encoding", FContentEncoding);
  SetHeaderField("Content-Language", FContentLanguage);
  SetHeaderField("Content-Type", FContentType);
  // A length of 0 is written; only a negative one is left out.
  if (FContentLength >= 0) SetHeaderField("Content-Length", IntToStr(FContentLength));
  SetHeaderField("Cache-control", FCacheControl);
  if (FDate > 0) SetHeaderField("Date", ZnLocalDateTimeToHttpStr(FDate));
  if (FExpires > 0) SetHeaderField("Expires", ZnLocalDateTimeToHttpStr(FExpires));
  SetHeaderField("Pragma", FPragma);
  // Lines added to CustomHeaders as text were never checked: they are, before they join
  // the head.
  if (FCustomHeaders->Count() > 0) {
    ZnCheckHeaderLines(*FCustomHeaders);
    // These lines go into FRawHeaders even while FHeadText is set. They join before a derived
    // SetHeaders writes its fields.
    FRawHeaders->AddStrings(*FCustomHeaders);
  }
}

void TZnEntityHeaderInfo::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TZnEntityHeaderInfo*>(ADest);
  // The cast gives null when the target is not an entity header object; the base class then
  // decides what happens.
  if (!LDest) {
    TPersistent::AssignTo(ADest);
    return;
  }
  LDest->FRawHeaders->Assign(FRawHeaders.get());
  LDest->FContentEncoding = FContentEncoding;
  LDest->FContentLanguage = FContentLanguage;
  LDest->FContentType = FContentType;
  LDest->FContentVersion = FContentVersion;
  // Goes through the setter so that the target's HasContentLength follows the copied length.
  LDest->SetContentLength(FContentLength);
  LDest->FContentLengthInvalid = FContentLengthInvalid;
  LDest->FContentRangeStart = FContentRangeStart;
  LDest->FContentRangeEnd = FContentRangeEnd;
  LDest->FContentRangeInstanceLength = FContentRangeInstanceLength;
  LDest->FDate = FDate;
  LDest->FExpires = FExpires;
  LDest->FLastModified = FLastModified;
}

// Both settings checks come before the first change, which is what lets a false result mean that
// the object is untouched.
bool TZnEntityHeaderInfo::ResetFrom(const TZnEntityHeaderInfo& AFresh) {
  if (!FRawHeaders->SameSettings(*AFresh.FRawHeaders) || !FCustomHeaders->SameSettings(*AFresh.FCustomHeaders))
    return false;
  FRawHeaders->Clear();
  FCustomHeaders->Clear();
  FCacheControl = AFresh.FCacheControl;
  FConnection = AFresh.FConnection;
  FContentEncoding = AFresh.FContentEncoding;
  FContentLanguage = AFresh.FContentLanguage;
  FContentLength = AFresh.FContentLength;
  FContentRangeEnd = AFresh.FContentRangeEnd;
  FContentRangeStart = AFresh.FContentRangeStart;
  FContentRangeInstanceLength = AFresh.FContentRangeInstanceLength;
  FContentType = AFresh.FContentType;
  FContentVersion = AFresh.FContentVersion;
  FDate = AFresh.FDate;
  FExpires = AFresh.FExpires;
  FLastModified = AFresh.FLastModified;
  FPragma = AFresh.FPragma;
  FHasContentLength = AFresh.FHasContentLength;
  FContentLengthInvalid = AFresh.FContentLengthInvalid;
  // The pointer refers to a string this class does not own. Dropping it sends the next message's
  // fields to FRawHeaders again, not to the earlier text.
  FHeadText = nullptr;
  return true;
}

// ---------------------------------------------------------------------------------------
// TZnRequestHeaderInfo

TZnRequestHeaderInfo::TZnRequestHeaderInfo() { ClearRequest(); }

TZnRequestHeaderInfo::~TZnRequestHeaderInfo() = default;

// Also run by the constructor, so a new request and a cleared one share these defaults.
void TZnRequestHeaderInfo::ClearRequest() {
  FAccept = "text/html, */*";
  FAcceptCharSet.clear();
  FUserAgent = "Mozilla/3.0 (compatible; Zarn Library)";
  FBasicAuthentication = false;
  FRange.clear();
}

void TZnRequestHeaderInfo::Clear() {
  ClearRequest();
  TZnEntityHeaderInfo::Clear();
}

void TZnRequestHeaderInfo::ProcessHeaders() {
  TZnEntityHeaderInfo::ProcessHeaders();
  std::string LRange;
  FRawHeaders->GetValues({{"Accept", &FAccept},
                          {"Accept-Charset", &FAcceptCharSet},
                          {"Accept-Encoding", &FAcceptEncoding},
                          {"Accept-Language", &FAcceptLanguage},
                          {"Host", &FHost},
                          {"From", &FFrom},
                          {"Referer", &FReferer},
                          {"User-Agent", &FUserAgent},
                          {"Range", &LRange}});
  // "bytes=0-99" has its "=" at index 5, so FRange becomes "0-99". A value without "=", or no
  // Range line, gives an empty FRange. SetHeaders puts "bytes=" back in front.
  const size_t LEquals = LRange.find('=');
  FRange = LEquals == std::string::npos ? std::string() : LRange.substr(LEquals + 1);
}

void TZnRequestHeaderInfo::SetHeaders() {
  TZnEntityHeaderInfo::SetHeaders();
  SetHeaderField("Proxy-Connection", FProxyConnection);
  SetHeaderField("Host", FHost);
  SetHeaderField("Accept", FAccept);
  SetHeaderField("Accept-Charset", FAcceptCharSet);
  SetHeaderField("Accept-Encoding", FAcceptEncoding);
  SetHeaderField("Accept-Language", FAcceptLanguage);
  SetHeaderField("From", FFrom);
  SetHeaderField("Referer", FReferer);
  SetHeaderField("User-Agent", FUserAgent);
  if (!FRange.empty()) SetHeaderField("Range", "bytes=" + FRange);
  // On a request, LastModified is the date to compare against, so it goes out under this name; the
  // entity part writes no Last-Modified line.
  if (FLastModified > 0) SetHeaderField("If-Modified-Since", ZnLocalDateTimeToHttpStr(FLastModified));
  // An Authentication object that is already set wins over the BasicAuthentication flag.
  if (FAuthentication) {
    SetHeaderField("Authorization", FAuthentication->Authentication());
  } else if (FBasicAuthentication) {
    // Created on first use and kept, so later calls take the branch above. The user name and
    // password are handed over at this point only.
    FAuthentication = std::make_unique<TZnBasicAuthentication>();
    FAuthentication->SetUserName(FUsername);
    FAuthentication->SetPassword(FPassword);
    SetHeaderField("Authorization", FAuthentication->Authentication());
  }
}

bool TZnRequestHeaderInfo::ResetFrom(const TZnRequestHeaderInfo& AFresh) {
  // Must come first: it can refuse, and then no request field may have changed.
  if (!TZnEntityHeaderInfo::ResetFrom(AFresh)) return false;
  FAccept = AFresh.FAccept;
  FAcceptCharSet = AFresh.FAcceptCharSet;
  FAcceptEncoding = AFresh.FAcceptEncoding;
  FAcceptLanguage = AFresh.FAcceptLanguage;
  FBasicAuthentication = AFresh.FBasicAuthentication;
  FHost = AFresh.FHost;
  FFrom = AFresh.FFrom;
  FPassword = AFresh.FPassword;
  FReferer = AFresh.FReferer;
  FUserAgent = AFresh.FUserAgent;
  FUsername = AFresh.FUsername;
  FProxyConnection = AFresh.FProxyConnection;
  FRange = AFresh.FRange;
  FAuthentication.reset();
  return true;
}

void TZnRequestHeaderInfo::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TZnRequestHeaderInfo*>(ADest);
  if (!LDest) {
    TZnEntityHeaderInfo::AssignTo(ADest);
    return;
  }
  LDest->FAccept = FAccept;
  LDest->FAcceptCharSet = FAcceptCharSet;
  LDest->FAcceptEncoding = FAcceptEncoding;
  LDest->FAcceptLanguage = FAcceptLanguage;
  LDest->FFrom = FFrom;
  LDest->FUsername = FUsername;
  LDest->FPassword = FPassword;
  LDest->FReferer = FReferer;
  LDest->FUserAgent = FUserAgent;
  LDest->FBasicAuthentication = FBasicAuthentication;
  LDest->FRange = FRange;
}

// ---------------------------------------------------------------------------------------
// TZnResponseHeaderInfo

TZnResponseHeaderInfo::TZnResponseHeaderInfo()
    : FProxyAuthenticate(std::make_unique<TZnHeaderList>()), FWWWAuthenticate(std::make_unique<TZnHeaderList>()) {
  ClearResponse();
}

TZnResponseHeaderInfo::~TZnResponseHeaderInfo() = default;

void TZnResponseHeaderInfo::ClearResponse() {
  FContentType = "text/html";
  FLocation.clear();
  FServer.clear();
  FAcceptRanges.clear();
  if (FProxyAuthenticate) FProxyAuthenticate->Clear();
  if (FWWWAuthenticate) FWWWAuthenticate->Clear();
}

void TZnResponseHeaderInfo::Clear() {
  TZnEntityHeaderInfo::Clear();
  // Must follow the entity's Clear, which empties FContentType; in the other order the "text/html"
  // default would be lost.
  ClearResponse();
}

bool TZnResponseHeaderInfo::ResetFrom(const TZnResponseHeaderInfo& AFresh) {
  // The entity's ResetFrom stands last because it changes the object when it succeeds. The ||
  // operators stop at the first mismatch, so an authenticate list with other settings is noticed
  // before anything is altered.
  if (!FProxyAuthenticate->SameSettings(*AFresh.FProxyAuthenticate) ||
      !FWWWAuthenticate->SameSettings(*AFresh.FWWWAuthenticate) || !TZnEntityHeaderInfo::ResetFrom(AFresh))
    return false;
  FProxyAuthenticate->Clear();
  FWWWAuthenticate->Clear();
  FAcceptRanges = AFresh.FAcceptRanges;
  FLocation = AFresh.FLocation;
  FProxyConnection = AFresh.FProxyConnection;
  FServer = AFresh.FServer;
  return true;
}

void TZnResponseHeaderInfo::ProcessHeaders() {
  TZnEntityHeaderInfo::ProcessHeaders();
  TZnHeaderList& LHeaders = *FRawHeaders;
  FLocation = LHeaders.GetValue("Location");
  FServer = LHeaders.GetValue("Server");
  FProxyConnection = LHeaders.GetValue("Proxy-Connection");
  // Both authenticate lists are emptied before they are filled, so they hold this message's lines
  // alone.
  FWWWAuthenticate->Clear();
  LHeaders.Extract("WWW-Authenticate", FWWWAuthenticate.get());
  FProxyAuthenticate->Clear();
  LHeaders.Extract("Proxy-Authenticate", FProxyAuthenticate.get());
  FAcceptRanges = LHeaders.GetValue("Accept-Ranges");
}

void TZnResponseHeaderInfo::SetHeaders() {
  TZnEntityHeaderInfo::SetHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    const std::string LSpan =
        HasContentRange() ? IntToStr(FContentRangeStart) + "-" + IntToStr(FContentRangeEnd) : std::string("*");
    const std::string LLength = HasContentRangeInstance() ? IntToStr(FContentRangeInstanceLength) : std::string("*");
    SetHeaderField("Content-Range", "bytes " + LSpan + "/" + LLength);
  }
  SetHeaderField("Accept-Ranges", FAcceptRanges);
}

// ---------------------------------------------------------------------------------------
// TZnProxyConnectionInfo

TZnProxyConnectionInfo::TZnProxyConnectionInfo() { Clear(); }

TZnProxyConnectionInfo::~TZnProxyConnectionInfo() = default;

// Sets the fields directly instead of through SetProxyPort and SetProxyServer, which would free
// Authentication.
void TZnProxyConnectionInfo::Clear() {
  FProxyServer.clear();
  FProxyUsername.clear();
  FProxyPassword.clear();
  FProxyPort = 0;
}

void TZnProxyConnectionInfo::SetProxyPort(int32_t AValue) {
  // Compared before the new value is stored; setting the same port again keeps Authentication.
  if (AValue != FProxyPort) FAuthentication.reset();
  FProxyPort = AValue;
}

void TZnProxyConnectionInfo::SetProxyServer(const std::string& AValue) {
  // A change of letter case alone keeps Authentication, but the new spelling is still stored.
  if (!SameText(AValue, FProxyServer)) FAuthentication.reset();
  FProxyServer = AValue;
}

// Chooses the scheme as the request's SetHeaders does: an existing object first, then a basic one
// created on demand and kept. AHeaders belongs to the caller and is not cleared; with an empty
// value it is left unchanged.
void TZnProxyConnectionInfo::SetHeaders(TZnHeaderList& AHeaders) {
  std::string LValue;
  if (FAuthentication) {
    LValue = FAuthentication->Authentication();
  } else if (FBasicAuthentication) {
    FAuthentication = std::make_unique<TZnBasicAuthentication>();
    FAuthentication->SetUserName(FProxyUsername);
    FAuthentication->SetPassword(FProxyPassword);
    LValue = FAuthentication->Authentication();
  }
  if (LValue.empty()) return;
  // The line goes into the caller's list without passing through SetHeaderField, so the guard has
  // to be called here.
  ZnCheckHeaderValue("Proxy-Authorization", LValue);
  AHeaders.SetValue("Proxy-Authorization", LValue);
}

void TZnProxyConnectionInfo::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TZnProxyConnectionInfo*>(ADest);
  if (!LDest) {
    TPersistent::AssignTo(ADest);
    return;
  }
  LDest->FProxyPassword = FProxyPassword;
  // The setters make the target free an Authentication that was tied to a different port or
  // server. This object's own Authentication is not copied.
  LDest->SetProxyPort(FProxyPort);
  LDest->SetProxyServer(FProxyServer);
  LDest->FProxyUsername = FProxyUsername;
  LDest->FBasicAuthentication = FBasicAuthentication;
}

}  // namespace Zarn
