#pragma once
// A server's connections and datagrams call the virtual operations of its most derived
// class, so every server class of this folder stops in its own destructor, before its part
// of the object is gone.

namespace Zarn {

/// Deactivates AServer; a destructor cannot report a failure, so none leaves this.
template <class TServer>
void ZnStopBeforeDestroy(TServer& AServer) noexcept {
  try {
    AServer.SetActive(false);
  } catch (...) {
  }
}

}  // namespace Zarn
