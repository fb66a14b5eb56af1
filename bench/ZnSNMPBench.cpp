// Encoding and decoding of a GetResponse with ten bindings, messages per second, beside
// net-snmp's own PDU build and parse routines on the same message when libsnmp-dev is
// installed. Ratio: ours / theirs for each direction.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <Zarn/Protocols/Names/ZnSNMP.h>

#ifdef ZARN_BENCH_NETSNMP
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>
#endif

namespace {

using namespace Zarn;

// Runs one table of ten bindings, kept as text, through two SNMP implementations. Our side turns
// the table into a TSNMPInfo and encodes or decodes it; the net-snmp side, compiled only with
// ZARN_BENCH_NETSNMP, converts the same rows to its native types and builds a PDU. Both encoding
// benchmarks build the message from the table inside the timed loop, so that conversion counts for
// both. Both decoders read bytes made by our encoder, and net-snmp's encoding is checked by
// decoding it with ours before timing.
struct TBinding {
  const char* Name;
  const char* Value;
  int32_t Type;
};

// sysDescr, sysObjectID, sysUpTime, sysContact, sysName, sysLocation, sysServices, and three
// interface counters: the shape of a typical poll.
const TBinding CBindings[10] = {
    {"1.3.6.1.2.1.1.1.0", "Linux bench 6.1.0 #1 SMP x86_64", ASN1_OCTSTR},
    {"1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.8072.3.2.10", ASN1_OBJID},
    {"1.3.6.1.2.1.1.3.0", "123456789", ASN1_TIMETICKS},
    {"1.3.6.1.2.1.1.4.0", "root@localhost", ASN1_OCTSTR},
    {"1.3.6.1.2.1.1.5.0", "bench-host", ASN1_OCTSTR},
    {"1.3.6.1.2.1.1.6.0", "Server room", ASN1_OCTSTR},
    {"1.3.6.1.2.1.1.7.0", "72", ASN1_INT},
    {"1.3.6.1.2.1.2.2.1.10.1", "3000000000", ASN1_COUNTER},
    {"1.3.6.1.2.1.2.2.1.16.1", "2500000000", ASN1_COUNTER},
    {"1.3.6.1.2.1.2.2.1.5.1", "1000000000", ASN1_GAUGE},
};

TZnSNMP& Owner() {
  static TZnSNMP LOwner;
  return LOwner;
}

// The request ID must stay equal to the reqid in NetSnmpResponse, so that both sides encode the
// same message.
void FillResponse(TSNMPInfo& AInfo) {
  AInfo.PDUType = PDUGetResponse;
  AInfo.ID = 123456;
  for (const TBinding& LBinding : CBindings) AInfo.MIBAdd(LBinding.Name, LBinding.Value, LBinding.Type);
}

void BM_ZarnEncode(benchmark::State& AState) {
  for (auto _ : AState) {
    TSNMPInfo LInfo(&Owner());
    FillResponse(LInfo);
    benchmark::DoNotOptimize(LInfo.EncodeBuf());
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_ZarnEncode);

void BM_ZarnDecode(benchmark::State& AState) {
  TSNMPInfo LOut(&Owner());
  FillResponse(LOut);
  // Encoded once, outside the loop, so only decoding and the life of LInfo are timed.
  const std::string LBuffer = LOut.EncodeBuf();
  for (auto _ : AState) {
    TSNMPInfo LInfo(&Owner());
    LInfo.DecodeBuf(LBuffer);
    benchmark::DoNotOptimize(LInfo.ValueCount());
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_ZarnDecode);

#ifdef ZARN_BENCH_NETSNMP

std::vector<oid> ToOid(const char* AText) {
  std::vector<oid> LResult;
  for (const char* P = AText; *P;) {
    // strtoul moves P past the digits it read, and the next line skips the dot: "1.3.6" gives 1,
    // 3, 6. The text must hold only digits and dots; at a letter strtoul would not advance and the
    // loop would never end.
    LResult.push_back(std::strtoul(P, const_cast<char**>(&P), 10));
    if (*P == '.') ++P;
  }
  return LResult;
}

// The caller owns the PDU and must release it with snmp_free_pdu. The library copies names and
// values as they are added, so the local vectors and numbers may go out of scope.
netsnmp_pdu* NetSnmpResponse() {
  netsnmp_pdu* LPdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
  LPdu->version = SNMP_VERSION_1;
  LPdu->reqid = 123456;
  for (const TBinding& LBinding : CBindings) {
    const std::vector<oid> LName = ToOid(LBinding.Name);
    switch (LBinding.Type) {
      case ASN1_OCTSTR:
        snmp_pdu_add_variable(LPdu, LName.data(), LName.size(), ASN_OCTET_STR, LBinding.Value, std::strlen(LBinding.Value));
        break;
      case ASN1_OBJID: {
        const std::vector<oid> LValue = ToOid(LBinding.Value);
        // The name's length is given in components, but the value's length is in bytes, hence the
        // sizeof.
        snmp_pdu_add_variable(LPdu, LName.data(), LName.size(), ASN_OBJECT_ID, LValue.data(), LValue.size() * sizeof(oid));
        break;
      }
      case ASN1_INT: {
        const long LValue = std::strtol(LBinding.Value, nullptr, 10);
        snmp_pdu_add_variable(LPdu, LName.data(), LName.size(), ASN_INTEGER, &LValue, sizeof LValue);
        break;
      }
      default: {
        // Read as unsigned because a value such as 3000000000 exceeds the signed 32-bit range.
        const u_long LValue = std::strtoul(LBinding.Value, nullptr, 10);
        // Whatever is neither time ticks nor gauge becomes a counter, so a new type in the table
        // needs its own case.
        const u_char LType = LBinding.Type == ASN1_TIMETICKS ? ASN_TIMETICKS
                             : LBinding.Type == ASN1_GAUGE   ? ASN_GAUGE
                                                             : ASN_COUNTER;
        snmp_pdu_add_variable(LPdu, LName.data(), LName.size(), LType, &LValue, sizeof LValue);
        break;
      }
    }
  }
  return LPdu;
}

// The whole message: the PDU, then the header (version and community) in front of it.
size_t NetSnmpEncode(netsnmp_pdu* APdu, u_char* ABuffer, size_t ASize) {
  // The PDU is built in a separate buffer first because the header in front of it encodes the
  // length of what follows.
  u_char LPdu[2048];
  size_t LPduLength = sizeof LPdu;
  if (!snmp_pdu_build(APdu, LPdu, &LPduLength)) return 0;
  // snmp_pdu_build leaves the unused space in LPduLength: with 1748 of 2048 bytes left, the PDU
  // takes 300.
  const size_t LPduUsed = sizeof LPdu - LPduLength;
  size_t LLength = ASize;
  u_char LCommunity[] = "public";
  size_t LCommunityLength = 6;
  long LVersion = SNMP_VERSION_1;
  u_char* LEnd = snmp_comstr_build(ABuffer, &LLength, LCommunity, &LCommunityLength, &LVersion, LPduUsed);
  // LLength now holds the room left after the header; the PDU must fit there before it is copied.
  if (!LEnd || LLength < LPduUsed) return 0;
  std::memcpy(LEnd, LPdu, LPduUsed);
  return static_cast<size_t>(LEnd - ABuffer) + LPduUsed;
}

void BM_NetSnmpEncode(benchmark::State& AState) {
  u_char LBuffer[2048];
  {
    netsnmp_pdu* LPdu = NetSnmpResponse();
    const size_t LSize = NetSnmpEncode(LPdu, LBuffer, sizeof LBuffer);
    snmp_free_pdu(LPdu);
    TSNMPInfo LCheck(&Owner());
    LCheck.DecodeBuf(std::string(reinterpret_cast<const char*>(LBuffer), LSize));
    // An error set here makes the loop below run no passes.
    if (LCheck.ValueCount() != 10) AState.SkipWithError("net-snmp's message does not decode to ten bindings");
  }
  for (auto _ : AState) {
    netsnmp_pdu* LPdu = NetSnmpResponse();
    benchmark::DoNotOptimize(NetSnmpEncode(LPdu, LBuffer, sizeof LBuffer));
    snmp_free_pdu(LPdu);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_NetSnmpEncode);

void BM_NetSnmpDecode(benchmark::State& AState) {
  TSNMPInfo LOut(&Owner());
  FillResponse(LOut);
  std::string LMessage = LOut.EncodeBuf();
  for (auto _ : AState) {
    u_char LCommunity[64];
    // Both lengths are reset on each pass because the parser overwrites them: capacity becomes the
    // community's length, and message size becomes the bytes left for the PDU.
    size_t LCommunityLength = sizeof LCommunity;
    long LVersion = 0;
    size_t LLength = LMessage.size();
    u_char* LPduStart = snmp_comstr_parse(reinterpret_cast<u_char*>(LMessage.data()), &LLength, LCommunity,
                                          &LCommunityLength, &LVersion);
    netsnmp_pdu* LPdu = snmp_pdu_create(0);
    if (!LPduStart || snmp_pdu_parse(LPdu, LPduStart, &LLength) != 0 || !LPdu->variables) {
      AState.SkipWithError("net-snmp could not parse the message");
    }
    benchmark::DoNotOptimize(LPdu->variables);
    // Freeing is part of the timed work, just as LInfo's destruction is in BM_ZarnDecode.
    snmp_free_pdu(LPdu);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_NetSnmpDecode);

#endif

}  // namespace
