#pragma once
// The SASL list editor the property editor makes.

#include <Zarn/DesignTime/ZnDsnSASLListEditorFormVCL.h>

namespace Zarn {

class TfrmSASLListEditor : public TfrmSASLListEditorVCL {};

}  // namespace Zarn
