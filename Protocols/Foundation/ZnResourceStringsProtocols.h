#pragma once
// Message texts of the protocol modules. Texts with specifiers are used through Format.
// Each area keeps its texts in its own section.

namespace Zarn {

// -- protocol helpers, dates, header list, MIME types, character sets --

// MIME table
inline constexpr const char* RSMIMEExtensionEmpty = "Extension is empty";
inline constexpr const char* RSMIMEMIMETypeEmpty = "Mimetype is empty";
inline constexpr const char* RSMIMEMIMEExtAlreadyExists = "Extension already exits";
// Header list: what would break a header block apart is refused
inline constexpr const char* RSHeaderInvalidName = "Invalid header name \"%s\"";
inline constexpr const char* RSHeaderInvalidValue =
    "Invalid value of header %s: a line break must be CR LF followed by a blank or tab, and NUL is not allowed";
// Files
inline constexpr const char* RSCannotCreateUniqueFile = "Cannot create a unique file %s: %s";

// -- coders, digests, one-time passwords, date-time stamp --

// Coders
inline constexpr const char* RSCoderNoDestination = "%s.Decode: no destination stream (call DecodeBegin first)";
inline constexpr const char* RSCoderLineTooLong = "%s.Encode: one line holds at most 63 bytes, %d were asked for";
inline constexpr const char* RSEncoder3to4LengthExceeded = "TZnEncoder3to4.Encode: Calculated length exceeded (expected %d, received %d)";
inline constexpr const char* RSEncoder3to4LengthNotMet = "TZnEncoder3to4.Encode: Calculated length not met (expected %d, received %d)";
inline constexpr const char* RSBinHex4MissingStartColon =
    "Block passed to TZnDecoderBinHex4.Decode is missing a starting colon :";
inline constexpr const char* RSBinHex4MissingTerminatingColon =
    "Block passed to TZnDecoderBinHex4.Decode is missing a terminating colon :";
inline constexpr const char* RSBinHex4RunWithoutByte =
    "Block passed to TZnDecoderBinHex4.Decode has a run-length marker with no byte to repeat";
inline constexpr const char* RSBinHex4HeaderTooShort =
    "Block passed to TZnDecoderBinHex4.Decode is too short for its header (%d bytes)";
inline constexpr const char* RSBinHex4ForkTooShort =
    "Block passed to TZnDecoderBinHex4.Decode is too short for its %s fork of %u bytes";

// -- SASL mechanisms and list, server intercept logs, user accounts --

// SASL
inline constexpr const char* RSASLRequired = "Need SASL mechanisms to login with it!!";
inline constexpr const char* RSUnassignedUserPassProv = "Unassigned UserPassProvider!";
inline constexpr const char* RSOTPUnknownMethod = "Unknown OTP method";
inline constexpr const char* RSOTPSequenceNumberOutOfRange =
    "OTP sequence number %d from the server is outside 0..%d";

// -- TLS over OpenSSL --

inline constexpr const char* RSOSSLCouldNotLoadSSLLibrary = "Could not load SSL library.";
inline constexpr const char* RSSSLLoadingRootCertError = "Could not load root certificate.";
inline constexpr const char* RSSSLLoadingCertError = "Could not load certificate.";
inline constexpr const char* RSSSLLoadingKeyError = "Could not load key, check password.";
inline constexpr const char* RSOSSLModeNotSet = "Mode has not been set.";
inline constexpr const char* RSSSLGetMethodError = "Error geting SSL method.";
inline constexpr const char* RSSSLCreatingContextError = "Error creating SSL context.";
inline constexpr const char* RSSSLSettingCipherError = "SetCipher failed.";
inline constexpr const char* RSSSLDataBindingError = "Error binding data to SSL socket.";
inline constexpr const char* RSSSLAcceptError = "Error accepting connection with SSL.";
inline constexpr const char* RSSSLConnectError = "Error connecting with SSL.";
inline constexpr const char* RSOSSLStatusString = "SSL status: \"%s\"";

// -- TLS I/O handlers and explicit TLS --

inline constexpr const char* RSOSSLUnexpectedEOF =
    "The connection ended without TLS close notify; the data may be incomplete.";
inline constexpr const char* RSTLSSSLIOHandlerRequired = "SSL IOHandler is required for this setting";
inline constexpr const char* RSTLSSLCanNotSetWhileConnected = "This value can not be set while the client is connected.";
inline constexpr const char* RSTLSSSLCanNotSetWhileActive = "This value can not be set while the server is active.";
inline constexpr const char* RSTLSSLSSLNotAvailable = "SSL is not available on this server.";
inline constexpr const char* RSTLSSLSSLCmdFailed = "Start SSL negotiation command failed.";

}  // namespace Zarn
