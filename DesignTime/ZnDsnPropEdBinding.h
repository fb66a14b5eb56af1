#pragma once
// The bindings text functions under the names the bindings editor's users call.

#include <Zarn/DesignTime/ZnDsnPropEdBindingVCL.h>

namespace Zarn::ZnDsnPropEdBinding {

inline std::string GetListValues(const TZnSocketHandles& AHandles) { return Zarn::GetListValues(AHandles); }
inline void FillHandleList(const std::string& AText, TZnSocketHandles& AHandles) {
  Zarn::FillHandleList(AText, AHandles);
}

}  // namespace Zarn::ZnDsnPropEdBinding
