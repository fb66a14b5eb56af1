// The SASL exchange against a server whose replies (codes, Base64 challenges, multi-line
// replies, endless continues) are the fuzzer's: LoginSASL must end with true, false or a
// library exception once the replies run out, whatever they hold.
//
// Input: byte 0 picks the list's mechanisms (one bit each) and bit 7 the named form; the
// rest is what the server sends, followed by its close.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Foundation/ZnSASLExternal.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnSASLSKey.h>

namespace Zarn {
namespace {

/// Serves the fuzzer's bytes as what the server sends, then a graceful close; what the
/// client writes is dropped.
class TZnScriptedHandler : public TZnIOHandler {
public:
  TZnScriptedHandler(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) { Open(); }
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t, bool) override {
    if (FOffset == FSize) {
      if (FClosed && ARaiseExceptionIfDisconnected) RaiseConnClosedGracefully();
      FClosed = true;
      return 0;
    }
    const size_t LCount = std::min<size_t>(512, FSize - FOffset);
    InputBuffer()->Write(TZnBytes(FData + FOffset, FData + FOffset + LCount));
    FOffset += LCount;
    return static_cast<int32_t>(LCount);
  }
  void CheckForDisconnect(bool ARaise, bool AIgnoreBuffer) override {
    if (FClosed && ARaise && (AIgnoreBuffer || InputBufferIsEmpty())) RaiseConnClosedGracefully();
  }
  void CheckForDataOnSource(int32_t) override { ReadFromSource(false, 0, false); }
  void WriteDirect(TZnBytes&) override {}

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FOffset = 0;
  bool FClosed = false;
};

}  // namespace
}  // namespace Zarn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize < 1) return 0;
  const uint8_t LSettings = AData[0];
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tim");
  LProvider.SetPassword("tanstaaftanstaaf");
  TZnSASLAnonymous LAnonymous;
  TZnSASLExternal LExternal;
  TZnSASLLogin LLogin;
  TZnSASLPlain LPlain;
  TZnSASLCRAMMD5 LCRAMMD5;
  TZnSASLSKey LSKey;
  TZnSASLOTP LOTP;
  for (TZnSASLUserPass* LMechanism : {static_cast<TZnSASLUserPass*>(&LLogin), static_cast<TZnSASLUserPass*>(&LPlain),
                                      static_cast<TZnSASLUserPass*>(&LCRAMMD5), static_cast<TZnSASLUserPass*>(&LSKey),
                                      static_cast<TZnSASLUserPass*>(&LOTP)}) {
    LMechanism->SetUserPassProvider(&LProvider);
  }
  TZnSASL* const LAll[] = {&LAnonymous, &LExternal, &LLogin, &LPlain, &LCRAMMD5, &LSKey, &LOTP};
  TZnSASLEntries LEntries(nullptr);
  for (int I = 0; I < 7; ++I) {
    if (LSettings & (1 << I)) LEntries.Add()->SetSASL(LAll[I]);
  }

  TZnScriptedHandler LHandler(AData + 1, ASize - 1);
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(&LHandler);
  try {
    if (LSettings & 0x80) {
      LEntries.LoginSASL("AUTH", "CRAM-MD5", {"235"}, {"334"}, &LConnection, nullptr, "AUTH");
    } else {
      LEntries.LoginSASL("AUTH", {"235"}, {"334"}, &LConnection, nullptr, "AUTH");
    }
  } catch (const EZnException&) {
    // The server's close, a refusal of the named form, an OTP challenge refused.
  } catch (const EConvertError&) {
    // An OTP count that is not a number.
  }
  LConnection.SetIOHandler(nullptr);
  return 0;
}
