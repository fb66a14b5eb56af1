#pragma once
// Character sets by their registered names: the TZnCharSet enumeration (one value per name
// of the IANA character-set registry), the name table and the lookups over it.

#include <string>

#include <Zarn/Protocols/Foundation/ZnCharsetTable.h>

namespace Zarn {

/// The registered name of each value, exactly as registered ("" for zncsINVALID).
extern const char* const ZnCharsetNames[ZnCharsetCount];

/// The value whose name equals AName without regard to ASCII case; zncsINVALID when none
/// does (and for "").
TZnCharSet FindCharset(const std::string& AName);

/// The name that stands for AValue's whole registry entry: the entry's preferred MIME name
/// when the registry marks one (ISO-8859-1 for latin1, EUC-KR for csEUCKR), else its
/// registered name. zncsINVALID maps to itself.
TZnCharSet FindPreferredCharset(TZnCharSet AValue);

}  // namespace Zarn
