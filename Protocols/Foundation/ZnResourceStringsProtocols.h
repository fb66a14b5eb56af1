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

}  // namespace Zarn
