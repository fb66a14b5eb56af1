/*
 * Exercises a mail message object in both directions: setters followed by GenerateHeader, read
 * back through LastGeneratedHeaders, and raw header lines followed by ProcessHeaders, read back
 * through the message's properties. Body parts, attachments, a message collection and a mailbox
 * are driven around the same message type. The fixture registers encoder names and puts the C
 * locale in force before each test, because expected charsets depend on it. In two tests python's
 * email package reads the generated bytes as an independent judge. Parts are created with new on a
 * message's part list and not deleted here: the list owns them.
 */
#include <Zarn/Protocols/Mail/ZnMessage.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>
#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMailBox.h>
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnText.h>

#include "Protocols/Mail/ZnMailTestSupport.h"

using namespace Zarn;

namespace {

// Until every coder kind is registered by the library, the encodings the model names get
// plain encoder infos here.
void EnsureEncoders() {
  // The lookup doubles as the probe: ByName throws for an unknown name, and only then is an info
  // registered. Calling this before each test therefore does not register a name that is already
  // found.
  for (const char* LName : {"MIME", "UUE", "XXE"}) {
    try {
      TZnMessageEncoderList::ByName(LName);
    } catch (const EZnException&) {
      TZnMessageEncoderList::RegisterEncoder(LName, std::make_unique<TZnMessageEncoderInfo>());
    }
  }
}

class ZnMessageTest : public ::testing::Test {
protected:
  // The locale is state of the whole process and InitializeISOFollowsTheLocale changes it, so it
  // is set again for each test and not once for the suite.
  void SetUp() override {
    EnsureEncoders();
    // The C locale, as in a program that never calls setlocale: text is taken as UTF-8.
    std::setlocale(LC_ALL, "C");
  }
};

// Each entry gets its own line end, the last one too: "a" and "b" give "a\nb\n", an empty list
// gives "". One string comparison thus checks the count, the order and the text.
std::string Lines(const TStrings& AList) {
  std::string LResult;
  for (int I = 0; I < AList.Count(); ++I) LResult += AList.Get(I) + "\n";
  return LResult;
}

// Every run of white space as one blank, as python's value printing above does.
std::string CollapseBlanks(const std::string& AText) {
  // LInBlank remembers that the current run already gave its blank, so "a\r\n\tb" becomes "a b". A
  // run at the start or the end also leaves one blank; nothing is trimmed.
  std::string LResult;
  bool LInBlank = false;
  for (const char LChar : AText) {
    if (LChar == ' ' || LChar == '\t' || LChar == '\r' || LChar == '\n') {
      if (!LInBlank) LResult += ' ';
      LInBlank = true;
    } else {
      LResult += LChar;
      LInBlank = false;
    }
  }
  return LResult;
}

// Sets a wide range of properties, then calls Clear: content and the message encoding go back to
// their defaults, while the attachment encoding and the temporary folder survive.
TEST_F(ZnMessageTest, DefaultsAndClear) {
  TZnMessage LMsg;
  EXPECT_EQ(LMsg.AttachmentEncoding(), "MIME");
  EXPECT_EQ(LMsg.Encoding(), meDefault);
  EXPECT_EQ(LMsg.Priority(), mpNormal);
  EXPECT_TRUE(LMsg.UseNowForDate());
  EXPECT_TRUE(LMsg.ConvertPreamble());
  EXPECT_FALSE(LMsg.NoEncode());
  // Setting the message encoding also moves the attachment encoding, here from MIME to UUE.
  LMsg.SetEncoding(mePlainText);
  EXPECT_EQ(LMsg.AttachmentEncoding(), "UUE");
  LMsg.SetUseNowForDate(false);
  // Dates count days, so this bound only rules out zero or a date far in the past; the exact value
  // depends on the clock.
  EXPECT_GT(LMsg.Date(), 40000);
  // A bare id gets its angle brackets, an empty one stays empty and does not become "<>", and a
  // bracketed one is left as it is.
  LMsg.SetInReplyTo("abc");
  EXPECT_EQ(LMsg.InReplyTo(), "<abc>");
  LMsg.SetInReplyTo("");
  EXPECT_EQ(LMsg.InReplyTo(), "");
  LMsg.SetMsgId("<x@y>");
  EXPECT_EQ(LMsg.MsgId(), "<x@y>");
  LMsg.SetAttachmentTempDirectory("/tmp/");
  LMsg.SetSubject("s");
  LMsg.Body().Add("b");
  new TZnText(&LMsg.MessageParts());
  LMsg.Clear();
  EXPECT_EQ(LMsg.Subject(), "");
  EXPECT_EQ(LMsg.Body().Count(), 0);
  EXPECT_EQ(LMsg.MessageParts().Count(), 0);
  EXPECT_EQ(LMsg.Encoding(), meDefault);
  EXPECT_EQ(LMsg.AttachmentEncoding(), "UUE");  // kept by Clear
  // The trailing slash given above is dropped on setting.
  EXPECT_EQ(LMsg.AttachmentTempDirectory(), "/tmp");
  // The order of these three checks matters: From() adds an entry when the list is empty, so the
  // count is 0 before the call and 1 after it.
  EXPECT_EQ(LMsg.FromList().Count(), 0);
  EXPECT_EQ(LMsg.From()->Address(), "");
  EXPECT_EQ(LMsg.FromList().Count(), 1);
  EXPECT_THROW(LMsg.SetAttachmentEncoding("no-such-coder"), EZnException);
}

// The content type follows from the number of text parts and attachments, and GenerateHeader also
// corrects transfer encodings that do not fit the message's encoding.
TEST_F(ZnMessageTest, ContentTypeAndTransferChoices) {
  struct TCase {
    int FTexts, FAttachments;
    const char* FExpected;
  };
  // An attachment makes the message mixed, whatever the number of texts. Without one, two texts
  // are alternatives of each other, and one or none stays text/plain.
  const TCase LCases[] = {{2, 0, "multipart/alternative"}, {2, 1, "multipart/mixed"}, {0, 1, "multipart/mixed"},
                          {0, 0, "text/plain"}, {1, 0, "text/plain"}};
  for (const auto& LCase : LCases) {
    TZnMessage LMsg;
    LMsg.SetEncoding(meMIME);
    LMsg.Body().Add("body");
    for (int I = 0; I < LCase.FTexts; ++I) new TZnText(&LMsg.MessageParts());
    for (int I = 0; I < LCase.FAttachments; ++I) new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("x"));
    LMsg.GenerateHeader();
    EXPECT_EQ(LMsg.ContentType(), LCase.FExpected) << LCase.FTexts << " " << LCase.FAttachments;
  }
  // Part transfer encodings are rewritten to what the encoding can carry.
  TZnMessage LMime;
  // The encoding is left at its default here; the attachment is what leads GenerateHeader to MIME.
  // The part's x-gzip then becomes base64, and the quoted-printable set on the message itself is
  // emptied.
  auto* LPart = new TZnAttachmentMemory(&LMime.MessageParts(), std::string("x"));
  LPart->SetContentTransfer("x-gzip");
  LMime.SetContentTransferEncoding("quoted-printable");
  LMime.GenerateHeader();
  EXPECT_EQ(LPart->ContentTransfer(), "base64");
  EXPECT_EQ(LMime.ContentTransferEncoding(), "");
  // The reverse case: base64 belongs to MIME, so under plain text the part is switched to UUE.
  TZnMessage LPlain;
  auto* LPlainPart = new TZnAttachmentMemory(&LPlain.MessageParts(), std::string("x"));
  LPlainPart->SetContentTransfer("base64");
  LPlain.SetEncoding(mePlainText);
  LPlain.GenerateHeader();
  EXPECT_EQ(LPlainPart->ContentTransfer(), "UUE");
}

// Fills nearly all address and header sources of one message, generates twice with different
// settings, and finally lets python parse the second result.
TEST_F(ZnMessageTest, GenerateHeaderLines) {
  TZnMessage LMsg;
  LMsg.FromList().SetEMailAddresses("sender@example.com");
  LMsg.Recipients().SetEMailAddresses("To One <one@example.com>, two@example.com");
  LMsg.CCList().SetEMailAddresses("cc@example.com");
  LMsg.BccList().SetEMailAddresses("hidden@example.com");
  // The literal is split after \x9F because a hex escape takes all hex digits that follow: the "e"
  // of the next letter would otherwise become part of the escape.
  LMsg.SetSubject("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
  LMsg.SetOrganization("ACME");
  LMsg.SetPriority(mpHighest);
  LMsg.SetDate(EncodeDate(2026, 7, 1) + EncodeTime(12, 30, 0, 0));
  // Lines already in Headers are input to the generation. The Message-ID is carried over, while
  // the old Bcc line must vanish, since writing Bcc is off by default.
  LMsg.Headers().Add("Message-ID: <orig@example.com>");
  LMsg.Headers().Add("Bcc: old@example.com");
  LMsg.ExtraHeaders().Add("X-Mailer: test");
  LMsg.NewsGroups().Add("comp.lang.c");
  LMsg.NewsGroups().Add("alt.test");
  LMsg.Body().Add("hello");
  LMsg.GenerateHeader();
  // This is a reference to the message's own list, so after the second GenerateHeader below it
  // shows the new result without being fetched again.
  const TZnHeaderList& L = LMsg.LastGeneratedHeaders();
  // An address without a name is written differently by field: From repeats the address as the
  // quoted name, while the bare second recipient in To stays bare.
  EXPECT_EQ(L.GetValue("From"), "\"sender@example.com\" <sender@example.com>");
  // Only words with 8-bit bytes are encoded, each as its own encoded-word; "aus" between them
  // stays readable.
  EXPECT_EQ(L.GetValue("Subject"), "=?UTF-8?B?R3LDvMOfZQ==?= aus =?UTF-8?B?S8O2bG4=?=");
  EXPECT_EQ(L.GetValue("To"), "\"To One\" <one@example.com>, two@example.com");
  EXPECT_EQ(L.GetValue("Cc"), "cc@example.com");
  EXPECT_EQ(L.IndexOfName("Bcc"), -1);
  EXPECT_EQ(L.GetValue("Newsgroups"), "comp.lang.c,alt.test");
  EXPECT_EQ(L.IndexOfName("Content-Type"), -1);  // plain text, no ContentType set
  EXPECT_EQ(L.IndexOfName("MIME-Version"), -1);
  EXPECT_EQ(L.GetValue("X-Priority"), "1");
  EXPECT_EQ(L.GetValue("X-Mailer"), "test");
  // The message's own id is no message it answers.
  EXPECT_EQ(L.IndexOfName("In-Reply-To"), -1);
  EXPECT_EQ(L.GetValue("Message-ID"), "<orig@example.com>");
  // The offset depends on the zone of the machine, so only its form is checked: after the prefix
  // come exactly five characters, a sign and four digits, as in "+0200".
  const std::string LDate = L.GetValue("Date");
  const std::string LDatePrefix = "Wed, 1 Jul 2026 12:30:00 ";
  EXPECT_TRUE(LDate.size() == LDatePrefix.size() + 5 && LDate.rfind(LDatePrefix, 0) == 0 &&
              (LDate[LDatePrefix.size()] == '+' || LDate[LDatePrefix.size()] == '-') &&
              LDate.find_first_not_of("0123456789", LDatePrefix.size() + 1) == std::string::npos)
      << LDate;
  // Generating settles the default encoding: with no parts it ends as plain text, and the message
  // keeps that result.
  EXPECT_EQ(LMsg.Encoding(), mePlainText);

  // The same message is generated again with Bcc allowed, the lowest priority and an id to answer,
  // so fields absent or different above must now change.
  LMsg.SetWriteBccHeader(true);
  LMsg.SetPriority(mpLowest);
  LMsg.SetInReplyTo("reply@x");
  LMsg.GenerateHeader();
  EXPECT_EQ(L.GetValue("Bcc"), "hidden@example.com");
  EXPECT_EQ(L.GetValue("X-Priority"), "5");
  EXPECT_EQ(L.GetValue("In-Reply-To"), "<reply@x>");

  // python's header parser reads the same fields.
  const std::string LBlock = L.Text() + "\r\n";
  std::vector<std::string> LLines;
  // The script prints one "name: value" line for each header, with folds and runs of blanks
  // reduced to one blank. The empty line added to the block ends the header section. Without
  // python the comparison is skipped, after the checks above have already run.
  if (!ZnMailTest::RunPythonCases("    import email.parser, email.policy\n"
                                  "    m = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(data)\n"
                                  "    for k, v in m.items():\n"
                                  "        print(k + ': ' + ' '.join(v.split()))\n",
                                  {LBlock}, LLines))
    GTEST_SKIP() << "python3 is not installed";
  int LChecked = 0;
  for (const auto& LLine : LLines) {
    if (LLine.empty()) continue;
    // The first ": " separates name and value, so a value that holds the same two characters stays
    // whole.
    const size_t LColon = LLine.find(": ");
    const std::string LName = LLine.substr(0, LColon);
    std::string LOurs = L.GetValue(LName);
    LOurs = CollapseBlanks(LOurs);
    EXPECT_EQ(LLine.substr(LColon + 2), LOurs) << LName;
    ++LChecked;
  }
  // Equal counts show that python neither lost a header nor found an extra one; the loop alone
  // would not notice a missing line.
  EXPECT_EQ(LChecked, L.Count());
}

// The first message has two parts and gets a multipart header; the second has a single part, which
// leaves the message header without a type of its own.
TEST_F(ZnMessageTest, GenerateHeaderForMIME) {
  TZnMessage LMsg;
  LMsg.SetCharSet("utf-8");
  new TZnText(&LMsg.MessageParts());
  new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("data"));
  LMsg.Body().Add("preamble");
  LMsg.GenerateHeader();
  // The boundary is asked for after generating and must still match, so it has to be the same at
  // each call and not made anew for each message.
  const std::string LBoundary = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
  EXPECT_EQ(LMsg.LastGeneratedHeaders().GetValue("Content-Type"),
            "multipart/mixed; charset=\"utf-8\"; boundary=\"" + LBoundary + "\"");
  EXPECT_EQ(LMsg.LastGeneratedHeaders().GetValue("MIME-Version"), "1.0");
  EXPECT_FALSE(LMsg.IsMsgSinglePartMime());

  // One part and an empty body: the part writes its own Content-Type.
  TZnMessage LSingle;
  new TZnAttachmentMemory(&LSingle.MessageParts(), std::string("data"));
  // Blanks and tabs alone count as an empty body. With visible text here the message would not be
  // the single-part case.
  LSingle.Body().Add("  \t ");
  LSingle.GenerateHeader();
  EXPECT_TRUE(LSingle.IsMsgSinglePartMime());
  EXPECT_EQ(LSingle.LastGeneratedHeaders().GetValue("MIME-Version"), "1.0");
  EXPECT_EQ(LSingle.LastGeneratedHeaders().IndexOfName("Content-Type"), -1);
}

// Crosses each field with each break. The setters run outside the throw check, so they must accept
// the value; the refusal has to come from GenerateHeader, before a header block is produced.
TEST_F(ZnMessageTest, HeaderInjectionIsRefused) {
  // The NUL needs its explicit length: built from the plain literal, the string would be empty and
  // the case would change nothing.
  const std::string LBreaks[] = {"\r", "\n", "\r\n", std::string("\0", 1), "\r\nBcc: victim@example.com"};
  using TSetter = std::function<void(TZnMessage&, const std::string&)>;
  const std::vector<std::pair<const char*, TSetter>> LFields = {
      {"Sender", [](TZnMessage& M, const std::string& V) { M.Sender().SetAddress("s@x.org" + V); }},
      {"References", [](TZnMessage& M, const std::string& V) { M.SetReferences("<r@x>" + V); }},
      {"InReplyTo", [](TZnMessage& M, const std::string& V) { M.SetInReplyTo("i@x" + V + "y"); }},
      {"MsgId", [](TZnMessage& M, const std::string& V) { M.Headers().Add("Message-ID: <m@x>" + V + "y"); }},
      {"NewsGroups", [](TZnMessage& M, const std::string& V) { M.NewsGroups().Add("a.b" + V + "c"); }},
      {"ContentType", [](TZnMessage& M, const std::string& V) { M.SetContentType("text/plain" + V + "x"); }},
      {"CharSet", [](TZnMessage& M, const std::string& V) {
         M.SetEncoding(meMIME);
         M.SetCharSet("utf-8" + V + "x");
       }},
      {"ContentTransferEncoding", [](TZnMessage& M, const std::string& V) { M.SetContentTransferEncoding("7bit" + V + "x"); }},
      {"From address", [](TZnMessage& M, const std::string& V) { M.From()->SetAddress("f@x.org" + V); }},
      {"To address", [](TZnMessage& M, const std::string& V) { M.Recipients().Add()->SetAddress("t@x.org" + V); }},
      {"ReceiptRecipient", [](TZnMessage& M, const std::string& V) { M.ReceiptRecipient().SetAddress("r@x.org" + V); }},
      {"ExtraHeaders", [](TZnMessage& M, const std::string& V) { M.ExtraHeaders().Add("X-A: b" + V + "c"); }},
      {"Headers", [](TZnMessage& M, const std::string& V) { M.Headers().Add("X-A: b" + V + "c"); }},
  };
  for (const auto& [LName, LSet] : LFields)
    for (const auto& LBreak : LBreaks) {
      // The break is shown in hex because control characters would be unreadable in a failure
      // message.
      SCOPED_TRACE(std::string(LName) + " " + ZnMailTest::ToHex(LBreak));
      TZnMessage LMsg;
      // A clean generation comes first, so that LBefore holds a known block to compare with after
      // the failure.
      LMsg.GenerateHeader();
      const std::string LBefore = LMsg.LastGeneratedHeaders().Text();
      LSet(LMsg, LBreak);
      EXPECT_ANY_THROW(LMsg.GenerateHeader());
      // The exception type is left open for the other fields; for ExtraHeaders it is fixed. The
      // second call throws again, as the failed one leaves the bad line in place, and the earlier
      // block must be untouched.
      if (std::string(LName) == "ExtraHeaders") {
        EXPECT_THROW(LMsg.GenerateHeader(), EZnHeaderListError);
        EXPECT_EQ(LMsg.LastGeneratedHeaders().Text(), LBefore);  // nothing written
      }
    }
  // A fold is no injection.
  TZnMessage LFolded;
  // A line break followed by a blank continues the same header. The breaks in the table are
  // followed by a letter or by nothing, which would start a new line.
  LFolded.ExtraHeaders().Add("X-Long: first\r\n second");
  EXPECT_NO_THROW(LFolded.GenerateHeader());
}

// One header block holds many awkward forms at once: folds, a group address, quoted commas,
// encoded-words and a trailing comment. A second table then covers the priority headers one by
// one.
TEST_F(ZnMessageTest, ProcessHeadersTable) {
  TZnMessage LMsg;
  LMsg.Headers().SetText(
      "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>\r\n"
      "To: a@x.org,\r\n"
      " \"B, C\" <b@y.org>\r\n"
      "Cc: Team: c@z.org, d@z.org;\r\n"
      "Subject: =?ISO-8859-1?Q?Caf=E9?=\r\n"
      "\t=?ISO-8859-1?Q?_cr=E8me?=\r\n"
      "Message-Id: abc@example.com\r\n"
      "In-Reply-To: <earlier@example.com>\r\n"
      "Newsgroups: comp.a, \"comp.b,c\" , ,comp.d\r\n"
      "Content-Type: multipart/mixed; charset=\"utf-8\"; boundary=\"==b1==\"\r\n"
      "MIME-Version: 1.0\r\n"
      "Return-Receipt-To: rr@example.org\r\n"
      "Reply-To: reply@example.org\r\n"
      "Sender: Sender Name <s@example.org>\r\n"
      "X-Priority: 2 (High)\r\n"
      "Subject-Bad: =?ISO-8859-1?Q?=ZZ?=\r\n");
  LMsg.ProcessHeaders();
  EXPECT_EQ(LMsg.FromList().Count(), 1);
  // The name is decoded to its ISO-8859-1 byte and not converted to UTF-8: F6 is one byte, where
  // UTF-8 would need two.
  EXPECT_EQ(LMsg.From()->Name(), "J\xF6rg");
  EXPECT_EQ(LMsg.Recipients().Count(), 2);
  // The comma inside the quotes does not split the entry, and the fold before it does not matter.
  EXPECT_EQ(LMsg.Recipients().Items(1)->Name(), "B, C");
  // The group's name and its closing semicolon are dropped; the members become ordinary entries.
  EXPECT_EQ(LMsg.CCList().EMailAddresses(), "c@z.org, d@z.org");
  // White space between two adjacent encoded-words is not text. The blank seen here comes from the
  // "_" that opens the second word. Subject-Bad must not be mistaken for the subject.
  EXPECT_EQ(LMsg.Subject(), "Caf\xE9 cr\xE8me");
  EXPECT_EQ(LMsg.MsgId(), "<abc@example.com>");
  EXPECT_EQ(LMsg.InReplyTo(), "<earlier@example.com>");
  // The quoted entry keeps its comma and its quotes, and the blank entry between two commas is
  // left out, so three names remain.
  EXPECT_EQ(Lines(LMsg.NewsGroups()), "comp.a\n\"comp.b,c\"\ncomp.d\n");
  EXPECT_EQ(LMsg.ContentType(), "multipart/mixed");
  EXPECT_EQ(LMsg.CharSet(), "UTF-8");
  EXPECT_EQ(LMsg.MIMEBoundary().Boundary(), "==b1==");
  // The message's own boundary sits at the top level; -1 stands for no parent part.
  EXPECT_EQ(LMsg.MIMEBoundary().ParentPart(), -1);
  EXPECT_EQ(LMsg.Encoding(), meMIME);
  EXPECT_EQ(LMsg.ReceiptRecipient().Address(), "rr@example.org");
  EXPECT_EQ(LMsg.ReplyTo().EMailAddresses(), "reply@example.org");
  EXPECT_EQ(LMsg.Sender().Name(), "Sender Name");
  EXPECT_EQ(LMsg.Priority(), mpHigh);
  // Without a Date header the result is 0, not the current time.
  EXPECT_EQ(LMsg.Date(), 0);
  // "ZZ" is not a hex pair, so the characters are kept as they stand and no exception is raised.
  EXPECT_EQ(DecodeHeader(LMsg.Headers().GetValue("Subject-Bad")), "=ZZ");

  struct TPriorityCase {
    const char* FHeader;
    TZnMessagePriority FPriority;
  };
  // Priority takes words, X-Priority takes numbers: the word "high" there falls back to normal,
  // and 9 is held to the lowest level. The empty entry stands for a message without such a header.
  const TPriorityCase LPriorities[] = {{"Priority: urgent", mpHighest},     {"Priority: non-priority", mpLow},
                                       {"Priority: non-urgent", mpLow},     {"X-Priority: high", mpNormal},
                                       {"X-Priority: 5", mpLowest},         {"X-Priority: 1", mpHighest},
                                       {"X-Priority: 9", mpLowest},         {"", mpNormal}};
  for (const auto& LCase : LPriorities) {
    TZnMessage LP;
    if (*LCase.FHeader) LP.Headers().Add(LCase.FHeader);
    LP.ProcessHeaders();
    EXPECT_EQ(LP.Priority(), LCase.FPriority) << LCase.FHeader;
    EXPECT_EQ(LP.ContentType(), "text/plain");
    EXPECT_EQ(LP.Encoding(), mePlainText);
  }
}

// Switches the time zone of the whole process for one scope and puts the former one back on
// leaving it, also when an assertion returns early. tzset follows each change so that the C
// library takes it over.
class TZoneGuard {
public:
  explicit TZoneGuard(const char* AZone) {
    const char* LOld = std::getenv("TZ");
    FHad = LOld != nullptr;
    // The value is copied because the pointer from getenv may no longer hold it after setenv.
    if (FHad) FOld = LOld;
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  ~TZoneGuard() {
    // A variable that was unset is removed again and not set to "", since an empty TZ means UTC
    // and not the system's zone.
    if (FHad)
      ::setenv("TZ", FOld.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

TEST_F(ZnMessageTest, ProcessHeadersDateInTimeZones) {
  // Parses one Date value with a fresh message; the result is in the local time of the zone then
  // in force.
  auto DateOf = [](const char* AValue) {
    TZnMessage LMsg;
    LMsg.Headers().Add(std::string("Date: ") + AValue);
    LMsg.ProcessHeaders();
    return LMsg.Date();
  };
  // Dates are fractions of a day held as floating point, so they are compared with a tolerance of
  // one second, 1/86400 of a day.
  auto Near = [](TDateTime A, TDateTime B) { return std::abs(A - B) < 1.0 / 86400; };
  {
    TZoneGuard LZone("UTC");
    EXPECT_TRUE(Near(DateOf("Wed, 1 Jul 2026 12:30:00 +0200"), EncodeDate(2026, 7, 1) + EncodeTime(10, 30, 0, 0)));
  }
  {
    // The rule is spelled out in POSIX form, so no zone database is needed. The sign is reversed
    // there: CET-1 lies one hour east of UTC. Summer time runs from the last Sunday in March to
    // the last in October.
    TZoneGuard LZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Summer (CEST, +2) and winter (CET, +1).
    EXPECT_TRUE(Near(DateOf("Wed, 1 Jul 2026 12:30:00 GMT"), EncodeDate(2026, 7, 1) + EncodeTime(14, 30, 0, 0)));
    // 12:30 at -0500 is 17:30 UTC, and one hour more in winter gives 18:30.
    EXPECT_TRUE(Near(DateOf("Thu, 1 Jan 2026 12:30:00 -0500"), EncodeDate(2026, 1, 1) + EncodeTime(18, 30, 0, 0)));
    // Generating writes the zone in force at that date.
    TZnMessage LMsg;
    // The date set is taken as local time, so the hour is written unchanged and only the offset is
    // added.
    LMsg.SetDate(EncodeDate(2026, 7, 1) + EncodeTime(14, 30, 0, 0));
    LMsg.GenerateHeader();
    EXPECT_EQ(LMsg.LastGeneratedHeaders().GetValue("Date"), "Wed, 1 Jul 2026 14:30:00 +0200");
  }
}

// Covers the small parsing helpers on plain strings, then the boundary stack that nested
// multiparts need.
TEST_F(ZnMessageTest, HelpersAndBoundaryStack) {
  TZnMessage LMsg;
  // The value ends at its closing quote or the next semicolon, loses its quotes and is put in
  // upper case; no charset gives "".
  EXPECT_EQ(LMsg.ExtractCharSet("text/plain; charset=\"iso-8859-1\"; format=flowed"), "ISO-8859-1");
  EXPECT_EQ(LMsg.ExtractCharSet("text/plain; charset=utf-8; x=y"), "UTF-8");
  EXPECT_EQ(LMsg.ExtractCharSet("text/plain"), "");
  EXPECT_EQ(TZnMessage::FixUpMsgID("a@b"), "<a@b>");
  // An id that already begins with an angle bracket is returned unchanged.
  EXPECT_EQ(TZnMessage::FixUpMsgID("<a@b"), "<a@b>");
  EXPECT_EQ(TZnMessage::FixUpMsgID(""), "");
  // The parameter name is matched without regard to case, and the quoted value keeps its inner
  // blank.
  EXPECT_EQ(TZnMIMEBoundary::FindBoundary("multipart/mixed; Boundary=\"abc def\"; x=1"), "abc def");
  EXPECT_EQ(TZnMIMEBoundary::FindBoundary("multipart/mixed; boundary = abc; x=1"), "abc; x=1");
  EXPECT_EQ(TZnMIMEBoundary::FindBoundary("multipart/mixed; boundary"), "");
  EXPECT_EQ(TZnMIMEBoundary::FindBoundary("text/plain"), "");
  TZnMIMEBoundary LStack;
  // An empty stack answers with "" and -1 and does not throw, so callers can ask without checking
  // the count first.
  EXPECT_EQ(LStack.Boundary(), "");
  EXPECT_EQ(LStack.ParentPart(), -1);
  // Each boundary is pushed together with the index of its parent part, and both getters read the
  // top entry; one Pop brings the outer level back.
  LStack.Push("outer", -1);
  LStack.Push("inner", 2);
  EXPECT_EQ(LStack.Boundary(), "inner");
  EXPECT_EQ(LStack.ParentPart(), 2);
  LStack.Pop();
  EXPECT_EQ(LStack.Boundary(), "outer");
  EXPECT_EQ(LStack.Count(), 1);
  EXPECT_TRUE(LMsg.IsBodyEmpty());
  LMsg.Body().Add("caf\xE9");
  EXPECT_TRUE(LMsg.IsBodyEncodingRequired());
  // The enumerators index these string tables, so their order must stay in step with the entries.
  EXPECT_STREQ(MessageFlags[mfSeen], "\\Seen");
  EXPECT_STREQ(MailBoxAttributes[maUnmarked], "\\Unmarked");
}

// A text body of 8-bit bytes is labelled with its charset and a transfer encoding, as a
// reader (python3's email package) needs to show it.
TEST_F(ZnMessageTest, EightBitBodyIsLabelled) {
  // Seen joins three fields with "|". The last case feeds the Latin-1 byte FC but expects the
  // UTF-8 pair C3 BC, because python decodes the body by the label before the script prints it.
  struct TCase {
    const char* Name;
    TZnMessageEncoding Encoding;
    const char* CharSet;
    const char* ContentType;
    const char* Body;
    const char* Seen;  // charset, transfer encoding and the text as python reads them
  } const LCases[] = {
      {"plain, no charset set", meDefault, "", "", "Hallo J\xC3\xBCrgen", "utf-8|8bit|Hallo J\xC3\xBCrgen"},
      {"plain, charset set", meDefault, "utf-8", "", "Hallo J\xC3\xBCrgen", "utf-8|8bit|Hallo J\xC3\xBCrgen"},
      {"MIME without parts", meMIME, "", "", "Hallo J\xC3\xBCrgen", "utf-8|8bit|Hallo J\xC3\xBCrgen"},
      {"Latin-1 in the type", meDefault, "", "text/plain; charset=iso-8859-1", "Hallo J\xFCrgen",
       "iso-8859-1|8bit|Hallo J\xC3\xBCrgen"},
  };
  std::vector<std::string> LSaved;
  for (const TCase& C : LCases) {
    TZnMessage LMsg;
    // For the default cases the setter is not called at all, so the choice of encoding is left to
    // the message.
    if (C.Encoding != meDefault) LMsg.SetEncoding(C.Encoding);
    LMsg.SetCharSet(C.CharSet);
    LMsg.SetContentType(C.ContentType);
    LMsg.Body().Add(C.Body);
    TStringStream LOut("");
    LMsg.SaveToRawStream(LOut);
    LSaved.push_back(LOut.DataString());
  }
  std::vector<std::string> LLines;
  // The text is printed as hex so that non-ASCII characters pass through the pipe unchanged and
  // each case gives one line.
  if (!ZnMailTest::RunPythonCases("    import email, email.policy\n"
                                  "    m = email.message_from_bytes(data, policy=email.policy.default)\n"
                                  "    seen = '|'.join([m.get_content_charset() or '',\n"
                                  "                     m.get('Content-Transfer-Encoding', ''),\n"
                                  "                     m.get_content().rstrip('\\r\\n')])\n"
                                  "    print(seen.encode('utf-8').hex())\n",
                                  LSaved, LLines))
    GTEST_SKIP() << "python3 is not installed";
  // The loop below indexes LLines by case, so too few lines must end the test before it.
  ASSERT_GE(LLines.size(), std::size(LCases));
  for (size_t I = 0; I < std::size(LCases); ++I)
    EXPECT_EQ(ZnMailTest::FromHex(LLines[I]), LCases[I].Seen) << LCases[I].Name << "\n" << LSaved[I];
}

// InitializeISO fills three output arguments: the body transfer, the letter used in encoded-words
// and the charset. The locale decides first, then a handler may overrule it.
TEST_F(ZnMessageTest, InitializeISOFollowsTheLocale) {
  TZnMessage LMsg;
  TTransfer LTransfer;
  char LEncoding;
  std::string LCharSet;
  // The C locale's charset is ASCII: the program's strings are UTF-8 all the same.
  LMsg.InitializeISO(LTransfer, LEncoding, LCharSet);
  EXPECT_EQ(LCharSet, "UTF-8");
  EXPECT_EQ(LEncoding, 'B');
  EXPECT_EQ(LTransfer, bit8);
  for (const char* LLocale : {"C.UTF-8", "en_US.UTF-8", "ja_JP.UTF-8"}) {
    // setlocale returns null for a locale that is not installed; that one is passed over and the
    // test still holds for the rest.
    if (!std::setlocale(LC_CTYPE, LLocale)) continue;
    LMsg.InitializeISO(LTransfer, LEncoding, LCharSet);
    EXPECT_EQ(LCharSet, "UTF-8") << LLocale;
    EXPECT_EQ(LEncoding, 'B');
    EXPECT_EQ(LTransfer, bit8);
    LMsg.SetSubject("caf\xC3\xA9");
    LMsg.GenerateHeader();
    EXPECT_EQ(LMsg.LastGeneratedHeaders().GetValue("Subject"), "=?UTF-8?B?Y2Fmw6k=?=");
  }
  std::setlocale(LC_CTYPE, "C");
  // The handler replaces all three values. LCharSet still holds "UTF-8" from before, so
  // "windows-1252" can only come from here.
  LMsg.OnInitializeISO = [](TObject*, TTransfer& VTransfer, char& VEncoding, std::string& VCharSet) {
    VTransfer = bit7;
    VEncoding = 'B';
    VCharSet = "windows-1252";
  };
  LMsg.InitializeISO(LTransfer, LEncoding, LCharSet);
  EXPECT_EQ(LCharSet, "windows-1252");
  EXPECT_EQ(LEncoding, 'B');
}

// Follows the parts of one message: how their headers answer, how they are counted, and which kind
// is made by default.
TEST_F(ZnMessageTest, PartsAndCounters) {
  TZnMessage LMsg;
  TZnMessageParts& LParts = LMsg.MessageParts();
  try {
    LParts.Add();
    FAIL() << "the abstract part was made";
  } catch (const EZnCanNotCreateMessagePart& E) {
    EXPECT_STREQ(E.what(), "TZnMessagePart can not be created.  Use descendant classes. ");
  }
  auto* LText = new TZnText(&LParts);
  LText->SetContentType("text/html");
  LText->SetCharSet("utf-8");
  // Setting the charset adds a parameter to the Content-Type line, while the getter returns the
  // bare type. A later change of the type keeps that parameter.
  EXPECT_EQ(LText->Headers().GetValue("Content-Type"), "text/html; CHARSET=\"utf-8\"");
  EXPECT_EQ(LText->ContentType(), "text/html");
  LText->SetContentType("text/plain");
  EXPECT_EQ(LText->Headers().GetValue("Content-Type"), "text/plain; CHARSET=\"utf-8\"");
  auto* LAttachment = new TZnAttachmentMemory(&LParts, std::string("abc"));
  LAttachment->Headers().SetValue("Content-Type", "image/png; name=\"pic.png\"");
  LAttachment->SetContentDisposition("inline; filename=pic.png");
  LAttachment->SetContentID("<pic>");
  EXPECT_EQ(LAttachment->ContentTypeName(), "pic.png");
  EXPECT_EQ(LAttachment->ContentDisposition(), "inline");
  EXPECT_EQ(LAttachment->ContentType(), "image/png");
  // An empty value removes the header line; it does not leave an empty one.
  LAttachment->SetContentID("");
  EXPECT_EQ(LAttachment->Headers().IndexOfName("Content-ID"), -1);
  // The id is set again because the related count below depends on it: two parts give 1 text, 1
  // attachment and 1 related, the attachment being counted twice.
  LAttachment->SetContentID("<pic>");
  LParts.CountParts();
  EXPECT_EQ(LParts.TextPartCount(), 1);
  EXPECT_EQ(LParts.AttachmentCount(), 1);
  EXPECT_EQ(LParts.RelatedPartCount(), 1);
  EXPECT_EQ(LParts.GetOwnerMessage(), &LMsg);
  EXPECT_EQ(LAttachment->ParentPart(), -1);
  TStringStream LOut;
  LAttachment->SaveToStream(LOut);
  EXPECT_EQ(LOut.DataString(), "abc");
  TZnText LCopy(nullptr);
  LCopy.Assign(LText);
  EXPECT_EQ(LCopy.Headers().GetValue("Content-Type"), "text/plain; CHARSET=\"utf-8\"");
  // A text part takes over another text, but an attachment is a different kind and is refused.
  EXPECT_THROW(LCopy.Assign(LAttachment), Exception);

  TZnAttachment* LCreated = nullptr;
  // With no handler assigned, a file attachment is made and joins the message's list: text, memory
  // attachment and this one give 3, so the failed Add above left nothing behind.
  LMsg.DoCreateAttachment(nullptr, LCreated);
  ASSERT_NE(dynamic_cast<TZnAttachmentFile*>(LCreated), nullptr);
  EXPECT_EQ(LParts.Count(), 3);
}

// Follows a temporary file through its life: a missing folder, names already taken, writing,
// copying, vanishing, and removal with its message. LPath lives outside the inner scope so that
// the removal can be checked.
TEST_F(ZnMessageTest, TemporaryAttachmentFiles) {
  ZnTest::TZnTempDir LDir;
  std::string LPath;
  {
    TZnMessage LMsg;
    LMsg.SetAttachmentTempDirectory(LDir.File("missing"));
    auto* LFile = new TZnAttachmentFile(&LMsg.MessageParts());
    try {
      LFile->PrepareTempStream();
      FAIL() << "no exception";
    } catch (const EZnException& E) {
      EXPECT_NE(std::string(E.what()).find(LDir.File("missing")), std::string::npos) << E.what();
    }
    // A planted link with the prefix and the extension is never written through.
    const std::string LTarget = LDir.File("target");
    { TFileStream LCreate(LTarget, fmCreate); }
    // The links occupy Zarn00000000.tmp to Zarn0000000F.tmp and all lead to the empty target, so a
    // write that followed one would show in the target's size.
    for (int I = 0; I < 16; ++I) {
      char LName[64];
      std::snprintf(LName, sizeof LName, "Zarn%08X.tmp", I);
      ASSERT_EQ(::symlink(LTarget.c_str(), LDir.File(LName).c_str()), 0);
    }
    LMsg.SetAttachmentTempDirectory(LDir.Path());
    // The order is prepare, write, finish; the content is read back only after FinishTempStream.
    // The same part is used again after its failed attempt above.
    TStream* LStream = LFile->PrepareTempStream();
    LStream->WriteBuffer("secret", 6);
    LFile->FinishTempStream();
    LPath = LFile->StoredPath();
    EXPECT_TRUE(LFile->IsTemporaryFile());
    EXPECT_FALSE(LFile->AttachmentBlocked());
    struct stat LStat {};
    // lstat looks at the name itself: stat would follow a link and report the regular file behind
    // it.
    ASSERT_EQ(::lstat(LPath.c_str(), &LStat), 0);
    EXPECT_TRUE(S_ISREG(LStat.st_mode));
    EXPECT_EQ(LStat.st_mode & 0777, 0600u);
    EXPECT_EQ(FileSizeByName(LTarget), 0);
    TStringStream LOut;
    LFile->SaveToStream(LOut);
    EXPECT_EQ(LOut.DataString(), "secret");
    EXPECT_THROW(LFile->SaveToFile(LTarget), EZnException);  // exists
    LFile->SaveToFile(LDir.File("copy"));
    EXPECT_EQ(FileSizeByName(LDir.File("copy")), 6);

    // A file that vanished after writing is blocked.
    auto* LBlocked = new TZnAttachmentFile(&LMsg.MessageParts());
    LBlocked->PrepareTempStream();
    ::unlink(LBlocked->StoredPath().c_str());
    LBlocked->FinishTempStream();
    EXPECT_TRUE(LBlocked->AttachmentBlocked());
    // By default a vanished file only sets the flag. With this option the same situation raises an
    // exception that names the path.
    LMsg.SetExceptionOnBlockedAttachments(true);
    LBlocked->PrepareTempStream();
    ::unlink(LBlocked->StoredPath().c_str());
    try {
      LBlocked->FinishTempStream();
      FAIL() << "no exception";
    } catch (const EZnMessageCannotLoad& E) {
      EXPECT_EQ(std::string(E.what()), "Attachment " + LBlocked->StoredPath() + " is blocked.");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(LPath));  // gone with the message

  // No message, no folder: the system's temporary folder (TMPDIR honoured).
  const char* LOld = std::getenv("TMPDIR");
  // Copied before setenv for the same reason as in TZoneGuard; LOld is afterwards used only to
  // tell set from unset.
  const std::string LOldValue = LOld ? LOld : "";
  ::setenv("TMPDIR", LDir.Path().c_str(), 1);
  {
    // This part belongs to no message, so there is no configured folder to ask. Its scope closes
    // before TMPDIR is put back.
    TZnAttachmentFile LLoose(nullptr);
    LLoose.PrepareTempStream();
    LLoose.FinishTempStream();
    EXPECT_EQ(ExtractFileDir(LLoose.StoredPath()), LDir.Path());
  }
  if (LOld)
    ::setenv("TMPDIR", LOldValue.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The attachment's data lives in a stream whose position callers may be using, so loading must not
// disturb it.
TEST_F(ZnMessageTest, MemoryAttachment) {
  TZnMessage LMsg;
  TStringStream LSource("0123456789");
  // Copying starts at the source's current position: from 4 the six characters "456789" are taken.
  LSource.SetPosition(4);
  auto* LPart = new TZnAttachmentMemory(&LMsg.MessageParts(), LSource);
  EXPECT_EQ(LPart->DataString(), "456789");
  // Loading starts at 0 whatever the position was, and CloseLoadStream brings back the 2 set here.
  LPart->DataStream().SetPosition(2);
  TStream* LLoad = LPart->OpenLoadStream();
  EXPECT_EQ(LLoad->Position(), 0);
  LPart->CloseLoadStream();
  EXPECT_EQ(LPart->DataStream().Position(), 2);
  // Preparing discards the old six bytes, so the two new ones are the whole content; finishing
  // rewinds to 0.
  TStream* LTemp = LPart->PrepareTempStream();
  EXPECT_EQ(LTemp->Size(), 0);
  LTemp->WriteBuffer("xy", 2);
  LPart->FinishTempStream();
  EXPECT_EQ(LPart->DataStream().Position(), 0);
  EXPECT_EQ(LPart->DataString(), "xy");
}

TEST_F(ZnMessageTest, CollectionAndMailBox) {
  TZnMessageCollection LList;
  TZnMessageItem* LItem = LList.Add();
  ASSERT_NE(LItem->Msg(), nullptr);
  auto* LOther = new TZnMessage();
  LOther->Headers().Add("Subject: second");
  // The list returns the very same pointer and the test does not delete it, so the list now owns
  // the message.
  LList.SetZnMessage(0, LOther);
  EXPECT_EQ(LList.GetZnMessage(0), LOther);

  TZnMailBox LBox;
  EXPECT_EQ(LBox.State(), msReadOnly);
  EXPECT_EQ(LBox.Attributes().Bits(), 1u);
  LBox.SetName("INBOX");
  LBox.SetTotalMsgs(3);
  LBox.DeletedMsgs().push_back(2);
  LBox.SetMessageList(LList);
  ASSERT_EQ(LBox.MessageList().Count(), 1);
  // The subject was given only as a raw header line and ProcessHeaders is not called here; the
  // message in the mailbox must still answer with it.
  EXPECT_EQ(LBox.MessageList().GetZnMessage(0)->Subject(), "second");
  LBox.Clear();
  EXPECT_EQ(LBox.Name(), "");
  EXPECT_EQ(LBox.TotalMsgs(), 0);
  EXPECT_TRUE(LBox.DeletedMsgs().empty());
  EXPECT_EQ(LBox.MessageList().Count(), 0);
}

}  // namespace
