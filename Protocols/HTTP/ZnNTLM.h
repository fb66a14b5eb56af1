#pragma once
// NTLM messages (all integers little-endian, each message Base64-encoded as a whole): the
// type-1 negotiation, the checked reading of the server's type-2 challenge, and the type-3
// answer with NTLMv2 responses (the default) or, on request, LM and NTLMv1 responses.
//
// Text goes on the wire as two bytes per character (each byte followed by a zero byte).

#include <array>
#include <cstdint>
#include <string>

namespace Zarn {

/// What the type-2 message carries. Read by ReadType2Message only when every length and
/// offset lies inside the message.
struct TZnNTLMChallenge {
  uint32_t Flags = 0;
  std::string ServerChallenge;  // 8 bytes
  std::string TargetName;
  std::string TargetInfo;       // the AV pairs, as sent
};

/// The type-1 message, Base64: flags 0x0000B207, host then domain upper-cased, one byte each.
std::string BuildType1Message(const std::string& ADomain, const std::string& AHost);

/// The type-2 message from its Base64 text; EZnException when it is shorter than 32 bytes,
/// lacks "NTLMSSP" and a zero byte, is not of type 2, or names data outside itself.
TZnNTLMChallenge ReadType2Message(const std::string& ABase64);

/// The type-3 message with LM and NTLMv1 responses to the 8-byte nonce (DES from the
/// OpenSSL binding, which must be loaded). These responses let a captured exchange give the
/// password away: the NTLM scheme sends them only when UseNTLMv1 asks for it.
std::string BuildType3Message(const std::string& ADomain, const std::string& AHost, const std::string& AUsername,
                              const std::string& APassword, const std::string& ANonce);

/// The type-3 message with the NTLMv2 and LMv2 responses of MS-NLMP 3.3.2 over the
/// challenge, the 8-byte client challenge and the time stamp (100 ns since 1601; the
/// challenge's own time stamp is used when its target information has one).
std::string BuildType3MessageV2(const std::string& ADomain, const std::string& AHost, const std::string& AUsername,
                                const std::string& APassword, const TZnNTLMChallenge& AChallenge,
                                const std::string& AClientChallenge, uint64_t ATimestamp);

// The building blocks, each as raw bytes.

/// MD4 of the password as two bytes per character.
std::string NTOWFv1(const std::string& APassword);
/// The LM hash: the upper-cased password (14 bytes, zero padded) encrypting "KGS!@#$%".
std::string LMOWFv1(const std::string& APassword);
/// HMAC-MD5 keyed with NTOWFv1 of the upper-cased user name followed by the domain.
std::string NTOWFv2(const std::string& APassword, const std::string& AUser, const std::string& ADomain);
/// The 24-byte answer of a 16-byte hash to an 8-byte challenge (three DES keys).
std::string DESLResponse(const std::string& AKey16, const std::string& AChallenge8);
/// The temp blob, NTProofStr and LMv2 response of NTLMv2.
std::string NTLMv2Blob(uint64_t ATimestamp, const std::string& AClientChallenge, const std::string& ATargetInfo);
std::string NTLMv2ProofStr(const std::string& AResponseKey, const std::string& AServerChallenge,
                           const std::string& ABlob);
std::string LMv2Response(const std::string& AResponseKey, const std::string& AServerChallenge,
                         const std::string& AClientChallenge);

/// 8 random bytes from the kernel's generator (the client challenge).
std::string NTLMRandomClientChallenge();
/// The current time as a Windows time stamp (100 ns units since 1601-01-01 UTC).
uint64_t NTLMCurrentTimestamp();

}  // namespace Zarn
