#pragma once
// The UDP DNS server: a tree of domain-name labels for the zones it is authoritative for
// (filled from master-file text), a bounded cache of upstream answers, and the query path
// that answers a datagram from a zone, from the cache or by forwarding it upstream.
//
// Where a record sits in a tree: an SOA, and any record whose owner is a served zone, sits
// in the node of its own name under the item name "owner." (the full owner); every other
// record sits in the node of its owner's parent under the item name of its first label. A
// leaf name thus has no node of its own. Children and item names are found through hash
// indexes, without case.
//
// Threads: ThreadedEvent is set, so OnUDPRead fires on the listener thread and the server
// answers in a program without a main-thread loop. Beside the listener, ZnDNSReceiveThreads
// threads per binding receive datagrams themselves (without a readiness wait while datagrams
// are queued). A query answered from the zones (or with an error or a refusal) is answered
// on the thread that received it: one receive and one send, no hand-off. A query that may wait on
// an upstream, and every query while OnBeforeQuery is set, is a task of a bounded pool
// (ZnDNSWorkerThreads workers, ZnDNSQueuedDatagrams waiting; further datagrams are dropped).
// The query events fire on the thread that answers. Deactivation cancels upstream waits and
// joins every task before the bindings close.
//
// Forwarding and the cache serve only the sources listed in RecursionAccessList (exact
// addresses, by default "127.0.0.1" and "::1"); others get REFUSED for every name outside
// the served zones. A program that serves other clients adds their addresses.
//
// TZnDNSServer joins a UDP query server (UDPTunnel) and a TCP server (TCPTunnel) on the same
// bindings. Over TCP, requests arrive one after another, each behind its 16-bit length; a
// transfer request (AXFR, or IXFR answered with the whole zone) is served only to peers in
// the access list (by default nobody), every other request gets the UDP server's answer
// without its 512-byte limit. A connection silent for the idle time-out is closed.
//
// A secondary server copies each zone of ZoneMappings from its primary by zone transfer. The
// checks of a mapping are timed by a thread of its own but run on the main thread (through
// Synchronize): a program with a secondary zone must pump the main thread's queue
// (CheckSynchronize, or the message pump), or no check ever completes. SyncAndUpdate may also
// be called directly, on the main thread, to check at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/Protocols/Foundation/ZnContainers.h>
#include <Zarn/Protocols/Names/ZnDNSCommon.h>
#include <Zarn/Protocols/Names/ZnDNSResolver.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>

namespace Zarn {

/// Threads per binding that receive and answer datagrams beside the listener thread.
inline constexpr int32_t ZnDNSReceiveThreads = 2;
/// The receive buffer asked for each binding's socket (bytes; the system may give less).
inline constexpr int32_t ZnDNSReceiveBuffer = 1 << 20;
/// Workers and waiting datagrams of a server's query pool.
inline constexpr int32_t ZnDNSWorkerThreads = 16;
inline constexpr int32_t ZnDNSQueuedDatagrams = 1024;
/// Milliseconds one upstream server has to answer a forwarded query.
inline constexpr int32_t ZnDNSForwardWaitingTime = 5000;
/// Cache bounds: records held, and the longest time one is kept (seconds).
inline constexpr int32_t ZnDNSCacheMaxRecords = 10000;
inline constexpr uint32_t ZnDNSCacheMaxTTL = 7 * 24 * 3600;
/// The TTL of records whose zone text gives none.
inline constexpr int64_t ZnDNSDefaultZoneTTL = 86400;
/// The largest UDP reply without EDNS.
inline constexpr size_t ZnDNSMaxUDPReply = 512;

/// Milliseconds a TCP connection may stay silent before or within a request (RFC 7766
/// §6.2.3: a few seconds).
inline constexpr int32_t ZnDNSTCPIdleTimeout = 5000;
/// Connections the TCP server keeps at once: a new one beyond them closes the connection
/// idle the longest. Twice as many (those busy with a request, and those being closed) is
/// the hard limit beyond which a new connection is closed at once.
inline constexpr int32_t ZnDNSTCPMaxConnections = 64;
/// The largest message behind a TCP length prefix.
inline constexpr size_t ZnDNSMaxTCPMessage = 65535;
/// Secondary zones: the wait before the first check after a check thread starts, the retry
/// after a failed check while no SOA is known, and the bounds of the check interval and of
/// the retry (milliseconds).
inline constexpr uint32_t ZnDNSFirstCheckDelay = 100000;
inline constexpr uint32_t ZnDNSRetryWithoutSOA = 60000;
inline constexpr uint32_t ZnDNSMinCheckInterval = 30000;
inline constexpr uint32_t ZnDNSMinRetryInterval = 1000;
inline constexpr uint32_t ZnDNSMaxCheckInterval = 0x80000000u;

inline constexpr const char* RSDNSServerHostNotIP = "Host must be an IP address";
inline constexpr const char* RSDNSServerFirstRecordNotSOA = "First record must be SOA!";
inline constexpr const char* RSDNSServerLastRecordNotSOA = "Last record must be the zone's SOA";
inline constexpr const char* RSDNSServerSOAOwner = "The transferred SOA belongs to \"%s\", not to the zone \"%s\"";
inline constexpr const char* RSDNSServerNoServer = "No DNS server holds the zones";

/// Seven public IPv4 resolvers, the default upstreams.
inline constexpr const char* ZnDNSDefaultRootServers[7] = {"8.8.8.8", "8.8.4.4", "1.1.1.1", "1.0.0.1",
                                                           "9.9.9.9", "149.112.112.112", "208.67.222.222"};

// -- Byte helpers

/// Same length and bytes.
bool SameArray(const TZnBytes& A, const TZnBytes& B);
/// The 0-based position of the first ASub in AData; -1 when absent or ASub is longer.
int32_t PosBytes(const TZnBytes& ASub, const TZnBytes& AData);
/// The bytes before the first ADelim (all of AInput without one); with ADelete they and the
/// delimiter leave AInput.
TZnBytes FetchBytes(TZnBytes& AInput, const TZnBytes& ADelim, bool ADelete = true);

// -- Tree nodes

class TZnMWayTreeNode;
using TZnMWayTreeNodeClass = std::function<std::unique_ptr<TZnMWayTreeNode>(TZnMWayTreeNode* AParent)>;

/// A node of an ordered tree with any number of children, which it owns.
class TZnMWayTreeNode : public TObject {
public:
  explicit TZnMWayTreeNode(TZnMWayTreeNodeClass ANodeClass = nullptr);
  ~TZnMWayTreeNode() override;

  int32_t ChildCount() const { return static_cast<int32_t>(FSubTree.size()); }
  TZnMWayTreeNode* GetTreeNode(int32_t AIndex) const;
  /// Replaces (and frees) the child at AIndex.
  void SetTreeNode(int32_t AIndex, std::unique_ptr<TZnMWayTreeNode> ANode);
  void SetFundmentalClass(TZnMWayTreeNodeClass AClass) { FFundmentalClass = std::move(AClass); }

  virtual TZnMWayTreeNode* AddChild();
  virtual TZnMWayTreeNode* InsertChild(int32_t AIndex);
  virtual void RemoveChild(int32_t AIndex);

protected:
  std::vector<std::unique_ptr<TZnMWayTreeNode>> FSubTree;
  TZnMWayTreeNodeClass FFundmentalClass;
};

/// One label of a domain name, its records and its children.
class TZnDNTreeNode : public TZnMWayTreeNode {
public:
  explicit TZnDNTreeNode(TZnDNTreeNode* AParent = nullptr);
  ~TZnDNTreeNode() override;

  const std::string& CLabel() const { return FCLabel; }
  /// Stores the label; in a parent, also its entry in the parent's ChildIndex; with
  /// AutoSortChildren, sorts this node's children.
  void SetCLabel(const std::string& ALabel);
  TZnTextModeRRs* RRs() const { return FRRs.get(); }
  /// Takes the records of ARRs (which is left empty) in place of this node's own.
  void SetRRs(TZnTextModeRRs* ARRs);
  TStrings* ChildIndex() const { return FChildIndex.get(); }
  void SetChildIndex(TStrings* AList);
  TZnDNTreeNode* ParentNode() const { return FParentNode; }
  bool AutoSortChildren() const { return FAutoSortChildren; }
  void SetAutoSortChildren(bool AValue) { FAutoSortChildren = AValue; }

  TZnDNTreeNode* AddChild() override;
  TZnDNTreeNode* InsertChild(int32_t AIndex) override;
  void RemoveChild(int32_t AIndex) override;
  /// Removes every child, last first.
  void Clear();
  TZnDNTreeNode* GetNode(int32_t AIndex) const { return static_cast<TZnDNTreeNode*>(GetTreeNode(AIndex)); }
  void SetNode(int32_t AIndex, std::unique_ptr<TZnDNTreeNode> ANode);
  /// Takes the child at AIndex out of this node (its parent is cleared) and hands it over.
  std::unique_ptr<TZnDNTreeNode> ExtractNode(int32_t AIndex);
  /// Puts ANode (same label) in place of the child at AIndex and hands the old child over.
  std::unique_ptr<TZnDNTreeNode> ExchangeNode(int32_t AIndex, std::unique_ptr<TZnDNTreeNode> ANode);
  /// The child with label ALabel (without case); -1 when none.
  int32_t IndexByLabel(const std::string& ALabel) const;
  int32_t IndexByNode(const TZnDNTreeNode* ANode) const;
  /// The first record whose item name is AName (without case); -1 when none.
  int32_t IndexOfItem(const std::string& AName) const;
  /// Ascending by label, without case; ChildIndex follows.
  void SortChildren();
  /// Label + "." + the parent's full name; a root labelled "." gives ''.
  std::string GetFullName() const;
  /// "$ORIGIN name" and the zone lines of this node's records, then those of the children.
  std::string ConvertToDNString();
  /// The wire form of every record below this node, the SOA first and once more at the end.
  void DumpAllBinaryData(int32_t& ACount, TZnBytes& AData);
  /// Builds the zone text, then raises EZnException "To do item undone." (no file written).
  void SaveToFile(const std::string& AFileName);
  /// Marks the item-name index stale after a change made to RRs from outside.
  void ItemsChanged() const { FItemIndexValid = false; }

private:
  void DumpRecords(int32_t& ACount, TZnBytes& AData, bool AApex);
  void RebuildChildIndex() const;
  void RebuildItemIndex() const;

  std::string FCLabel;
  std::unique_ptr<TZnTextModeRRs> FRRs;
  std::unique_ptr<TStrings> FChildIndex;
  TZnDNTreeNode* FParentNode = nullptr;  // not owned
  bool FAutoSortChildren = false;
  mutable std::unordered_map<std::string, int32_t> FChildHash;
  mutable bool FChildHashValid = false;
  mutable std::unordered_map<std::string, int32_t> FItemHash;
  mutable bool FItemIndexValid = false;
  mutable int32_t FItemIndexCount = -1;
};

/// Ordinal comparison of two nodes' labels (negative, 0, positive).
int32_t CompareItems(const TZnDNTreeNode* A, const TZnDNTreeNode* B);

class TZnDNS_UDPServer;

using TZnDNSBeforeQueryEvent = std::function<void(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& ADNSQuery)>;
using TZnDNSAfterQueryEvent = std::function<void(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader,
                                                 std::string& QueryResult, const std::string& ResultCode,
                                                 const std::string& Query)>;
using TZnDNSAfterCacheSaved = std::function<void(TZnDNTreeNode* CacheRoot)>;

/// Result codes passed between the answering steps.
inline constexpr const char* cRCodeOK = "OK";
inline constexpr const char* cRCodeCOK = "COK";
inline constexpr const char* cRCodeNotFound = "NOTFOUND";
inline constexpr const char* cRCodeCFoundError = "CFoundError";
inline constexpr const char* cRCodeRC = "RC";
inline constexpr const char* cRCodeNA = "NA";
/// Used in place of the codes above where the reply is an error of its own.
inline constexpr const char* cRCodeFormErr = "FORMERR";
inline constexpr const char* cRCodeRefused = "REFUSED";
inline constexpr const char* cRCodeNoData = "NODATA";
inline constexpr const char* cRCodeServFail = "SERVFAIL";

/// The steps of answering one datagram; run as a task of the server's pool.
class TZnDNS_ProcessThread : public TObject {
public:
  TZnDNS_ProcessThread(const TZnBytes& AData, std::unique_ptr<TZnSocketHandle> AMyBinding, TZnSocketHandle* ABinding,
                       TZnDNS_UDPServer* AServer);
  ~TZnDNS_ProcessThread() override;

  /// QueryDomain, then SendData when there is a reply.
  void Run();
  /// Reads the query and builds the reply into Data (empty: nothing is sent).
  void QueryDomain();
  /// The answer of the query read: a result code, with header and records filled.
  std::string CompleteQuery(TDNSHeader& AHeader);
  /// Header, question, answer, authority and additional records (TC when over
  /// MaxReplySize bytes).
  TZnBytes CombineAnswer(TDNSHeader& AHeader);
  /// The largest reply before TC is set: 512 for datagrams, 65535 over TCP.
  size_t MaxReplySize() const { return FMaxReplySize; }
  void SetMaxReplySize(size_t AValue) { FMaxReplySize = AValue; }
  /// Header and question with QR and ARCode, no records.
  TZnBytes ComposeErrorResult(TDNSHeader& AHeader, uint16_t ARCode);
  /// Sends Data through Binding to MyBinding's peer, with the IP version of the binding.
  void SendData();

  TZnSocketHandle* MyBinding() const { return FMyBinding.get(); }
  TZnSocketHandle* Binding() const { return FBinding; }
  TZnDNS_UDPServer* Server() const { return FServer; }
  const TZnBytes& Data() const { return FData; }
  int32_t DataSize() const { return static_cast<int32_t>(FData.size()); }

private:
  friend class TZnDNS_UDPServer;
  std::unique_ptr<TZnSocketHandle> FMyBinding;  // owned: the peer's address and port
  TZnSocketHandle* FBinding;                    // not owned
  TZnDNS_UDPServer* FServer;
  TZnBytes FData;
  TZnBytes FQuery;
  // The question read by QueryDomain.
  std::string FQName;
  uint16_t FQType = 0;
  uint16_t FQClass = 0;
  size_t FQuestionEnd = 12;
  TZnBytes FAnswer, FAuthority, FAdditional;
  uint16_t FAnCount = 0, FNsCount = 0, FArCount = 0;
  TZnBytes FUpstream;
  size_t FMaxReplySize = ZnDNSMaxUDPReply;
};

class TZnDNS_UDPServer : public TZnUDPServer {
public:
  /// DefaultPort 53, ThreadedEvent True, the default upstreams and access list.
  explicit TZnDNS_UDPServer(TComponent* AOwner = nullptr);
  /// Stops the server, then frees trees and lists.
  ~TZnDNS_UDPServer() override;

  // -- Properties
  TStrings* Handed_DomainList() const { return FHanded_DomainList.get(); }
  void SetHanded_DomainList(TStrings* AList);
  // The settings below may change while the server answers.
  bool CacheUnknowZone() const { return FCacheUnknowZone.load(); }
  void SetCacheUnknowZone(bool AValue) { FCacheUnknowZone = AValue; }
  std::string DNSVersion() const;
  void SetDNSVersion(const std::string& AValue);
  bool offerDNSVersion() const { return FofferDNSVersion.load(); }
  void SetofferDNSVersion(bool AValue) { FofferDNSVersion = AValue; }
  bool AutoLoadMasterFile() const { return FAutoLoadMasterFile; }
  void SetAutoLoadMasterFile(bool AValue) { FAutoLoadMasterFile = AValue; }
  TStrings* ZoneMasterFiles() const { return FZoneMasterFiles.get(); }
  void SetZoneMasterFiles(TStrings* AList);
  /// Upstream servers tried in order: "addr", "addr:port" or "[v6addr]:port".
  TStrings* RootDNS_NET() const { return FRootDNS_NET.get(); }
  void SetRootDNS_NET(TStrings* AList);
  /// Client addresses that may use forwarding and the cache; empty: nobody.
  TStrings* RecursionAccessList() const { return FRecursionAccessList.get(); }
  void SetRecursionAccessList(TStrings* AList);
  TZnDNTreeNode* CacheRoot() const { return FCacheRoot.get(); }
  TZnDNTreeNode* HandedRoot() const { return FHandedRoot.get(); }
  TCriticalSection& TreeLock() const { return *FTreeLock; }
  TCriticalSection& SendLock() const { return *FSendLock; }
  /// Records in the cache now.
  int32_t CacheRecordCount() const;

  TZnDNSBeforeQueryEvent OnBeforeQuery;
  TZnDNSAfterQueryEvent OnAfterQuery;
  TZnDNSAfterQueryEvent OnAfterSendBack;
  TZnDNSAfterCacheSaved OnAfterCacheSaved;

  // -- Zones
  /// Checks the zone text and, only when all of it is valid, adds its records under
  /// ATreeRoot (HandedRoot: nullptr) and its zones to Handed_DomainList. True when valid;
  /// false leaves the reason in ZoneLoadError.
  bool LoadZoneStrings(TStrings* ALines, const std::string& AFileName, TZnDNTreeNode* ATreeRoot = nullptr);
  /// Why the last LoadZoneStrings failed: "line N: the line: the reason"; '' after one that
  /// succeeded.
  std::string ZoneLoadError() const;
  /// False when the file does not exist; otherwise raises "To do item undone.".
  bool LoadZoneFromMasterFile(const std::string& AFileName);
  /// Stores one zone record (the tree takes it) by the placement rule.
  void UpdateTree(TZnDNTreeNode* ARoot, std::unique_ptr<TZnTextModeResourceRecord> ARecord);
  /// The node holding records for AName, or nullptr.
  TZnDNTreeNode* SearchTree(TZnDNTreeNode* ARoot, const std::string& AName, uint16_t AType = 0);
  TZnDNTreeNode* FindHandedNodeByName(const std::string& AName, uint16_t AType = 0);
  std::string FindNodeFullName(TZnDNTreeNode* ARoot, const std::string& AName, uint16_t AType = 0);

  // -- Queries
  /// The records for AName and AType in the zone tree (or, ASearchCache, the cache) as wire
  /// records appended to AAnswer (emptied first); counts and flags go to AHeader. With
  /// AWildcard, the owner is written as AAnswerName. Zone searches add in-zone additional
  /// records of the targets.
  void InternalSearch(TDNSHeader& AHeader, const std::string& AName, uint16_t AType, TZnBytes& AAnswer,
                      bool ASearchCache = false, bool AAdditional = false, bool AWildcard = false,
                      const std::string& AAnswerName = std::string());
  /// Forwards AQuery to each upstream in turn with a fresh ID; the first reply that answers
  /// it and parses goes to AAnswer with AQuery's ID. AResolver (may be nullptr) parses.
  void ExternalSearch(TZnDNSResolver* AResolver, TDNSHeader& AHeader, const TZnBytes& AQuery, TZnBytes& AAnswer);
  /// Caches the answer records of AReply owned by AName or its CNAME chain.
  void SaveToCache(const std::string& AReply, const std::string& AName, uint16_t AType);
  /// Stores one resolver result in the cache (replacing the RRset of the same name and type
  /// when AReplace).
  void UpdateTree(TZnDNTreeNode* ARoot, const TResultRecord* AResult, bool AReplace = true);
  /// The class-IN answer of a query for AName/AType from a listed source.
  std::string CompleteQuery(TDNSHeader& AHeader, const std::string& AName, uint16_t AType, TZnBytes& AAnswer);

  // -- Zone transfers
  /// The zone-transfer answer for AName (a zone, or a name inside one: its zone): AAnswer is
  /// one message, AHeader's header (QR, AA set) and the zone's records, its SOA first and last,
  /// AResult "OK"; for a name outside the served zones RCODE 3 and the header alone, AResult
  /// "NOTFOUND". ANCount of a zone over 65535 records is cut to 65535: the TCP server sends
  /// such zones in several messages.
  void AXFR(TDNSHeader& AHeader, const std::string& AName, std::string& AResult, TZnBytes& AAnswer);
  /// The wire records of the served zone holding AName (SOA, every record, SOA) one per item,
  /// read under TreeLock; false, with nothing, when AName is outside the served zones.
  bool ZoneTransferRecords(const std::string& AName, std::vector<TZnBytes>& ARecords);
  /// Replaces the served zone AZone as a whole by the answer records of a transfer (AResult):
  /// the first and the last must be SOA records owned by AZone (else
  /// EZnDNSServerSyncException, and nothing changes); the closing SOA, records outside the
  /// zone, records of other classes and meta types (OPT, TSIG...) are dropped, and a type
  /// without a class here is kept as TZnRR_Generic. Zones served below AZone stay. Names
  /// are stored absolute. The zone is built apart and swapped in under TreeLock, so queries
  /// see the old zone or the new one, never a part. With AOnlyNewSerial, a stored SOA with the
  /// received serial leaves everything as it is. True when the zone was replaced.
  bool ReplaceZone(const std::string& AZone, const TQueryResult* AResult, bool AOnlyNewSerial = true);
  /// The serial of the SOA stored for AZone; false when there is none.
  bool ZoneSerial(const std::string& AZone, uint32_t& ASerial);

protected:
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
  TZnSocketHandle* GetBinding() override;
  void CloseBinding() override;

  virtual void DoBeforeQuery(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& ADNSQuery);
  virtual void DoAfterQuery(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& QueryResult,
                            const std::string& ResultCode, const std::string& Query);
  virtual void DoAfterSendBack(TZnSocketHandle* ABinding, TDNSHeader* ADNSHeader, std::string& QueryResult,
                               const std::string& ResultCode, const std::string& Query);
  virtual void DoAfterCacheSaved(TZnDNTreeNode* ACacheRoot);

private:
  friend class TZnDNS_ProcessThread;

  struct TZoneAnswer {
    TZnBytes Answer, Authority, Additional;
    uint16_t AnCount = 0, NsCount = 0, ArCount = 0;
    bool Exists = false;
  };
  struct TCacheKey {
    std::string Name;
    uint16_t Type;
    bool operator<(const TCacheKey& A) const { return Name != A.Name ? Name < A.Name : Type < A.Type; }
  };
  struct TCacheEntry {
    uint64_t Seq;
    std::chrono::system_clock::time_point Expires;
  };

  /// The served zone AName lies in (longest listed suffix), '' when none. Under TreeLock.
  std::string ZoneOf(const std::string& AName) const;
  /// The zone answer for AName/AType in AZone, RFC style. Under TreeLock.
  std::string ZoneQuery(const std::string& AZone, const std::string& AName, uint16_t AType, TZoneAnswer& AResult);
  /// Wire records of ANode's item AKey matching AType; owner rewritten to AOwner when set.
  int32_t CollectRecords(TZnDNTreeNode* ANode, const std::string& AKey, uint16_t AType, TZnBytes& AOut,
                         std::vector<std::string>* ATargets, const std::string& AOwner, bool ACache);
  /// The node and key holding AName's records in the zone tree; nullptr when the name has no node.
  TZnDNTreeNode* ZoneNode(const std::string& AName, std::string& AKey, bool& AExists);
  /// AName/AType answered from the cache (with a CNAME chain); records appended.
  bool CacheLookup(const std::string& AName, uint16_t AType, TZnBytes& AAnswer, uint16_t& ACount);
  void CacheRemove(const TCacheKey& AKey);
  void CachePurge();
  bool SourceMayRecurse(const std::string& APeerIP) const;
  /// True when the answer to AQuery needs no upstream (a served zone, an error, a refusal),
  /// so that the listener thread answers it itself.
  bool AnswersAtOnce(const TZnBytes& AQuery, const std::string& APeerIP) const;
  /// UpdateTree's placement, with AExtraZone counted as served.
  void StoreZoneRecord(TZnDNTreeNode* ARoot, std::unique_ptr<TZnTextModeResourceRecord> ARecord,
                       const std::string& AExtraZone);
  bool Stopping() const { return FStopping.load(); }

  void StartPool();
  void StopPool();
  void WorkerLoop();
  /// Receives datagrams on ABinding (of AIPVersion) and answers them, until the server stops.
  void ReceiveLoop(TZnSocketHandle* ABinding, TZnIPVersion AIPVersion);
  /// Answers one datagram that arrived on ABinding from APeer: at once (AnswersAtOnce), the
  /// reply sent through ASend, or as a task of the pool.
  void Answer(const TZnBytes& AData, TZnSocketHandle* ABinding, std::unique_ptr<TZnSocketHandle> APeer,
              const std::function<void(const TZnBytes&)>& ASend);

  std::unique_ptr<TStrings> FHanded_DomainList;
  std::unique_ptr<TStrings> FZoneMasterFiles;
  std::unique_ptr<TStrings> FRootDNS_NET;
  std::unique_ptr<TStrings> FRecursionAccessList;
  std::unique_ptr<TZnDNTreeNode> FCacheRoot;
  std::unique_ptr<TZnDNTreeNode> FHandedRoot;
  std::unique_ptr<TCriticalSection> FTreeLock;
  std::unique_ptr<TCriticalSection> FSendLock;
  std::atomic<bool> FCacheUnknowZone{false};
  std::atomic<bool> FofferDNSVersion{false};
  bool FAutoLoadMasterFile = false;
  std::string FDNSVersion;  // under TreeLock
  std::string FZoneLoadError;  // under TreeLock

  // The cache's bookkeeping, under TreeLock.
  std::map<TCacheKey, TCacheEntry> FCacheEntries;
  std::map<uint64_t, TCacheKey> FCacheOrder;
  uint64_t FCacheSeq = 0;
  int32_t FCacheRecords = 0;
  std::chrono::steady_clock::time_point FLastPurge{};

  // The query pool.
  std::mutex FPoolLock;
  std::condition_variable FPoolWake;
  std::deque<std::unique_ptr<TZnDNS_ProcessThread>> FQueue;
  std::vector<std::thread> FWorkers;
  std::vector<std::thread> FReceivers;
  std::atomic<bool> FStopping{false};
  bool FPoolRunning = false;
};

/// True when the two texts are the same IP address (IPv4 and IPv6, canonical form; an
/// IPv4-mapped IPv6 address equals its IPv4 text). False when either is no address.
bool SameIPAddress(const std::string& A, const std::string& B);

// -- The TCP server

/// Answers DNS requests over TCP: zone transfers from the owning TZnDNSServer's zones, to the
/// peers in AccessList, and every other request as the owner's UDPTunnel would, without its
/// size limit. Requests are read one after another on a connection, each within IdleTimeout.
/// Beyond ZnDNSTCPMaxConnections connections, each new one closes the connection that has
/// waited longest for its next request, so idle clients cannot lock others out.
class TZnDNS_TCPServer : public TZnCustomTCPServer {
public:
  explicit TZnDNS_TCPServer(TComponent* AOwner = nullptr);
  ~TZnDNS_TCPServer() override;

  /// Peer addresses allowed to transfer zones when AccessControl is set; change it through
  /// SetAccessList while the server runs.
  TStrings* AccessList() const { return FAccessList.get(); }
  /// Copies AValue.
  void SetAccessList(TStrings* AValue);
  /// Enforce AccessList on zone transfers; True (an empty list refuses every transfer).
  bool AccessControl() const { return FAccessControl.load(); }
  void SetAccessControl(bool AValue) { FAccessControl = AValue; }
  /// Milliseconds a connection may stay silent; ZnDNSTCPIdleTimeout.
  int32_t IdleTimeout() const { return FIdleTimeout.load(); }
  void SetIdleTimeout(int32_t AValue) { FIdleTimeout = AValue; }

  /// The answer messages (without length prefixes) for one request from APeerIP; none for a
  /// message that is no query. Every message is at most 65535 bytes.
  std::vector<TZnBytes> AnswerRequest(const TZnBytes& ARequest, const std::string& APeerIP);

protected:
  /// The inherited DoConnect, the idle time-out, then the first request.
  void DoConnect(TZnContext* AContext) override;
  /// The next request.
  bool DoExecute(TZnContext* AContext) override;
  void DoDisconnect(TZnContext* AContext) override;

private:
  /// Marks AContext waiting for a request (AIdle) or serving one.
  void SetIdle(TZnContext* AContext, bool AIdle);
  /// Over ZnDNSTCPMaxConnections: shuts down the connection idle the longest (its own thread
  /// then ends it), never AKeep.
  void EvictIdle(TZnContext* AKeep);
  /// Reads one request and writes its answers; false when the connection was closed.
  bool ServeRequest(TZnContext* AContext);
  bool PeerMayTransfer(const std::string& APeerIP) const;
  TZnDNS_UDPServer* ZoneServer() const;

  std::unique_ptr<TStrings> FAccessList;
  mutable std::mutex FAccessLock;  // guards FAccessList against the connection threads
  std::atomic<bool> FAccessControl{true};
  std::atomic<int32_t> FIdleTimeout{ZnDNSTCPIdleTimeout};
  struct TConnectionState {
    bool Idle = true;
    uint64_t IdleSince = 0;  // a sequence number: smaller is older
  };
  std::mutex FConnectionsLock;
  std::unordered_map<TZnContext*, TConnectionState> FConnections;
  uint64_t FIdleSeq = 0;
};

// -- Secondary zones

class TZnDomainNameServerMapping;

/// Times the checks of one secondary zone: waits Interval (after a failed check
/// RetryInterval) in slices of at most 500 ms, then fires OnTimerEvent with Sender on the
/// main thread. A failed check does not end the thread.
class TZnDomainExpireCheckThread : public TZnThread {
public:
  TZnDomainExpireCheckThread();
  ~TZnDomainExpireCheckThread() override;

  uint32_t Interval() const { return FInterval.load(); }
  void SetInterval(uint32_t AValue) { FInterval = AValue; }
  uint32_t RetryInterval() const { return FRetryInterval.load(); }
  void SetRetryInterval(uint32_t AValue) { FRetryInterval = AValue; }
  TObject* Sender() const { return FSender; }
  void SetSender(TObject* AValue) { FSender = AValue; }
  std::function<void(TObject* ASender)> OnTimerEvent;

  /// Stops the thread for good, ending a wait at once.
  void Terminate() override;
  /// Fires OnTimerEvent (unless terminated); called on the main thread.
  void TimerEvent();

protected:
  void Run() override;

private:
  std::atomic<uint32_t> FInterval{ZnDNSFirstCheckDelay};
  std::atomic<uint32_t> FRetryInterval{ZnDNSRetryWithoutSOA};
  std::atomic<bool> FRetrying{false};
  TObject* FSender = nullptr;
  std::mutex FWaitLock;
  std::condition_variable FWake;
};

class TZnDNSMap;

/// One secondary zone: DomainName copied from the primary at Host:Port.
class TZnDomainNameServerMapping : public TObject {
public:
  /// Does not add itself to AList; the program adds it.
  explicit TZnDomainNameServerMapping(TZnDNSMap* AList = nullptr);
  /// Terminates and frees the check thread.
  ~TZnDomainNameServerMapping() override;

  const std::string& Host() const { return FHost; }
  /// An IPv4 or IPv6 address text; anything else raises EZnDNSServerSettingException.
  void SetHost(const std::string& AValue);
  const std::string& DomainName() const { return FDomainName; }
  void SetDomainName(const std::string& AValue) { FDomainName = AValue; }
  /// The primary's port; 53.
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  /// Milliseconds between checks: the zone's REFRESH once known.
  uint32_t Interval() const { return FInterval.load(); }
  /// Sets the check thread's Interval too.
  void SetInterval(uint32_t AValue);
  /// Milliseconds before the next try after a failed check: the zone's RETRY, 60 s before an
  /// SOA is known.
  uint32_t RetryInterval() const { return FCheckScheduler->RetryInterval(); }
  TZnDNSMap* List() const { return FList; }
  void SetList(TZnDNSMap* AValue) { FList = AValue; }
  TZnDomainExpireCheckThread* CheckScheduler() const { return FCheckScheduler.get(); }
  bool Syncing() const { return FSyncing.load(); }
  /// The text of the exception that ended the last check; '' at first and after a good one.
  std::string LastSyncError() const;

  /// Transfers the zone from Host and, when its serial differs from the stored one, replaces
  /// it in the List's Server (on the main thread, or any thread that the program makes sure
  /// runs no other check). Nothing happens while a check of this mapping runs. Raises on
  /// failure (EZnDNSServerSyncException "First record must be SOA!", a resolver error), the
  /// zone staying as it was.
  void SyncAndUpdate(TObject* ASender);

  /// Starts the check thread unless it runs already.
  void StartChecks();
  /// Ends the check thread; the next StartChecks starts a new one.
  void StopChecks();

private:
  void MakeCheckScheduler();

  std::string FHost;
  std::string FDomainName;
  int32_t FPort = 53;
  std::atomic<uint32_t> FInterval{ZnDNSFirstCheckDelay};
  TZnDNSMap* FList = nullptr;
  std::unique_ptr<TZnDomainExpireCheckThread> FCheckScheduler;
  bool FChecksStarted = false;
  std::atomic<bool> FSyncing{false};
  std::atomic<bool> FDestroying{false};
  mutable std::mutex FErrorLock;
  std::string FLastSyncError;
};

/// The secondary zones of a server; it owns its mappings.
class TZnDNSMap : public TZnObjectList {
public:
  explicit TZnDNSMap(TZnDNS_UDPServer* AServer = nullptr);
  /// Frees every mapping, last first.
  ~TZnDNSMap() override;

  TZnDNS_UDPServer* Server() const { return FServer; }
  void SetServer(TZnDNS_UDPServer* AValue) { FServer = AValue; }
  TZnDomainNameServerMapping* GetItem(int AIndex) const;
  void SetItem(int AIndex, TZnDomainNameServerMapping* AValue);
  TZnDomainNameServerMapping* Items(int AIndex) const { return GetItem(AIndex); }

private:
  TZnDNS_UDPServer* FServer;
};

// -- The server component

enum TDNSServerTypes { stPrimary, stSecondary };

/// The DNS server: UDPTunnel answers queries, TCPTunnel answers over TCP and serves zone
/// transfers; a secondary keeps the zones of ZoneMappings in step with their primaries.
class TZnDNSServer : public TZnComponent {
public:
  explicit TZnDNSServer(TComponent* AOwner = nullptr);
  /// Stops both servers and the check threads, then frees them.
  ~TZnDNSServer() override;

  bool Active() const { return FActive; }
  /// Switches UDPTunnel and TCPTunnel. A secondary switched on starts the check threads of
  /// its mappings, switched off ends them (call it,
  /// and the destructor, on the main thread: a check thread may be waiting for it there).
  /// Bindings, when any, are given to both servers first; with port 0 each server gets a
  /// port of its own, so a server that answers over both names a port. A start that fails
  /// leaves both off.
  void SetActive(bool AValue);
  /// Peers allowed to transfer zones.
  TStrings* AccessList() const { return FAccessList.get(); }
  /// Copies AValue here and into TCPTunnel's AccessList.
  void SetAccessList(TStrings* AValue);
  /// The bindings of both servers (the same port for UDP and TCP).
  TZnSocketHandles* Bindings() const { return FBindings.get(); }
  /// Copies AValue here and into both servers.
  void SetBindings(const TZnSocketHandles* AValue);
  /// Enforce AccessList on transfers; True.
  bool TCPACLActive() const { return FTCPACLActive; }
  /// Stores AValue into TCPTunnel's AccessControl; on, TCPTunnel's list gets AccessList,
  /// off, it is cleared.
  void SetTCPACLActive(bool AValue);
  TDNSServerTypes ServerType() const { return FServerType; }
  void SetServerType(TDNSServerTypes AValue) { FServerType = AValue; }
  TZnDNS_TCPServer* TCPTunnel() const { return FTCPTunnel.get(); }
  TZnDNS_UDPServer* UDPTunnel() const { return FUDPTunnel.get(); }
  TZnDNSMap* ZoneMappings() const { return FZoneMappings.get(); }

  /// Does nothing.
  void CheckIfExpire(TObject* ASender);
  /// Transfers the zone named by the full name of ASender (a TZnDNTreeNode) from the first
  /// upstream of UDPTunnel's RootDNS_NET and replaces it (as ReplaceZone, whatever its serial).
  void TimeToUpdateNodeData(TObject* ASender);

private:
  bool FActive = false;
  std::unique_ptr<TStrings> FAccessList;
  std::unique_ptr<TZnSocketHandles> FBindings;
  bool FTCPACLActive = true;
  TDNSServerTypes FServerType = stPrimary;
  std::unique_ptr<TZnDNS_UDPServer> FUDPTunnel;
  std::unique_ptr<TZnDNS_TCPServer> FTCPTunnel;
  std::unique_ptr<TZnDNSMap> FZoneMappings;
};

}  // namespace Zarn
