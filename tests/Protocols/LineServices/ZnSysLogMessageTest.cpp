/*
 * Checks how syslog messages are parsed and written, in the older BSD form and in RFC 5424 form.
 * Parsing tests feed raw datagrams to a message whose clock is fixed, then compare priority, host,
 * text and time stamp, including the fallbacks used when a header does not hold. Other tests go
 * the opposite way, setting fields and comparing the encoded line, or exercise the message part
 * alone, where process, PID and content are views of one text. Time stamps are compared as
 * formatted text, and expected values for RFC 5424 stamps are first converted from UTC to local
 * time.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

namespace Zarn {
namespace {

// A message whose clock the test sets.
class TClockedMessage : public TZnSysLogMessage {
public:
  explicit TClockedMessage(TDateTime ANow) : FNow(ANow) {}
  // Stands in for the real clock, which matters twice: a BSD time stamp carries no year, so the
  // year is worked out from this value, and a message without a usable stamp takes this value
  // whole.
  TDateTime CurrentTime() const override { return FNow; }

private:
  TDateTime FNow;
};

TDateTime At(uint16_t AYear, uint16_t AMonth, uint16_t ADay, uint16_t AHour, uint16_t AMin, uint16_t ASec) {
  // A TDateTime counts days, with the time of day as the fraction, so date and time simply add up.
  return EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMin, ASec, 0);
}

// Formats to whole seconds, so a fraction such as the .003 in an RFC 5424 stamp plays no part in a
// comparison. In this format "nn" is minutes, as "mm" is the month.
std::string Stamp(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", AValue); }

std::string HostName() {
  char LName[256] = {};
  // One byte less than the zeroed buffer is offered, so a terminator remains even when the name
  // fills the rest.
  gethostname(LName, sizeof LName - 1);
  return LName;
}

TEST(ZnSysLogMessage, ParsesDatagramsWithTheFallbacks) {
  const TDateTime LNow = At(2026, 6, 15, 12, 0, 0);
  const std::string LNowText = Stamp(LNow);
  struct TCase {
    std::string Raw;
    int Pri;
    std::string Host;
    std::string Text;
    std::string Time;  // '' = now
  };
  // The rows show two depths of fallback. With a bad priority (192 is one above the highest, 191)
  // the whole datagram becomes the text, "<192>" included, and the priority is 13. With a good
  // priority but a bad time stamp, only the "<13>" is taken off and the rest is the text. In both
  // cases the host is the peer address and the time is now.
  const std::vector<TCase> LCases = {
      // The example of RFC 3164; October lies ahead of June, so it is last year's.
      {"<34>Oct 11 22:14:15 mymachine su: 'su root' failed", 34, "mymachine", "su: 'su root' failed",
       "2025-10-11 22:14:15"},
      {"<13>Jun 15 10:00:00 host text here", 13, "host", "text here", "2026-06-15 10:00:00"},
      {"<135>Jun  5 10:00:00 h t", 135, "h", "t", "2026-06-05 10:00:00"},
      {"<191>Jun 16 11:59:00 h t", 191, "h", "t", "2026-06-16 11:59:00"},  // within a day ahead: this year
      {"<192>Jun 15 10:00:00 h t", 13, "10.0.0.9", "<192>Jun 15 10:00:00 h t", ""},
      {"<300>Jun 15 10:00:00 h t", 13, "10.0.0.9", "<300>Jun 15 10:00:00 h t", ""},
      {"<>Jun 15 10:00:00 h t", 13, "10.0.0.9", "<>Jun 15 10:00:00 h t", ""},
      {"<12345>x", 13, "10.0.0.9", "<12345>x", ""},
      {"<1x>Jun 15 10:00:00 h t", 13, "10.0.0.9", "<1x>Jun 15 10:00:00 h t", ""},
      {"", 13, "10.0.0.9", "", ""},
      {"<13>no time stamp here", 13, "10.0.0.9", "no time stamp here", ""},
      {"<13>Jun 15 10:00:00 hostonly", 13, "hostonly", "", "2026-06-15 10:00:00"},
      {"<13>jUN 15 10:00:00 h t", 13, "h", "t", "2026-06-15 10:00:00"},
      {"<13>Jux 15 10:00:00 h t", 13, "10.0.0.9", "Jux 15 10:00:00 h t", ""},
      {"<13>Jun 15 24:00:00 h t", 13, "10.0.0.9", "Jun 15 24:00:00 h t", ""},
      {"<13>Jun 15 10:60:00 h t", 13, "10.0.0.9", "Jun 15 10:60:00 h t", ""},
      {"<13>Jun 31 10:00:00 h t", 13, "10.0.0.9", "Jun 31 10:00:00 h t", ""},
      {"<13>Jun 15 10:00:00 h\xe9st t\xe9xt", 13, "h?st", "t\xe9xt", "2026-06-15 10:00:00"},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Raw);
    TClockedMessage LMessage(LNow);
    // The second argument is the peer's address, expected back as the host name wherever the
    // header yields none.
    LMessage.ReadFromBytes(TZnBytes(LCase.Raw.begin(), LCase.Raw.end()), "10.0.0.9");
    EXPECT_EQ(LMessage.Pri(), LCase.Pri);
    // The priority is facility * 8 + severity, so 34 gives facility 4 and severity 2, and the
    // fallback 13 gives 1 and 5.
    EXPECT_EQ(LMessage.Facility(), NoToFacility(LCase.Pri / 8));
    EXPECT_EQ(LMessage.Severity(), NoToSeverity(LCase.Pri % 8));
    EXPECT_EQ(LMessage.Hostname(), LCase.Host);
    EXPECT_EQ(LMessage.Msg()->Text(), LCase.Text);
    EXPECT_EQ(Stamp(LMessage.TimeStamp()), LCase.Time.empty() ? LNowText : LCase.Time);
  }
  // The priority 34 splits into its facility and severity; the text's views.
  TClockedMessage LMessage(LNow);
  LMessage.SetRawMessage("<34>Oct 11 22:14:15 mymachine su: 'su root' failed");
  EXPECT_EQ(LMessage.Facility(), sfSecurityOne);
  EXPECT_EQ(LMessage.Severity(), slCritical);
  EXPECT_EQ(LMessage.Msg()->Process(), "su");
  // The tag "su" has no brackets, and -1 stands for no PID.
  EXPECT_EQ(LMessage.Msg()->PID(), -1);
  // The content starts right after the colon, so the space that follows it is kept.
  EXPECT_EQ(LMessage.Msg()->Content(), " 'su root' failed");
}

// An instant given in UTC, as local time ("yyyy-mm-dd hh:nn:ss").
std::string LocalStamp(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec) {
  // Builds the expected text through the C library rather than the code under test, and in the
  // zone of the machine running it, so the expectations hold in whatever time zone the tests run.
  // The struct tm counts years from 1900 and months from 0: October 2003 is 103 and 9.
  tm LUtc{};
  LUtc.tm_year = AYear - 1900;
  LUtc.tm_mon = AMonth - 1;
  LUtc.tm_mday = ADay;
  LUtc.tm_hour = AHour;
  LUtc.tm_min = AMin;
  LUtc.tm_sec = ASec;
  // Reads the fields as UTC, where mktime would take them as local time. Callers apply the offset
  // beforehand: 05:14:15-07:00 is passed as 12:14:15, and 22:14:15+02:00 as 20:14:15.
  const time_t LInstant = timegm(&LUtc);
  tm LLocal{};
  localtime_r(&LInstant, &LLocal);
  char LText[32];
  strftime(LText, sizeof LText, "%Y-%m-%d %H:%M:%S", &LLocal);
  return LText;
}

// RFC 5424 messages: the header's fields where they belong; "-" for an absent one; a header
// that does not hold falls back to the older form's fallbacks.
TEST(ZnSysLogMessage, ParsesRFC5424Messages) {
  const TDateTime LNow = At(2026, 6, 15, 12, 0, 0);
  struct TCase {
    std::string Raw;
    int Pri;
    int Version;
    std::string Host;
    std::string Text;
    std::string Time;  // '' = now
    std::string MsgID;
    std::string Data;
    std::string Process;
    int PID;
  };
  // A constant of its own because a hex escape swallows the hex digits that follow it: in one
  // literal with "An application", the A would become part of \xBF.
  const std::string LBOM = "\xEF\xBB\xBF";
  // Text is not the raw remainder here but is rebuilt in the older tag form, without the byte
  // order mark: "myproc", 8710 and the message give "myproc[8710]: ...". In the fallback rows the
  // priority 14 survives, the version is 0 and the text is what follows "<14>". Process then ends
  // at the first colon of that text, which lies inside the time stamp, hence "1 2003-13-11T22".
  const std::vector<TCase> LCases = {
      // The examples of RFC 5424.
      {"<34>1 2003-10-11T22:14:15.003Z mymachine.example.com su - ID47 - " + LBOM + "'su root' failed for lonvick on /dev/pts/8",
       34, 1, "mymachine.example.com", "su: 'su root' failed for lonvick on /dev/pts/8", LocalStamp(2003, 10, 11, 22, 14, 15),
       "ID47", "", "su", -1},
      {"<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - - %% It's time to make the do-nuts.", 165, 1,
       "192.0.2.1", "myproc[8710]: %% It's time to make the do-nuts.", LocalStamp(2003, 8, 24, 12, 14, 15), "", "",
       "myproc", 8710},
      {"<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 [exampleSDID@32473 iut=\"3\" "
       "eventSource=\"Application\" eventID=\"1011\"] " + LBOM + "An application event log entry...",
       165, 1, "mymachine.example.com", "evntslog: An application event log entry...",
       LocalStamp(2003, 10, 11, 22, 14, 15), "ID47",
       "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"]", "evntslog", -1},
      // Two elements, an escaped quote and bracket in a value, no message.
      {"<165>1 2003-10-11T22:14:15+02:00 h app - - [a@1 x=\"q\\\"]\"][b@2]", 165, 1, "h", "app: ",
       LocalStamp(2003, 10, 11, 20, 14, 15), "", "[a@1 x=\"q\\\"]\"][b@2]", "app", -1},
      // Every field absent: the present time, the peer, the bare message (without the LF
      // that ends the datagram).
      {"<14>1 - - - - - - just text\n", 14, 1, "10.0.0.9", "just text", "", "", "", "", -1},
      // Headers that do not hold: the older form's fallbacks, the rest as the text.
      {"<14>1 2003-13-11T22:14:15Z h a p m - x", 14, 0, "10.0.0.9", "1 2003-13-11T22:14:15Z h a p m - x", "", "", "", "1 2003-13-11T22", -1},
      {"<14>1 2003-10-11T22:14:15Z h a p m [open", 14, 0, "10.0.0.9", "1 2003-10-11T22:14:15Z h a p m [open", "", "", "", "1 2003-10-11T22", -1},
      {"<14>1 2003-10-11T22:14:15Z h a p", 14, 0, "10.0.0.9", "1 2003-10-11T22:14:15Z h a p", "", "", "", "1 2003-10-11T22", -1},
      {"<14>0 - - - - - - x", 14, 0, "10.0.0.9", "0 - - - - - - x", "", "", "", "", -1},
      {"<14>1x - - - - - x", 14, 0, "10.0.0.9", "1x - - - - - x", "", "", "", "", -1},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Raw);
    // A new message for each row, so no field can be left over from the row before; reuse is
    // tested separately below.
    TClockedMessage LMessage(LNow);
    LMessage.ReadFromBytes(TZnBytes(LCase.Raw.begin(), LCase.Raw.end()), "10.0.0.9");
    EXPECT_EQ(LMessage.Pri(), LCase.Pri);
    EXPECT_EQ(LMessage.Version(), LCase.Version);
    EXPECT_EQ(LMessage.Hostname(), LCase.Host);
    EXPECT_EQ(LMessage.Msg()->Text(), LCase.Text);
    EXPECT_EQ(Stamp(LMessage.TimeStamp()), LCase.Time.empty() ? Stamp(LNow) : LCase.Time);
    EXPECT_EQ(LMessage.MsgID(), LCase.MsgID);
    EXPECT_EQ(LMessage.StructuredData(), LCase.Data);
    EXPECT_EQ(LMessage.Msg()->Process(), LCase.Process);
    EXPECT_EQ(LMessage.Msg()->PID(), LCase.PID);
  }
  // A BSD message read afterwards leaves nothing of an RFC 5424 one.
  TClockedMessage LMessage(LNow);
  // Fills the message id and structured data first, since the checks after the second read prove
  // nothing unless there was something to clear.
  LMessage.SetRawMessage("<14>1 - h a - ID1 [x@1] t");
  EXPECT_EQ(LMessage.MsgID(), "ID1");
  LMessage.SetRawMessage("<13>Jun 15 10:00:00 host text here");
  EXPECT_EQ(LMessage.Version(), 0);
  EXPECT_EQ(LMessage.MsgID(), "");
  EXPECT_EQ(LMessage.StructuredData(), "");
}

TEST(ZnSysLogMessage, YearOfATimeStampReceivedJustAfterNewYear) {
  // Thirty seconds into 2027, 31 December of the same year would lie almost a year ahead, so the
  // stamp has to go to 2026, only 40 seconds back.
  TClockedMessage LMessage(At(2027, 1, 1, 0, 0, 30));
  LMessage.SetRawMessage("<13>Dec 31 23:59:50 h t");
  EXPECT_EQ(Stamp(LMessage.TimeStamp()), "2026-12-31 23:59:50");
  // 29 February that did not exist last year: the time stamp falls back to now.
  TClockedMessage LLeap(At(2029, 1, 1, 0, 0, 0));
  LLeap.SetRawMessage("<13>Feb 29 10:00:00 h t");
  EXPECT_EQ(Stamp(LLeap.TimeStamp()), "2029-01-01 00:00:00");
}

TEST(ZnSysLogMessage, ReceivedTextViewsNeverRaise) {
  struct TCase {
    const char* Text;
    const char* Process;
    int PID;
    const char* Content;
  };
  // The PID is -1 for letters, an empty pair of brackets, a negative number and 99999999999, which
  // does not fit a 32-bit int; the process name before the bracket is still read. Without a colon
  // the whole text is content and the process is empty.
  for (const TCase& LCase : {TCase{"su[abc]: x", "su", -1, " x"}, TCase{"su[99999999999]: x", "su", -1, " x"},
                             TCase{"app[42]:hi", "app", 42, "hi"}, TCase{"su[]: x", "su", -1, " x"},
                             TCase{"no colon", "", -1, "no colon"}, TCase{":lead", "", -1, "lead"},
                             TCase{"a[-5]:z", "a", -1, "z"}}) {
    TZnSysLogMsgPart LPart;
    LPart.SetText(LCase.Text);
    EXPECT_EQ(LPart.Process(), LCase.Process) << LCase.Text;
    EXPECT_EQ(LPart.PID(), LCase.PID) << LCase.Text;
    EXPECT_EQ(LPart.Content(), LCase.Content) << LCase.Text;
  }
}

TEST(ZnSysLogMessage, TagsAndPIDsAsTheClientWritesThem) {
  // Longer than the tag limit. The tag is cut to 31 characters before the colon, and the PID
  // counts towards them: "[42]" takes 4, leaving 27 for the name. A name also ends at its first
  // hyphen, so "my-app" is written as "my".
  const std::string L40(40, 'a');
  struct TCase {
    std::string Process;
    bool UsePID;
    std::string Text;
  };
  for (const TCase& LCase : {TCase{"app", false, "app:hello"}, TCase{"app", true, "app[42]:hello"},
                             TCase{"my-app", false, "my:hello"}, TCase{L40, false, std::string(31, 'a') + ":hello"},
                             TCase{L40, true, std::string(27, 'a') + "[42]:hello"}}) {
    TZnSysLogMsgPart LPart;
    LPart.SetPIDAvailable(LCase.UsePID);
    if (LCase.UsePID) LPart.SetPID(42);
    LPart.SetContent("hello");
    // Set after the content on purpose: changing the process has to rewrite the tag and leave
    // "hello" in place.
    LPart.SetProcess(LCase.Process);
    EXPECT_EQ(LPart.Text(), LCase.Text);
  }
  // The flag set and no PID yet: it is written as -1 until one is set.
  TZnSysLogMsgPart LPart;
  LPart.SetPIDAvailable(true);
  EXPECT_EQ(LPart.Text(), "[-1]:");
}

TEST(ZnSysLogMessage, EncodesPriorityTimeStampAndHost) {
  TClockedMessage LNew(At(2026, 6, 5, 9, 8, 7));
  // What a new message encodes to: priority 13, the clock's time, this machine's name and an empty
  // text, which leaves the closing space. A one-digit day is padded with a space, not a zero.
  EXPECT_EQ(LNew.EncodeMessage(), "<13>Jun  5 09:08:07 " + HostName() + " ");
  TClockedMessage LMessage(At(2026, 6, 15, 9, 8, 7));
  LMessage.SetTimeStamp(At(2026, 6, 15, 23, 0, 1));
  LMessage.SetFacility(sfLocalUseZero);
  LMessage.SetSeverity(slDebug);
  // Facility 16 and severity 7: 16 * 8 + 7 = 135.
  EXPECT_EQ(LMessage.Pri(), 135);
  LMessage.SetHostname("host");
  LMessage.Msg()->SetText("text");
  EXPECT_EQ(LMessage.EncodeMessage(), "<135>Jun 15 23:00:01 host text");
  LMessage.Msg()->SetText(std::string(2000, 'x'));
  // The limit of 1024 bytes covers the whole packet. The header "<135>Jun 15 23:00:01 host " takes
  // 26 of them, which leaves 998 for the text.
  EXPECT_EQ(LMessage.EncodeMessage().size(), 1024u);

  LMessage.SetPri(191);
  EXPECT_EQ(LMessage.Facility(), sfLocalUseSeven);
  EXPECT_EQ(LMessage.Severity(), slDebug);
  // Written as try and catch because the wording of the exception is checked too; ADD_FAILURE
  // reports the case where nothing is thrown.
  try {
    LMessage.SetPri(192);
    ADD_FAILURE() << "PRI 192 was taken";
  } catch (const EInvalidSyslogMessage& E) {
    EXPECT_STREQ(E.what(), "Invalid syslog message: incorrect PRI number \"192\"");
  }
  try {
    LMessage.SetHostname("a b");
    ADD_FAILURE() << "a host name with a space was taken";
  } catch (const EInvalidSyslogMessage& E) {
    EXPECT_STREQ(E.what(), "Invalid host name. A SYSLOG host name cannot contain any space (\"a b\")+");
  }
  TZnSysLogMessage LCopy;
  LCopy.Assign(&LMessage);
  // Also shows that the two refused calls changed nothing: the priority is still 191, not 192, and
  // the host is still "host".
  EXPECT_EQ(LCopy.Pri(), 191);
  EXPECT_EQ(LCopy.Hostname(), "host");
  EXPECT_EQ(LCopy.Msg()->Text(), LMessage.Msg()->Text());
}

TEST(ZnSysLogMessage, FacilityAndSeverityTexts) {
  EXPECT_EQ(FacilityToString(sfKernel), "kernel messages");
  EXPECT_EQ(FacilityToString(sfLocalUseZero), "local use 0  (local0)");
  // Codes just past the last valid ones, 23 and 7, give a fixed text instead of an exception. The
  // texts are compared letter by letter, so their spelling is part of what is tested.
  EXPECT_EQ(FacilityToString(TZnSyslogFacility(24)), "Unknown or illegale facility code");
  EXPECT_EQ(SeverityToString(slDebug), "Debug: debug-level messages");
  EXPECT_EQ(SeverityToString(TZnSyslogSeverity(8)), "Unknown or illegale security code");
  EXPECT_EQ(NoToFacility(23), sfLocalUseSeven);
  // Numbers out of range on either side map to the last value, so -1 gives the same facility as
  // 23.
  EXPECT_EQ(NoToFacility(-1), sfLocalUseSeven);
  EXPECT_EQ(NoToSeverity(9), slDebug);
  EXPECT_EQ(logFacilityToNo(sfLocalUseSeven), 23);
}

}  // namespace
}  // namespace Zarn
