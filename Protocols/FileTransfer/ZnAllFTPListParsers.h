#pragma once
// The catalogue of listing parsers in detection order. The registry runs
// RegisterAllFTPListParsers once when it is made (after its own NLIST and MLST parsers) and
// UnregisterAllFTPListParsers, in reverse order, before it goes at the end of the program.
// Because detection takes the first parser that accepts a listing, this order is part of
// the behaviour; it does not depend on the order in which modules are initialised.

#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>

namespace Zarn {

struct TZnFTPListCatalogueRow {
  /// The parser's identifier (its GetIdent).
  const char* Ident;
  /// The parser, or nullptr while its format is not built into the library.
  const TZnFTPListBase* (*Parser)();
};

/// Every row of the detection order, NLIST and MLST first.
const std::vector<TZnFTPListCatalogueRow>& FTPListCatalogue();

/// Adds the catalogue's parsers (all but NLIST and MLST, which the registry holds from the
/// start) to AList in catalogue order.
void RegisterAllFTPListParsers(TZnFTPRegParseList& AList);
/// Removes them again, in reverse order.
void UnregisterAllFTPListParsers(TZnFTPRegParseList& AList);

}  // namespace Zarn
