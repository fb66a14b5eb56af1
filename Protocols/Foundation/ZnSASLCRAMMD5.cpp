/*
 * Turns a server challenge into a keyed digest, so the password itself does not appear in the
 * response. StartAuthenticate passes the password as key and the challenge as data to
 * BuildKeydMD5Auth, which prints in hexadecimal the 16 bytes KeydMD5 returns. No state is kept
 * between calls.
 */
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>

#include <cstring>

#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>

namespace Zarn {

namespace {

constexpr size_t kHMACBlockSize = 64;

std::string DigestBytes(const std::string& AData) {
  TZnHashMessageDigest5 LMD5;
  const TZnHash128Value LValue = LMD5.HashValue(AData);
  // The value's bytes in memory order are the digest's, as AsHex prints them.
  std::string LResult(sizeof LValue, '\0');
  std::memcpy(LResult.data(), LValue.data(), sizeof LValue);
  return LResult;
}

}  // namespace

std::string TZnSASLCRAMMD5::StartAuthenticate(const std::string& AChallenge) {
  if (AChallenge.empty()) return std::string();
  return GetUsername() + " " + BuildKeydMD5Auth(GetPassword(), AChallenge);
}

TZnSASLServiceName TZnSASLCRAMMD5::ServiceName() const { return "CRAM-MD5"; }

std::string TZnSASLCRAMMD5::KeydMD5(const std::string& AKey, const std::string& AData) {
  std::string LKey = AKey.size() > kHMACBlockSize ? DigestBytes(AKey) : AKey;
  // Zero bytes fill a shorter key to the full block that the loop below indexes: an 8-byte
  // password gets 56 of them, while a 70-byte one is first reduced to its 16-byte digest and gets
  // 48.
  LKey.resize(kHMACBlockSize, '\0');
  std::string LInner(kHMACBlockSize, '\0');
  std::string LOuter(kHMACBlockSize, '\0');
  for (size_t I = 0; I < kHMACBlockSize; ++I) {
    LInner[I] = static_cast<char>(LKey[I] ^ 0x36);
    LOuter[I] = static_cast<char>(LKey[I] ^ 0x5C);
  }
  return DigestBytes(LOuter + DigestBytes(LInner + AData));
}

std::string TZnSASLCRAMMD5::BuildKeydMD5Auth(const std::string& APassword, const std::string& AChallenge) {
  const std::string LDigest = KeydMD5(APassword, AChallenge);
  static constexpr char LDigits[] = "0123456789abcdef";
  std::string LResult;
  LResult.reserve(LDigest.size() * 2);
  for (const char C : LDigest) {
    // The cast keeps bytes above 0x7F from giving a negative index where char is signed; 0xAF
    // gives 'a', then 'f'.
    LResult += LDigits[static_cast<uint8_t>(C) >> 4];
    LResult += LDigits[static_cast<uint8_t>(C) & 0x0F];
  }
  return LResult;
}

}  // namespace Zarn
