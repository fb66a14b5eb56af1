/*
 * Checks how e-mail addresses are read from text and written back, singly and as lists, along with
 * the character-set helpers. Tables of inputs drive the scanner and the list parser, and a parsed
 * result is formatted and parsed again, so that a formatter change that loses data shows up as a
 * different pair. Flagged rows of the scan table are also compared with what python's getaddresses
 * reads. Other tests pin what an item or list holds after a parse error, when the formatter quotes
 * or refuses an address, and how domains are compared and sorted.
 */
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>

#include <gtest/gtest.h>


#include "Protocols/Mail/ZnMailTestSupport.h"

using namespace Zarn;

namespace {

// One row serves two tests: the table test uses the first four fields, the python comparison takes
// the input of the rows whose FOracle is set. An empty FAddress also turns off the round trip.
struct TScanCase {
  const char* FInput;
  const char* FName;
  const char* FAddress;
  const char* FText;  // the formatter's output
  bool FOracle;       // python's getaddresses reads the same (name, address)
};

// Rows with a comment in parentheses are not compared with python, which takes the comment into
// the name while this scanner drops it. In "John  <>" the first blank ends the name "John " and
// the second separates it from the brackets.
const TScanCase cScanCases[] = {
    {"john@example.com", "", "john@example.com", "john@example.com", true},
    {"John Smith <john@example.com>", "John Smith", "john@example.com", "John Smith <john@example.com>", true},
    {"\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com", "\"Smith, John\" <john@example.com>", true},
    {"\"Say \\\"hi\\\"\" <a@b.c>", "Say \"hi\"", "a@b.c", "\"Say \\\"hi\\\"\" <a@b.c>", true},
    {"john@example.com (John Smith)", "", "john@example.com", "john@example.com", false},
    {"<john@example.com>", "", "john@example.com", "john@example.com", true},
    {"John Smith <john@mail.example.com>", "John Smith", "john@mail.example.com",
     "John Smith <john@mail.example.com>", true},
    {"  a.b@c.d  ", "", "a.b@c.d", "a.b@c.d", true},
    {"John Smith", "John ", "", "John  <>", false},
    {"Jo (the boss) <jo@x.org>", "Jo", "jo@x.org", "Jo <jo@x.org>", false},
    {"", "", "", "", false},
};

TEST(ZnEMailAddress, ScannerAndFormatterTable) {
  for (const auto& LCase : cScanCases) {
    SCOPED_TRACE(LCase.FInput);
    TZnEMailAddressItem LItem(LCase.FInput);
    EXPECT_EQ(LItem.Name(), LCase.FName);
    EXPECT_EQ(LItem.Address(), LCase.FAddress);
    EXPECT_EQ(LItem.Text(), LCase.FText);
    // Round trip: what the formatter writes scans to the same pair (for a real address).
    if (*LCase.FAddress) {
      TZnEMailAddressItem LAgain(LItem.Text());
      EXPECT_EQ(LAgain.Name(), LItem.Name());
      EXPECT_EQ(LAgain.Address(), LItem.Address());
    }
  }
}

// Each input goes to python as data, and each answer comes back as one line: name in hex, a blank,
// address in hex. Hex keeps blanks and commas inside a name from disturbing that format.
TEST(ZnEMailAddress, ScannerAgreesWithPythonGetAddresses) {
  std::vector<std::string> LInputs;
  for (const auto& LCase : cScanCases)
    if (LCase.FOracle) LInputs.push_back(LCase.FInput);
  std::vector<std::string> LLines;
  // The unpacking into [(n, a)] raises in python unless exactly one pair is found, so a flagged
  // row must hold a single address.
  if (!ZnMailTest::RunPythonCases("    import email.utils\n"
                                  "    [(n, a)] = email.utils.getaddresses([data.decode('latin-1')])\n"
                                  "    print(n.encode('latin-1').hex() + ' ' + a.encode('latin-1').hex())\n",
                                  LInputs, LLines))
    GTEST_SKIP() << "python3 is not installed";
  // Fatal on a mismatch, because the loop indexes both vectors with the same I.
  ASSERT_EQ(LLines.size(), LInputs.size());
  for (size_t I = 0; I < LInputs.size(); ++I) {
    SCOPED_TRACE(LInputs[I]);
    TZnEMailAddressItem LItem(LInputs[I]);
    // An empty name prints as nothing, so its line starts with the blank: LBlank is 0 and the name
    // becomes "".
    const size_t LBlank = LLines[I].find(' ');
    EXPECT_EQ(LItem.Name(), ZnMailTest::FromHex(LLines[I].substr(0, LBlank)));
    EXPECT_EQ(LItem.Address(), ZnMailTest::FromHex(LLines[I].substr(LBlank + 1)));
  }
}

// Only the part before "@" is quoted, and a quoted address gets angle brackets even without a
// name.
TEST(ZnEMailAddress, FormatterQuotesWhatTheWordSetLacks) {
  TZnEMailAddressItem LItem;
  LItem.SetAddress("john doe@example.com");
  EXPECT_EQ(LItem.Text(), "<\"john doe\"@example.com>");
  LItem.SetName("John");
  EXPECT_EQ(LItem.Text(), "John <\"john doe\"@example.com>");
  // "." as the first character outside the word set: no quoting.
  LItem.SetName("");
  LItem.SetAddress("john.doe@example.com");
  EXPECT_EQ(LItem.Text(), "john.doe@example.com");
  // A dot does not hide a blank that follows it.
  LItem.SetAddress("a. b@x.y");
  EXPECT_EQ(LItem.Text(), "<\"a. b\"@x.y>");
  // "^" is not in the word set.
  LItem.SetAddress("a^b@x.y");
  EXPECT_EQ(LItem.Text(), "<\"a^b\"@x.y>");
  // A name equal to the upper-cased address formats as the address alone.
  LItem.SetAddress("ab@cd");
  LItem.SetName("AB@CD");
  // The name is left out but the brackets stay, unlike the bare form an item with an empty name
  // gets above.
  EXPECT_EQ(LItem.Text(), "<ab@cd>");
  LItem.SetName("Only Name");
  LItem.SetAddress("");
  EXPECT_EQ(LItem.Text(), "Only Name <>");
}

// Text holding another "@" after a closed "<...>" is an error, yet the name and address read
// before it stay in the item.
TEST(ZnEMailAddress, AtSignAfterTheAddressRaises) {
  TZnEMailAddressItem LItem;
  try {
    LItem.SetText("John <john@x.com> extra@y");
    FAIL() << "no exception";
  } catch (const EZnEmailParseError& E) {
    EXPECT_STREQ(E.what(), "@ Outside address");
  }
  EXPECT_EQ(LItem.Address(), "john@x.com");
  EXPECT_EQ(LItem.Name(), "John");
}

TEST(ZnEMailAddress, LineBreaksAreKeptByTheScannerAndRefusedByTheFormatter) {
  TZnEMailAddressItem LItem;
  // The setter takes the text as it is and the exception comes from Text(). Written into a header,
  // the CR LF would end the line and make "Bcc:" a header of its own.
  LItem.SetAddress("a@b.c\r\nBcc: victim@x");
  EXPECT_THROW(LItem.Text(), EZnEmailParseError);
  // The length is given because the constructor would otherwise stop at the NUL and store the
  // valid "a@b".
  LItem.SetAddress(std::string("a@b\0c", 5));
  EXPECT_THROW(LItem.Text(), EZnEmailParseError);
  // A name with CR LF is quoted, the address stays usable.
  TZnEMailAddressItem LName("\"Line\r\nBreak\" <lb@x.org>");
  EXPECT_EQ(LName.Name(), "Line\r\nBreak");
  EXPECT_EQ(LName.Address(), "lb@x.org");
}

TEST(ZnEMailAddress, DomainAndUser) {
  TZnEMailAddressItem LItem;
  LItem.SetAddress("a@b@c.d");
  EXPECT_EQ(LItem.Domain(), "c.d");
  EXPECT_EQ(LItem.User(), "a@b");
  LItem.SetDomain("new.org");
  EXPECT_EQ(LItem.Address(), "a@new.org");
  LItem.SetUser("me");
  EXPECT_EQ(LItem.Address(), "me@new.org");
  LItem.SetAddress("plain");
  EXPECT_EQ(LItem.Domain(), "");
  // Without an "@" the whole text is the user, and setting a domain adds the "@".
  LItem.SetDomain("x.y");
  EXPECT_EQ(LItem.Address(), "plain@x.y");
  TZnEMailAddressItem LCopy;
  LCopy.Assign(&LItem);
  EXPECT_EQ(LCopy.Address(), "plain@x.y");
}

// An empty FItems means that the input yields no item.
struct TListCase {
  const char* FInput;
  std::vector<std::pair<std::string, std::string>> FItems;  // (name, address)
};

// Commas inside quotes or a comment do not separate entries. Empty entries and "<>" give no item,
// and a group such as "Team: ...;" gives its members in order without the group name.
TEST(ZnEMailAddress, ListParserTable) {
  const TListCase LCases[] = {
      {"\"Smith, John\" <j@x.com>", {{"Smith, John", "j@x.com"}}},
      {"a@x.com, b@y.com", {{"", "a@x.com"}, {"", "b@y.com"}}},
      {"<>", {}},
      {"a@x.com, <>, b@y.com", {{"", "a@x.com"}, {"", "b@y.com"}}},
      {"Team: a@x.com, Bob <b@y.com>;", {{"", "a@x.com"}, {"Bob", "b@y.com"}}},
      {"Team: a@x.com, Bob <b@y.com>;, c@z.org", {{"", "a@x.com"}, {"Bob", "b@y.com"}, {"", "c@z.org"}}},
      {"a@x.com (Al, the first), b@y.com", {{"", "a@x.com"}, {"", "b@y.com"}}},
      {"\"Quote \\\" comma,\" <q@x.com>", {{"Quote \" comma,", "q@x.com"}}},
      {"single@x.org", {{"", "single@x.org"}}},
      {"   ", {}},
      {"a@x.com,,b@y.com,", {{"", "a@x.com"}, {"", "b@y.com"}}},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FInput);
    TZnEMailAddressList LList;
    LList.SetEMailAddresses(LCase.FInput);
    // Fatal, since FItems is indexed up to Count() below.
    ASSERT_EQ(LList.Count(), static_cast<int>(LCase.FItems.size()));
    for (int I = 0; I < LList.Count(); ++I) {
      EXPECT_EQ(LList.Items(I)->Name(), LCase.FItems[I].first);
      EXPECT_EQ(LList.Items(I)->Address(), LCase.FItems[I].second);
    }
    // parse(format(parse(x))) == parse(x)
    TZnEMailAddressList LAgain;
    LAgain.SetEMailAddresses(LList.EMailAddresses());
    ASSERT_EQ(LAgain.Count(), LList.Count());
    for (int I = 0; I < LList.Count(); ++I) {
      EXPECT_EQ(LAgain.Items(I)->Name(), LList.Items(I)->Name());
      EXPECT_EQ(LAgain.Items(I)->Address(), LList.Items(I)->Address());
    }
  }
}

TEST(ZnEMailAddress, ListParseErrorKeepsTheItemsSoFar) {
  TZnEMailAddressList LList;
  EXPECT_THROW(LList.SetEMailAddresses("a@x.com, B <b@y.com> c@d, e@f.g"), EZnEmailParseError);
  ASSERT_GE(LList.Count(), 1);
  EXPECT_EQ(LList.Items(0)->Address(), "a@x.com");
}

TEST(ZnEMailAddress, ListOperations) {
  TZnEMailAddressList LList;
  LList.SetEMailAddresses("c@Zeta.org, A <a@alpha.com>, b@ZETA.org");
  EXPECT_EQ(LList.EMailAddresses(), "c@Zeta.org, A <a@alpha.com>, b@ZETA.org");
  TStringList LDomains;
  // Domains come in lower case, once each, in order of first appearance: "Zeta.org" and "ZETA.org"
  // both become "zeta.org".
  LList.GetDomains(&LDomains);
  ASSERT_EQ(LDomains.Count(), 2);
  EXPECT_EQ(LDomains.Get(0), "zeta.org");
  EXPECT_EQ(LDomains.Get(1), "alpha.com");
  TZnEMailAddressList LZeta;
  // The match ignores case, while the items copied keep their own spelling and order.
  LList.AddressesByDomain(&LZeta, "zeta.ORG");
  EXPECT_EQ(LZeta.EMailAddresses(), "c@Zeta.org, b@ZETA.org");
  LList.SortByDomain();  // case-sensitive: "ZETA.org" < "Zeta.org" < "alpha.com"
  EXPECT_EQ(LList.EMailAddresses(), "b@ZETA.org, c@Zeta.org, A <a@alpha.com>");
  TStringList LLines;
  LList.FillTStrings(&LLines);
  ASSERT_EQ(LLines.Count(), 3);
  EXPECT_EQ(LLines.Get(2), "A <a@alpha.com>");
}

TEST(ZnEMailAddress, SetHelpers) {
  // Positions count from 1, so that 0 can mean "none". In "ab<c@" the "<" at 3 comes before the
  // "@" at 5, whatever the order in the set.
  EXPECT_EQ(FirstOfSet("@<", "ab<c@"), 3);
  EXPECT_EQ(FirstOfSet("@", "abc"), 0);
  EXPECT_EQ(FirstNotInSet("ab", "abba-x"), 5);
  EXPECT_EQ(FirstNotInSet("ab", "abba"), 0);
  EXPECT_EQ(FirstNotInSet("ab", ""), 0);
  // Only the ends are stripped; the blank between "a" and "b" stays.
  EXPECT_EQ(StripSetChars(" \t", " \t a b\t "), "a b");
  EXPECT_EQ(std::string(ZnEMailWordSet).find('^'), std::string::npos);
  // The name set adds just the blank, which is why John Smith stays unquoted as a name while "john
  // doe" before an "@" is quoted.
  EXPECT_EQ(std::string(ZnEMailNameSet), std::string(ZnEMailWordSet) + " ");
}

// A 1 MB header of 10,000 addresses parses whole (its speed, linear in the length, is
// measured by bench/ZnMailHeaderBench).
TEST(ZnEMailAddress, LongListsParse) {
  // Pads every entry with blanks up to a multiple of 100 characters, so 10,000 entries reach the
  // 1,000,000 asserted below. The comma of the next entry follows the padding.
  auto Make = [](int N) {
    std::string LText;
    for (int I = 0; I < N; ++I) {
      if (I) LText += ", ";
      LText += "\"User Number " + std::to_string(I) + "\" <user" + std::to_string(I) + "@host" +
               std::to_string(I % 97) + ".example.com> (note)";
      while (LText.size() < static_cast<size_t>((I + 1) * 100)) LText += ' ';
    }
    return LText;
  };
  const std::string LLarge = Make(10000);
  ASSERT_GE(LLarge.size(), 1000000u);
  TZnEMailAddressList LList;
  LList.SetEMailAddresses(LLarge);
  ASSERT_EQ(LList.Count(), 10000);
  // The host number is I % 97, and 9999 = 103 * 97 + 8.
  EXPECT_EQ(LList.Items(9999)->Address(), "user9999@host8.example.com");
}

}  // namespace
