#pragma once
// A URI split into its parts and rebuilt, with the encoders and decoder of paths and query
// strings. Text is one byte per character.
//
// The authority (user information, host, port) is found as RFC 3986 finds it: it ends at
// the first "/", "?" or "#", and the user information ends at its last "@", so the host
// is the one other parsers see. The rest is split into Path (up to its last "/"),
// Document, Params (from the "?", or from the first "=" when there is no "?") and
// Bookmark (after the "#").

#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

/// A URI that cannot be rebuilt: "Protocol field is empty" or "Host field is empty".
ZN_EXCEPTION_CLASS(EZnURIException, EZnException);

enum TZnURIOptionalFields { ofAuthInfo, ofBookmark };
using TZnURIOptionalFieldsSet = TSet<TZnURIOptionalFields>;

class TZnURI : public TObject {
public:
  explicit TZnURI(const std::string& AURI = std::string());

  /// Rebuilds the text; its user information and bookmark only when asked. Raises
  /// EZnURIException when Protocol or Host is empty. ":80" is left out for http only.
  std::string GetFullURI(TZnURIOptionalFieldsSet AOptionalFields = {ofAuthInfo, ofBookmark}) const;

  /// The rebuilt text without user information and bookmark; the text with both is kept
  /// as the last URI. Raises as GetFullURI does.
  std::string URI();
  /// Splits AValue into the fields.
  void SetURI(const std::string& AValue);
  /// The text last set or rebuilt.
  const std::string& LastURI() const { return FURI; }

  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(const std::string& AValue) { FProtocol = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& AValue) { FPort = AValue; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& AValue) { FPath = AValue; }
  const std::string& Document() const { return FDocument; }
  void SetDocument(const std::string& AValue) { FDocument = AValue; }
  const std::string& Params() const { return FParams; }
  void SetParams(const std::string& AValue) { FParams = AValue; }
  const std::string& Bookmark() const { return FBookmark; }
  void SetBookmark(const std::string& AValue) { FBookmark = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }

  /// "%" and two hexadecimal digits become that byte; an escape whose digits are not
  /// hexadecimal is dropped whole. "+" stays "+".
  static std::string URLDecode(const std::string& ASrc);
  /// Path, Document and Params of the split text encoded; the URI read of the result
  /// (so it raises for text without protocol or host).
  static std::string URLEncode(const std::string& ASrc);
  /// "%XX" for each of "*#%<>+ []", control bytes and bytes 127 and up.
  static std::string PathEncode(const std::string& ASrc);
  /// "%XX" for each of "*#%<> []", and bytes outside 33..126.
  static std::string ParamsEncode(const std::string& ASrc);
  /// Every "\" of the text becomes "/".
  static void NormalizePath(std::string& APath);

private:
  void Clear();
  /// Splits AText into Path, Document and Params; AAbsolute: the path starts with "/".
  void SplitPathAndQuery(const std::string& AText, bool AAbsolute);

  std::string FURI;
  std::string FProtocol;
  std::string FUsername;
  std::string FPassword;
  std::string FHost;
  std::string FPort;
  std::string FPath;
  std::string FDocument;
  std::string FParams;
  std::string FBookmark;
  TZnIPVersion FIPVersion = Zn_IPv4;
};

}  // namespace Zarn
