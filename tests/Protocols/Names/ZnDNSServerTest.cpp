// The DNS server: the zone tree and the zone-text loader, the query path in process (exact
// bytes), and the server on loopback against dig and dnspython, forwarding to a private
// named, cancellation and a datagram flood.

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"
#include "ZnNamesTestSupport.h"

using namespace Zarn;

namespace {

// Splits on newline with getline, so a text ending in a newline gives no extra empty line, and
// list positions match the line numbers that the loader reports. The callers pass the get() of a
// temporary, which keeps the list alive just for the duration of the load call.
std::unique_ptr<TStringList> Lines(const std::string& AText) {
  auto LList = std::make_unique<TStringList>();
  std::stringstream LIn(AText);
  std::string LLine;
  while (std::getline(LIn, LLine)) LList->Add(LLine);
  return LList;
}

// The SOA numbers are all different, so a test can tell which one was used: the TTL of 4 expected
// later can come only from the fourth, EXPIRE. There is no $TTL on purpose. The text ends in a
// newline so that tests can append record lines, and an appended line without an owner inherits
// "host".
const char* const CBasicZone =
    "$ORIGIN zone.test.\n"
    "@ IN SOA ns1 hostmaster 1 2 3 4 5\n"
    "@ IN NS ns1\n"
    "host IN A 10.0.0.1\n";

/// The records of a node as "item|type|owner|ttl" lines.
std::vector<std::string> Records(TZnDNTreeNode* ANode) {
  std::vector<std::string> LResult;
  for (int I = 0; I < ANode->RRs()->Count(); ++I) {
    TZnTextModeResourceRecord* R = ANode->RRs()->Items(I);
    LResult.push_back(ANode->RRs()->ItemNames()->Strings(I) + "|" + std::to_string(R->RecordType()) + "|" +
                      R->OwnerName() + "|" + std::to_string(R->TTL()));
  }
  return LResult;
}

/// Every record of a tree as "owner type wire-data" texts, sorted (for reload comparisons).
void AllRecords(TZnDNTreeNode* ANode, std::vector<std::string>& AOut) {
  for (int I = 0; I < ANode->RRs()->Count(); ++I) {
    TZnTextModeResourceRecord* R = ANode->RRs()->Items(I);
    R->ClearAnswer();
    const TZnBytes LWire = R->BinQueryRecord(ANode->GetFullName());
    // Owner, type and data; the TTL (bytes 4-7 after the name) is not compared.
    std::string LText = LowerCase(R->OwnerName()) + " " + std::to_string(R->RecordType()) + " ";
    // Walks the uncompressed owner name label by label until its zero byte. For "a.b." the bytes
    // are 1 'a' 1 'b' 0, so LName goes 0, 2, 4 and stops on the terminator.
    size_t LName = 0;
    while (LName < LWire.size() && LWire[LName] != 0) LName += 1 + LWire[LName];
    // From the terminator, 1 byte for itself, 2 for the type, 2 for the class and 4 for the TTL
    // make 9, so the hex text begins with the two length bytes of the data. Neither class nor TTL
    // takes part in the comparison.
    for (size_t J = LName + 9; J < LWire.size(); ++J) LText += Format("%.2x", LWire[J]);
    AOut.push_back(LText);
  }
  for (int I = 0; I < ANode->ChildCount(); ++I) AllRecords(ANode->GetNode(I), AOut);
}

// Flattens the tree and sorts the texts, so two trees compare equal when they hold the same
// records, whatever order the records were loaded or the children stored in. Duplicates stay in
// the list and count.
std::vector<std::string> SortedRecords(TZnDNTreeNode* ARoot) {
  std::vector<std::string> LResult;
  AllRecords(ARoot, LResult);
  std::sort(LResult.begin(), LResult.end());
  return LResult;
}

// Turns the -1 of a missing label into a null pointer. ANode itself must not be null, which
// matters when calls are nested to walk down several levels.
TZnDNTreeNode* Child(TZnDNTreeNode* ANode, const std::string& ALabel) {
  const int LIndex = ANode->IndexByLabel(ALabel);
  return LIndex < 0 ? nullptr : ANode->GetNode(LIndex);
}

}  // namespace

// -- Tree and helpers

TEST(ZnDNSServerTree, ByteHelpers) {
  const TZnBytes LData = {1, 2, 3, 4, 2, 3};
  EXPECT_TRUE(SameArray(LData, TZnBytes{1, 2, 3, 4, 2, 3}));
  EXPECT_FALSE(SameArray(LData, TZnBytes{1, 2, 3}));
  EXPECT_EQ(PosBytes(TZnBytes{2, 3}, LData), 1);
  EXPECT_EQ(PosBytes(TZnBytes{9}, LData), -1);
  // Parentheses, not braces: this needle is seven bytes of value 1, one longer than the six bytes
  // searched. A needle longer than the data must give -1.
  EXPECT_EQ(PosBytes(TZnBytes(7, 1), LData), -1);
  TZnBytes LInput = LData;
  // The delimiter {3, 4} is found at index 2. The two bytes before it are returned, and the
  // deleting form removes them together with the delimiter, which leaves {2, 3} of the six bytes.
  EXPECT_EQ(FetchBytes(LInput, TZnBytes{3, 4}, true), (TZnBytes{1, 2}));
  EXPECT_EQ(LInput, (TZnBytes{2, 3}));
  EXPECT_EQ(FetchBytes(LInput, TZnBytes{9}, false), (TZnBytes{2, 3}));
  EXPECT_EQ(LInput, (TZnBytes{2, 3}));
  // Without a match the whole input counts as the fetched part. The deleting form therefore
  // empties the input, so a loop that fetches until nothing is left comes to an end.
  EXPECT_EQ(FetchBytes(LInput, TZnBytes{9}, true), (TZnBytes{2, 3}));
  EXPECT_TRUE(LInput.empty());
}

TEST(ZnDNSServerTree, ChildrenIndexSortAndRemove) {
  TZnDNTreeNode LRoot;
  LRoot.SetCLabel(".");
  // The mixed case is deliberate: by byte value "C" (0x43) comes before "a" (0x61), so the
  // expected order a, b, C can come only from a sort that ignores case.
  for (const char* LLabel : {"b", "C", "a"}) LRoot.AddChild()->SetCLabel(LLabel);
  EXPECT_EQ(LRoot.IndexByLabel("c"), 1);
  LRoot.SortChildren();
  EXPECT_EQ(LRoot.ChildIndex()->CommaText(), "a,b,C");
  EXPECT_EQ(LRoot.IndexByLabel("A"), 0);
  EXPECT_EQ(LRoot.IndexByLabel("c"), 2);
  EXPECT_EQ(LRoot.GetNode(2)->GetFullName(), "C.");
  // Removing "a" must also shift the label index: "b" moves from 1 to 0 and "C" from 2 to 1. An
  // index left unshifted would make IndexByLabel return positions that GetNode resolves to the
  // wrong child.
  LRoot.RemoveChild(0);
  EXPECT_EQ(LRoot.IndexByLabel("a"), -1);
  EXPECT_EQ(LRoot.IndexByLabel("b"), 0);
  EXPECT_LT(CompareItems(LRoot.GetNode(1), LRoot.GetNode(0)), 0);  // "C" < "b" ordinal
  LRoot.Clear();
  EXPECT_EQ(LRoot.ChildCount(), 0);
  EXPECT_EQ(LRoot.ChildIndex()->Count(), 0);
}

TEST(ZnDNSServerTree, SetRRsMovesTheRecords) {
  TZnDNTreeNode LNode;
  TZnTextModeRRs LOther;
  LOther.Add(std::make_unique<TZnRR_A>());
  // The name is added separately from the record because the two lists are filled independently.
  // SetRRs has to carry over both, which the lookup of "HOST" proves, and that lookup ignores
  // case.
  LOther.ItemNames()->Add("host");
  LNode.SetRRs(&LOther);
  EXPECT_EQ(LOther.Count(), 0);
  ASSERT_EQ(LNode.RRs()->Count(), 1);
  EXPECT_EQ(LNode.IndexOfItem("HOST"), 0);
}

// -- Zone text

TEST(ZnDNSServerZone, BasicZoneIsPlacedByTheRule) {
  TZnDNS_UDPServer S;
  ASSERT_TRUE(S.LoadZoneStrings(Lines(CBasicZone).get(), ""));
  EXPECT_EQ(S.Handed_DomainList()->CommaText(), "zone.test.");
  // The placement rule: a name one label below the apex gets no node of its own. Its record sits
  // in the apex node under the item "host", which is why looking up host.zone.test. further down
  // returns the apex node.
  TZnDNTreeNode* LApex = S.FindHandedNodeByName("zone.test.");
  ASSERT_NE(LApex, nullptr);
  EXPECT_EQ(LApex->GetFullName(), "zone.test.");
  // SOA without $TTL or a TTL field keeps its EXPIRE as TTL; others 86400.
  EXPECT_EQ(Records(LApex), (std::vector<std::string>{"zone.test.|6|zone.test.|4", "zone.test.|2|zone.test.|86400",
                                                      "host|1|host.zone.test.|86400"}));
  auto* LSOA = static_cast<TZnRR_SOA*>(LApex->RRs()->Items(0));
  EXPECT_EQ(LSOA->GetMName(), "ns1.zone.test.");
  EXPECT_EQ(LSOA->GetRName(), "hostmaster.zone.test.");
  // The trailing dot is optional in a lookup, while a name that has neither a node nor an item
  // yields null instead of the closest ancestor.
  EXPECT_EQ(S.FindHandedNodeByName("host.zone.test"), LApex);
  EXPECT_EQ(S.FindHandedNodeByName("absent.zone.test."), nullptr);
  EXPECT_EQ(S.FindNodeFullName(S.HandedRoot(), "HOST.zone.test."), "zone.test.");
  // A zone dump: SOA, NS, A, SOA.
  int32_t LCount = 0;
  TZnBytes LData;
  // The zone holds three records, and the count is 4 because the dump closes with the SOA again,
  // the form that a zone transfer uses.
  LApex->DumpAllBinaryData(LCount, LData);
  EXPECT_EQ(LCount, 4);
  EXPECT_NE(LApex->ConvertToDNString().find("@\tIN\tSOA"), std::string::npos);
  EXPECT_THROW(LApex->SaveToFile("/nonexistent/x"), EZnException);
}

TEST(ZnDNSServerZone, OwnersTTLsAndClasses) {
  // Each row: the record lines after the basic zone, and the apex records after SOA and NS
  // (empty: the text is invalid).
  const std::string H = "host|1|host.zone.test.|86400";
  struct TCase {
    const char* Lines;
    std::vector<std::string> Records;
  };
  // Records with the same item are kept together: in the case that adds "ns" and then a second
  // "host", the expected order is host, host, ns, although ns was written earlier. A loader that
  // merely appended would fail there.
  const TCase LCases[] = {
      // A TTL field no longer hides the owner; TTL and class in either order.
      {"web 60 IN A 10.0.0.7\n", {H, "web|1|web.zone.test.|60"}},
      {"web IN 60 A 10.0.0.7\n", {H, "web|1|web.zone.test.|60"}},
      {"web A 10.0.0.7\n", {H, "web|1|web.zone.test.|86400"}},
      // Digits in the first column are an owner, not a TTL.
      {"1 IN A 10.0.0.7\n", {H, "1|1|1.zone.test.|86400"}},
      {"1 60 A 10.0.0.7\n", {H, "1|1|1.zone.test.|60"}},
      // RFC 3597: a type by number, its data in hex.
      {"odd IN TYPE65280 \\# 2 0A01\nodd TYPE1 \\# 4 0a000001\n", {H, "odd|65280|odd.zone.test.|86400", "odd|1|odd.zone.test.|86400"}},
      // No owner: the previous one, the record placed in its group.
      {"host IN A 10.0.0.9\nIN A 10.0.0.2\n", {H, H, H}},
      {"  300 A 10.0.0.2\n", {H, "host|1|host.zone.test.|300"}},
      // Names spelled like keywords are owners before "IN"; keywords in any case.
      {"ns IN A 10.0.0.5\nhost in a 10.0.0.6\n", {H, H, "ns|1|ns.zone.test.|86400"}},
      {"mail.zone.test. IN MX 10 mx1 ; comment\n", {H, "mail|15|mail.zone.test.|86400"}},
      {"@ IN TXT ( \"multi\n line\" )\n", {}},  // a quote across lines
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Lines);
    TZnDNS_UDPServer S;
    const bool LValid = S.LoadZoneStrings(Lines(std::string(CBasicZone) + C.Lines).get(), "");
    ASSERT_EQ(LValid, !C.Records.empty());
    if (!LValid) continue;
    std::vector<std::string> LGot = Records(S.FindHandedNodeByName("zone.test."));
    // Drops the SOA and NS, which the basic zone puts first, so that the rows need to list just
    // what follows them. The preceding assertion guarantees a valid load, so both are present.
    LGot.erase(LGot.begin(), LGot.begin() + 2);
    EXPECT_EQ(LGot, C.Records);
  }
}

TEST(ZnDNSServerZone, DollarTTLAndDataCase) {
  TZnDNS_UDPServer S;
  // With no $ORIGIN and no file name, the origin comes from the owner of the SOA. The relative
  // names "txt" and "hi" then land in zone.test., which gives the apex its three records.
  ASSERT_TRUE(S.LoadZoneStrings(Lines("$TTL 300\n"
                                      "zone.test. IN SOA ns1.zone.test. h.zone.test. 1 2 3 4 5\n"
                                      "txt IN TXT \"Hello World\" Second\n"
                                      "hi IN HINFO \"Intel CPU\" Linux\n")
                                    .get(),
                                ""));
  TZnDNTreeNode* LApex = S.FindHandedNodeByName("zone.test.");
  ASSERT_NE(LApex, nullptr);
  ASSERT_EQ(LApex->RRs()->Count(), 3);
  EXPECT_EQ(LApex->RRs()->Items(0)->TTL(), 300);  // $TTL governs the SOA too
  auto* LTXT = static_cast<TZnRR_TXT*>(LApex->RRs()->Items(1));
  // A quoted text is one string, blank included, and an unquoted word is a string of its own. Case
  // must survive, because TXT data is opaque to the server, unlike names.
  EXPECT_EQ(LTXT->Strings(), (std::vector<std::string>{"Hello World", "Second"}));
  auto* LHINFO = static_cast<TZnRR_HINFO*>(LApex->RRs()->Items(2));
  EXPECT_EQ(LHINFO->GetCPU(), "Intel CPU");
  EXPECT_EQ(LHINFO->GetOS(), "Linux");
}

TEST(ZnDNSServerZone, InvalidTextChangesNothing) {
  const char* const LBad[] = {
      "$FOO bar\n",                                                    // unknown directive
      "@ IN SOA ns1 h 1 2 3 4\n",                                      // six SOA fields
      "@ IN SOA ns1 h 1 2 3 4294967296 5\n",                           // EXPIRE over 32 bits
      "@ IN SOA ns1 h 1 2 3 4 5\n@ IN MX 65536 mail\n",                // MX preference
      "@ IN SOA ns1 h 1 2 3 4 5\nx 2147483648 IN A 10.0.0.1\n",        // TTL over 2^31-1
      "@ IN SOA ns1 h 1 2 3 4 5\nx IN A 10.0.0.256\n",                 // address
      "@ IN SOA ns1 h 1 2 3 4 5\nx IN CNAME a..b\n",                   // empty label
      "@ IN SOA ns1 h 1 2 3 4 5\nx IN HINFO \"only one\"\n",           // HINFO fields
      "@ IN SOA ns1 h 1 2 3 4 5\nx IN A (10.0.0.1\n",                  // unclosed "("
      "@ IN SOA ns1 h 1 2 3 4 5\nx IN\n",                              // IN with nothing after
      "@ IN SOA ns1 h 1 2 3 4 5\nsrv IN SRV 1 2 3 host\n",              // a type without a class here
      "@ IN SOA ns1 h 1 2 3 4 5\nodd IN TYPE99 \\# 3 0A01\n",          // generic data of the wrong length
      "@ IN SOA ns1 h 1 2 3 4 5\nodd IN TYPE99 0A01\n",                // generic data without \\#
      "@ IN SOA ns1 h 1 2 3 4 5\nt IN TXT \"\\300\"\n",                 // an escape above 255
  };
  for (const char* LText : LBad) {
    SCOPED_TRACE(LText);
    TZnDNS_UDPServer S;
    // A different zone is loaded first, so the test can show that a failed load leaves earlier
    // data alone. A loader that inserted records as it read them would leave part of zone.test.
    // behind in the tree.
    ASSERT_TRUE(S.LoadZoneStrings(Lines("$ORIGIN other.test.\n@ IN SOA ns h 1 2 3 4 5\nkeep IN A 10.9.9.9\n").get(), ""));
    EXPECT_EQ(S.ZoneLoadError(), "");
    const std::vector<std::string> LBefore = SortedRecords(S.HandedRoot());
    const std::string LZone = std::string("$ORIGIN zone.test.\n") + LText;
    EXPECT_FALSE(S.LoadZoneStrings(Lines(LZone).get(), ""));
    // The tree and the domain list are checked separately, because a failed load could leave a
    // trace in either one. The tree comparison covers owner, type and data of each record.
    EXPECT_EQ(SortedRecords(S.HandedRoot()), LBefore);
    EXPECT_EQ(S.Handed_DomainList()->CommaText(), "other.test.");
    // The reason names the line (the last one of each text) by number and text.
    const std::string LLast = Trim(LZone.substr(LZone.rfind('\n', LZone.size() - 2) + 1));
    const std::string LPrefix = Format("line %d: %s: ", static_cast<int>(std::count(LZone.begin(), LZone.end(), '\n')), LLast);
    EXPECT_EQ(S.ZoneLoadError().substr(0, LPrefix.size()), LPrefix);
    // A message that is longer than the prefix has a reason after it. The wording is left open
    // here, so that messages can change without breaking the table.
    EXPECT_GT(S.ZoneLoadError().size(), LPrefix.size());
  }
  {
    TZnDNS_UDPServer S;
    EXPECT_FALSE(S.LoadZoneStrings(Lines(std::string(CBasicZone) + "_sip._udp IN SRV 10 5 5060 host\n").get(), ""));
    EXPECT_NE(S.ZoneLoadError().find("unknown record type \"SRV\""), std::string::npos) << S.ZoneLoadError();
  }
  // Without $ORIGIN the zone starts with its SOA; $TTL is no record.
  TZnDNS_UDPServer S;
  // The SOA is present but comes second. Since the origin is taken from the SOA, the host line
  // before it has nothing to belong to, and the whole text is refused.
  EXPECT_FALSE(S.LoadZoneStrings(Lines("host.zone.test. IN A 10.0.0.1\n@ IN SOA ns1 h 1 2 3 4 5\n").get(), ""));
  EXPECT_TRUE(S.LoadZoneStrings(Lines("$TTL 60\nzone.test. IN SOA ns1 h 1 2 3 4 5\n").get(), ""));
  // Empties the list after the successful load above, so that a count of 0 after the next failed
  // load shows that the failure registered no zone.
  S.Handed_DomainList()->Clear();
  // A label longer than 63 bytes.
  EXPECT_FALSE(S.LoadZoneStrings(Lines(std::string(CBasicZone) + std::string(64, 'x') + " IN A 10.0.0.1\n").get(), ""));
  EXPECT_EQ(S.Handed_DomainList()->Count(), 0);
}

TEST(ZnDNSServerZone, FileNameGivesTheOrigin) {
  const char* const LText = "@ IN SOA ns1 h 1 2 3 4 5\nhost IN A 10.0.0.1\n";
  TZnDNS_UDPServer S;
  // The directory and the ".dns" ending are stripped, and what remains, "zone.test", becomes the
  // origin for "@". The next case does the same with backslashes, so both path separators count on
  // every platform.
  ASSERT_TRUE(S.LoadZoneStrings(Lines(LText).get(), "/srv/zones/zone.test.dns"));
  EXPECT_EQ(S.Handed_DomainList()->CommaText(), "zone.test.");
  TZnDNS_UDPServer S2;
  ASSERT_TRUE(S2.LoadZoneStrings(Lines(LText).get(), "C:\\zones\\win.test.dns"));
  EXPECT_EQ(S2.Handed_DomainList()->CommaText(), "win.test.");
  // Upper-case DNS gives no zone name: "@" then has no origin and the SOA takes MNAME's.
  TZnDNS_UDPServer S3;
  EXPECT_FALSE(S3.LoadZoneStrings(Lines("@ IN SOA ns1 h 1 2 3 4 5\n").get(), "zone.test.DNS"));
  // A file that cannot be found is reported by the return value, whereas a file that exists but
  // holds no zone, here the host name file of a Linux system, raises an exception. Callers have to
  // handle both.
  EXPECT_FALSE(S3.LoadZoneFromMasterFile("/nonexistent/zone.test.dns"));
  EXPECT_THROW(S3.LoadZoneFromMasterFile("/etc/hostname"), EZnException);
}

TEST(ZnDNSServerZone, DeepNamesAndSearch) {
  TZnDNS_UDPServer S;
  ASSERT_TRUE(S.LoadZoneStrings(Lines(std::string(CBasicZone) + "a.b.c IN A 10.0.0.8\n").get(), ""));
  TZnDNTreeNode* LApex = S.FindHandedNodeByName("zone.test.");
  // Labels become nodes from right to left: c under the apex, then b under c. The leftmost label,
  // a, is no node but the item of the record inside b, the same rule that puts "host" into the
  // apex.
  TZnDNTreeNode* LB = Child(Child(LApex, "c"), "b");
  ASSERT_NE(LB, nullptr);
  EXPECT_EQ(Records(LB), std::vector<std::string>{"a|1|a.b.c.zone.test.|86400"});
  EXPECT_EQ(S.FindHandedNodeByName("a.b.c.zone.test."), LB);
  // Here the name matches the node b itself, not an item in it. The node exists just because a
  // longer name passes through it, and it is found although no record is owned by b.c.zone.test.
  EXPECT_EQ(S.FindHandedNodeByName("b.c.zone.test."), LB);  // an empty non-terminal
  EXPECT_EQ(S.FindHandedNodeByName("x.b.c.zone.test."), nullptr);
}

TEST(ZnDNSServerZone, DumpIsAcceptedByNamedCheckzoneAndReloads) {
  const std::string LText = std::string(CBasicZone) +
                            "ns1 IN A 10.0.0.53\nhost IN AAAA 2001:db8::1\nwww IN CNAME host\n@ IN MX 10 host\n"
                            "txt IN TXT \"a b\" c\nhi IN HINFO cpu os\na.b IN A 10.0.0.4\n"
                            "esc IN TXT \"quote\\\" semi; back\\\\slash \\200high\" un\\;quoted\n"
                            "odd IN TYPE65280 \\# 3 0A01ff\n";
  TZnDNS_UDPServer S;
  ASSERT_TRUE(S.LoadZoneStrings(Lines(LText).get(), ""));
  const std::string LDump = S.FindHandedNodeByName("zone.test.")->ConvertToDNString();
  TZnDNS_UDPServer S2;
  ASSERT_TRUE(S2.LoadZoneStrings(Lines(LDump).get(), "")) << LDump;
  EXPECT_EQ(SortedRecords(S2.HandedRoot()), SortedRecords(S.HandedRoot()));
  // SortedRecords leaves out order and some fields, so the second dump is also compared as text.
  // Equal texts mean that dumping is stable: load and dump again, and nothing drifts.
  EXPECT_EQ(S2.FindHandedNodeByName("zone.test.")->ConvertToDNString(), LDump);  // the data too
  // Quote, backslash and the byte written as \200 (decimal, as zone files have it) must come out
  // escaped again. The semicolon that was escaped outside quotes comes out bare, because in the
  // dump its string is quoted.
  EXPECT_NE(LDump.find("\"quote\\\" semi; back\\\\slash \\200high\" \"un;quoted\""), std::string::npos) << LDump;
  EXPECT_NE(LDump.find("TYPE65280\t\\# 3 0A01FF"), std::string::npos) << LDump;

  const std::string LCheck = ZnTest::FindProgram("named-checkzone");
  // The skip comes after the checks in process, so the reload comparisons run even where the tool
  // is not installed.
  if (LCheck.empty()) GTEST_SKIP() << "named-checkzone (package bind9-utils) is not installed";
  ZnTest::TZnTempDir LDir;
  // The dump does not carry a TTL on its SOA line, so a $TTL goes in front to give named-checkzone
  // a default. The stream is a temporary, closed at the end of the statement, so the file is
  // complete before the program reads it.
  std::ofstream(LDir.File("zone.db"), std::ios::binary) << "$TTL 300\n" << LDump;
  std::string LOutput;
  EXPECT_EQ(ZnTest::RunProgram({LCheck, "zone.test", LDir.File("zone.db")}, LOutput, LDir.Path()), 0) << LOutput;
}

// -- The query path in process

namespace {

// Each record serves a case: "a.b" makes b a name without records, "*" sits at the apex beside
// existing names, "host" has A but no AAAA, and the SOA minimum of 300 lies below the TTL of 3600,
// so a negative answer shows which one was used.
const char* const CServedZone =
    "$ORIGIN zone.test.\n"
    "$TTL 3600\n"
    "@ IN SOA ns1 hostmaster 1 7200 900 1209600 300\n"
    "@ IN NS ns1\n"
    "@ IN MX 10 mail\n"
    "ns1 IN A 127.0.0.1\n"
    "host IN A 10.0.0.1\n"
    "host IN A 10.0.0.2\n"
    "www IN CNAME host\n"
    "mail IN A 10.0.0.3\n"
    "mail IN AAAA 2001:db8::3\n"
    "* IN A 10.0.0.99\n"
    "a.b IN A 10.0.0.4\n"
    "txt IN TXT \"Hello World\" second\n";

std::string BigRRset() {
  std::string LText;
  // One record takes 15 bytes of owner, 10 of fixed fields and 153 of data (a length byte, two
  // digits, 150 letters), 178 in all. Five make 890 bytes, well over the 512 that a plain UDP
  // reply may hold. The number keeps the records distinct.
  for (int I = 0; I < 5; ++I) LText += Format("big IN TXT \"%.2d%s\"\n", I, std::string(150, 'x'));
  return LText;
}

// Builds the 12-byte header with ID 0x1234 and one question, then name, type and class in network
// order. The default flags set just RD. Passing 0x8100 adds QR and makes it a reply, and 0x1100
// sets opcode 2, status.
TZnBytes MakeQuery(const std::string& AName, uint16_t AType, uint16_t AClass = 1, uint16_t AFlags = 0x0100) {
  TZnBytes LQuery = {0x12, 0x34, static_cast<uint8_t>(AFlags >> 8), static_cast<uint8_t>(AFlags), 0, 1, 0, 0, 0, 0, 0, 0};
  const TZnBytes LName = DomainNameToDNSStr(AName);
  LQuery.insert(LQuery.end(), LName.begin(), LName.end());
  for (uint16_t W : {AType, AClass}) {
    LQuery.push_back(static_cast<uint8_t>(W >> 8));
    LQuery.push_back(static_cast<uint8_t>(W));
  }
  return LQuery;
}

// Runs one query through the processing class without a socket: the thread object is not started,
// QueryDomain is called directly on the test's thread, and the reply is read from Data(). An empty
// result means that the query was dropped. APeer matters because the server checks the source
// against its recursion list.
TZnBytes Ask(TZnDNS_UDPServer& S, const TZnBytes& AQuery, const std::string& APeer = "127.0.0.1") {
  auto LPeer = std::make_unique<TZnSocketHandle>();
  LPeer->SetPeer(APeer, 5353, Zn_IPv4);
  TZnDNS_ProcessThread T(AQuery, std::move(LPeer), nullptr, &S);
  T.QueryDomain();
  return T.Data();
}

// Reads a big-endian word. Nothing is checked, so P + 1 must lie inside the data. In a DNS header
// offset 2 is the flags, 6 the answer count and 10 the additional count.
uint16_t Word(const TZnBytes& A, size_t P) { return static_cast<uint16_t>((A[P] << 8) | A[P + 1]); }

class ZnDNSServerQuery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(S.LoadZoneStrings(Lines(std::string(CServedZone) + BigRRset()).get(), ""));
    S.RootDNS_NET()->Clear();  // nothing leaves the process
    S.SetCacheUnknowZone(true);
  }
  /// The reply parsed by the resolver's checked parser.
  std::unique_ptr<TZnDNSResolver> Parse(const TZnBytes& AReply) {
    auto R = std::make_unique<TZnDNSResolver>();
    // The variant without the ID check is needed because this resolver never sent a query, so it
    // has no ID of its own to compare with the 0x1234 of the reply.
    R->FillResultWithOutCheckId(std::string(AReply.begin(), AReply.end()));
    return R;
  }
  TZnDNS_UDPServer S;
};

}  // namespace

TEST_F(ZnDNSServerQuery, AnswersFromTheZone) {
  const TZnBytes LReply = Ask(S, MakeQuery("host.zone.test.", 1));
  ASSERT_GE(LReply.size(), 12u);
  EXPECT_EQ(Word(LReply, 0), 0x1234);
  EXPECT_EQ(Word(LReply, 2), 0x8500);  // QR AA RD, no RA, NOERROR
  EXPECT_EQ(Word(LReply, 6), 2);
  auto R = Parse(LReply);
  ASSERT_EQ(R->QueryResult()->Count(), 2);
  EXPECT_EQ(static_cast<TARecord*>(R->QueryResult()->Items(1))->IPAddress(), "10.0.0.2");

  // The CNAME and its in-zone target, all answers.
  R = Parse(Ask(S, MakeQuery("www.zone.test.", 1)));
  // One CNAME for www plus the two addresses of host. The server follows the alias itself, so the
  // client needs no second query.
  ASSERT_EQ(R->DNSHeader()->ANCount, 3);
  EXPECT_EQ(static_cast<TNAMERecord*>(R->QueryResult()->Items(0))->HostName(), "host.zone.test");
  // A name two labels below the apex is a zone query.
  R = Parse(Ask(S, MakeQuery("a.b.zone.test.", 1)));
  ASSERT_EQ(R->DNSHeader()->ANCount, 1);
  EXPECT_EQ(R->DNSHeader()->GetAA(), 1);
  // The wildcard answers an absent name with the query name as owner, not an existing one.
  R = Parse(Ask(S, MakeQuery("nothere.zone.test.", 1)));
  ASSERT_EQ(R->DNSHeader()->ANCount, 1);
  EXPECT_EQ(R->QueryResult()->Items(0)->Name(), "nothere.zone.test");
  // MX with in-zone glue as additional records.
  R = Parse(Ask(S, MakeQuery("zone.test.", 15)));
  EXPECT_EQ(R->DNSHeader()->ANCount, 1);
  // The A and the AAAA record of mail.zone.test., the target of the MX.
  EXPECT_EQ(R->DNSHeader()->ARCount, 2);
  // TXT keeps its strings and their case.
  R = Parse(Ask(S, MakeQuery("txt.zone.test.", 16)));
  ASSERT_EQ(R->DNSHeader()->ANCount, 1);
  const TZnBytes& LRData = R->QueryResult()->Items(0)->RData();
  // Each string in TXT data has a length byte in front: 11 for "Hello World" and 6 for "second".
  // The hex escapes end where intended because neither H nor s is a hex digit.
  EXPECT_EQ(std::string(LRData.begin(), LRData.end()), std::string("\x0bHello World\x06second"));
}

TEST_F(ZnDNSServerQuery, NoDataAndNameErrorCarryTheSOA) {
  struct TCase {
    const char* Name;
    uint16_t Type;
    uint16_t RCode;
  };
  // Three kinds of absence: host exists but has no AAAA, b exists just as a step towards a.b, and
  // x.a.b does not exist. The first two give code 0. The last gives 3 and not the wildcard's
  // address, because the existing a.b lies between it and the apex.
  for (const TCase& C : {TCase{"host.zone.test.", 28, 0}, TCase{"b.zone.test.", 1, 0}, TCase{"x.a.b.zone.test.", 1, 3}}) {
    SCOPED_TRACE(C.Name);
    const TZnBytes LReply = Ask(S, MakeQuery(C.Name, C.Type));
    auto R = Parse(LReply);
    EXPECT_EQ(R->DNSHeader()->GetRCode(), C.RCode);
    EXPECT_EQ(R->DNSHeader()->GetAA(), 1);
    EXPECT_EQ(R->DNSHeader()->ANCount, 0);
    ASSERT_EQ(R->DNSHeader()->NSCount, 1);
    // With no answers, the first parsed record is the one from the authority section.
    auto* LSOA = dynamic_cast<TSOARecord*>(R->QueryResult()->Items(0));
    ASSERT_NE(LSOA, nullptr);
    EXPECT_EQ(LSOA->TTL(), 300u);  // the negative TTL: min(SOA TTL, MINIMUM)
  }
}

TEST_F(ZnDNSServerQuery, MalformedAndSpecialQueries) {
  // EDNS: the question is echoed to its end, no OPT record, counts from what is written.
  TZnBytes LEdns = MakeQuery("host.zone.test.", 1);
  // Byte 11 is the low half of the additional count, which has to announce the OPT record appended
  // next: root name, type 41, payload size 0x1000 (4096), four zero bytes and an empty data part,
  // 11 bytes together.
  LEdns[11] = 1;
  for (uint8_t B : {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0}) LEdns.push_back(B);
  TZnBytes LReply = Ask(S, LEdns);
  EXPECT_EQ(Word(LReply, 10), 0);
  EXPECT_EQ(Word(LReply, 6), 2);
  // An address record takes 30 bytes here: 16 for the uncompressed host.zone.test., 10 of fixed
  // fields and 4 of address. The exact size shows that names are written without compression and
  // that nothing trails the answers.
  EXPECT_EQ(LReply.size(), MakeQuery("host.zone.test.", 1).size() + 2 * 30);

  // Large RRset: header and question with TC.
  LReply = Ask(S, MakeQuery("big.zone.test.", 16));
  // A reply that does not fit loses all its records instead of keeping some, so a client cannot
  // take a partial set for a whole one. TC tells it to ask again by another way.
  EXPECT_EQ(LReply.size(), MakeQuery("big.zone.test.", 16).size());
  EXPECT_NE(Word(LReply, 2) & 0x0200, 0);
  EXPECT_EQ(Word(LReply, 6), 0);

  struct TCase {
    const char* What;
    TZnBytes Query;
    int RCode;  // -1: dropped
  };
  // The pointer C0 0C refers to offset 12, where the question name begins, so it points at itself.
  // A parser that followed it without a limit would never finish.
  TZnBytes LPointer = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 1, 0, 1};
  // A length byte of 0x40 has the top bits 01, which is neither a plain length (00) nor a pointer
  // (11). The 64 letters after it are what a parser would read if it took the byte for a length.
  TZnBytes LLabel64 = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40};
  LLabel64.insert(LLabel64.end(), 64, 'a');
  for (uint8_t B : {0, 0, 1, 0, 1}) LLabel64.push_back(B);
  TZnBytes LLong = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // Each label of 60 is allowed by itself, but five of them take 5 * 61 + 1 = 306 octets, over the
  // limit of 255 for a whole name. The total has to be checked apart from the labels.
  for (int I = 0; I < 5; ++I) {
    LLong.push_back(60);
    LLong.insert(LLong.end(), 60, 'b');
  }
  for (uint8_t B : {0, 0, 1, 0, 1}) LLong.push_back(B);
  TZnBytes LCut = MakeQuery("host.zone.test.", 1);
  // Three of the last four bytes go, which leaves half of the type and no class.
  LCut.resize(LCut.size() - 3);
  TZnBytes LNoQuestion = MakeQuery("host.zone.test.", 1);
  // Clears the question count while the question bytes stay, so the server has to go by the header
  // and not by what follows it.
  LNoQuestion[5] = 0;
  // Two kinds of refusal: a query whose question is bad or unsupported gets an error code (1
  // format error, 4 not implemented, 5 refused), while a packet that is too short, has no whole
  // question or is itself a reply gets silence. Answering replies could make two servers talk to
  // each other endlessly.
  const TCase LCases[] = {
      {"pointer in the question", LPointer, 1},
      {"label holding a dot", TZnBytes{0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'a', '.', 'b', 0, 0, 1, 0, 1}, 1},
      {"label type 01", LLabel64, 1},
      {"name over 255 octets", LLong, 1},
      {"cut question", LCut, -1},
      {"no question", LNoQuestion, -1},
      {"short", TZnBytes(11, 0), -1},
      {"a reply", MakeQuery("host.zone.test.", 1, 1, 0x8100), -1},
      {"status opcode", MakeQuery("host.zone.test.", 1, 1, 0x1100), 4},
      {"class 4", MakeQuery("host.zone.test.", 1, 4), 4},
      {"CHAOS off", MakeQuery("version.bind.", 16, 3), 4},
      {"outside, listed source, no upstream", MakeQuery("example.org.", 1), 5},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.What);
    LReply = Ask(S, C.Query);
    if (C.RCode < 0) {
      EXPECT_TRUE(LReply.empty());
      continue;
    }
    ASSERT_GE(LReply.size(), 12u);
    EXPECT_EQ(Word(LReply, 2) & 0x8000, 0x8000);
    EXPECT_EQ(Word(LReply, 2) & 0x000F, C.RCode);
    EXPECT_EQ(Word(LReply, 2) & 0x0080, 0);  // RA never
  }
  // Not listed: REFUSED outside the zones, answers inside.
  EXPECT_EQ(Word(Ask(S, MakeQuery("example.org.", 1), "127.0.0.2"), 2) & 0x0F, 5);
  EXPECT_EQ(Word(Ask(S, MakeQuery("host.zone.test.", 1), "192.0.2.1"), 6), 2);
  S.RecursionAccessList()->Clear();
  EXPECT_EQ(Word(Ask(S, MakeQuery("example.org.", 1), "127.0.0.1"), 2) & 0x0F, 5);

  // CHAOS on.
  S.SetofferDNSVersion(true);
  S.SetDNSVersion("test 1.0");
  auto R = Parse(Ask(S, MakeQuery("VERSION.bind.", 16, 3)));
  ASSERT_EQ(R->DNSHeader()->ANCount, 1);
  EXPECT_EQ(R->QueryResult()->Items(0)->RecClass(), 3);
  EXPECT_EQ(R->QueryResult()->Items(0)->TTL(), 86400u);
}

TEST_F(ZnDNSServerQuery, CacheStoresOnlyTheChainAndIsBounded) {
  // A forged reply: answer for the name, a CNAME chain, and an unrelated poisoned record.
  auto Rec = [](TZnBytes& AOut, const std::string& AOwner, uint16_t AType, uint32_t ATTL, const TZnBytes& AData) {
    const TZnBytes LName = DomainNameToDNSStr(AOwner);
    AOut.insert(AOut.end(), LName.begin(), LName.end());
    for (uint16_t W : {AType, uint16_t(1)}) AOut.insert(AOut.end(), {uint8_t(W >> 8), uint8_t(W)});
    AOut.insert(AOut.end(), {uint8_t(ATTL >> 24), uint8_t(ATTL >> 16), uint8_t(ATTL >> 8), uint8_t(ATTL)});
    AOut.insert(AOut.end(), {uint8_t(AData.size() >> 8), uint8_t(AData.size())});
    AOut.insert(AOut.end(), AData.begin(), AData.end());
  };
  TZnBytes LReply = MakeQuery("www.example.org.", 1, 1, 0x8180);
  Rec(LReply, "www.example.org.", 5, 600, DomainNameToDNSStr("cdn.example.net."));
  Rec(LReply, "cdn.example.net.", 1, 600, {192, 0, 2, 7});
  Rec(LReply, "victim.example.com.", 1, 600, {6, 6, 6, 6});
  // Byte 7 is the low half of the answer count. It announces all three records, so the unrelated
  // one is parsed like the others and has to be left out by the cache's own choice.
  LReply[7] = 3;
  S.SaveToCache(std::string(LReply.begin(), LReply.end()), "www.example.org.", 1);
  // The CNAME matches the asked name and the address matches the CNAME's target, so these two are
  // linked to the question. victim.example.com. is linked to neither and is not stored, or any
  // upstream could plant records for foreign names.
  EXPECT_EQ(S.CacheRecordCount(), 2);
  auto R = Parse(Ask(S, MakeQuery("www.example.org.", 1)));
  ASSERT_EQ(R->DNSHeader()->ANCount, 2);
  // Cached data is not the server's own, so AA is clear. The TTL has to be below the stored 600
  // even when asked at once, since a cached record may not be handed out with its full life again.
  EXPECT_EQ(R->DNSHeader()->GetAA(), 0);
  EXPECT_LT(R->QueryResult()->Items(0)->TTL(), 600u);
  EXPECT_EQ(Word(Ask(S, MakeQuery("victim.example.com.", 1)), 2) & 0x0F, 5);  // not cached, and no upstream
  // Storing again replaces the RRset.
  S.SaveToCache(std::string(LReply.begin(), LReply.end()), "www.example.org.", 1);
  EXPECT_EQ(S.CacheRecordCount(), 2);
  // Oldest out beyond the bound.
  for (int I = 0; I < ZnDNSCacheMaxRecords + 10; ++I) {
    // Each round stores a new name with one address, so the count rises by one until it meets the
    // bound. With the two records from before, 12 more go in than fit, so the chain and the first
    // ten names are pushed out.
    const std::string LName = Format("h%d.bulk.test.", I);
    TZnBytes LOne = MakeQuery(LName, 1, 1, 0x8180);
    Rec(LOne, LName, 1, 600, {10, 1, uint8_t(I >> 8), uint8_t(I)});
    LOne[7] = 1;
    S.SaveToCache(std::string(LOne.begin(), LOne.end()), LName, 1);
  }
  EXPECT_EQ(S.CacheRecordCount(), ZnDNSCacheMaxRecords);
  EXPECT_EQ(Word(Ask(S, MakeQuery("www.example.org.", 1)), 2) & 0x0F, 5);  // evicted
  // The last name stored is still answered, so room is made by dropping old records and not by
  // refusing new ones.
  EXPECT_EQ(Word(Ask(S, MakeQuery(Format("h%d.bulk.test.", ZnDNSCacheMaxRecords + 9), 1)), 6), 1);
}

// -- The server on loopback

namespace {

/// Asks with dnspython, which parses the reply strictly; one line per fact.
const char* const CDnsPythonAsk = R"PY(
import sys, dns.message, dns.query, dns.rdatatype, dns.rdataclass, dns.flags, dns.rcode, dns.exception
port, name, rtype, rclass, edns, source = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == '1', sys.argv[6]
q = dns.message.make_query(name, rtype, rclass, use_edns=0 if edns else False)
try:
    r = dns.query.udp(q, '127.0.0.1', port=port, timeout=10, source=source or None)
except dns.exception.Timeout:
    print('TIMEOUT'); sys.exit(0)
print('RCODE', dns.rcode.to_text(r.rcode()))
print('FLAGS', dns.flags.to_text(r.flags))
for sec, tag in ((r.answer, 'AN'), (r.authority, 'NS'), (r.additional, 'AR')):
    for rrset in sec:
        for rd in rrset:
            print(tag, rrset.name.to_text(), rrset.ttl, dns.rdatatype.to_text(rrset.rdtype), rd.to_text())
print('EDNS', r.edns)
)PY";

// Importing dns.message shows both that the interpreter runs and that the package is there. Either
// one missing gives a result other than 0, and the callers then skip.
bool HavePython() {
  std::string LOutput;
  return ZnTest::RunProgram({"/usr/bin/python3", "-c", "import dns.message"}, LOutput) == 0;
}

// The arguments fill sys.argv in the order in which the script unpacks them. An empty ASource
// becomes None there, which leaves the source address to the system. The exit status is not looked
// at: callers judge by the text, which is TIMEOUT when no reply came.
std::string PyAsk(int APort, const std::string& AName, const std::string& AType, const std::string& AClass = "IN",
                  bool AEdns = false, const std::string& ASource = "") {
  std::string LOutput;
  ZnTest::RunProgram({"/usr/bin/python3", "-c", CDnsPythonAsk, std::to_string(APort), AName, AType, AClass,
                      AEdns ? "1" : "0", ASource},
                     LOutput);
  return LOutput;
}

bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

int Count(const std::string& AText, const std::string& APart) {
  int LCount = 0;
  // The search moves on by one character after each hit, so overlapping matches would count too.
  // Callers put a newline in front of "AN" to match at line starts. The RCODE and FLAGS lines come
  // first, so even the first answer has one.
  for (size_t P = AText.find(APart); P != std::string::npos; P = AText.find(APart, P + 1)) ++LCount;
  return LCount;
}

/// The first TTL of an answer line "AN name ttl TYPE data".
long FirstAnswerTTL(const std::string& AText) {
  const size_t P = AText.find("\nAN ");
  // -1 tells a missing answer from a real TTL of 0. A test that checks just for "less than 300"
  // would accept it, so a lower bound has to be checked as well.
  if (P == std::string::npos) return -1;
  std::istringstream LIn(AText.substr(P + 4));
  std::string LName;
  long LTTL = -1;
  LIn >> LName >> LTTL;
  return LTTL;
}

class ZnDNSServerNet : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(S.LoadZoneStrings(Lines(std::string(CServedZone) + BigRRset()).get(), ""));
    // The zone is loaded and the upstream list emptied before the server starts, so no query can
    // meet a half-configured server, and names outside the zone do not leave the machine.
    S.RootDNS_NET()->Clear();
    Port = ZnTest::StartOnLoopback(S);
  }
  TZnDNS_UDPServer S;
  int Port = 0;
};

}  // namespace

TEST_F(ZnDNSServerNet, DnsPythonParsesEveryReply) {
  if (!HavePython()) GTEST_SKIP() << "python3-dnspython is not installed";
  std::string R = PyAsk(Port, "host.zone.test.", "A");
  EXPECT_TRUE(Has(R, "RCODE NOERROR")) << R;
  EXPECT_TRUE(Has(R, "FLAGS QR AA RD")) << R;
  // The blank after the A keeps AAAA lines out of the count.
  EXPECT_EQ(Count(R, "\nAN host.zone.test. 3600 A "), 2) << R;

  R = PyAsk(Port, "www.zone.test.", "A");
  EXPECT_TRUE(Has(R, "AN www.zone.test. 3600 CNAME host.zone.test.")) << R;
  EXPECT_EQ(Count(R, "\nAN host.zone.test."), 2) << R;

  R = PyAsk(Port, "zone.test.", "MX");
  EXPECT_TRUE(Has(R, "AN zone.test. 3600 MX 10 mail.zone.test.")) << R;
  EXPECT_TRUE(Has(R, "AR mail.zone.test. 3600 A 10.0.0.3")) << R;
  EXPECT_TRUE(Has(R, "AR mail.zone.test. 3600 AAAA 2001:db8::3")) << R;

  R = PyAsk(Port, "absent.zone.test.", "A");  // the wildcard
  EXPECT_TRUE(Has(R, "AN absent.zone.test. 3600 A 10.0.0.99")) << R;
  R = PyAsk(Port, "mail.zone.test.", "A");  // no wildcard for a name that exists
  // The wildcard fills in for names that do not exist. For mail it must stay out, or its address
  // would be mixed with the real one.
  EXPECT_FALSE(Has(R, "10.0.0.99")) << R;

  R = PyAsk(Port, "host.zone.test.", "AAAA");  // NODATA
  EXPECT_TRUE(Has(R, "RCODE NOERROR")) << R;
  EXPECT_TRUE(Has(R, "NS zone.test. 300 SOA ns1.zone.test. hostmaster.zone.test. 1 7200 900 1209600 300")) << R;
  R = PyAsk(Port, "x.a.b.zone.test.", "A");  // NXDOMAIN: a.b exists, and has no wildcard
  EXPECT_TRUE(Has(R, "RCODE NXDOMAIN")) << R;
  EXPECT_TRUE(Has(R, "FLAGS QR AA RD")) << R;
  EXPECT_TRUE(Has(R, "NS zone.test. 300 SOA")) << R;

  R = PyAsk(Port, "a.b.zone.test.", "A");
  EXPECT_TRUE(Has(R, "AN a.b.zone.test. 3600 A 10.0.0.4")) << R;

  R = PyAsk(Port, "version.bind.", "TXT", "CH");
  EXPECT_TRUE(Has(R, "RCODE NOTIMP")) << R;
  // The settings change while the server is running, and the next query already sees them.
  S.SetofferDNSVersion(true);
  S.SetDNSVersion("zarn test");
  R = PyAsk(Port, "version.bind.", "TXT", "CH");
  EXPECT_TRUE(Has(R, "AN version.bind. 86400 TXT \"zarn test\"")) << R;
  R = PyAsk(Port, "host.zone.test.", "A", "HS");
  EXPECT_TRUE(Has(R, "RCODE NOTIMP")) << R;

  R = PyAsk(Port, "big.zone.test.", "TXT");
  // dnspython hands over the truncated message instead of asking again over TCP, so the TC flag
  // can be seen in the output.
  EXPECT_TRUE(Has(R, "FLAGS QR AA TC RD")) << R;

  R = PyAsk(Port, "host.zone.test.", "A", "IN", true);  // EDNS query: a plain reply
  EXPECT_TRUE(Has(R, "EDNS -1")) << R;
  EXPECT_EQ(Count(R, "\nAN host.zone.test."), 2) << R;

  R = PyAsk(Port, "example.org.", "A", "IN", false, "127.0.0.2");
  EXPECT_TRUE(Has(R, "RCODE REFUSED")) << R;
}

TEST_F(ZnDNSServerNet, DigAnswers) {
  const std::string LDig = ZnTest::FindProgram("dig");
  if (LDig.empty()) GTEST_SKIP() << "dig (package bind9-dnsutils) is not installed";
  auto Dig = [&](std::vector<std::string> AArgs) {
    // One try and no TCP, so the output shows the server's reply to a single datagram and a lost
    // reply is not covered up by a repeat. The arguments of each call come last.
    std::vector<std::string> LArgs = {LDig, "@127.0.0.1", "-p", std::to_string(Port), "+time=10", "+tries=1", "+notcp"};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    std::string LOutput;
    ZnTest::RunProgram(LArgs, LOutput);
    return LOutput;
  };
  std::string R = Dig({"host.zone.test", "A"});  // dig's default EDNS query
  EXPECT_TRUE(Has(R, "status: NOERROR")) << R;
  // The semicolon closes dig's flag list, so this match also rules out any flag after rd, such as
  // ra.
  EXPECT_TRUE(Has(R, "flags: qr aa rd;")) << R;
  EXPECT_TRUE(Has(R, "ANSWER: 2")) << R;
  EXPECT_FALSE(Has(R, "FORMERR")) << R;
  R = Dig({"+noedns", "x.a.b.zone.test", "A"});
  EXPECT_TRUE(Has(R, "status: NXDOMAIN")) << R;
  EXPECT_TRUE(Has(R, "AUTHORITY: 1")) << R;
  // Without +ignore dig would repeat a truncated query over TCP instead of printing the reply with
  // tc.
  R = Dig({"+ignore", "big.zone.test", "TXT"});
  EXPECT_TRUE(Has(R, "flags: qr aa tc rd;")) << R;
  R = Dig({"-b", "127.0.0.2", "example.org", "A"});
  EXPECT_TRUE(Has(R, "status: REFUSED")) << R;
}

TEST_F(ZnDNSServerNet, RepliesAreNotAnsweredAndFloodsAreBounded) {
  ZnTest::TUdpSocket LClient;
  sockaddr_in LTo{};
  LTo.sin_family = AF_INET;
  LTo.sin_port = htons(static_cast<uint16_t>(Port));
  LTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> LReply;
  sockaddr_in LFrom{};
  // A reply (QR=1) gets nothing back; the query after it gets its answer.
  LClient.SendTo(MakeQuery("host.zone.test.", 1, 1, 0x8100), LTo);
  TZnBytes LQuery = MakeQuery("host.zone.test.", 1);
  // A different low ID byte tells the two datagrams apart: an answer to the first would carry
  // 0x34, so 0x77 shows that the reply belongs to the real query.
  LQuery[1] = 0x77;
  LClient.SendTo(LQuery, LTo);
  ASSERT_TRUE(LClient.Receive(LReply, LFrom, 20000));
  EXPECT_EQ(LReply[1], 0x77);

  // The baseline is taken after the server has answered once, so its threads are already running
  // and any growth during the flood is due to the flood.
  const int LThreads = ZnTest::ThreadCount();
  int LMax = LThreads;
  const TZnBytes LFlood = MakeQuery("host.zone.test.", 1);
  // The replies are not read in this loop. What does not fit into a socket buffer is dropped by
  // the kernel, as UDP allows. The thread count is sampled every 1000 datagrams, 100 times in all.
  for (int I = 0; I < 100000; ++I) {
    LClient.SendTo(LFlood, LTo);
    if (I % 1000 == 0) LMax = std::max(LMax, ZnTest::ThreadCount());
  }
  EXPECT_LE(LMax, LThreads);  // the pool's workers and the listener, nothing more
  // Still answering: drain, then a query with its own ID comes back.
  LQuery[1] = 0x78;
  bool LGot = false;
  // The new query may itself be lost behind the flood, so it is sent again up to 50 times. Between
  // sends the inner loop reads off old flood replies until ID byte 0x78 appears or 200 ms pass
  // without a datagram.
  for (int LTry = 0; LTry < 50 && !LGot; ++LTry) {
    LClient.SendTo(LQuery, LTo);
    while (!LGot && LClient.Receive(LReply, LFrom, 200)) LGot = LReply.size() > 1 && LReply[1] == 0x78;
  }
  EXPECT_TRUE(LGot);
}

TEST(ZnDNSServerForward, DeactivationCancelsASilentUpstream) {
  // A bound socket that reads but does not answer. A closed port would not do: the system would
  // report it as unreachable, and the server would have no wait to cancel.
  ZnTest::TUdpSocket LSilent;
  TZnDNS_UDPServer S;
  S.RootDNS_NET()->Clear();
  S.RootDNS_NET()->Add(Format("127.0.0.1:%d", LSilent.Port()));
  const int LPort = ZnTest::StartOnLoopback(S);
  ZnTest::TUdpSocket LClient;
  sockaddr_in LTo{};
  LTo.sin_family = AF_INET;
  LTo.sin_port = htons(static_cast<uint16_t>(LPort));
  LTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const TZnBytes LQuery = MakeQuery("example.org.", 1);
  LClient.SendTo(LQuery, LTo);
  std::vector<uint8_t> LForwarded;
  sockaddr_in LFrom{};
  // Receiving the forwarded query proves that the server has reached the upstream step.
  // Deactivating earlier could stop the server before there was anything to cancel.
  ASSERT_TRUE(LSilent.Receive(LForwarded, LFrom, 20000));
  ASSERT_EQ(LForwarded.size(), LQuery.size());
  EXPECT_TRUE(LForwarded[0] != LQuery[0] || LForwarded[1] != LQuery[1] ||
              std::equal(LQuery.begin() + 2, LQuery.end(), LForwarded.begin() + 2));
  const auto LStart = std::chrono::steady_clock::now();
  // Stopping has to break off the wait for the upstream. If it sat the wait out instead, the time
  // taken would show it against the limit of two seconds.
  S.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(2));
}

TEST(ZnDNSServerForward, ThroughNamed) {
  const std::string LNamed = ZnTest::FindProgram("named");
  if (LNamed.empty()) GTEST_SKIP() << "named (package bind9) is not installed";
  if (!HavePython()) GTEST_SKIP() << "python3-dnspython is not installed";
  ZnTest::TZnTempDir LDir;
  // named gets a free port and, below, keeps its files in the temporary directory, so it needs no
  // special rights and does not disturb a name server that is already installed.
  const int LNamedPort = ZnTest::FreeTcpPort();
  std::ofstream(LDir.File("fwd.db"), std::ios::binary)
      << "$TTL 300\n@ IN SOA ns.fwd.test. admin.fwd.test. 1 3600 600 86400 60\n@ IN NS ns.fwd.test.\n"
         "ns IN A 127.0.0.1\nhost IN A 10.1.0.1\nalias IN CNAME host\n";
  const std::string& D = LDir.Path();
  // With recursion off, named answers from its own zone with AA and without RA. That AA is what
  // later separates a forwarded reply from a cached one. The empty controls block keeps it from
  // opening a control channel.
  std::ofstream(LDir.File("named.conf"), std::ios::binary)
      << Format("options {\n directory \"%s\";\n pid-file \"%s/named.pid\";\n session-keyfile \"%s/session.key\";\n"
                " listen-on port %d { 127.0.0.1; };\n listen-on-v6 { none; };\n recursion no;\n"
                " dnssec-validation no;\n};\ncontrols { };\n"
                "zone \"fwd.test\" { type primary; file \"%s/fwd.db\"; };\n",
                D, D, D, LNamedPort, D);
  ZnTest::TZnPeerProcess LPeer({LNamed, "-g", "-4", "-n", "1", "-c", LDir.File("named.conf")}, D);
  // named opens its sockets and loads the zone before it reports "running". A query sent sooner
  // could go unanswered and look like a fault in the forwarding.
  ASSERT_TRUE(LPeer.WaitForOutput("running", 20000)) << LPeer.Output();

  TZnDNS_UDPServer S;
  S.RootDNS_NET()->Clear();
  S.RootDNS_NET()->Add(Format("127.0.0.1:%d", LNamedPort));
  S.SetCacheUnknowZone(true);
  const int LPort = ZnTest::StartOnLoopback(S);

  std::string R = PyAsk(LPort, "host.fwd.test.", "A");
  EXPECT_TRUE(Has(R, "RCODE NOERROR")) << R;
  EXPECT_TRUE(Has(R, "FLAGS QR AA RD")) << R;  // named's reply as it came
  EXPECT_TRUE(Has(R, "AN host.fwd.test. 300 A 10.1.0.1")) << R;
  // The same question again, now without AA and with a TTL below 300: the two signs that the reply
  // came from the cache and not from named.
  R = PyAsk(LPort, "host.fwd.test.", "A");  // from the cache
  EXPECT_TRUE(Has(R, "FLAGS QR RD")) << R;
  EXPECT_LT(FirstAnswerTTL(R), 300) << R;
  EXPECT_GE(FirstAnswerTTL(R), 0) << R;
  R = PyAsk(LPort, "alias.fwd.test.", "A");
  EXPECT_TRUE(Has(R, "AN alias.fwd.test. 300 CNAME host.fwd.test.")) << R;
  // The cache has to hold the whole chain: the alias and the address of its target both come back
  // without named's AA flag.
  R = PyAsk(LPort, "alias.fwd.test.", "A");
  EXPECT_TRUE(Has(R, "FLAGS QR RD")) << R;
  EXPECT_TRUE(Has(R, "A 10.1.0.1")) << R;
  R = PyAsk(LPort, "none.fwd.test.", "A");  // NXDOMAIN passes through
  EXPECT_TRUE(Has(R, "RCODE NXDOMAIN")) << R;
  // The TTL of 60 is the SOA minimum, which is lower than the zone's $TTL of 300. It is named's
  // own value and passes through unchanged.
  EXPECT_TRUE(Has(R, "NS fwd.test. 60 SOA")) << R;
  R = PyAsk(LPort, "host.fwd.test.", "MX");  // NODATA too
  EXPECT_TRUE(Has(R, "RCODE NOERROR")) << R;

  // A silent upstream: SERVFAIL once its wait has run out.
  ZnTest::TUdpSocket LSilent;
  TStringList LList;
  LList.Add(Format("127.0.0.1:%d", LSilent.Port()));
  S.SetRootDNS_NET(&LList);
  // This name has not been asked before, so the cache cannot answer it. The script waits 10
  // seconds, so the server has to give up on the upstream sooner than that, or the output would be
  // TIMEOUT instead of SERVFAIL.
  R = PyAsk(LPort, "other.fwd.test.", "A");
  EXPECT_TRUE(Has(R, "RCODE SERVFAIL")) << R;
}
