#pragma once
// Message texts of the system layer. Texts with specifiers are used through Format.

namespace Zarn {

// Exceptions
inline constexpr const char* RSNoEncodingSpecified = "No encoding specified.";
inline constexpr const char* RSToDoItemUndone = "To do item undone.";
inline constexpr const char* RSInvalidCharPosInCharIsInSet = "Invalid ACharPos in CharIsInSet.";
inline constexpr const char* RSInvalidCharPosInCharIsInEOF = "Invalid ACharPos in CharIsInEOF.";
inline constexpr const char* RSStackClassUndefined = "Stack Class is undefined.";
inline constexpr const char* RSStackAlreadyCreated = "Stack already created.";
inline constexpr const char* RSOnlyOneAntiFreeze = "Only one TZnAntiFreeze can exist per application.";
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSIndexOutOfBounds = "Index out of bounds.";
inline constexpr const char* RSPackageSizeTooBig = "Package Size Too Big.";
inline constexpr const char* RSNotAllBytesSent = "Not all bytes sent.";
inline constexpr const char* RSCouldNotBindSocket = "Could not bind socket. Address and port are already in use.";
inline constexpr const char* RSCannotBindRange = "Can not bind in port range (%d - %d)";
inline constexpr const char* RSInvalidPortRange = "Invalid Port Range (%d - %d)";
inline constexpr const char* RSCannotSetIPVersionWhenConnected = "Cannot change IPVersion when connected";
inline constexpr const char* RSCorruptServicesFile = "%s is corrupt.";
inline constexpr const char* RSEndOfStream = "End of stream: Class %s at %d";
inline constexpr const char* RSInvalidIPv6Address = "%s is not a valid IPv6 address";
inline constexpr const char* RSFailedTimeZoneInfo = "Failed attempting to retrieve time zone information.";

// Socket stack and component base (texts of the stack, its back end and the status events)
// -- stack texts below this line --

}  // namespace Zarn
