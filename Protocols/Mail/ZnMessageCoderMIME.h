#pragma once
// The MIME message coders' shared state: the process-wide top-level boundary.

#include <mutex>
#include <string>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// Holds the boundary that every message of the process uses at its top level.
class TZnMIMEBoundaryStrings : public TObject {
public:
  /// The boundary, generated on the first call: 34 letters and digits, two neighbouring
  /// ones of which are "=" and "_" (a text that base64 and quoted-printable never produce).
  std::string ZarnMIMEBoundary();
  /// Generates the boundary (once per process; later calls keep it).
  void GenerateStrings();
  /// A random letter or digit; the random source is seeded once per process.
  static char GenerateRandomChar();

private:
  std::once_flag FOnce;
  std::string FBoundary;
};

/// The holder of the process-wide boundary.
TZnMIMEBoundaryStrings& ZnMIMEBoundaryStrings();

}  // namespace Zarn
