// DNS wire helpers, the message header and the zone records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Zarn/Protocols/Names/ZnDNSCommon.h>

using namespace Zarn;

namespace {

// Takes ints so that numbers and character literals can stand in one list; each is narrowed to a
// byte.
TZnBytes B(std::initializer_list<int> AValues) {
  TZnBytes LResult;
  for (int V : AValues) LResult.push_back(static_cast<uint8_t>(V));
  return LResult;
}

TZnBytes Text(const std::string& AText) { return TZnBytes(AText.begin(), AText.end()); }

TZnBytes Cat(std::initializer_list<TZnBytes> AParts) {
  TZnBytes LResult;
  for (const TZnBytes& P : AParts) LResult.insert(LResult.end(), P.begin(), P.end());
  return LResult;
}

}  // namespace

TEST(ZnDNSCommon, NameEncoderTable) {
  struct TCase {
    std::string Name;
    TZnBytes Expected;
  };
  // 63 bytes is the longest label, because the top two bits of a length byte are reserved for
  // compression pointers.
  const std::string L63(63, 'x');
  const std::vector<TCase> LCases = {
      {"", {}},
      {".", B({0, 0})},
      {"a.b", B({1, 'a', 1, 'b', 0})},
      {"a.b.", B({1, 'a', 1, 'b', 0})},
      {L63 + ".test", Cat({B({63}), Text(L63), B({4}), Text("test"), B({0})})},
  };
  // The empty name gives no bytes at all, while "." gives two zero bytes. A trailing dot makes no
  // difference to "a.b".
  for (const TCase& C : LCases) EXPECT_EQ(DomainNameToDNSStr(C.Name), C.Expected) << C.Name;

  // 4 labels of 63 bytes are 256 octets on the wire with the root: one too many.
  const std::string L253 = L63 + "." + L63 + "." + L63 + "." + std::string(61, 'y');
  // The text has 3 * 64 + 61 = 253 characters. On the wire that is three labels of 64 bytes, one
  // of 62 and the root byte, 255 in all, the largest name allowed.
  EXPECT_EQ(DomainNameToDNSStr(L253).size(), 255u);
  // Covers a label of 64 bytes, a name of 256 octets and an empty label in the middle, at the
  // start and at the end. One trailing dot is accepted above, but two are not.
  for (const std::string& LBad :
       {std::string(64, 'x') + ".test", L253 + "z", std::string("a..b"), std::string(".a"), std::string("a.b..")})
    EXPECT_THROW(DomainNameToDNSStr(LBad), EZnException) << LBad;
}

TEST(ZnDNSCommon, CharacterStrings) {
  EXPECT_EQ(NormalStrToDNSStr(""), B({0}));
  EXPECT_EQ(NormalStrToDNSStr("abc"), B({3, 'a', 'b', 'c'}));
  const std::string L300(300, 'q');
  const TZnBytes LWire = NormalStrToDNSStr(L300);
  // Text over 255 bytes is split into strings with their own length bytes: 1 + 255 + 1 + 45 = 302,
  // so the second length byte is at index 256.
  ASSERT_EQ(LWire.size(), 302u);
  EXPECT_EQ(LWire[0], 255);
  EXPECT_EQ(LWire[256], 45);
  // Exactly 255 bytes fill one string, and no empty string follows it.
  EXPECT_EQ(NormalStrToDNSStr(std::string(255, 'z')).size(), 256u);
}

TEST(ZnDNSCommon, IPv4AndIPv6Texts) {
  EXPECT_EQ(IPAddrToDNSStr("10.1.2.3"), B({10, 1, 2, 3}));
  // A bad address is reported through the returned bytes, not by an exception, so a caller has to
  // compare the result with this text before using it.
  EXPECT_EQ(IPAddrToDNSStr("10.1.2.300"), Text("Error IP"));
  EXPECT_EQ(IPAddrToDNSStr("host"), Text("Error IP"));

  struct TCase {
    std::string Text;
    bool Valid;
  };
  const std::vector<TCase> LCases = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"2001:db8::1", true},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
      {"1:2:3:4:5:6:7::", true},
      {"1::2::3", false},
      {"12345::1", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3", false},  // fewer than eight groups need "::"
      {"1:2:3:4:5:6:7:8::", false},
      {"1:2:3:4::5:6:7:8", false},
      {"g::1", false},
      {"Multi:1:2", false},
      {":1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:", false},
      {"", false},
      {" ::1", false},
  };
  // "::" may appear once and must stand for at least one group: seven groups with it are accepted,
  // eight are refused. Without it there must be exactly eight groups of one to four hex digits.
  for (const TCase& C : LCases) EXPECT_EQ(IsValidIPv6(C.Text), C.Valid) << C.Text;

  EXPECT_EQ(ConvertToCanonical6IP("::1"), "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(ConvertToCanonical6IP("2001:db8::1"), "2001:0db8:0000:0000:0000:0000:0000:0001");
  // This conversion fills in the groups behind "::" but leaves the written group "1" as it is,
  // whereas ConvertToCanonical6IP above pads every group to four digits.
  EXPECT_EQ(ConvertToValidv6IP("1::"), "1:0000:0000:0000:0000:0000:0000:0000");

  const TZnBytes LExpected = B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(IPv6AAAAToDNSStr("2001:0db8:0000:0000:0000:0000:0000:0001"), LExpected);
  EXPECT_EQ(IPv6AAAAToDNSStr("2001:DB8::1"), LExpected);  // short forms give their own address
  // An empty address raises nothing here and gives sixteen zero bytes, the wire form of "::".
  EXPECT_EQ(IPv6AAAAToDNSStr(""), TZnBytes(16, 0));
}

TEST(ZnDNSCommon, ErrorAndRCodeTexts) {
  // The first argument selects the message and the second is the number put at its end. A selector
  // without a message, such as 7, gives an empty text.
  EXPECT_EQ(GetErrorStr(1, 0), "Invalid Query Count 0");
  EXPECT_EQ(GetErrorStr(5, 29), "Received Packet is too small. Less than 12 bytes 29");
  EXPECT_EQ(GetErrorStr(7, 1), "");
  EXPECT_EQ(GetRCodeStr(3), "DNS Server Reports Query Name Error");
  // Codes outside the known range, negative ones included, share one fallback text.
  EXPECT_EQ(GetRCodeStr(6), "Server Returned Unknown Error");
  EXPECT_EQ(GetRCodeStr(-1), "Server Returned Unknown Error");

  // The last argument chooses between replacing all matches and replacing the first one. An empty
  // search text matches nothing, so the input comes back unchanged.
  EXPECT_EQ(ReplaceSpecString("a-b-c", "-", "+", true), "a+b+c");
  EXPECT_EQ(ReplaceSpecString("a-b-c", "-", "+", false), "a+b-c");
  EXPECT_EQ(ReplaceSpecString("a-b-c", "-", "", true), "abc");
  EXPECT_EQ(ReplaceSpecString("a-b-c", "", "+", true), "a-b-c");
  EXPECT_EQ(ReplaceSpecString("a-b-c", "x", "+", true), "a-b-c");

  // Checks the edges of the two-byte ranges: 81 and FE are accepted as lead bytes and 80 is not,
  // and 7F is refused as a second byte.
  EXPECT_TRUE(IsBig5('\x81', '\x40'));
  EXPECT_TRUE(IsBig5('\xFE', '\xA1'));
  EXPECT_FALSE(IsBig5('\x80', '\x40'));
  EXPECT_FALSE(IsBig5('\x81', '\x7F'));
}

TEST(ZnDNSCommon, HeaderFlagsAndWireForm) {
  TDNSHeader LHeader;
  EXPECT_NE(LHeader.ID, 0xFFFF);
  LHeader.ID = 0x1234;
  LHeader.SetQr(1);
  LHeader.SetAA(1);
  LHeader.SetRD(1);
  LHeader.SetRCode(3);
  TZnBytes LWire = LHeader.GenerateBinaryHeader();
  ASSERT_EQ(LWire.size(), 12u);
  // 0x85 is QR 0x80 plus AA 0x04 plus RD 0x01; the response code sits in the low four bits of the
  // next byte.
  EXPECT_EQ(LWire[2], 0x85);
  EXPECT_EQ(LWire[3], 0x03);

  LHeader.SetBitCode(0xFFFF);
  LWire = LHeader.GenerateBinaryHeader();
  // The three bits of mask 0x0070, between RA and the response code, come back as zero, so 0xFFFF
  // turns into 0xFF8F.
  EXPECT_EQ(LHeader.BitCode(), 0xFF8F);
  // Operation code 5 is not accepted and leaves the flags as they were; 2 is accepted and replaces
  // the old code.
  LHeader.SetOpCode(5);
  EXPECT_EQ(LHeader.BitCode(), 0xFF8F);
  LHeader.SetOpCode(2);
  EXPECT_EQ(LHeader.GetOpCode(), 2);
  // The response code is cut to four bits, 0x13 becoming 3, so it cannot spill into the
  // neighbouring flags.
  LHeader.SetRCode(0x13);
  EXPECT_EQ(LHeader.GetRCode(), 3);
  LHeader.SetTC(0);
  EXPECT_EQ(LHeader.GetTC(), 0);
  EXPECT_EQ(LHeader.GetRA(), 1);

  TDNSHeader LRead;
  const uint16_t LOld = LRead.ID;
  // Eleven bytes are one short of a header. The call returns -1 and leaves the header's fields
  // alone, as the unchanged ID shows.
  EXPECT_EQ(LRead.ParseQuery(TZnBytes(11, 0)), -1);
  EXPECT_EQ(LRead.ID, LOld);
  EXPECT_EQ(LRead.ParseQuery(B({0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0})), 0);
  EXPECT_EQ(LRead.ID, 0x1234);
  EXPECT_EQ(LRead.GetRD(), 1);
  EXPECT_EQ(LRead.QDCount, 1);
}

TEST(ZnDNSCommon, RecordWireForms) {
  TZnRR_MX LMX;
  LMX.SetOwnerName("zone.test.");
  LMX.SetPref("10");
  // The exchange has no trailing dot and lies outside the zone, so encoding appends the zone:
  // "mail" becomes "mail.zone.test".
  LMX.SetExchange("mail");
  const TZnBytes LWire = LMX.BinQueryRecord("zone.test");
  const TZnBytes LOwner = DomainNameToDNSStr("zone.test.");
  ASSERT_GT(LWire.size(), LOwner.size() + 12);
  // Ten fixed bytes follow the owner name: type 2, class 2, TTL 4 and data length 2. The record
  // data starts after them.
  const size_t LRData = LOwner.size() + 10;
  EXPECT_EQ(LWire[LOwner.size()], 0);
  EXPECT_EQ(LWire[LOwner.size() + 1], 15);
  EXPECT_EQ(LWire[LRData], 0x00);
  EXPECT_EQ(LWire[LRData + 1], 0x0A);
  EXPECT_EQ(TZnBytes(LWire.begin() + static_cast<long>(LRData) + 2, LWire.end()), DomainNameToDNSStr("mail.zone.test"));

  TZnRR_SOA LSOA;
  LSOA.SetOwnerName("zone.test.");
  LSOA.SetMName("ns.zone.test.");
  LSOA.SetRName("admin.zone.test.");
  // 65536 is 00 01 00 00, which would show a swapped byte order or a value cut to 16 bits.
  LSOA.SetSerial("65536");
  const TZnBytes LSOAWire = LSOA.BinQueryRecord("");
  // In the SOA data the serial follows the two names, so both encoded lengths are added to the
  // start of the data.
  const size_t LSerialAt = DomainNameToDNSStr("zone.test.").size() + 10 + DomainNameToDNSStr("ns.zone.test.").size() +
                           DomainNameToDNSStr("admin.zone.test.").size();
  EXPECT_EQ(TZnBytes(LSOAWire.begin() + static_cast<long>(LSerialAt), LSOAWire.begin() + static_cast<long>(LSerialAt) + 4),
            B({0, 1, 0, 0}));

  // The cached form stays until ClearAnswer.
  LSOA.SetSerial("7");
  LSOA.SetTTL(100);
  EXPECT_EQ(LSOA.BinQueryRecord(""), LSOAWire);
  // Drops the stored bytes, so the next call encodes the current serial and TTL. Changes made
  // after a first encoding need this call to reach the wire.
  LSOA.ClearAnswer();
  EXPECT_NE(LSOA.BinQueryRecord(""), LSOAWire);

  TZnRR_A LA;
  LA.SetOwnerName("host");
  LA.SetA("Error IP");
  EXPECT_THROW(LA.BinQueryRecord("zone.test."), EZnException);
  // The refused encoding stored nothing, so the new address takes effect without ClearAnswer.
  LA.SetA("10.0.0.1");
  const TZnBytes LAWire = LA.BinQueryRecord("zone.test.");
  // The last six bytes are the data length, 4, and the address.
  EXPECT_EQ(TZnBytes(LAWire.end() - 6, LAWire.end()), B({0, 4, 10, 0, 0, 1}));

  TZnRR_NS LNS;
  LNS.SetOwnerName("x");
  LNS.SetNS("a..b");
  EXPECT_THROW(LNS.BinQueryRecord("zone.test."), EZnException);

  TZnRR_HINFO LHInfo;
  // One byte more than a single length byte can count. HINFO refuses such a value, while TXT below
  // splits it.
  LHInfo.SetCPU(std::string(256, 'c'));
  LHInfo.SetOS("Linux");
  EXPECT_THROW(LHInfo.BinQueryRecord("zone.test."), EZnException);

  TZnRR_TXT LTXT;
  LTXT.SetOwnerName("t");
  LTXT.SetTXT(std::string(300, 'q'));
  const TZnBytes LTXTWire = LTXT.BinQueryRecord("zone.test.");
  const size_t LTXTData = DomainNameToDNSStr("t.zone.test.").size() + 10;
  EXPECT_EQ(LTXTWire.size(), LTXTData + 302);
  // 302 is 0x012E, so both bytes of the data length are in use here.
  EXPECT_EQ(LTXTWire[LTXTData - 2], 302 >> 8);
  EXPECT_EQ(LTXTWire[LTXTData - 1], 302 & 0xFF);
}

TEST(ZnDNSCommon, TTLsAndExpiry) {
  TZnRR_A LRecord;
  EXPECT_EQ(LRecord.ExpiresAt(), "");
  LRecord.SetTTL(3000000);  // 3 million seconds: 32-bit milliseconds would overflow
  EXPECT_EQ(LRecord.TTL(), 3000000);
  // The remaining time is compared with a margin of ten seconds, because the clock moves on
  // between the two calls.
  const auto LLeft = std::chrono::duration_cast<std::chrono::seconds>(LRecord.ExpiresAtTime() - std::chrono::system_clock::now());
  EXPECT_GT(LLeft.count(), 2999990);
  EXPECT_FALSE(LRecord.ExpiresAt().empty());
  // One above the largest 31-bit TTL. Values out of range, negative ones too, are stored as 0 and
  // not as the nearest limit.
  LRecord.SetTTL(int64_t(0x80000000));
  EXPECT_EQ(LRecord.TTL(), 0);
  LRecord.SetTTL(-5);
  EXPECT_EQ(LRecord.TTL(), 0);
}

TEST(ZnDNSCommon, TextLinesAndZoneMembership) {
  TZnRR_A LA;
  LA.SetOwnerName("host");
  LA.SetA("10.0.0.1");
  EXPECT_EQ(LA.TextRecord("zone.test."), "host.zone.test.\tIN\tA\t10.0.0.1\r\n");
  // The zone's own name is written as "@". The new owner shows up at once, so unlike the wire form
  // the text line is not kept from the earlier call.
  LA.SetOwnerName("zone.test");
  EXPECT_EQ(LA.TextRecord("zone.test."), "@\tIN\tA\t10.0.0.1\r\n");

  TZnRR_HINFO LHInfo;
  LHInfo.SetOwnerName("h");
  LHInfo.SetCPU("x86");
  LHInfo.SetOS("Linux");
  EXPECT_EQ(LHInfo.TextRecord("zone.test."), "h.zone.test.\tIN\tHINFO\t\"x86\" \"Linux\"\r\n");

  TZnRR_MX LMX;
  // A trailing dot marks a complete name, so no zone is appended.
  LMX.SetOwnerName("m.");
  LMX.SetPref("5");
  LMX.SetExchange("mx.zone.test.");
  EXPECT_EQ(LMX.TextRecord("zone.test."), "m.\tIN\tMX\t5 mx.zone.test.\r\n");

  TZnRR_A LTest;
  struct TCase {
    std::string Name;
    bool Add;
  };
  // True means that the zone has to be appended. The match ignores case and must begin at a label:
  // "xzone.test" ends in the same letters as the zone but is not inside it.
  for (const TCase& C : std::vector<TCase>{{"host", true},
                                           {"host.zone.test", false},
                                           {"HOST.ZONE.TEST", false},
                                           {"zone.test", false},
                                           {"host.", false},
                                           {"xzone.test", true},
                                           {"test", true}})
    EXPECT_EQ(LTest.ifAddFullName("zone.test.", C.Name), C.Add) << C.Name;
  LTest.SetOwnerName("www");
  EXPECT_TRUE(LTest.ifAddFullName("zone.test."));

  // Data values are name=value pairs; an empty value removes its pair.
  TZnRR_SOA LSOA;
  EXPECT_EQ(LSOA.ItemCount(), 0);
  LSOA.SetMName("ns.");
  // SetName and the named setters write to the same pairs, so GetSerial finds this value.
  LSOA.SetName("SERIAL", "1");
  EXPECT_EQ(LSOA.ItemCount(), 2);
  EXPECT_EQ(LSOA.GetSerial(), "1");
  LSOA.SetMName("");
  EXPECT_EQ(LSOA.ItemCount(), 1);
}

TEST(ZnDNSCommon, RecordListOwnsItsRecords) {
  TZnTextModeRRs LList;
  LList.Add(std::make_unique<TZnRR_A>());
  LList.Add(std::make_unique<TZnRR_MX>());
  ASSERT_EQ(LList.Count(), 2);
  EXPECT_EQ(LList.Items(1)->RecordType(), 15);
  // The list takes over each record through its unique_ptr; SetItem replaces the one at that index
  // and leaves the count alone.
  LList.SetItem(0, std::make_unique<TZnRR_TXT>());
  EXPECT_EQ(LList.Items(0)->RecordType(), 16);
  LList.Delete(0);
  EXPECT_EQ(LList.Count(), 1);
  TStringList LNames;
  LNames.Add("a");
  LList.SetItemNames(&LNames);
  EXPECT_EQ(LList.ItemNames()->Count(), 1);
}
