// An FSP server's datagram: reading it, the directory entries of its data and the version
// extras of its extra data never read outside the datagram (the sanitizers watch), a valid
// packet's parts add up to the datagram, and every entry read is a file or a directory
// whose name lies inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <Zarn/Protocols/FileTransfer/ZnFSP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  // Exactly the datagram's bytes, so that any read past them is seen.
  const TZnBytes LDatagram(AData, AData + ASize);
  TZnFSPPacket LPacket;
  const bool LValid = LPacket.ReadPacket(LDatagram, static_cast<int32_t>(LDatagram.size()));
  if (LValid) {
    if (LPacket.Data.size() + LPacket.ExtraData.size() + ZN_FSP_HEADER != ASize) abort();
    if (LPacket.Data.size() != LPacket.DataLen) abort();
  } else if (ASize < size_t(ZN_FSP_HEADER) && LPacket.Valid) {
    abort();
  }
  TZnFSPListItems LItems;
  LItems.ParseEntries(LDatagram);
  for (int I = 0; I < LItems.Count(); ++I) {
    const TZnFSPListItem* LItem = LItems.Items(I);
    if (LItem->FileName.size() >= ASize) abort();
    if (LItem->ItemType != ditFile && LItem->ItemType != ditDirectory) abort();
  }
  TZnFSPServerFlags LFlags;
  uint32_t LThruput = 0;
  uint16_t LPacketSize = 1024;
  ZnFSPReadVersionExtras(LDatagram, LFlags, LThruput, LPacketSize);
  if (LPacketSize < 512) abort();
  (void)ZnFSPDataText(LDatagram);
  return 0;
}
