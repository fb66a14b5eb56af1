/*
 * Gives each error text one named constant, so that the code raising an error holds no wording of
 * its own. Texts with %s or %d are patterns to be filled by Format before they are raised, as the
 * NTLM code does with RSNTLMChallengeInvalid; the others can be raised as they stand, like
 * RSNTLMNameTooLong. Nothing here ties a pattern to its arguments, so a change in the number,
 * order or kind of placeholders must be made together with the calls that fill it. The constants
 * are inline, which lets several source files include the header and share one definition.
 */
#pragma once
// The message texts of the HTTP foundations: URI, header objects, framing, authentication
// schemes and cookies.

namespace Zarn {

inline constexpr const char* RSURINoProto = "Protocol field is empty";
inline constexpr const char* RSURINoHost = "Host field is empty";
// The placeholder takes the name of the class that already holds the registration.
inline constexpr const char* RSHTTPAuthAlreadyRegistered =
    "This authentication method is already registered with class name %s.";
inline constexpr const char* RSCookieIndexOutOfRange = "Index out of range.";

// Framing and the head guard.
inline constexpr const char* RSHTTPInvalidChunkSize = "Invalid chunk size line: \"%s\".";
inline constexpr const char* RSHTTPChunkWithoutLineEnd = "Chunk data is not followed by CR LF.";
inline constexpr const char* RSHTTPChunkedBodyTruncated = "The connection closed inside a chunked body.";
inline constexpr const char* RSHTTPChunkedLineTooLong = "A line of the chunked body is longer than the line limit.";
// Takes the limit as an integer, where the neighbouring patterns take a string.
inline constexpr const char* RSHTTPTooManyTrailerLines = "The chunked body has more than %d trailer lines.";
inline constexpr const char* RSHTTPInvalidHeaderName = "Invalid HTTP header name: \"%s\".";
// The placeholder is for the header's name, so the message does not repeat the value with its line
// ends or NUL.
inline constexpr const char* RSHTTPInvalidHeaderValue = "The value of HTTP header \"%s\" holds CR, LF or NUL.";
inline constexpr const char* RSHTTPInvalidHeaderLine = "Invalid HTTP header line: \"%s\".";
inline constexpr const char* RSHTTPInvalidRequestTarget = "The request target holds a blank or a control character.";
inline constexpr const char* RSHTTPInvalidReasonPhrase = "The reason phrase holds CR, LF or NUL.";

// Authentication schemes, multipart form data and CONNECT through an HTTP proxy.
inline constexpr const char* RSHTTPAuthInvalidHash =
    "Unsupported hash algorithm. This implementation supports only MD5 encoding.";
inline constexpr const char* RSNTLMChallengeMissing = "The server sent no NTLM challenge.";
// The argument is a clause without a full stop: "not a type-2 message" gives "The NTLM challenge
// is malformed: not a type-2 message." It also reports a nonce or client challenge of the wrong
// size when a type-3 message is built.
inline constexpr const char* RSNTLMChallengeInvalid = "The NTLM challenge is malformed: %s.";
// Filled with the result of WhichFailedToLoad. It is raised when loading fails and also when one
// of the three DES functions is absent, and only on the way to the LM and NTLMv1 responses.
inline constexpr const char* RSNTLMSSLNotLoaded =
    "NTLMv1 needs the OpenSSL libraries, which could not be loaded: %s.";
// Names the two base classes a form field's object may have; accepting another kind would mean
// changing this list as well.
inline constexpr const char* RSMFDIvalidObjectType =
    "Unsupported object type. You can assign only one of the following types or their descendants: TStrings, TStream.";
// The declaration of the multipart stream quotes this wording for writing and resizing, so the two
// should be changed together.
inline constexpr const char* RSUnsupportedOperation = "Unsupported operation.";
// A line end inside the content type would finish the part's header line early and turn the rest
// of the value into further header lines.
inline constexpr const char* RSMFDInvalidContentType = "The content type of a form field holds CR or LF.";
// A part's size is counted into the body's total before its data is read, so a source that ends
// early would leave the body shorter than announced.
inline constexpr const char* RSMFDFieldDataTooShort = "The data of a form field ended before its size.";
// The limit is 65535 bytes, not characters. The type-1 message uses one byte per character and the
// type-3 message two, so a host name of 40000 characters passes the first and fails in the second.
// An NT response that is too long raises this text too.
inline constexpr const char* RSNTLMNameTooLong = "The NTLM user, domain or host name is too long.";
// Raised when getrandom fails for a reason other than an interrupting signal, or delivers nothing.
inline constexpr const char* RSHTTPRandomFailed = "The system's random generator failed.";
inline constexpr const char* RSHTTPProxyInvalidStatusLine = "The proxy answered with an invalid status line: \"%s\".";
inline constexpr const char* RSHTTPProxyTooManyHeaders = "The proxy's answer has more than %d header lines.";
inline constexpr const char* RSHTTPProxyInvalidHost = "The tunnel's host is empty or holds a blank or a line end.";
inline constexpr const char* RSHTTPProxyClosed = "The proxy closed the connection.";
inline constexpr const char* RSHTTPProxyInvalidContentLength = "The proxy's answer has an invalid Content-Length.";

// The HTTP client.
inline constexpr const char* RSHTTPNotAcceptable = "Not Acceptable";
inline constexpr const char* RSHTTPUnknownProtocol = "Unknown Protocol";
inline constexpr const char* RSHTTPMethodRequiresVersion = "Request method requires HTTP version 1.1";
inline constexpr const char* RSIOHandlerPropInvalid = "IOHandler value is not valid";
inline constexpr const char* RSHTTPChunkStarted = "Chunk Started";
inline constexpr const char* RSHTTPInvalidMethod = "Invalid HTTP request method: \"%s\".";
inline constexpr const char* RSHTTPInvalidStatusLine = "Invalid HTTP status line: \"%s\".";
inline constexpr const char* RSHTTPHeadTruncated = "The connection closed inside the response head.";
inline constexpr const char* RSHTTPHeadTooLarge = "The response head is larger than %d bytes.";
inline constexpr const char* RSHTTPTooManyHeaderLines = "The response head has more than %d header lines.";
inline constexpr const char* RSHTTPTooManyInterimResponses = "The server sent more than %d interim responses.";
inline constexpr const char* RSHTTPUnexpectedSwitch = "The server switched protocols without being asked: \"%s\".";
inline constexpr const char* RSHTTPInvalidContentLength = "The response has an invalid Content-Length.";
inline constexpr const char* RSHTTPBodyTruncated = "The connection closed inside the response body.";
inline constexpr const char* RSHTTPCompressedBodyTruncated = "The compressed response body ended early.";
inline constexpr const char* RSHTTPProxyTunnelUnsupported = "This client cannot tunnel https through a proxy.";
inline constexpr const char* RSHTTPTooManyRedirects = "Too many redirects: more than %d.";
inline constexpr const char* RSHTTPInvalidLocation = "The redirect location holds a line end or NUL.";
// Differs from RSHTTPProxyInvalidStatusLine by naming CONNECT; each quotes the line received.
inline constexpr const char* RSHTTPTunnelInvalidStatusLine = "The proxy answered CONNECT with an invalid status line: \"%s\".";

// The HTTP server and its sessions.
inline constexpr const char* RSHTTPUnauthorized = "Unauthorized";
inline constexpr const char* RSHTTPUnknownResponseCode = "Unknown Response Code";
inline constexpr const char* RSHTTPHeaderAlreadyWritten = "Header has already been written.";
inline constexpr const char* RSHTTPErrorParsingCommand = "Error in parsing command.";
inline constexpr const char* RSHTTPUnsupportedAuthorisationScheme = "Unsupported authorization scheme.";
inline constexpr const char* RSHTTPCannotSwitchSessionStateWhenActive =
    "Cannot change session state when the server is active.";
inline constexpr const char* RSHTTPInvalidCookieName = "The cookie name \"%s\" is not a token.";
// Like the header value text, this names the cookie and leaves out the rejected value.
inline constexpr const char* RSHTTPInvalidCookieValue = "The value of cookie \"%s\" holds characters a cookie cannot carry.";
inline constexpr const char* RSHTTPSessionIDInUse = "A session with identifier \"%s\" exists already.";

// The HTTP proxy server.
inline constexpr const char* RSHTTPProxyServerHeadTooLarge = "The head is larger than %d bytes.";
inline constexpr const char* RSHTTPProxyServerTooManyHeaderLines = "The head has more than %d header lines.";
inline constexpr const char* RSHTTPProxyServerInvalidRequestLine = "Invalid request line.";
inline constexpr const char* RSHTTPProxyServerTargetNotAbsolute = "The request target is not an absolute http URI with a host.";
inline constexpr const char* RSHTTPProxyServerInvalidPort = "The request target has an invalid port.";
inline constexpr const char* RSHTTPProxyServerInvalidContentLength = "The message has an invalid Content-Length.";
inline constexpr const char* RSHTTPProxyServerLengthRequired = "A request body needs a Content-Length.";
// Takes the refused port as an integer: 25 gives "CONNECT to port 25 is not allowed."
inline constexpr const char* RSHTTPProxyServerPortRefused = "CONNECT to port %d is not allowed.";
inline constexpr const char* RSHTTPProxyServerInvalidAllowedClient = "Invalid allowed-client entry: \"%s\".";
inline constexpr const char* RSHTTPProxyServerInvalidStatusLine = "The origin answered with an invalid status line.";
inline constexpr const char* RSHTTPProxyServerTransferCoding = "The origin answered an HTTP/1.0 request with a transfer coding.";
inline constexpr const char* RSHTTPProxyServerDocumentTooLarge = "The document is larger than %d bytes.";
// Takes three arguments in this order: host as a string, port as an integer, reason as a string.
// The reason ends the message, so no full stop follows it.
inline constexpr const char* RSHTTPProxyServerOriginFailed = "The origin %s:%d cannot be reached: %s";
// Takes only host and port, so the argument list of RSHTTPProxyServerOriginFailed does not fit it.
inline constexpr const char* RSHTTPProxyServerOriginTimeout = "The origin %s:%d did not answer in time.";
inline constexpr const char* RSHTTPProxyServerOriginClosed = "The origin closed the connection inside its answer.";

}  // namespace Zarn
