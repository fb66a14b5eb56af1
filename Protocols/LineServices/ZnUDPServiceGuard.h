#pragma once
// Which datagrams the small UDP services answer.
//
// A datagram from a port where another such service listens (echo 7, systat 11, daytime 13,
// quote 17, chargen 19, time 37) would start two services answering each other for ever,
// and one from port 0 has no one to answer: inet daemons drop both, and so do ours.
//
// Chargen, quote and systat answer with more than they receive, to whatever source a
// datagram claims: bind them only where they are wanted.

#include <cstdint>

namespace Zarn {

/// True when a datagram from APeerPort gets an answer.
bool ZnUDPServiceAnswers(int32_t APeerPort);

}  // namespace Zarn
