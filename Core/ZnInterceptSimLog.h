#pragma once
// Records a connection's traffic to a file for later replay, one record per block: a
// header line ("Recv" or "Send", then ":EOL" for a line of text or ":Bytes:" and the
// length), the block's bytes exactly, and CR LF. Each connection starts a new file.

#include <memory>
#include <string>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnInterceptSimLog : public TZnConnectionIntercept {
public:
  explicit TZnInterceptSimLog(TComponent* AOwner = nullptr) : TZnConnectionIntercept(AOwner) {}

  const std::string& Filename() const { return FFilename; }
  /// Raises EZnException while the file is open.
  void SetFilename(const std::string& AValue);

  /// Creates Filename, emptying an existing file.
  void Connect(TComponent* AConnection) override;
  /// Closes the file.
  void Disconnect() override;
  void Receive(TZnBytes& ABuffer) override;
  void Send(TZnBytes& ABuffer) override;

private:
  void WriteRecord(const std::string& ATag, const TZnBytes& ABuffer);

  std::string FFilename;
  std::unique_ptr<TFileCreateStream> FStream;
};

}  // namespace Zarn
