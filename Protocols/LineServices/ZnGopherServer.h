#pragma once
// The Gopher server (RFC 1436, Gopher+ requests): it reads one request line per
// connection, hands it to OnRequest or, for a Gopher+ request (one holding a TAB), to
// OnPlusRequest, and closes the connection. The events write the answer; the helpers
// format menu lines.
//
// Event handlers run on each connection's thread; set them before activating the server.

#include <functional>
#include <string>

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

using TRequestEvent = std::function<void(TZnContext* AContext, const std::string& ARequest)>;
using TPlusRequestEvent =
    std::function<void(TZnContext* AContext, const std::string& ARequest, const std::string& APlusData)>;

class TZnGopherServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 70, TruncateUserFriendlyName True, TruncateLength 70.
  explicit TZnGopherServer(TComponent* AOwner = nullptr);
  ~TZnGopherServer() override;

  /// Only stored.
  const std::string& AdminEmail() const { return FAdminEmail; }
  void SetAdminEmail(const std::string& AValue) { FAdminEmail = AValue; }
  bool TruncateUserFriendlyName() const { return FTruncateUserFriendlyName; }
  void SetTruncateUserFriendlyName(bool AValue) { FTruncateUserFriendlyName = AValue; }
  int32_t TruncateLength() const { return FTruncateLength; }
  void SetTruncateLength(int32_t AValue) { FTruncateLength = AValue; }

  TRequestEvent OnRequest;
  TPlusRequestEvent OnPlusRequest;

  /// The menu line without its line end; the name cut to TruncateLength characters when
  /// TruncateUserFriendlyName is set and TruncateLength is not 0.
  std::string ReturnGopherItem(char AItemType, const std::string& AName, const std::string& ASelector,
                               const std::string& AHost, int32_t APort) const;
  /// Writes that line with CR LF.
  void SendDirectoryEntry(TZnContext* AContext, char AItemType, const std::string& AName,
                          const std::string& ASelector, const std::string& AHost, int32_t APort) const;

protected:
  bool DoExecute(TZnContext* AContext) override;

private:
  std::string FAdminEmail = "<gopher@example.com>";
  bool FTruncateUserFriendlyName = true;
  int32_t FTruncateLength = 70;
};

}  // namespace Zarn
