#pragma once
// What the one-question clients (Whois, Finger, the TCP Daytime client) share: a query line
// is checked before it is sent, and the answer, everything the server writes until it
// closes, is read with a bound on each wait and on its size.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

/// The read time-out these clients start with, in ms.
inline constexpr int32_t ZnAnswerReadTimeout = 30000;
/// The longest answer they accept, in bytes.
inline constexpr int32_t ZnMaxAnswerSize = 1024 * 1024;

/// Raises EZnException when AText holds CR, LF or NUL: it would send extra lines.
void ZnCheckQueryText(const std::string& AText);

/// Everything AClient's connection receives until the peer closes. Each wait lasts at most
/// the client's ReadTimeout (EZnReadTimeout); more than AMaxSize bytes raise EZnException.
std::string ZnReadAnswer(TZnTCPClientCustom& AClient, int32_t AMaxSize = ZnMaxAnswerSize);

/// Connects AClient, writes ALine (when not empty, or when AWriteLine) as one line, reads
/// the answer with ZnReadAnswer and disconnects in every case.
std::string ZnQueryAndReadAnswer(TZnTCPClientCustom& AClient, const std::string& ALine, bool AWriteLine = true);

}  // namespace Zarn
