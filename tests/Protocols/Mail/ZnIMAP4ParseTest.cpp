// The IMAP4 helpers that need no server: modified UTF-7 both ways, the number checks, the
// tokenizers, BODYSTRUCTURE into parts, and the parsers of FETCH, SELECT, STATUS, SEARCH,
// EXPUNGE, LIST and ENVELOPE data lines.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnMessageParts.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Support/ZnTestSupport.h"

using namespace Zarn;
using ZnTest::Lines;
using TLines = std::vector<std::string>;

namespace {

// Feeds fixed protocol text straight into the client's parsing helpers and compares the results,
// so nothing is sent anywhere. Strings turns expected lines into the list type that the parsers
// take, and Rows flattens a part list into comparable values, so a whole structure is checked in
// one expectation. kText, kHtml and kFile are leaf bodies without their outer parentheses, which
// the structure tests wrap and join into larger trees. Within a parser test one TZnIMAP4 serves
// several calls, and its line record, mailbox and separator keep the state of the call before, so
// the order of calls matters there.
std::unique_ptr<TStringList> Strings(const TLines& ALines) {
  auto L = std::make_unique<TStringList>();
  for (const std::string& S : ALines) L->Add(S);
  return L;
}

TEST(ZnMUTF7, EncodesAndDecodesNames) {
  // Each row is checked in both directions, so Encoded has to be the exact form the encoder
  // writes. For U+00FC the 16 bits 0000000011111100 get two zero bits of padding and split into 0,
  // 15 and 48, which gives "APw". The alphabet has "," where ordinary base64 has "/": U+53F0
  // U+5317 yields 20, 63, 1, 19, 5, 48, hence "U,BTFw".
  struct TCase {
    const char* Plain;
    const char* Encoded;
  } const LCases[] = {
      {"INBOX", "INBOX"},
      {"a&b", "a&-b"},
      {"Entw\xC3\xBC" "rfe", "Entw&APw-rfe"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "&BB8EQAQ4BDIENQRC-"},  // Cyrillic
      {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},                                   // CJK
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/x", "&ZeVnLIqe-/x"},
      {"mail \xF0\x9F\x98\x80!", "mail &2D3eAA-!"},  // an emoji: one surrogate pair
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
  };
  TZnMUTF7 M;
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Encoded);
    EXPECT_EQ(M.Encode(C.Plain), C.Encoded);
    EXPECT_EQ(M.Decode(C.Encoded), C.Plain);
    EXPECT_TRUE(M.Valid(C.Encoded));
  }
  // A byte that begins no UTF-8 sequence is a unit of its own value.
  EXPECT_EQ(M.Encode("Entw\xFCrfe"), "Entw&APw-rfe");
  // Valid judges text that is already encoded, where a byte above 127 may not appear. Encode
  // accepts the same string because there it is plain input.
  EXPECT_FALSE(M.Valid("Entw\xFCrfe"));
  // Only the second argument is encoded. The first is taken as encoded already; encoding it again
  // would turn its "&" into "&-".
  EXPECT_EQ(M.Append("Entw&APw-rfe", "/\xC3\xBC"), "Entw&APw-rfe/&APw-");
}

TEST(ZnMUTF7, MalformedNamesRaiseWithTheirTexts) {
  struct TCase {
    // Three rows fail only after their bits are joined. "&AGE-" yields 97, a plain letter that
    // must stand unencoded. "&AA-" has 12 bits, too few for a 16-bit unit. "&APx-" is "APw" with
    // its last padding bit set, so the leftover bits are not zero.
    const char* Encoded;
    // The number in a message is the decimal value of the offending byte or, for the surrogates,
    // of the decoded unit: "2D0" gives 0xD83D, which is 55357, and "3gA" gives 0xDE00, which is
    // 56832.
    std::string Message;
  } const LCases[] = {
      {"&AGE-", "US-ASCII char #97 in UTF7 sequence."},
      {"&APw", "Missing unescape in UTF7 sequence."},
      {"a\xFC", "Illegal char #252 in UTF7 sequence."},
      {"a\tb", "Illegal char #9 in UTF7 sequence."},
      {"&A*-", "Illegal char #42 in UTF7 sequence."},
      {"&AA-", "Illegal bit shifting in MUTF7 string"},
      {"&APx-", "Illegal bit boundaries in UTF7 sequence."},
      {"&2D0-", "Illegal char #55357 in UTF7 sequence."},  // a high surrogate alone
      {"&3gA-", "Illegal char #56832 in UTF7 sequence."},  // a low surrogate alone
  };
  TZnMUTF7 M;
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Encoded);
    try {
      M.Decode(C.Encoded);
      // Reached only when Decode returns normally; without it a name that is wrongly accepted
      // would pass unnoticed. An exception of another type leaves the loop and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const EmUTF7Decode& E) {
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
    EXPECT_FALSE(M.Valid(C.Encoded));
  }
  TZnIMAP4 LClient;
  // The client's wrapper hands back a name it cannot decode unchanged, while TZnMUTF7::Decode
  // raises for the same text.
  EXPECT_EQ(LClient.DoMUTFDecode("&APw"), "&APw");
  EXPECT_EQ(LClient.DoMUTFEncode("a&b"), "a&-b");
}

TEST(ZnIMAP4Helpers, NumberChecksAndFormatting) {
  EXPECT_TRUE(IsNumberValid(1));
  // The checks report a bad number by raising, not by returning false.
  EXPECT_THROW(IsNumberValid(0), EZnNumberInvalid);
  // UIDs are unsigned 32-bit values above zero. 2147483648 is one past the signed range and must
  // still pass, and 4294967295 is the largest allowed.
  for (const char* T : {"4827", "2147483648", "4294967295"}) EXPECT_TRUE(IsUIDValid(T)) << T;
  // 4294967296 is the first value too large. The 20-digit entry does not fit 64 bits either, so an
  // overflow while converting must not wrap round into the valid range.
  for (const char* T : {"", "0", "-1", "12a", "1.2", "4294967296", "99999999999", "99999999999999999999"})
    EXPECT_THROW(IsUIDValid(T), EZnNumberInvalid) << T;
  EXPECT_TRUE(IsImapPartNumberValid("2.1"));
  EXPECT_THROW(IsImapPartNumberValid("2,1"), EZnNumberInvalid);

  EXPECT_EQ(ArrayToNumberStr({1, 2, 5}), "1,2,5");
  EXPECT_EQ(DateToIMAPDateStr(EncodeDate(2006, 1, 5)), "05-JAN-2006");
  // The text follows the function's own order, not that of the set: Answered comes before Seen.
  // mfRecent is left out, and a space follows each flag, the last one too.
  EXPECT_EQ(MessageFlagSetToStr(TZnMessageFlagsSet{mfSeen, mfAnswered, mfRecent}), "\\Answered \\Seen ");
  TZnIMAP4 LClient;
  // The string form removes CR LF pairs only, so the lone CR after "b" and the lone LF after "c"
  // stay.
  std::string LText = "a\r\nb\rc\nd\r\n";
  LClient.StripCRLFs(LText);
  EXPECT_EQ(LText, "ab\rc\nd");
  TMemoryStream LIn, LOut;
  // The stream form is stricter than the string form: every CR and LF goes, paired or not, so
  // these 7 bytes shrink to 3.
  LIn.Write("x\r\ny\rz\n", 7);
  StripCRLFs(LIn, LOut);
  // The length comes from Size, so no terminating zero is expected behind the stream's bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LOut.Memory()), static_cast<size_t>(LOut.Size())), "xyz");
}

TEST(ZnIMAP4Helpers, Tokenizers) {
  TStringList L;
  // With false the outer parentheses are dropped from a bracketed token. Quotes are removed and
  // escaped quotes inside them undone, while a literal's "{12}" stays a token of its own.
  ParseIntoBrackettedQuotedAndUnquotedParts("FLAGS (\\Seen \\Draft) \"a \\\"b\\\"\" {12} UID 7", &L, false);
  EXPECT_EQ(Lines(L), (TLines{"FLAGS", "\\Seen \\Draft", "a \"b\"", "{12}", "UID", "7"}));
  // With true the parentheses stay. The "(" inside quotes does not count towards the nesting, and
  // a group that is never closed runs to the end of the text. The tokens of the call before are
  // gone from the list.
  ParseIntoBrackettedQuotedAndUnquotedParts("(\"a(\" (b)) x (open", &L, true);
  EXPECT_EQ(Lines(L), (TLines{"(\"a(\" (b))", "x", "(open"}));
  // Quotes come off the top-level strings but stay inside a parenthesised group, so that the group
  // can be parsed again later.
  ParseIntoParts("\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 1152 23", &L);
  EXPECT_EQ(Lines(L), (TLines{"TEXT", "PLAIN", "\"CHARSET\" \"us-ascii\"", "NIL", "NIL", "7BIT", "1152", "23"}));
  EXPECT_EQ(GetNextWord("one two"), "one");
  // A word counts only when a space follows it, so a text of a single word gives an empty result.
  EXPECT_EQ(GetNextWord("one"), "");
  // Leading blanks are skipped. The flag says whether the quotes are taken off, and an unquoted
  // word ends at the next space.
  EXPECT_EQ(GetNextQuotedParam("  \"a b\" c", false), "\"a b\"");
  EXPECT_EQ(GetNextQuotedParam("  \"a b\" c", true), "a b");
  EXPECT_EQ(GetNextQuotedParam("word rest", true), "word");
  // The result starts with "; ", so it can be put straight behind a media type, as in the
  // Content-Type value "TEXT/PLAIN; CHARSET=..." checked further down.
  EXPECT_EQ(ParseBodyStructureSectionAsEquates("\"CHARSET\" \"us-ascii\" \"NAME\" \"x.txt\""),
            "; CHARSET=\"us-ascii\"; NAME=\"x.txt\"");
  // A parameter name without a value is dropped.
  EXPECT_EQ(ParseBodyStructureSectionAsEquates("\"CHARSET\""), "");
  EXPECT_EQ(ParseBodyStructureSectionAsEquates2("\"attachment\" (\"filename\" \"a.bin\")"),
            "attachment; filename=\"a.bin\"");
  EXPECT_EQ(ParseBodyStructureSectionAsEquates2("NIL"), "");
}

// The fields are type, subtype, parameters, id, description, encoding, size in bytes and, for
// text, the number of lines.
constexpr const char* kText = "\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 1152 23";
constexpr const char* kHtml = "\"TEXT\" \"HTML\" (\"CHARSET\" \"us-ascii\") NIL NIL \"QUOTED-PRINTABLE\" 2000 40";
// The two names differ, so the tests can tell which source wins: the NAME parameter, an encoded
// word, is preferred to the plain FILENAME of the disposition.
constexpr const char* kFile =
    "\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"=?utf-8?B?w6QuYmlu?=\") NIL NIL \"BASE64\" 4554 NIL "
    "(\"attachment\" (\"FILENAME\" \"a.bin\")) NIL";

struct TPartRow {
  std::string Number;
  std::string BodyType;
  std::string SubType;
  // An index into the flat part list, not a part number; -1 means that the part has no parent.
  int Parent;
  // The tests expect 1 for every row of a multipart structure, the container included, and 2 for a
  // message that is one single part.
  int Kind;
};

std::vector<TPartRow> Rows(const TZnImapMessageParts& AParts) {
  std::vector<TPartRow> L;
  for (int I = 0; I < AParts.Count(); ++I) {
    const TZnImapMessagePart* P = AParts.Items(I);
    L.push_back({P->ImapPartNumber, P->BodyType, P->BodySubType, P->ParentPart, P->StructureKind});
  }
  return L;
}

// Comparing two vectors of rows needs this operator. It has to cover every field, since one left
// out would no longer be checked.
bool operator==(const TPartRow& A, const TPartRow& B) {
  return A.Number == B.Number && A.BodyType == B.BodyType && A.SubType == B.SubType && A.Parent == B.Parent &&
         A.Kind == B.Kind;
}

TEST(ZnIMAP4BodyStructure, NumbersPartsAsTheServerDoes) {
  TZnImapMessageParts LParts;
  // The outermost container has no part number of its own, and its children count from 1. Its type
  // is the multipart subtype in lower case, while leaf types keep the server's spelling.
  ParseBodyStructureResult(std::string("(") + kText + ")(" + kHtml + ") \"ALTERNATIVE\"", nullptr, &LParts);
  EXPECT_EQ(Rows(LParts), (std::vector<TPartRow>{
                              {"", "alternative", "", -1, 1}, {"1", "TEXT", "PLAIN", 0, 1}, {"2", "TEXT", "HTML", 0, 1}}));
  EXPECT_EQ(LParts.Items(2)->Encoding, "QUOTED-PRINTABLE");
  EXPECT_EQ(LParts.Items(2)->Size, 2000);

  TZnImapMessageParts LMixed;
  ParseBodyStructureResult(std::string("(") + kText + ")((" + kText + ")(" + kHtml + ") \"ALTERNATIVE\")(" + kFile +
                               ") \"MIXED\" (\"BOUNDARY\" \"x\") NIL NIL",
                           nullptr, &LMixed);
  // Containers stand before their children in the list. The inner alternative is part "2" at index
  // 2, so its children are numbered "2.1" and "2.2" and have parent 2; the file after them
  // continues at the outer level as "3".
  EXPECT_EQ(Rows(LMixed), (std::vector<TPartRow>{{"", "mixed", "", -1, 1},
                                                  {"1", "TEXT", "PLAIN", 0, 1},
                                                  {"2", "alternative", "", 0, 1},
                                                  {"2.1", "TEXT", "PLAIN", 2, 1},
                                                  {"2.2", "TEXT", "HTML", 2, 1},
                                                  {"3", "APPLICATION", "OCTET-STREAM", 0, 1}}));
  const TZnImapMessagePart* LFile = LMixed.Items(5);
  EXPECT_EQ(LFile->FileName, "\xC3\xA4.bin");
  // The disposition keeps its quotes here, whereas Encoding comes without them.
  EXPECT_EQ(LFile->Disposition, "\"attachment\"");
  EXPECT_EQ(LFile->Encoding, "BASE64");

  TZnImapMessageParts LSingle;
  ParseBodyStructureResult(kText, nullptr, &LSingle);
  // A body that does not start with a parenthesis is a single part, addressed as "1" although it
  // has no container above it.
  EXPECT_EQ(Rows(LSingle), (std::vector<TPartRow>{{"1", "TEXT", "PLAIN", -1, 2}}));

  // Into a message's parts: one attachment per part, containers without content.
  TZnMessage LMsg;
  // The last two arguments select the destination: a message's own parts or a TZnImapMessageParts
  // list, with null for the one not wanted.
  ParseBodyStructureResult(std::string("(") + kText + ")(" + kFile + ") \"MIXED\"", &LMsg.MessageParts(), nullptr);
  ASSERT_EQ(LMsg.MessageParts().Count(), 3);
  EXPECT_EQ(LMsg.MessageParts().Items(1)->Headers().GetValue("Content-Type"), "TEXT/PLAIN; CHARSET=\"us-ascii\"");
  EXPECT_EQ(LMsg.MessageParts().Items(1)->ParentPart(), 0);
  // The cast proves that the file became an attachment object and not a text part. Index 0 is the
  // container, so the file is at index 2.
  auto* LAttachment = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(2));
  ASSERT_NE(LAttachment, nullptr);
  EXPECT_EQ(LAttachment->FileName(), "\xC3\xA4.bin");
  EXPECT_EQ(LAttachment->ContentTransfer(), "BASE64");
}

// Names that are not plain ASCII come as parameters in the extended form of RFC 2231, whole
// or in numbered pieces, next to (or without) a plain stand-in; the extended one wins.
TEST(ZnIMAP4BodyStructure, ExtendedParameterNames) {
  const std::string LHead = "\"IMAGE\" \"JPEG\" ";
  // Places the disposition after the encoding, the size and one NIL field, so each row can fill
  // the type's parameters and the disposition independently.
  const std::string LTail = " NIL NIL \"BASE64\" 1200 NIL ";
  // Pieces are joined by their number and not by position: "name*1" before "name*0" still gives
  // "ab.jpg", and with 0 and 2 present the result ends after piece 0. Escapes are undone only when
  // two hex digits follow, so "%41%zz%4" becomes "A%zz%4". Bytes in ISO-8859-1 are passed on as
  // they are, not converted to UTF-8.
  struct TCase {
    const char* Name;
    std::string Params;       // the type's parameters
    std::string Disposition;  // the disposition field
    std::string FileName;
  } const LCases[] = {
      {"filename* of the disposition", "NIL", "(\"attachment\" (\"filename*\" \"utf-8''Bild%20%C3%A4.jpg\"))",
       "Bild \xC3\xA4.jpg"},
      {"name* beside a plain stand-in", "(\"name\" \"Bild_a.jpg\" \"NAME*\" \"UTF-8'de'Bild%20%C3%A4.jpg\")", "NIL",
       "Bild \xC3\xA4.jpg"},
      {"pieces, the first with the charset", "NIL",
       "(\"attachment\" (\"filename*0*\" \"utf-8''Sehr%20lange%20\" \"filename*1*\" \"%C3%A4.jpg\" \"filename*2\" \"x\"))",
       "Sehr lange \xC3\xA4.jpgx"},
      {"pieces out of order", "(\"name*1\" \"b.jpg\" \"name*0\" \"a\")", "NIL", "ab.jpg"},
      {"a gap ends the pieces", "(\"name*0\" \"a\" \"name*2\" \"c\")", "NIL", "a"},
      {"no charset: the bytes", "(\"name*\" \"''%41%zz%4\")", "NIL", "A%zz%4"},
      {"ISO-8859-1 bytes", "(\"name*\" \"iso-8859-1''%E4.txt\")", "NIL", "\xE4.txt"},
      {"plain names as before", "(\"NAME\" \"=?utf-8?B?w6QuYmlu?=\")", "NIL", "\xC3\xA4.bin"},
  };
  for (const TCase& T : LCases) {
    SCOPED_TRACE(T.Name);
    TZnImapMessageParts LParts;
    ParseBodyStructureResult(LHead + T.Params + LTail + T.Disposition + " NIL", nullptr, &LParts);
    ASSERT_EQ(LParts.Count(), 1);
    EXPECT_EQ(LParts.Items(0)->FileName, T.FileName);
    TZnMessage LMsg;
    // The same text is parsed a second time into a message, so both destinations have to agree on
    // the name.
    ParseBodyStructureResult(LHead + T.Params + LTail + T.Disposition + " NIL", &LMsg.MessageParts(), nullptr);
    auto* LAttachment = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(0));
    ASSERT_NE(LAttachment, nullptr);
    EXPECT_EQ(LAttachment->FileName(), T.FileName);
  }
}

TEST(ZnIMAP4BodyStructure, DeepNestingBecomesOnePart) {
  std::string LValue = kText;
  // Each round adds one container, so an unlimited parser would give 101 parts. The limit has to
  // be below 100 for this test, or the last part would be the TEXT leaf instead of a part with an
  // empty type.
  for (int I = 0; I < 100; ++I) LValue = "(" + LValue + ") \"MIXED\"";
  TZnImapMessageParts LParts;
  ParseBodyStructureResult(LValue, nullptr, &LParts);
  ASSERT_EQ(LParts.Count(), CImapMaxStructureDepth + 1);
  const TZnImapMessagePart* LLast = LParts.Items(LParts.Count() - 1);
  // Each level holds a single child, so the list is a chain and the last part's parent is the
  // entry just before it.
  EXPECT_EQ(LLast->ParentPart, LParts.Count() - 2);
  EXPECT_EQ(LLast->BodyType, "");
  TZnMessage LMsg;
  ParseBodyStructureResult(LValue, &LMsg.MessageParts(), nullptr);
  EXPECT_EQ(LMsg.MessageParts().Count(), CImapMaxStructureDepth + 1);
}

TEST(ZnIMAP4Parsers, FetchLines) {
  TZnIMAP4 C;
  // A reference to the client's own record, which every following call rewrites. It must be read
  // before the next line is parsed.
  TZnIMAPLineStruct& S = C.LineStruct();
  // The line breaks off at a literal, so it is accepted but not complete: ByteCount says how many
  // bytes follow, and the UID and flags in front of the literal are already known.
  EXPECT_TRUE(C.ParseLastCmdResult("* 12 FETCH (FLAGS (\\Seen) UID 4827 RFC822 {342}", "FETCH", {}));
  EXPECT_TRUE(S.HasStar);
  EXPECT_EQ(S.MessageNumber, "12");
  EXPECT_FALSE(S.Complete);
  EXPECT_EQ(S.ByteCount, 342);
  EXPECT_EQ(S.ItemName, "RFC822");
  EXPECT_EQ(S.UID, "4827");
  EXPECT_EQ(S.Flags, TZnMessageFlagsSet{mfSeen});
  // The text behind the literal is merged into the same record. A repeated item replaces the
  // earlier one: the UID becomes 4828, and mfDeleted stands alone instead of joining mfSeen.
  C.ParseLastCmdResultButAppendInfo(" UID 4828 FLAGS (\\Deleted))");
  EXPECT_EQ(S.UID, "4828");
  EXPECT_EQ(S.Flags, TZnMessageFlagsSet{mfDeleted});

  EXPECT_TRUE(C.ParseLastCmdResult("1 FETCH (RFC822.SIZE 2212)", "FETCH", {"RFC822.SIZE"}));
  EXPECT_EQ(S.ItemName, "RFC822.SIZE");
  EXPECT_EQ(S.ItemValue, "2212");
  // A new line starts from a clean record: the flags of the line before are gone, and ByteCount is
  // -1 when no literal is announced.
  EXPECT_TRUE(S.Flags.Empty());
  EXPECT_TRUE(S.Complete);
  EXPECT_EQ(S.ByteCount, -1);
  // A literal of NIL counts as zero bytes, which differs from the -1 for no literal.
  EXPECT_TRUE(C.ParseLastCmdResult("* 2 FETCH (BODY[] {NIL}", "FETCH", {}));
  EXPECT_EQ(S.ByteCount, 0);
  EXPECT_FALSE(C.ParseLastCmdResult("* 3 EXISTS", "", {}));
  // The line must carry the expected command and, when items are listed, one of them; otherwise
  // the result is false and no exception is raised.
  EXPECT_FALSE(C.ParseLastCmdResult("* 3 FETCH (UID 9)", "STORE", {}));
  EXPECT_FALSE(C.ParseLastCmdResult("* 3 FETCH (UID 9)", "FETCH", {"RFC822.SIZE"}));
  EXPECT_TRUE(C.ParseLastCmdResult("* 3 FETCH (UID 9)", "FETCH", {"UID"}));
  EXPECT_THROW(C.ParseLastCmdResult("* 2 FETCH (BODY[] {-3}", "FETCH", {}), EConvertError);
}

TEST(ZnIMAP4Parsers, MailboxStateLines) {
  TZnIMAP4 C;
  std::vector<std::string> LAlerts;
  C.OnAlert = [&](TObject*, const std::string& A) { LAlerts.push_back(A); };
  TZnMailBox& M = C.MailBox();
  // Strings returns a temporary owner that lives until the end of the whole statement, long enough
  // for the call. A parser that kept the pointer would be left with a freed list.
  C.ParseSelectResult(&M, *Strings({"FLAGS (\\Answered \\Seen)", "172 EXISTS", "1 RECENT",
                                   "OK [PERMANENTFLAGS (\\Deleted \\*)] Limited", "OK [UNSEEN 12] first unseen",
                                   "OK [UIDVALIDITY 3857529045] UIDs valid", "OK [UIDNEXT 4392] Predicted next UID",
                                   "OK [ALERT] System shutdown in 10 minutes", "OK [READ-WRITE] SELECT completed"}));
  EXPECT_EQ(M.Flags(), (TZnMessageFlagsSet{mfAnswered, mfSeen}));
  // "\\*" names no flag of the set, so only mfDeleted remains.
  EXPECT_EQ(M.ChangeableFlags(), TZnMessageFlagsSet{mfDeleted});
  EXPECT_EQ(M.TotalMsgs(), 172);
  EXPECT_EQ(M.RecentMsgs(), 1);
  EXPECT_EQ(M.FirstUnseenMsg(), 12);
  // Kept as text; 3857529045 would not fit a signed 32-bit number.
  EXPECT_EQ(M.UIDValidity(), "3857529045");
  EXPECT_EQ(M.UIDNext(), "4392");
  EXPECT_EQ(M.State(), msReadWrite);
  EXPECT_EQ(LAlerts, (TLines{"System shutdown in 10 minutes"}));
  EXPECT_THROW(C.ParseSelectResult(&M, *Strings({"many EXISTS"})), EConvertError);

  C.ParseStatusResult(&M, *Strings({"STATUS \"blurdy\" (MESSAGES 231 UIDNEXT 44292 UNSEEN 3 RECENT 2 UIDVALIDITY 7)"}));
  EXPECT_EQ(M.Name(), "\"blurdy\"");
  EXPECT_EQ(M.TotalMsgs(), 231);
  // UNSEEN in a STATUS line is a count, while "[UNSEEN 12]" in the SELECT answer is the number of
  // the first unseen message, so the two go to different properties.
  EXPECT_EQ(M.UnseenMsgs(), 3);
  EXPECT_EQ(M.RecentMsgs(), 2);
  EXPECT_EQ(M.UIDNext(), "44292");
  EXPECT_EQ(M.UIDValidity(), "7");

  C.ParseSearchResult(&M, *Strings({"SEARCH 2 84 882"}));
  EXPECT_EQ(M.SearchResult(), (TLongIntArray{2, 84, 882}));
  C.ParseSearchResult(&M, *Strings({"SEARCH"}));
  // A SEARCH line without numbers means no hits and must clear the earlier result.
  EXPECT_TRUE(M.SearchResult().empty());
  EXPECT_THROW(C.ParseSearchResult(&M, *Strings({"SEARCH 1 x"})), EConvertError);
  C.ParseExpungeResult(&M, *Strings({"7 EXPUNGE", "3 EXISTS", "EXPUNGE", "9 expunge"}));
  // Only a number followed by EXPUNGE counts, in either letter case. The EXISTS line and the
  // EXPUNGE without a number are passed over.
  EXPECT_EQ(M.DeletedMsgs(), (TLongIntArray{7, 9}));
}

TEST(ZnIMAP4Parsers, ListLinesAndFlags) {
  TZnIMAP4 C;
  TStringList L;
  // The LSUB line is skipped by the LIST parser, while the \\Noselect mailbox is still listed.
  // Names lose their quotes and are decoded from modified UTF-7.
  C.ParseListResult(&L, *Strings({"LIST (\\HasNoChildren) \".\" INBOX.Sent", "LSUB () \".\" Other",
                                 "LIST (\\Noselect) \".\" \"Entw&APw-rfe\""}));
  EXPECT_EQ(Lines(L), (TLines{"INBOX.Sent", "Entw\xC3\xBCrfe"}));
  EXPECT_EQ(C.MailBoxSeparator(), '.');
  C.ParseLSubResult(&L, *Strings({"LSUB () NIL Flat"}));
  EXPECT_EQ(Lines(L), (TLines{"Flat"}));
  // NIL means a flat namespace and is stored as a zero character, which replaces the "." from
  // before.
  EXPECT_EQ(C.MailBoxSeparator(), '\0');

  TZnMessageFlagsSet F;
  // Flag names match in either letter case, and a keyword outside the enumeration, such as $Junk,
  // is ignored.
  C.ParseMessageFlagString("\\seen \\Flagged $Junk \\Recent", F);
  EXPECT_EQ(F, (TZnMessageFlagsSet{mfSeen, mfFlagged, mfRecent}));
  TZnMailBoxAttributesSet A;
  C.ParseMailBoxAttributeString("\\Noselect \\HasChildren \\Marked", A);
  EXPECT_EQ(A, (TZnMailBoxAttributesSet{maNoselect, maMarked}));
}

TEST(ZnIMAP4Parsers, Envelopes) {
  TZnIMAP4 C;
  TZnMessage M;
  // The ten fields come in a fixed order: date, subject, from, sender, reply-to, to, cc, bcc,
  // in-reply-to and message id. An address is a group of display name, route, mailbox and host, so
  // "gray" and "cac.washington.edu" are joined with "@".
  C.ParseEnvelopeResult(
      &M, "(\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary and minutes\" "
          "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) ((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
          "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) ((NIL NIL \"imap\" \"cac.washington.edu\")) "
          "((NIL NIL \"minutes\" \"CNRI.Reston.VA.US\")(\"John Klensin\" NIL \"KLENSIN\" \"MIT.EDU\")) NIL NIL "
          "\"<B27397-0100000@cac.washington.edu>\")");
  EXPECT_EQ(M.Subject(), "IMAP4rev1 WG mtg summary and minutes");
  EXPECT_NE(M.Date(), 0);
  ASSERT_EQ(M.FromList().Count(), 1);
  EXPECT_EQ(M.FromList().Items(0)->Name(), "Terry Gray");
  EXPECT_EQ(M.Sender().Address(), "gray@cac.washington.edu");
  EXPECT_EQ(M.ReplyTo().Count(), 1);
  ASSERT_EQ(M.CCList().Count(), 2);
  EXPECT_EQ(M.CCList().Items(1)->Address(), "KLENSIN@MIT.EDU");
  EXPECT_EQ(M.Recipients().Items(0)->Address(), "imap@cac.washington.edu");
  EXPECT_EQ(M.BccList().Count(), 0);
  EXPECT_EQ(M.MsgId(), "<B27397-0100000@cac.washington.edu>");

  // NIL fields and malformed text leave fields empty; nothing is raised.
  C.ParseEnvelopeResult(&M, "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
  // The same message object is used again, so these checks also show that NIL wipes what the
  // envelope before had set.
  EXPECT_EQ(M.Subject(), "");
  EXPECT_EQ(M.FromList().Count(), 0);
  EXPECT_EQ(M.MsgId(), "");
  // Encoded words in the subject and the names are decoded, as in a header.
  C.ParseEnvelopeResult(&M, "(NIL \"=?utf-8?b?UsOpc3Vtw6k=?= =?iso-8859-1?q?f=FCr?= dich\" "
                            "((\"=?utf-8?q?J=C3=B6rg?= Meier\" NIL \"jm\" \"example.org\")) NIL NIL "
                            "((\"=?utf-8?b?w4Fuxb5l?=\" NIL \"a\" \"example.org\")) NIL NIL NIL NIL)");
  // The blank between two adjacent encoded words is dropped, so the first two run together, while
  // the blank before plain text stays. The ISO-8859-1 byte is passed on unconverted next to UTF-8
  // bytes.
  EXPECT_EQ(M.Subject(), "R\xC3\xA9sum\xC3\xA9" "f\xFCr dich");
  EXPECT_EQ(M.FromList().Items(0)->Name(), "J\xC3\xB6rg Meier");
  EXPECT_EQ(M.FromList().Items(0)->Address(), "jm@example.org");
  EXPECT_EQ(M.Recipients().Items(0)->Name(), "\xC3\x81n\xC5\xBE" "e");
  // The literal promises 5 bytes but only 2 follow, and the closing parenthesis is missing; the
  // subject takes what is there. A date that cannot be parsed becomes 0.
  C.ParseEnvelopeResult(&M, "(\"not a date\" {5}\r\nab");
  EXPECT_EQ(M.Date(), 0);
  EXPECT_EQ(M.Subject(), "ab");
}

}  // namespace
