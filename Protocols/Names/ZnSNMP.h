#pragma once
// The SNMP version 1 client: GetRequest-style queries and traps over UDP.
//
// TSNMPInfo is one SNMP message (header fields and variable bindings) that encodes itself
// into a datagram and decodes one. TZnSNMP keeps three of them: the query, the reply and the
// trap. A query's reply is the first datagram, within ReceiveTimeout, that comes from the
// queried host and port and carries the query's request ID; anything else is ignored.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Names/ZnASN1Util.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// PDU tags.
inline constexpr int32_t PDUGetRequest = 0xA0;
inline constexpr int32_t PDUGetNextRequest = 0xA1;
inline constexpr int32_t PDUGetResponse = 0xA2;
inline constexpr int32_t PDUSetRequest = 0xA3;
inline constexpr int32_t PDUTrap = 0xA4;

class TZnSNMP;

/// True when AData is exactly one BER-encoded message: every length within its container
/// and every value of a size its type allows (an INTEGER of at most 4 bytes, an identifier
/// whose last sub-identifier ends). Replies that fail it make a query fail.
bool SNMPMessageIsWhole(const std::string& AData);

/// One SNMP message. MIBOID and MIBValue are parallel lists: entry i of each is one variable
/// binding; a value's tag is held as the object of its MIBValue line (0 reads as 4, OCTET
/// STRING). Values are byte strings.
class TSNMPInfo : public TObject {
public:
  /// Copies AOwner's Community and Port.
  explicit TSNMPInfo(TZnSNMP* AOwner);
  ~TSNMPInfo() override;

  TZnSNMP* Owner() const { return FOwner; }

  std::string Community;
  /// The encoded message (after encoding) or the received datagram (before decoding).
  std::string Buffer;
  /// The peer: destination of a query or trap; after a receive the sender; for a decoded
  /// trap the agent address.
  std::string Host;
  int32_t Port = 0;
  /// Trap fields: the enterprise identifier (dotted), generic and specific codes, time stamp.
  std::string Enterprise;
  int32_t GenTrap = 0;
  int32_t SpecTrap = 0;
  int32_t Version = 0;
  int32_t PDUType = 0;
  int32_t TimeTicks = 0;
  int32_t ID = 0;
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;

  TStringList& MIBOID() { return *FMIBOID; }
  TStringList& MIBValue() { return *FMIBValue; }

  std::string Value(int32_t AIndex) const { return FMIBValue->Get(AIndex); }
  int32_t ValueCount() const { return FMIBValue->Count(); }
  /// The tag of value AIndex (0 given as 4).
  int32_t ValueType(int32_t AIndex) const;
  std::string ValueOID(int32_t AIndex) const { return FMIBOID->Get(AIndex); }

  /// Version, PDUType, ID, ErrorStatus, ErrorIndex 0; Community, Host and Port from the
  /// owner (TrapPort for the owner's trap); both lists emptied. Enterprise, GenTrap,
  /// SpecTrap, TimeTicks and Buffer stay.
  void Clear();
  /// Appends empty values until there is one per name.
  void SyncMIB();
  void MIBAdd(const std::string& AMIB, const std::string& AValue, int32_t AValueType = ASN1_OCTSTR);
  void MIBDelete(int32_t AIndex);
  /// The value of the first binding named AMIB; empty when none.
  std::string MIBGet(const std::string& AMIB);

  /// The message as a GetRequest-style datagram (every value by its tag).
  std::string EncodeBuf();
  /// Decodes a GetRequest-style datagram into this object (bindings are added).
  void DecodeBuf(const std::string& ABuffer);
  /// Encodes the trap message into Buffer; every value travels as an OCTET STRING. 1.
  int32_t EncodeTrap();
  /// Decodes the trap message in Buffer; Host becomes the agent address. 1.
  int32_t DecodeTrap();
  /// Nothing when AValue is the community; otherwise Clear, then Community := AValue.
  void SetCommunity(const std::string& AValue);

private:
  // The binding list from Start to AEnd (1-based, exclusive) into the lists.
  void DecodeBindings(int32_t& VStart, int32_t AEnd, const std::string& ABuffer);

  TZnSNMP* FOwner;
  std::unique_ptr<TStringList> FMIBOID;
  std::unique_ptr<TStringList> FMIBValue;
};

class TZnSNMP : public TZnUDPClient {
public:
  /// Port 161, TrapPort 162, Community "public", ReceiveTimeout 5000 ms.
  explicit TZnSNMP(TComponent* AOwner = nullptr);
  ~TZnSNMP() override;

  int32_t TrapPort() const { return FTrapPort; }
  void SetTrapPort(int32_t AValue) { FTrapPort = AValue; }
  const std::string& Community() const { return FCommunity; }
  /// Sets the community and passes it to the query, the reply and the trap.
  void SetCommunity(const std::string& AValue);

  TSNMPInfo& Query() { return *FQuery; }
  TSNMPInfo& Reply() { return *FReply; }
  TSNMPInfo& Trap() { return *FTrap; }

  /// Sends Query to Query.Host:Query.Port (drawing a random request ID when Query.ID is 0)
  /// and waits up to ReceiveTimeout for its reply into Reply. True when a reply came and its
  /// ErrorStatus is 0. No reply, the peer's port reported unreachable, or a datagram from the
  /// agent that is not one whole message (SNMPMessageIsWhole) gives False.
  bool SendQuery();
  /// A GetRequest for AMib to AHost with ACommunity; on success VValue is the answer.
  bool QuickSend(const std::string& AMib, const std::string& ACommunity, const std::string& AHost, std::string& VValue);
  /// Sends Trap (as PDU 164) to Trap.Host:Trap.Port. 1.
  int32_t SendTrap();
  /// Waits up to ReceiveTimeout for a trap on the client's own socket (Binding: bind it to
  /// the port to listen on) and decodes it into Trap. 1, or 0 when none came.
  int32_t ReceiveTrap();
  /// Clears Trap, then sends one to ADestHost:ADestPort with ACommunity, AEnterprise, the
  /// codes and the bindings of AMIBName and AMIBValue (the tag of each value is its line's
  /// object). Fewer values than names raise EZnException. 1.
  int32_t QuickSendTrap(const std::string& ADestHost, const std::string& AEnterprise, const std::string& ACommunity,
                        int32_t ADestPort, int32_t AGeneric, int32_t ASpecific, TStringList& AMIBName,
                        TStringList& AMIBValue);
  /// ReceiveTrap, and on success the trap's fields and bindings into the arguments (which
  /// stay untouched otherwise). 1 or 0.
  int32_t QuickReceiveTrap(std::string& VSrcIP, std::string& VEnterprise, std::string& VCommunity, int32_t& VSrcPort,
                           int32_t& VGeneric, int32_t& VSpecific, int32_t& VSeconds, TStringList& VMIBName,
                           TStringList& VMIBValue);

private:
  // One datagram within AMSec ms into VData and its sender; false when none came or the
  // stack reported the peer unreachable.
  bool ReceiveDatagram(std::string& VData, std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec);

  int32_t FTrapPort = 162;
  std::string FCommunity;
  std::unique_ptr<TSNMPInfo> FQuery;
  std::unique_ptr<TSNMPInfo> FReply;
  std::unique_ptr<TSNMPInfo> FTrap;
};

}  // namespace Zarn
