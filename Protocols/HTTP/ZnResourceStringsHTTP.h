#pragma once
// The message texts of the HTTP foundations: URI, header objects, framing, authentication
// schemes and cookies.

namespace Zarn {

inline constexpr const char* RSURINoProto = "Protocol field is empty";
inline constexpr const char* RSURINoHost = "Host field is empty";
inline constexpr const char* RSHTTPAuthAlreadyRegistered =
    "This authentication method is already registered with class name %s.";
inline constexpr const char* RSCookieIndexOutOfRange = "Index out of range.";

// Framing and the head guard.
inline constexpr const char* RSHTTPInvalidChunkSize = "Invalid chunk size line: \"%s\".";
inline constexpr const char* RSHTTPChunkWithoutLineEnd = "Chunk data is not followed by CR LF.";
inline constexpr const char* RSHTTPChunkedBodyTruncated = "The connection closed inside a chunked body.";
inline constexpr const char* RSHTTPChunkedLineTooLong = "A line of the chunked body is longer than the line limit.";
inline constexpr const char* RSHTTPTooManyTrailerLines = "The chunked body has more than %d trailer lines.";
inline constexpr const char* RSHTTPInvalidHeaderName = "Invalid HTTP header name: \"%s\".";
inline constexpr const char* RSHTTPInvalidHeaderValue = "The value of HTTP header \"%s\" holds CR, LF or NUL.";
inline constexpr const char* RSHTTPInvalidHeaderLine = "Invalid HTTP header line: \"%s\".";
inline constexpr const char* RSHTTPInvalidRequestTarget = "The request target holds a blank or a control character.";
inline constexpr const char* RSHTTPInvalidReasonPhrase = "The reason phrase holds CR, LF or NUL.";

}  // namespace Zarn
