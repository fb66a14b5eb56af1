// The DES entry points are deprecated in OpenSSL 3; the NTLMv1 responses are the one place
// that calls them (through the run-time binding), so the warning is silenced here alone.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <Zarn/Protocols/HTTP/ZnNTLM.h>

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSLHeaders.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

namespace {

constexpr char kSignature[] = "NTLMSSP";  // with its zero byte: 8 bytes
constexpr uint32_t kType1Flags = 0x0000B207;
constexpr uint32_t kType3Flags = 0x00018205;
constexpr uint16_t kAvTimestamp = 7;
constexpr uint16_t kAvEOL = 0;

// Overwrites two bytes already in the string, low byte first, so VOut must be at least AAt + 2
// long. Bits above the sixteenth are dropped: 0xB207 is stored as 07 B2.
void PutU16(std::string& VOut, size_t AAt, uint32_t AValue) {
  VOut[AAt] = static_cast<char>(AValue & 0xFF);
  VOut[AAt + 1] = static_cast<char>((AValue >> 8) & 0xFF);
}

void PutU32(std::string& VOut, size_t AAt, uint32_t AValue) {
  PutU16(VOut, AAt, AValue & 0xFFFF);
  PutU16(VOut, AAt + 2, AValue >> 16);
}

// Grows the string by eight bytes, unlike PutU16 and PutU32, which fill in a header of fixed size.
void AppendU64(std::string& VOut, uint64_t AValue) {
  for (int I = 0; I < 8; ++I) VOut += static_cast<char>((AValue >> (8 * I)) & 0xFF);
}

// Each char goes through uint8_t because a signed char of 0x88 would otherwise widen to 0xFFFFFF88
// and spoil the upper bits. There is no bounds check here; callers test the length first.
uint32_t GetU16(const std::string& AIn, size_t AAt) {
  return static_cast<uint8_t>(AIn[AAt]) | (static_cast<uint32_t>(static_cast<uint8_t>(AIn[AAt + 1])) << 8);
}

uint32_t GetU32(const std::string& AIn, size_t AAt) { return GetU16(AIn, AAt) | (GetU16(AIn, AAt + 2) << 16); }

// Two bytes per character: each byte followed by a zero byte.
std::string Wide(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size() * 2);
  for (const char C : AText) {
    LResult += C;
    LResult += '\0';
  }
  return LResult;
}

std::string MD4(const std::string& AData) {
  TZnHashMessageDigest4 LMD4;
  const TZnHash128Value LValue = LMD4.HashValue(AData);
  std::string LResult(sizeof LValue, '\0');
  std::memcpy(LResult.data(), LValue.data(), sizeof LValue);
  return LResult;
}

std::string Base64(const std::string& AData) {
  TZnEncoderMIME LEncoder;
  return LEncoder.Encode(AData);
}

// A header field that names data of the message: length, maximum length, offset.
void PutSecurityBuffer(std::string& VOut, size_t AAt, size_t ALength, size_t AOffset) {
  PutU16(VOut, AAt, static_cast<uint32_t>(ALength));
  PutU16(VOut, AAt + 2, static_cast<uint32_t>(ALength));
  PutU32(VOut, AAt + 4, static_cast<uint32_t>(AOffset));
}

// Never returns, so callers need no else branch after it. AWhy is a clause without a full stop,
// since the message text supplies one.
[[noreturn]] void Malformed(const char* AWhy) { EZnException::Toss(Format(RSNTLMChallengeInvalid, AWhy)); }

// Needs AAt + 8 to lie inside the message; the bytes at AAt + 2, the maximum length, are not read.
std::string ReadSecurityBuffer(const std::string& AMessage, size_t AAt, const char* AWhat) {
  // Both values are held in 64 bits so that their sum cannot wrap: an offset of 0xFFFFFFFF plus
  // any length stays larger than the message and is refused.
  const uint64_t LLength = GetU16(AMessage, AAt);
  const uint64_t LOffset = GetU32(AMessage, AAt + 4);
  // An empty buffer is accepted whatever its offset says, so this test has to come before the
  // range check.
  if (LLength == 0) return std::string();
  if (LOffset + LLength > AMessage.size()) Malformed(AWhat);
  return AMessage.substr(static_cast<size_t>(LOffset), static_cast<size_t>(LLength));
}

// The type-3 (authenticate) message, base64-encoded: a 64-byte header of security buffers,
// then the upper-cased domain, the user name and the upper-cased host in UTF-16LE, then the
// LM and NT responses; the session-key buffer is empty and points past the end.
std::string BuildType3(const std::string& ADomain, const std::string& AHost, const std::string& AUsername,
                       const std::string& ALMResponse, const std::string& ANTResponse) {
  const std::string LDomain = Wide(UpperCase(ADomain));
  const std::string LUser = Wide(AUsername);
  const std::string LHost = Wide(UpperCase(AHost));
  // The length fields are 16 bits wide and PutU16 would silently cut a larger value. Names are
  // measured after widening, so 32767 characters (65534 bytes) is the longest that fits. The NT
  // response is tested too because in NTLMv2 it grows with the server's target information; the LM
  // response is 24 bytes from both callers.
  if (LDomain.size() > 0xFFFF || LUser.size() > 0xFFFF || LHost.size() > 0xFFFF || ANTResponse.size() > 0xFFFF) {
    EZnException::Toss(RSNTLMNameTooLong);
  }
  std::string LMessage(64, '\0');
  std::memcpy(LMessage.data(), kSignature, 8);
  PutU32(LMessage, 8, 3);
  // Offsets count from the start of the unencoded message. With domain "DOM" (6 bytes), user "bob"
  // (6) and host "PC" (4), the LM response starts at 80, and the NT response at 104.
  const size_t LLMOffset = 64 + LDomain.size() + LUser.size() + LHost.size();
  const size_t LNTOffset = LLMOffset + ALMResponse.size();
  const size_t LTotal = LNTOffset + ANTResponse.size();
  PutSecurityBuffer(LMessage, 12, ALMResponse.size(), LLMOffset);
  PutSecurityBuffer(LMessage, 20, ANTResponse.size(), LNTOffset);
  PutSecurityBuffer(LMessage, 28, LDomain.size(), 64);
  PutSecurityBuffer(LMessage, 36, LUser.size(), 64 + LDomain.size());
  PutSecurityBuffer(LMessage, 44, LHost.size(), 64 + LDomain.size() + LUser.size());
  PutSecurityBuffer(LMessage, 52, 0, LTotal);
  PutU32(LMessage, 60, kType3Flags);
  // The order of this concatenation must match the offsets computed above, or the header would
  // point at the wrong data.
  return Base64(LMessage + LDomain + LUser + LHost + ALMResponse + ANTResponse);
}

void RandomBytes(void* ABuffer, size_t ACount) {
  size_t LFilled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues behind what is filled.
  // A call interrupted by a signal is repeated; any other failure raises, so a partly filled
  // buffer is never returned as a result.
  while (LFilled < ACount) {
    const ssize_t LGot = getrandom(static_cast<uint8_t*>(ABuffer) + LFilled, ACount - LFilled, 0);
    if (LGot <= 0) {
      if (LGot < 0 && errno == EINTR) continue;
      EZnException::Toss(RSHTTPRandomFailed);
    }
    LFilled += static_cast<size_t>(LGot);
  }
}

// One DES block encrypted under a 7-byte key spread to 8 bytes with odd parity.
std::string DESEncrypt(const std::string& AKey7, const std::string& ABlock8) {
  const auto K = [&](int I) { return static_cast<uint8_t>(AKey7[static_cast<size_t>(I)]); };
  // Each output byte carries seven key bits in its upper positions, and the lowest bit is left for
  // parity. If the key starts FF 00, the first two bytes become FF 80, and the parity step turns
  // them into FE 80.
  DES_cblock LKey = {K(0),
                     static_cast<uint8_t>(K(0) << 7 | K(1) >> 1),
                     static_cast<uint8_t>(K(1) << 6 | K(2) >> 2),
                     static_cast<uint8_t>(K(2) << 5 | K(3) >> 3),
                     static_cast<uint8_t>(K(3) << 4 | K(4) >> 4),
                     static_cast<uint8_t>(K(4) << 3 | K(5) >> 5),
                     static_cast<uint8_t>(K(5) << 2 | K(6) >> 6),
                     static_cast<uint8_t>(K(6) << 1)};
  ZnDES_set_odd_parity(&LKey);
  DES_key_schedule LSchedule;
  ZnDES_set_key(&LKey, &LSchedule);
  DES_cblock LInput;
  DES_cblock LOutput;
  std::memcpy(LInput, ABlock8.data(), 8);
  ZnDES_ecb_encrypt(&LInput, &LOutput, &LSchedule, DES_ENCRYPT);
  return std::string(reinterpret_cast<const char*>(LOutput), 8);
}

// The DES entry points, bound on first need.
void RequireDES() {
  // DESEncrypt calls these function pointers without testing them, so LMOWFv1 and DESLResponse
  // call this first. The NTLMv2 functions do not use DES and work without it.
  if (!Load() || !ZnDES_set_odd_parity || !ZnDES_set_key || !ZnDES_ecb_encrypt) {
    EZnException::Toss(Format(RSNTLMSSLNotLoaded, WhichFailedToLoad()));
  }
}

}  // namespace

std::string BuildType1Message(const std::string& ADomain, const std::string& AHost) {
  const std::string LDomain = UpperCase(ADomain);
  const std::string LHost = UpperCase(AHost);
  if (LDomain.size() > 0xFFFF || LHost.size() > 0xFFFF) EZnException::Toss(RSNTLMNameTooLong);
  std::string LMessage(32, '\0');
  std::memcpy(LMessage.data(), kSignature, 8);
  PutU32(LMessage, 8, 1);
  PutU32(LMessage, 12, kType1Flags);
  // The domain's buffer comes first in the header but its data comes last. For host "PC" and
  // domain "DOM" the host lies at 32 and the domain at 34.
  PutSecurityBuffer(LMessage, 16, LDomain.size(), 32 + LHost.size());
  PutSecurityBuffer(LMessage, 24, LHost.size(), 32);
  return Base64(LMessage + LHost + LDomain);
}

TZnNTLMChallenge ReadType2Message(const std::string& ABase64) {
  TZnDecoderMIME LDecoder;
  const std::string LMessage = LDecoder.DecodeString(ABase64);
  // Must precede the other tests: the fixed part read below ends with the challenge at bytes 24 to
  // 31, so 32 bytes cover all of it.
  if (LMessage.size() < 32) Malformed("shorter than 32 bytes");
  if (std::memcmp(LMessage.data(), kSignature, 8) != 0) Malformed("no NTLMSSP signature");
  if (GetU32(LMessage, 8) != 2) Malformed("not a type-2 message");
  TZnNTLMChallenge LResult;
  LResult.TargetName = ReadSecurityBuffer(LMessage, 12, "the target name lies outside the message");
  LResult.Flags = GetU32(LMessage, 20);
  LResult.ServerChallenge = LMessage.substr(24, 8);
  // The target information follows 8 reserved bytes, in messages that are long enough.
  if (LMessage.size() >= 48) {
    // In a shorter message TargetInfo stays empty, and BuildType3MessageV2 then finds no time
    // stamp in it and uses the caller's.
    LResult.TargetInfo = ReadSecurityBuffer(LMessage, 40, "the target information lies outside the message");
  }
  return LResult;
}

// The password keeps its case here, unlike in LMOWFv1.
std::string NTOWFv1(const std::string& APassword) { return MD4(Wide(APassword)); }

std::string LMOWFv1(const std::string& APassword) {
  RequireDES();
  // Characters after the fourteenth have no effect. "Password12" becomes the two DES keys
  // "PASSWOR" and "D12" with four zero bytes, each giving 8 bytes of the 16-byte hash.
  std::string LPassword = UpperCase(APassword).substr(0, 14);
  LPassword.resize(14, '\0');
  static const std::string LMagic = "KGS!@#$%";
  return DESEncrypt(LPassword.substr(0, 7), LMagic) + DESEncrypt(LPassword.substr(7, 7), LMagic);
}

std::string NTOWFv2(const std::string& APassword, const std::string& AUser, const std::string& ADomain) {
  // Only the user name is upper-cased; the domain enters as given, so its case changes the key.
  return TZnSASLCRAMMD5::KeydMD5(NTOWFv1(APassword), Wide(UpperCase(AUser) + ADomain));
}

std::string DESLResponse(const std::string& AKey16, const std::string& AChallenge8) {
  RequireDES();
  std::string LKey = AKey16;
  // Three 7-byte keys need 21 bytes, so the third key is the last two hash bytes and five zeros.
  LKey.resize(21, '\0');
  return DESEncrypt(LKey.substr(0, 7), AChallenge8) + DESEncrypt(LKey.substr(7, 7), AChallenge8) +
         DESEncrypt(LKey.substr(14, 7), AChallenge8);
}

std::string NTLMv2Blob(uint64_t ATimestamp, const std::string& AClientChallenge, const std::string& ATargetInfo) {
  // The explicit length is needed because the literal holds zero bytes, at which the constructor
  // would otherwise stop. The finished blob is 32 bytes plus the target information.
  std::string LBlob("\x01\x01\0\0\0\0\0\0", 8);
  AppendU64(LBlob, ATimestamp);
  LBlob += AClientChallenge;
  LBlob += std::string(4, '\0');
  LBlob += ATargetInfo;
  LBlob += std::string(4, '\0');
  return LBlob;
}

std::string NTLMv2ProofStr(const std::string& AResponseKey, const std::string& AServerChallenge,
                           const std::string& ABlob) {
  return TZnSASLCRAMMD5::KeydMD5(AResponseKey, AServerChallenge + ABlob);
}

std::string LMv2Response(const std::string& AResponseKey, const std::string& AServerChallenge,
                         const std::string& AClientChallenge) {
  // The client challenge follows the 16-byte MAC in the clear, since the server needs it to repeat
  // the calculation. The total of 24 bytes equals the length of an NTLMv1 response.
  return TZnSASLCRAMMD5::KeydMD5(AResponseKey, AServerChallenge + AClientChallenge) + AClientChallenge;
}

std::string BuildType3Message(const std::string& ADomain, const std::string& AHost, const std::string& AUsername,
                              const std::string& APassword, const std::string& ANonce) {
  // DESEncrypt copies 8 bytes from the nonce without looking at its size.
  if (ANonce.size() != 8) EZnException::Toss(Format(RSNTLMChallengeInvalid, "the nonce is not 8 bytes"));
  const std::string LLM = DESLResponse(LMOWFv1(APassword), ANonce);
  const std::string LNT = DESLResponse(NTOWFv1(APassword), ANonce);
  return BuildType3(ADomain, AHost, AUsername, LLM, LNT);
}

std::string BuildType3MessageV2(const std::string& ADomain, const std::string& AHost, const std::string& AUsername,
                                const std::string& APassword, const TZnNTLMChallenge& AChallenge,
                                const std::string& AClientChallenge, uint64_t ATimestamp) {
  if (AChallenge.ServerChallenge.size() != 8 || AClientChallenge.size() != 8) {
    EZnException::Toss(Format(RSNTLMChallengeInvalid, "a challenge is not 8 bytes"));
  }
  // The server's own time stamp, when its target information carries one (MS-NLMP 3.1.5.1.2).
  uint64_t LTimestamp = ATimestamp;
  const std::string& LInfo = AChallenge.TargetInfo;
  // Walks the pairs of 2-byte id, 2-byte length and value. A pair with a 6-byte value at 0 leads
  // to the next at 10. Each step is at least 4, so the loop ends.
  for (size_t LPos = 0; LPos + 4 <= LInfo.size();) {
    const uint32_t LId = GetU16(LInfo, LPos);
    const uint32_t LLength = GetU16(LInfo, LPos + 2);
    // A pair that runs past the end stops the walk without raising; a time stamp found before it
    // is kept.
    if (LId == kAvEOL || LPos + 4 + LLength > LInfo.size()) break;
    // A value of any other length is ignored. The walk goes on after a match, so the last of
    // several time stamps wins.
    if (LId == kAvTimestamp && LLength == 8) {
      LTimestamp = static_cast<uint64_t>(GetU32(LInfo, LPos + 4)) | (static_cast<uint64_t>(GetU32(LInfo, LPos + 8)) << 32);
    }
    LPos += 4 + LLength;
  }
  const std::string LKey = NTOWFv2(APassword, AUsername, ADomain);
  const std::string LBlob = NTLMv2Blob(LTimestamp, AClientChallenge, LInfo);
  // The proof covers exactly the blob sent behind it, so both uses must take the same LBlob.
  // Building it twice with another time or challenge would make the server's check fail.
  const std::string LNT = NTLMv2ProofStr(LKey, AChallenge.ServerChallenge, LBlob) + LBlob;
  const std::string LLM = LMv2Response(LKey, AChallenge.ServerChallenge, AClientChallenge);
  return BuildType3(ADomain, AHost, AUsername, LLM, LNT);
}

std::string NTLMRandomClientChallenge() {
  // Eight bytes is the size that BuildType3MessageV2 insists on.
  std::string LResult(8, '\0');
  RandomBytes(LResult.data(), LResult.size());
  return LResult;
}

uint64_t NTLMCurrentTimestamp() {
  // 11644473600 s lie between 1601-01-01 and 1970-01-01.
  const auto LSince1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Microseconds are shifted to the 1601 epoch and then multiplied by 10 to give 100 ns units; the
  // start of 1970 gives 116444736000000000.
  return (static_cast<uint64_t>(LSince1970.count()) + 11644473600ULL * 1000000ULL) * 10ULL;
}

}  // namespace Zarn
