#pragma once
// The framing routines every HTTP reader and writer shares: strict numbers, the chunked
// body, the guard on what goes into a message head, and local-to-GMT dates.
//
// HTTP parsers that read the same bytes differently are how requests are smuggled past a
// front proxy, so the readers here accept one spelling only: no signs, no "$" or "0x"
// hexadecimal, no inner blanks, and no value that does not fit.

#include <cstdint>
#include <string>
#include <string_view>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

class TZnHeaderList;
class TZnIOHandler;

/// A chunked body that breaks the framing: a bad size line, chunk data without its CR LF,
/// an end of data inside the body, or too many trailer lines.
ZN_EXCEPTION_CLASS(EZnHTTPChunkedError, EZnException);

/// One or more decimal digits and nothing else, as a 64-bit value. False (VValue
/// untouched) for "", a sign, a blank anywhere, any other character, or a value above
/// INT64_MAX. Callers trim the header value first where the grammar allows blanks around it.
bool ZnTryStrToDecimal(const std::string& AText, int64_t& VValue);
/// Exactly three decimal digits (an HTTP status code).
bool ZnTryStrToStatusCode(const std::string& AText, int32_t& VValue);
/// The size of a chunk-size line: hexadecimal digits (either case), optionally followed by
/// blanks and a chunk extension after ";", which is ignored. False for no digits, anything
/// else, or a size above INT64_MAX.
bool ZnTryStrToChunkSize(const std::string& ALine, int64_t& VSize);

/// The trailer lines a chunked body may carry unless the caller gives its own bound.
inline constexpr int32_t GZnMaxChunkedTrailerLines = 100;

/// Reads one chunked body from AIOHandler: each size line, its data (written to ADest when
/// it is assigned), the CR LF after the data, the last chunk, and the trailer lines up to
/// the empty line (added to ATrailers when it is assigned). Lines end with LF or CR LF and
/// are limited by the handler's MaxLineLength. Raises EZnHTTPChunkedError when the framing
/// is broken, a line is too long, the data ends inside the body, or more than
/// AMaxTrailerLines trailer lines arrive; EZnReadTimeout when the handler's read time-out
/// passes. Returns the count of body bytes.
int64_t ZnReadChunkedBody(TZnIOHandler& AIOHandler, TStream* ADest, TStrings* ATrailers = nullptr,
                          int32_t AMaxTrailerLines = GZnMaxChunkedTrailerLines);

// -- The head guard: every writer of a request or response head calls it, so that nothing
//    a program or a peer supplied can end a line, add a header or end the head early.
//    Each raises EZnException.

/// A field name: one or more visible ASCII characters, none of them ":".
void ZnCheckHeaderName(const std::string& AName);
/// A field value: no CR, LF or NUL (no folding either).
void ZnCheckHeaderValue(std::string_view AName, const std::string& AValue);
/// A request target: not empty, no blanks and no control characters.
void ZnCheckRequestTarget(const std::string& ATarget);
/// A reason phrase: no CR, LF or NUL.
void ZnCheckReasonPhrase(const std::string& APhrase);
/// Every line of a header block as it will be written: "name: value" lines with a valid
/// name, and continuation lines (starting with a blank or TAB) that are not all blank; no
/// line empty and none holding CR, LF or NUL.
void ZnCheckHeaderLines(const TStrings& ALines);

/// Ends the write buffering a caller opened for a message head: the first block of
/// ABody (from its position, ACount bytes, -1 for the rest of it) joins the head in one send,
/// and what is left goes straight from the stream (a file by the kernel's transfer). A
/// failure cancels the buffering and passes on.
void ZnWriteHeadAndBody(TZnIOHandler& AIOHandler, TStream& ABody, int64_t ACount = -1);

/// True when any Connection field of AHeaders lists AOption, case ignored: every field
/// counts and each holds a comma-separated list (RFC 9112 §9.6).
bool ZnHTTPConnectionHasOption(const TZnHeaderList& AHeaders, const std::string& AOption);

/// A local date-time as UTC, with the zone offset in force at that local time.
TDateTime ZnLocalDateTimeToGMT(TDateTime ALocal);
/// The HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of a local date-time.
std::string ZnLocalDateTimeToHttpStr(TDateTime ALocal);

}  // namespace Zarn
