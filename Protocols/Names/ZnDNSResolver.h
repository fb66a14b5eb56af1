#pragma once
// The DNS client: builds a query for a name and a set of record types, asks one server
// (Host, Port) and parses every record of the reply into a typed result item.
//
// Resolve asks one question per message, one message per record type in ordinal order,
// appending each reply's records to QueryResult (servers answer a message of several
// questions with FORMERR). Over UDP the socket is connected to the server, and a datagram
// counts only when it is a reply (QR set) whose ID and question match the query: others are
// ignored. A truncated reply is asked again once over TCP. WaitingTime bounds each exchange
// as a whole, the TCP retry included, however slowly a server sends. Zone transfers (AXFR,
// IXFR) run over TCP and read messages until the transfer's closing SOA, with WaitingTime as
// connect and per-read limit, TransferTimeout for the whole transfer, and caps on size and
// record count.
//
// Every reply is read within its bounds: names follow only pointers to earlier positions,
// label types 01 and 10 are refused, decoded names hold at most 255 octets, record headers
// and RDATA must lie inside the message and each record's fields inside its RDATA. A
// violation raises EZnDnsResolverError "Invalid Packet Size %d" (2: a position or pointer
// outside the message or a malformed name; 3: data that runs past its end, or RDATA whose
// size does not fit its type, such as an A record of other than 4 bytes).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Names/ZnDNSCommon.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_DOMAIN = 53;
/// Limits of one zone transfer.
inline constexpr int64_t ZnDNSMaxTransferSize = 64 * 1024 * 1024;
inline constexpr int32_t ZnDNSMaxTransferRecords = 1000000;
/// Milliseconds a whole zone transfer may take.
inline constexpr int32_t ZnDNSTransferTimeout = 120000;

enum TQueryRecordTypes : uint8_t {
  qtA, qtNS, qtMD, qtMF, qtName, qtSOA, qtMB, qtMG, qtMR, qtNull, qtWKS, qtPTR, qtHINFO, qtMINFO, qtMX, qtTXT,
  qtRT, qtNSAP, qtNSAP_PTR, qtSIG, qtAAAA, qtService, qtNAPTR, qtCERT, qtV6Addr, qtDName, qtR40, qtOptional,
  qtIXFR, qtAXFR, qtSTAR,
  /// A record of a type none of the above names; its TypeCode says which.
  qtUnknown
};
using TQueryType = TSet<TQueryRecordTypes>;

/// The wire type code of each member.
extern const uint16_t QueryRecordValues[31];
/// The members in ordinal order.
extern const TQueryRecordTypes QueryRecordTypes[31];

enum TResultSection : uint8_t { rsAnswer, rsNameServer, rsAdditional };
using TResultSections = TSet<TResultSection>;

class TQueryResult;

/// One resource record of a reply.
class TResultRecord : public TCollectionItem {
public:
  explicit TResultRecord(TCollection* ACollection);

  /// The member for the record's wire type; qtUnknown for a type no member names.
  TQueryRecordTypes RecType() const { return FRecType; }
  /// The wire type number (RFC 3597: every type has one, named or not).
  uint16_t TypeCode() const { return FTypeCode; }
  uint16_t RecClass() const { return FRecClass; }
  /// Owner name, dotted, without a trailing dot.
  const std::string& Name() const { return FName; }
  /// Seconds; a wire value with the top bit set counts as 0 (RFC 2181 §8).
  uint32_t TTL() const { return FTTL; }
  int32_t RDataLength() const { return FRDataLength; }
  const TZnBytes& RData() const { return FRData; }
  TResultSection Section() const { return FSection; }
  void SetSection(TResultSection AValue) { FSection = AValue; }

  /// Fills the type's own members from the whole message; APos is the RDATA's offset.
  /// Reads nothing past the RDATA (names inside may point to earlier bytes).
  virtual void Parse(const TZnBytes& CompleteMessage, int32_t APos);
  /// Copies the common members from a TResultRecord; others are the inherited error.
  void Assign(const TPersistent* ASource) override;
  /// A new empty item of this record's own class in ACollection.
  virtual TResultRecord* NewItem(TCollection* ACollection) const { return new TResultRecord(ACollection); }

protected:
  friend class TQueryResult;
  /// The end of this record's RDATA in the message.
  int32_t RDataEnd(int32_t APos) const { return APos + FRDataLength; }

  TQueryRecordTypes FRecType = qtA;
  uint16_t FTypeCode = 1;
  uint16_t FRecClass = 0;
  std::string FName;
  uint32_t FTTL = 0;
  int32_t FRDataLength = 0;
  TZnBytes FRData;
  TResultSection FSection = rsAnswer;
};

#define ZN_DNS_RECORD_CLASS_NEW(AClass) \
  TResultRecord* NewItem(TCollection* ACollection) const override { return new AClass(ACollection); }

class TRDATARecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& IPAddress() const { return FIPAddress; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TRDATARecord)

protected:
  std::string FIPAddress;
};

class TARecord : public TRDATARecord {
public:
  using TRDATARecord::TRDATARecord;
  ZN_DNS_RECORD_CLASS_NEW(TARecord)
};

class TAAAARecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& IPAddress() const { return FIPAddress; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TAAAARecord)

protected:
  std::string FIPAddress;
};

class TWKSRecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const TZnBytes& BitMap() const { return FBitMap; }
  const std::string& IPAddress() const { return FIPAddress; }
  uint16_t Protocol() const { return FProtocol; }
  /// The AIndex-th byte of BitMap (0 outside it).
  uint8_t GetABit(int32_t AIndex) const;
  /// Raises "Invalid Packet Size %d" for RDATA under 5 bytes.
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TWKSRecord)

protected:
  TZnBytes FBitMap;
  std::string FIPAddress;
  uint16_t FProtocol = 0;
};

class TMXRecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& ExchangeServer() const { return FExchangeServer; }
  uint16_t Preference() const { return FPreference; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TMXRecord)

protected:
  std::string FExchangeServer;
  uint16_t FPreference = 0;
};

class TTextRecord : public TResultRecord {
public:
  explicit TTextRecord(TCollection* ACollection);
  ~TTextRecord() override;
  /// The character-strings joined without separator, as one line (none when all are empty).
  TStrings* Text() const { return FText.get(); }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TTextRecord)

protected:
  std::unique_ptr<TStrings> FText;
};

class THINFORecord : public TTextRecord {
public:
  using TTextRecord::TTextRecord;
  const std::string& CPU() const { return FCPU; }
  const std::string& OS() const { return FOS; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(THINFORecord)

protected:
  std::string FCPU;
  std::string FOS;
};

class TMINFORecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& ResponsiblePersonMailbox() const { return FResponsiblePersonMailbox; }
  const std::string& ErrorMailbox() const { return FErrorMailbox; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TMINFORecord)

protected:
  std::string FResponsiblePersonMailbox;
  std::string FErrorMailbox;
};

class TSOARecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  uint32_t Serial() const { return FSerial; }
  uint32_t MinimumTTL() const { return FMinimumTTL; }
  uint32_t Refresh() const { return FRefresh; }
  uint32_t Retry() const { return FRetry; }
  const std::string& Primary() const { return FPrimary; }
  const std::string& ResponsiblePerson() const { return FResponsiblePerson; }
  uint32_t Expire() const { return FExpire; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TSOARecord)

protected:
  uint32_t FSerial = 0;
  uint32_t FMinimumTTL = 0;
  uint32_t FRefresh = 0;
  uint32_t FRetry = 0;
  std::string FPrimary;
  std::string FResponsiblePerson;
  uint32_t FExpire = 0;
};

/// A record whose data is one name (CNAME arrives as this class).
class TNAMERecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& HostName() const { return FHostName; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TNAMERecord)

protected:
  std::string FHostName;
};

class TNSRecord : public TNAMERecord {
public:
  using TNAMERecord::TNAMERecord;
  ZN_DNS_RECORD_CLASS_NEW(TNSRecord)
};

class TPTRRecord : public TNAMERecord {
public:
  using TNAMERecord::TNAMERecord;
  ZN_DNS_RECORD_CLASS_NEW(TPTRRecord)
};

/// Never made by the resolver.
class TCNRecord : public TNAMERecord {
public:
  using TNAMERecord::TNAMERecord;
  ZN_DNS_RECORD_CLASS_NEW(TCNRecord)
};

class TSRVRecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  const std::string& Service() const { return FService; }
  const std::string& Protocol() const { return FProtocol; }
  uint32_t Priority() const { return FPriority; }
  uint32_t Weight() const { return FWeight; }
  uint32_t Port() const { return FPort; }
  const std::string& Target() const { return FTarget; }
  /// The full owner name; Name loses "_service._proto." when the owner has them.
  const std::string& OwnerName() const { return FOwnerName; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TSRVRecord)

protected:
  std::string FService;
  std::string FProtocol;
  uint32_t FPriority = 0;
  uint32_t FWeight = 0;
  uint32_t FPort = 0;
  std::string FTarget;
  std::string FOwnerName;
};

class TNAPTRRecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  uint16_t Order() const { return FOrder; }
  uint16_t Preference() const { return FPreference; }
  const std::string& Flags() const { return FFlags; }
  const std::string& Service() const { return FService; }
  const std::string& RegExp() const { return FRegExp; }
  const std::string& Replacement() const { return FReplacement; }
  void Parse(const TZnBytes& CompleteMessage, int32_t APos) override;
  void Assign(const TPersistent* ASource) override;
  ZN_DNS_RECORD_CLASS_NEW(TNAPTRRecord)

protected:
  uint16_t FOrder = 0;
  uint16_t FPreference = 0;
  std::string FFlags;
  std::string FService;
  std::string FRegExp;
  std::string FReplacement;
};

/// Never made by the resolver.
class TErrorRecord : public TResultRecord {
public:
  using TResultRecord::TResultRecord;
  ZN_DNS_RECORD_CLASS_NEW(TErrorRecord)
};

#undef ZN_DNS_RECORD_CLASS_NEW

/// The records of one or more replies, and the question of the last one that had exactly one.
class TQueryResult : public TCollection {
public:
  TQueryResult();

  const std::string& QuestionName() const { return FQuestionName; }
  void SetQuestionName(const std::string& AValue) { FQuestionName = AValue; }
  uint16_t QuestionClass() const { return FQuestionClass; }
  void SetQuestionClass(uint16_t AValue) { FQuestionClass = AValue; }
  uint16_t QuestionType() const { return FQuestionType; }
  void SetQuestionType(uint16_t AValue) { FQuestionType = AValue; }

  TResultRecord* Items(int32_t AIndex) const { return ItemAs<TResultRecord>(AIndex); }
  TResultRecord* GetItem(int32_t AIndex) const { return Items(AIndex); }
  /// Replaces the item at AIndex by a copy of AValue made in its class.
  void SetItem(int32_t AIndex, const TResultRecord* AValue);

  /// Reads the record at APos, makes its item and moves APos past it.
  TResultRecord* Add(const TZnBytes& CompleteMessage, int32_t& APos);
  using TCollection::Add;
  /// Deletes, from the last to the first, every item whose Section is not in ASections.
  void FilterBySection(const TResultSections& ASections);
  /// Deletes, from the last to the first, every item that is not a T (or a descendant).
  template <class T>
  void FilterByClass() {
    for (int32_t I = Count() - 1; I >= 0; --I)
      if (dynamic_cast<T*>(Items(I)) == nullptr) Delete(I);
  }
  /// A copy of a TQueryResult, every item made in its source's class.
  void Assign(const TPersistent* ASource) override;

  /// The (compressed) name at APos, without its trailing dot; APos moves past it.
  std::string DNSStrToDomain(const TZnBytes& CompleteMessage, int32_t& APos);
  /// The character-string at APos ('' and APos unchanged at or past the end).
  std::string NextDNSLabel(const TZnBytes& CompleteMessage, int32_t& APos);

private:
  std::string FQuestionName;
  uint16_t FQuestionClass = 0;
  uint16_t FQuestionType = 0;
};

/// The DNS client component.
class TZnDNSResolver : public TZnTCPConnection {
public:
  explicit TZnDNSResolver(TComponent* AOwner = nullptr);
  ~TZnDNSResolver() override;

  TQueryType QueryType() const { return FQueryType; }
  void SetQueryType(TQueryType AValue) { FQueryType = AValue; }
  /// Milliseconds for one exchange as a whole: the UDP answer and a TCP retry after it.
  /// Also the connect and per-read limit of zone transfers.
  int32_t WaitingTime() const { return FWaitingTime; }
  void SetWaitingTime(int32_t AValue) { FWaitingTime = AValue; }
  /// Milliseconds one zone transfer may take from connect to its closing SOA.
  int32_t TransferTimeout() const { return FTransferTimeout; }
  void SetTransferTimeout(int32_t AValue) { FTransferTimeout = AValue; }
  bool AllowRecursiveQueries() const { return FAllowRecursiveQueries; }
  void SetAllowRecursiveQueries(bool AValue) { FAllowRecursiveQueries = AValue; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  int32_t Port() const { return FPort; }
  int32_t GetPort() const { return FPort; }
  virtual void SetPort(int32_t AValue) { FPort = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  TZnIPVersion GetIPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }

  TQueryResult* QueryResult() const { return FQueryResult.get(); }
  TDNSHeader* DNSHeader() const { return FDNSHeader.get(); }
  const TZnBytes& InternalQuery() const { return FInternalQuery; }
  const TZnBytes& PlainTextResult() const { return FPlainTextResult; }

  /// Clears QueryResult and PlainTextResult, then asks for ADomain (one exchange per member
  /// of QueryType; one transfer when it holds qtAXFR or qtIXFR). An empty ADomain with an
  /// InternalQuery set sends that query unchanged. Every failure of its own raises
  /// EZnDnsResolverError ("TimedOut" when no answer came within WaitingTime); other socket
  /// errors pass unchanged.
  void Resolve(const std::string& ADomain, TZnRR_SOA* ASOARR = nullptr, int32_t AClass = 1);
  /// Builds InternalQuery and DNSHeader for every member of QueryType (several questions in
  /// one message), or empties InternalQuery when there would be no question. qtAXFR or
  /// qtIXFR make it one transfer question; IXFR needs ASOARecord (else EZnDnsResolverError
  /// RSDNSIXFRNeedsSOA with 251), whose wire form goes into the authority section.
  void CreateQuery(const std::string& ADomain, TZnRR_SOA* ASOARecord, int32_t AQueryClass);
  /// Checks a reply (size, and with ACheckID its ID against DNSHeader's; RCODE) and parses it.
  void FillResult(const TZnBytes& AResult, bool ACheckID = true, bool AResetResult = true);
  /// Parses a reply given as text (one byte per character) without the ID and RCODE checks.
  void FillResultWithOutCheckId(const std::string& AResult);
  /// Reads past the questions and adds the records of the three sections.
  void ParseAnswers(TDNSHeader* ADNSHeader, const TZnBytes& AResult, bool AResetResult = true);
  /// The query to send; its header is parsed into DNSHeader.
  void SetInternalQuery(const TZnBytes& AValue);
  void ClearInternalQuery() { FInternalQuery.clear(); }
  void SetPlainTextResult(const TZnBytes& AValue) { FPlainTextResult = AValue; }

private:
  void BuildQuery(const std::string& ADomain, TQueryType ATypes, TZnRR_SOA* ASOARecord, int32_t AQueryClass);
  /// One UDP exchange of InternalQuery (with the TCP retry of a truncated reply).
  void UDPExchange();
  /// One length-prefixed query and its reply over TCP by ADeadline, checked and parsed.
  void TCPRetry(std::chrono::steady_clock::time_point ADeadline);
  /// AXFR or IXFR of InternalQuery.
  void TransferExchange(bool AIncremental);
  /// True when AReply answers InternalQuery: the same ID and the same questions.
  bool MatchesQuery(const TZnBytes& AReply) const;

  TQueryType FQueryType;
  int32_t FWaitingTime = 5000;
  int32_t FTransferTimeout = ZnDNSTransferTimeout;
  bool FAllowRecursiveQueries = true;
  std::string FHost;
  int32_t FPort = ZN_PORT_DOMAIN;
  TZnIPVersion FIPVersion = Zn_IPv4;
  std::unique_ptr<TQueryResult> FQueryResult;
  std::unique_ptr<TDNSHeader> FDNSHeader;
  TZnBytes FInternalQuery;
  TZnBytes FPlainTextResult;
};

}  // namespace Zarn
