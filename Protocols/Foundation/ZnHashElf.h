#pragma once
// The ELF hash of the System V object-file format.

#include <Zarn/Protocols/Foundation/ZnHash.h>

namespace Zarn {

class TZnHashElf : public TZnHash32 {
public:
  using TZnHash32::HashValue;
  uint32_t HashValue(TStream& AStream) override;
  void HashStart(uint32_t& VRunningHash) override { VRunningHash = 0; }
  void HashByte(uint32_t& VRunningHash, uint8_t AByte) override;
};

}  // namespace Zarn
