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

}  // namespace Zarn
