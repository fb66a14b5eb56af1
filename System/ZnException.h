#pragma once
// The library's exception family. Every class carries class-level raisers (Toss, IfTrue,
// IfFalse, IfAssigned, IfNotAssigned, IfNotInRange) that construct the class they are
// called on: EZnSocketHandleError::IfTrue(...) raises an EZnSocketHandleError.

#include <string>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnResourceStrings.h>

namespace Zarn {

/// The raisers of one exception class; ZN_EXCEPTION_CLASS gives every class its own.
// Each condition raiser has a std::string form and a const char* form, so that a call with a
// literal message builds no string unless it raises.
#define ZN_EXCEPTION_RAISERS(AName)                                                            \
  [[noreturn]] static void Toss(const std::string& AMsg) { throw AName(AMsg); }                 \
  static void IfTrue(bool ACondition, const char* AMsg = "") {                                  \
    if (ACondition) Toss(AMsg);                                                                 \
  }                                                                                             \
  static void IfTrue(bool ACondition, const std::string& AMsg) {                                \
    if (ACondition) Toss(AMsg);                                                                 \
  }                                                                                             \
  static void IfFalse(bool ACondition, const char* AMsg = "") {                                 \
    if (!ACondition) Toss(AMsg);                                                                \
  }                                                                                             \
  static void IfFalse(bool ACondition, const std::string& AMsg) {                               \
    if (!ACondition) Toss(AMsg);                                                                \
  }                                                                                             \
  static void IfAssigned(const void* AObject, const char* AMsg = "") {                          \
    if (AObject != nullptr) Toss(AMsg);                                                         \
  }                                                                                             \
  static void IfAssigned(const void* AObject, const std::string& AMsg) {                        \
    if (AObject != nullptr) Toss(AMsg);                                                         \
  }                                                                                             \
  static void IfNotAssigned(const void* AObject, const char* AMsg = "") {                       \
    if (AObject == nullptr) Toss(AMsg);                                                         \
  }                                                                                             \
  static void IfNotAssigned(const void* AObject, const std::string& AMsg) {                     \
    if (AObject == nullptr) Toss(AMsg);                                                         \
  }                                                                                             \
  static void IfNotInRange(int AValue, int AMin, int AMax, const char* AMsg = "") {             \
    if (AValue < AMin || AValue > AMax) Toss(AMsg);                                             \
  }                                                                                             \
  static void IfNotInRange(int AValue, int AMin, int AMax, const std::string& AMsg) {           \
    if (AValue < AMin || AValue > AMax) Toss(AMsg);                                             \
  }

/// Declares an exception class of the family: inherits its parent's constructors and has
/// raisers of its own.
#define ZN_EXCEPTION_CLASS(AName, AParent) \
  class AName : public AParent {           \
  public:                                  \
    using AParent::AParent;                \
    ZN_EXCEPTION_RAISERS(AName)            \
  }

/// Root of the library's exceptions.
class EZnException : public Exception {
public:
  explicit EZnException(const std::string& AMsg = std::string()) : Exception(AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnException)
};

/// Expected, quiet failures (an orderly end rather than an error).
ZN_EXCEPTION_CLASS(EZnSilentException, EZnException);

/// The peer closed the connection: "Connection Closed Gracefully.".
class EZnConnClosedGracefully : public EZnSilentException {
public:
  explicit EZnConnClosedGracefully(const std::string& AMsg = RSConnectionClosedGracefully)
      : EZnSilentException(AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnConnClosedGracefully)
};

ZN_EXCEPTION_CLASS(EZnWrapperException, EZnException);
ZN_EXCEPTION_CLASS(EZnRangeException, EZnException);
ZN_EXCEPTION_CLASS(EZnSocketHandleError, EZnException);
ZN_EXCEPTION_CLASS(EZnBlockingNotSupported, EZnException);
ZN_EXCEPTION_CLASS(EZnPackageSizeTooBig, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnNotAllBytesSent, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnCouldNotBindSocket, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnCanNotBindPortInRange, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnInvalidPortRange, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnCannotSetIPVersionWhenConnected, EZnSocketHandleError);
ZN_EXCEPTION_CLASS(EZnInvalidIPAddress, EZnSocketHandleError);

}  // namespace Zarn
