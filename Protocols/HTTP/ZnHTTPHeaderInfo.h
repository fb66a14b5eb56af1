#pragma once
// The fields of an HTTP message as typed properties, converted to and from a raw header
// list: the entity fields both directions share, the request's and the response's own,
// and the client's proxy settings. Plain objects; they do no I/O.
//
// Dates are held in local time. Reading turns the message's GMT dates into local time;
// writing turns each date back into GMT with the zone offset in force at that date.
//
// Everything SetHeaders writes goes through the head guard: a CR, LF or NUL in any field
// (CustomHeaders lines included) raises EZnException instead of reaching the wire.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Protocols/HTTP/ZnAuthentication.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnEntityHeaderInfo : public TPersistent {
public:
  TZnEntityHeaderInfo();
  ~TZnEntityHeaderInfo() override;

  /// Fills the fields from RawHeaders (names without case, the first line of a name).
  virtual void ProcessHeaders();
  /// Empties RawHeaders and writes the fields into it.
  virtual void SetHeaders();
  virtual void Clear();

  const std::string& CacheControl() const { return FCacheControl; }
  void SetCacheControl(const std::string& AValue) { FCacheControl = AValue; }
  const std::string& Connection() const { return FConnection; }
  void SetConnection(const std::string& AValue) { FConnection = AValue; }
  const std::string& ContentEncoding() const { return FContentEncoding; }
  void SetContentEncoding(const std::string& AValue) { FContentEncoding = AValue; }
  const std::string& ContentLanguage() const { return FContentLanguage; }
  void SetContentLanguage(const std::string& AValue) { FContentLanguage = AValue; }
  /// -1: no length.
  int64_t ContentLength() const { return FContentLength; }
  /// Also sets HasContentLength to AValue >= 0.
  void SetContentLength(int64_t AValue);
  int64_t ContentRangeEnd() const { return FContentRangeEnd; }
  void SetContentRangeEnd(int64_t AValue) { FContentRangeEnd = AValue; }
  int64_t ContentRangeStart() const { return FContentRangeStart; }
  void SetContentRangeStart(int64_t AValue) { FContentRangeStart = AValue; }
  int64_t ContentRangeInstanceLength() const { return FContentRangeInstanceLength; }
  void SetContentRangeInstanceLength(int64_t AValue) { FContentRangeInstanceLength = AValue; }
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(const std::string& AValue) { FContentType = AValue; }
  const std::string& ContentVersion() const { return FContentVersion; }
  void SetContentVersion(const std::string& AValue) { FContentVersion = AValue; }
  /// Extra lines written after the entity lines.
  TZnHeaderList& CustomHeaders() { return *FCustomHeaders; }
  void SetCustomHeaders(const TZnHeaderList& AValue) { FCustomHeaders->Assign(&AValue); }
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime AValue) { FExpires = AValue; }
  TDateTime LastModified() const { return FLastModified; }
  void SetLastModified(TDateTime AValue) { FLastModified = AValue; }
  const std::string& Pragma() const { return FPragma; }
  void SetPragma(const std::string& AValue) { FPragma = AValue; }

  /// The header lines (folded at 1024 columns when written).
  TZnHeaderList& RawHeaders() { return *FRawHeaders; }
  bool HasContentLength() const { return FHasContentLength; }
  /// ProcessHeaders found a Content-Length that is not one plain decimal number (a sign,
  /// hexadecimal, blanks inside, an overflow, or lines that disagree). The length then
  /// stays unknown, and a client or server must refuse the message rather than read it to
  /// the close: peers that read such a length differently are how messages are smuggled.
  bool ContentLengthInvalid() const { return FContentLengthInvalid; }
  bool HasContentRange() const { return FContentRangeEnd > 0; }
  bool HasContentRangeInstance() const { return FContentRangeInstanceLength > 0; }

protected:
  void AssignTo(TPersistent* ADest) const override;
  /// Every field back to AFresh's (an object as constructed) and the header lists emptied,
  /// keeping what they hold allocated: a message object used again for the next message.
  /// False, with nothing changed, when a header list's settings differ from AFresh's (the
  /// caller then makes a new object).
  bool ResetFrom(const TZnEntityHeaderInfo& AFresh);
  /// Sets AName to AValue in RawHeaders through the head guard; an empty value writes nothing.
  /// While FHeadText is set, the line is appended to that text instead.
  void SetHeaderField(std::string_view AName, const std::string& AValue);

  std::string FCacheControl;
  std::string FConnection;
  std::string FContentEncoding;
  std::string FContentLanguage;
  int64_t FContentLength = -1;
  int64_t FContentRangeEnd = 0;
  int64_t FContentRangeStart = 0;
  int64_t FContentRangeInstanceLength = 0;
  std::string FContentType;
  std::string FContentVersion;
  std::unique_ptr<TZnHeaderList> FCustomHeaders;
  TDateTime FDate = 0;
  TDateTime FExpires = 0;
  TDateTime FLastModified = 0;
  std::string FPragma;
  std::unique_ptr<TZnHeaderList> FRawHeaders;
  bool FHasContentLength = false;
  bool FContentLengthInvalid = false;
  /// A head being written straight out as text: SetHeaders appends each "name: value" line
  /// to it (CR LF included) in place of RawHeaders. Only for a writer that knows every field
  /// is written once (no CustomHeaders line can share a name with one), as appending to
  /// RawHeaders then gives the same lines in the same order.
  std::string* FHeadText = nullptr;

private:
  void ClearEntity();
};

class TZnRequestHeaderInfo : public TZnEntityHeaderInfo {
public:
  TZnRequestHeaderInfo();
  ~TZnRequestHeaderInfo() override;

  void ProcessHeaders() override;
  void SetHeaders() override;
  /// Accept "text/html, */*", AcceptCharSet "", the library's UserAgent, no
  /// BasicAuthentication and no Range; then the entity fields. Other fields stay.
  void Clear() override;

  const std::string& Accept() const { return FAccept; }
  void SetAccept(const std::string& AValue) { FAccept = AValue; }
  const std::string& AcceptCharSet() const { return FAcceptCharSet; }
  void SetAcceptCharSet(const std::string& AValue) { FAcceptCharSet = AValue; }
  const std::string& AcceptEncoding() const { return FAcceptEncoding; }
  void SetAcceptEncoding(const std::string& AValue) { FAcceptEncoding = AValue; }
  const std::string& AcceptLanguage() const { return FAcceptLanguage; }
  void SetAcceptLanguage(const std::string& AValue) { FAcceptLanguage = AValue; }
  bool BasicAuthentication() const { return FBasicAuthentication; }
  void SetBasicAuthentication(bool AValue) { FBasicAuthentication = AValue; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  const std::string& From() const { return FFrom; }
  void SetFrom(const std::string& AValue) { FFrom = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& Referer() const { return FReferer; }
  void SetReferer(const std::string& AValue) { FReferer = AValue; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& AValue) { FUserAgent = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const std::string& AValue) { FProxyConnection = AValue; }
  /// The byte ranges without their "bytes=" unit ("0-99").
  const std::string& Range() const { return FRange; }
  void SetRange(const std::string& AValue) { FRange = AValue; }
  /// The scheme that writes "Authorization"; owned. Assigning frees the one before.
  TZnAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TZnAuthentication> AValue) { FAuthentication = std::move(AValue); }

protected:
  void AssignTo(TPersistent* ADest) const override;
  /// The entity's ResetFrom, then the request's fields; Authentication freed.
  bool ResetFrom(const TZnRequestHeaderInfo& AFresh);

private:
  void ClearRequest();

  std::string FAccept;
  std::string FAcceptCharSet;
  std::string FAcceptEncoding;
  std::string FAcceptLanguage;
  bool FBasicAuthentication = false;
  std::string FHost;
  std::string FFrom;
  std::string FPassword;
  std::string FReferer;
  std::string FUserAgent;
  std::string FUsername;
  std::string FProxyConnection;
  std::string FRange;
  std::unique_ptr<TZnAuthentication> FAuthentication;
};

class TZnResponseHeaderInfo : public TZnEntityHeaderInfo {
public:
  TZnResponseHeaderInfo();
  ~TZnResponseHeaderInfo() override;

  void ProcessHeaders() override;
  void SetHeaders() override;
  /// The entity fields, then ContentType "text/html" and no Location, Server, AcceptRanges
  /// or authenticate lines.
  void Clear() override;

  const std::string& AcceptRanges() const { return FAcceptRanges; }
  void SetAcceptRanges(const std::string& AValue) { FAcceptRanges = AValue; }
  const std::string& Location() const { return FLocation; }
  void SetLocation(const std::string& AValue) { FLocation = AValue; }
  const std::string& ProxyConnection() const { return FProxyConnection; }
  void SetProxyConnection(const std::string& AValue) { FProxyConnection = AValue; }
  const std::string& Server() const { return FServer; }
  void SetServer(const std::string& AValue) { FServer = AValue; }
  /// One entry per "Proxy-Authenticate" / "WWW-Authenticate" line, in order.
  TZnHeaderList& ProxyAuthenticate() { return *FProxyAuthenticate; }
  void SetProxyAuthenticate(const TZnHeaderList& AValue) { FProxyAuthenticate->Assign(&AValue); }
  TZnHeaderList& WWWAuthenticate() { return *FWWWAuthenticate; }
  void SetWWWAuthenticate(const TZnHeaderList& AValue) { FWWWAuthenticate->Assign(&AValue); }

protected:
  /// The entity's ResetFrom, then the response's fields and authenticate lists.
  bool ResetFrom(const TZnResponseHeaderInfo& AFresh);

private:
  void ClearResponse();

  std::string FAcceptRanges;
  std::string FLocation;
  std::string FProxyConnection;
  std::string FServer;
  std::unique_ptr<TZnHeaderList> FProxyAuthenticate;
  std::unique_ptr<TZnHeaderList> FWWWAuthenticate;
};

/// The HTTP client's proxy settings.
class TZnProxyConnectionInfo : public TPersistent {
public:
  TZnProxyConnectionInfo();
  ~TZnProxyConnectionInfo() override;

  /// No server, user name, password or port; BasicAuthentication and Authentication stay.
  void Clear();
  /// Adds "Proxy-Authorization" to AHeaders (through the head guard).
  void SetHeaders(TZnHeaderList& AHeaders);

  bool BasicAuthentication() const { return FBasicAuthentication; }
  void SetBasicAuthentication(bool AValue) { FBasicAuthentication = AValue; }
  const std::string& ProxyPassword() const { return FProxyPassword; }
  void SetProxyPassword(const std::string& AValue) { FProxyPassword = AValue; }
  int32_t ProxyPort() const { return FProxyPort; }
  /// Another port frees Authentication.
  void SetProxyPort(int32_t AValue);
  const std::string& ProxyServer() const { return FProxyServer; }
  /// Another server (case ignored) frees Authentication.
  void SetProxyServer(const std::string& AValue);
  const std::string& ProxyUsername() const { return FProxyUsername; }
  void SetProxyUsername(const std::string& AValue) { FProxyUsername = AValue; }
  /// Owned.
  TZnAuthentication* Authentication() const { return FAuthentication.get(); }
  void SetAuthentication(std::unique_ptr<TZnAuthentication> AValue) { FAuthentication = std::move(AValue); }

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  bool FBasicAuthentication = false;
  std::string FProxyPassword;
  int32_t FProxyPort = 0;
  std::string FProxyServer;
  std::string FProxyUsername;
  std::unique_ptr<TZnAuthentication> FAuthentication;
};

}  // namespace Zarn
