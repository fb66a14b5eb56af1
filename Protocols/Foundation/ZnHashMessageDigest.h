#pragma once
// The MD family of message digests: MD2 (RFC 1319), MD4 (RFC 1320) and MD5 (RFC 1321).

#include <Zarn/Protocols/Foundation/ZnHash.h>

namespace Zarn {

/// The common base of the MD family.
class TZnHashMessageDigest : public TZnHash128 {};

class TZnHashMessageDigest2 : public TZnHashMessageDigest {
public:
  using TZnHash128::HashValue;
  /// MD2 of the bytes from the stream's position to its end.
  TZnHash128Value HashValue(TStream& AStream) override;
  /// MD2 of the bytes from AStartPos to AEndPos (0 or past the end: the stream's end).
  TZnHash128Value HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos);

private:
  TZnHash128Value HashCount(TStream& AStream, int64_t ACount);
  void MDCoder();

  std::array<uint8_t, 48> FX{};         // the work block
  std::array<uint8_t, 16> FCBuffer{};   // the input block
  std::array<uint8_t, 16> FCheckSum{};
};

class TZnHashMessageDigest4 : public TZnHashMessageDigest {
public:
  using TZnHash128::HashValue;
  /// The digest of the bytes from the stream's position to its end.
  TZnHash128Value HashValue(TStream& AStream) override;
  /// The digest of the bytes from AStartPos to AEndPos (0 or past the end: the stream's end).
  TZnHash128Value HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos);

protected:
  /// Processes the 64-byte block in FCBuffer into the four state words.
  virtual void MDCoder();

  std::array<uint32_t, 4> FState{};
  std::array<uint8_t, 64> FCBuffer{};

private:
  TZnHash128Value HashCount(TStream& AStream, int64_t ACount);
};

/// MD5: the MD4 padding, length and stream handling with the MD5 compression.
class TZnHashMessageDigest5 : public TZnHashMessageDigest4 {
protected:
  void MDCoder() override;
};

}  // namespace Zarn
