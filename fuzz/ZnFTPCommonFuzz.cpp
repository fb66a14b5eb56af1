// The date and permission helpers of the FTP listing code, the MLST line reader and the
// PORT and EPRT argument readers over text from a peer: only the conversion error of a date
// that cannot be encoded may come out, never undefined behaviour; an argument read is in
// range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace {

template <class F>
void Quietly(F AStep) {
  try {
    AStep();
  } catch (const Zarn::EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string S(reinterpret_cast<const char*>(AData), ASize);
  Quietly([&] { (void)TimeHHMMSS(S); });
  Quietly([&] { (void)DateYYMMDD(S); });
  Quietly([&] { (void)DateMMDDYY(S); });
  Quietly([&] { (void)DateYYStrMonthDD(S, "-"); });
  Quietly([&] { (void)DateDDStrMonthYY(S, " "); });
  Quietly([&] { (void)DateStrMonthDDYY(S, " ", true); });
  Quietly([&] { (void)MVSDate(S); });
  Quietly([&] { (void)AS400Date(S); });
  Quietly([&] { (void)MDTMOffset(S); });
  Quietly([&] { (void)FTPMDTMToGMTDateTime(S); });
  Quietly([&] { (void)EPLFDateToLocalDateTime(S); });
  (void)IsHHMMSS(S, ":");
  (void)IsYYYYMMDD(S);
  (void)IsDDMonthYY(S, "-");
  (void)IsMMDDYY(S, "-");
  (void)IsMDTMDate(S);
  (void)IsValidTimeStamp(S);
  (void)ExtractNumber(S);
  (void)IsNovelPSPattern(S);
  (void)ExcludeQVNET(S);
  (void)ExtractQVNETFileName(S);
  (void)IsVMBFS(S);
  (void)IsValidUnixPerms(S, true);
  (void)ModeBitsToChmodNo(PermStringToModeBits(S));
  (void)ChmodNoToPerms(ExtractNumber(S));
  {
    std::string LHost;
    int32_t LPort = -1;
    if (FTPParsePortArgument(S, LHost, LPort) && (LPort < 0 || LPort > 65535 || LHost.size() > 15)) abort();
    int32_t LProtocol = 0;
    if (FTPParseEPRTArgument(S, LProtocol, LHost, LPort) && (LPort < -1 || LPort > 65535 || LProtocol < -1 || LProtocol > 9))
      abort();
  }
  Quietly([&] {
    TZnFTPListItems LDir;
    TStringList LListing;
    LListing.Add(S);
    ParseListing(LListing, LDir, "MLST");
  });
  return 0;
}
