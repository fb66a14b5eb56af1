#pragma once
// A server's connections and datagrams call the virtual operations of its most derived
// class, so every server class (TCP or UDP) that overrides one stops in its own destructor,
// before its part of the object is gone; the base's destructor comes too late.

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
