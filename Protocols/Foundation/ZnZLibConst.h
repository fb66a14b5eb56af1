#pragma once
// Message texts of the zlib routines and streams.

namespace Zarn {

inline constexpr const char* sTargetBufferTooSmall = "ZLib error: target buffer may be too small";
inline constexpr const char* sInvalidStreamOp = "Invalid stream operation";
/// Compressed data that end before their end marker and trailer (a cut-short transfer).
inline constexpr const char* sTruncatedData = "ZLib error: compressed data end too early";
/// Decompressed data that would pass the caller's size cap (a decompression bomb).
inline constexpr const char* sDecompressedSizeExceeded = "ZLib error: decompressed data exceed the size limit";
/// Compressed data that need a preset dictionary, which no caller of this library gives.
inline constexpr const char* sDictionaryNotSupported = "ZLib error: compressed data need a preset dictionary";

}  // namespace Zarn
