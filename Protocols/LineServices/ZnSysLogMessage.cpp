/*
 * Turns a syslog message into the text of a datagram and a received text back into fields. Parsing
 * hands a 1-based position from reader to reader: ReadPRI moves it past the priority, then
 * Read5424 takes the whole rest or, when it refuses, ReadHeader and ReadMSG split the text from
 * the same place. The text part keeps a single string, from which process, PID and content are cut
 * on each call and which their setters rebuild. Facility, severity and priority are stored
 * separately and brought into step by SetPri.
 */
#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

#include <unistd.h>

#include <array>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

// Indexed by the number of the facility, so the order must follow TZnSyslogFacility.
constexpr std::array<const char*, 24> FacilityTexts = {
    STR_SYSLOG_FACILITY_KERNEL,     STR_SYSLOG_FACILITY_USER,      STR_SYSLOG_FACILITY_MAIL,
    STR_SYSLOG_FACILITY_SYS_DAEMON, STR_SYSLOG_FACILITY_SECURITY1, STR_SYSLOG_FACILITY_INTERNAL,
    STR_SYSLOG_FACILITY_LPR,        STR_SYSLOG_FACILITY_NNTP,      STR_SYSLOG_FACILITY_UUCP,
    STR_SYSLOG_FACILITY_CLOCK1,     STR_SYSLOG_FACILITY_SECURITY2, STR_SYSLOG_FACILITY_FTP,
    STR_SYSLOG_FACILITY_NTP,        STR_SYSLOG_FACILITY_AUDIT,     STR_SYSLOG_FACILITY_ALERT,
    STR_SYSLOG_FACILITY_CLOCK2,     STR_SYSLOG_FACILITY_LOCAL0,    STR_SYSLOG_FACILITY_LOCAL1,
    STR_SYSLOG_FACILITY_LOCAL2,     STR_SYSLOG_FACILITY_LOCAL3,    STR_SYSLOG_FACILITY_LOCAL4,
    STR_SYSLOG_FACILITY_LOCAL5,     STR_SYSLOG_FACILITY_LOCAL6,    STR_SYSLOG_FACILITY_LOCAL7};

// Indexed by the number of the severity, in the order of TZnSyslogSeverity.
constexpr std::array<const char*, 8> SeverityTexts = {
    STR_SYSLOG_SEVERITY_EMERGENCY, STR_SYSLOG_SEVERITY_ALERT,  STR_SYSLOG_SEVERITY_CRITICAL,
    STR_SYSLOG_SEVERITY_ERROR,     STR_SYSLOG_SEVERITY_WARNING, STR_SYSLOG_SEVERITY_NOTICE,
    STR_SYSLOG_SEVERITY_INFORMATIONAL, STR_SYSLOG_SEVERITY_DEBUG};

// Compares plain ranges, so the locale plays no part and a byte above 127 is neither letter nor
// digit.
bool IsAsciiAlnum(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'); }

// A field of the time stamp, trimmed, as a decimal number; text that is no number counts as 0.
int32_t FieldNumber(const std::string& AField) {
  const std::string LTrimmed = Trim(AField);
  if (LTrimmed.empty()) return 0;
  // The callers pass two characters, so the sum cannot overflow: " 7" gives 7, "1x" gives 0.
  int32_t LValue = 0;
  for (char C : LTrimmed) {
    if (C < '0' || C > '9') return 0;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue;
}

// Keeps the last two decimal digits: 7 gives "07".
std::string TwoDigits(int32_t AValue) {
  return std::string(1, char('0' + (AValue / 10) % 10)) + char('0' + AValue % 10);
}

// The next field of an RFC 5424 header: the characters up to the next blank (or the end),
// at least one, none below 33 or above 126; the position moves past the blank.
bool NextField(const std::string& AText, size_t& VPos, std::string& VField) {
  // Without a further blank, find returns npos and the minimum makes the end of the text the end
  // of the field. Two blanks in a row, or a position already at the end, give an empty field and
  // fail.
  const size_t LEnd = std::min(AText.find(' ', VPos), AText.size());
  if (LEnd == VPos) return false;
  for (size_t I = VPos; I < LEnd; ++I) {
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 33 || C > 126) return false;
  }
  VField = AText.substr(VPos, LEnd - VPos);
  VPos = LEnd < AText.size() ? LEnd + 1 : LEnd;
  return true;
}

// Digits of a fixed count at APos.
bool Digits(const std::string& AText, size_t APos, size_t ACount, int32_t& VValue) {
  // Checked before any character is read, so callers may ask for digits beyond the end of a short
  // text.
  if (APos + ACount > AText.size()) return false;
  VValue = 0;
  for (size_t I = APos; I < APos + ACount; ++I) {
    if (AText[I] < '0' || AText[I] > '9') return false;
    VValue = VValue * 10 + (AText[I] - '0');
  }
  return true;
}

// An RFC 3339 time stamp (RFC 5424's form: "2026-12-27T17:01:02.123Z", or with "+01:00")
// as local time.
bool DecodeRFC3339(const std::string& AText, TDateTime& VValue) {
  int32_t LYear, LMonth, LDay, LHour, LMinute, LSecond;
  // The length test stands before the first direct index, so the separators up to index 16 can be
  // read without further checks.
  if (!Digits(AText, 0, 4, LYear) || AText.size() < 19 || AText[4] != '-' || !Digits(AText, 5, 2, LMonth) ||
      AText[7] != '-' || !Digits(AText, 8, 2, LDay) || (AText[10] != 'T' && AText[10] != 't') ||
      !Digits(AText, 11, 2, LHour) || AText[13] != ':' || !Digits(AText, 14, 2, LMinute) || AText[16] != ':' ||
      !Digits(AText, 17, 2, LSecond)) {
    return false;
  }
  size_t LPos = 19;
  int32_t LMSec = 0;
  if (LPos < AText.size() && AText[LPos] == '.') {
    // One to six digits of a second; milliseconds are kept.
    size_t LDigits = 0;
    // The scale runs 100, 10, 1 and then 0, so ".5" gives 500 and ".123456" gives 123; digits
    // after the third are accepted but add nothing.
    int32_t LScale = 100;
    while (++LPos < AText.size() && AText[LPos] >= '0' && AText[LPos] <= '9') {
      if (++LDigits > 6) return false;
      LMSec += (AText[LPos] - '0') * LScale;
      LScale /= 10;
    }
    if (LDigits == 0) return false;
  }
  int32_t LOffsetMinutes = 0;
  // The zone is required and must end the text: one letter, or six characters such as "+01:00".
  // Both lengths are compared before a character is read, as LPos may already be at the end.
  if (LPos + 1 == AText.size() && (AText[LPos] == 'Z' || AText[LPos] == 'z')) {
    // UTC
  } else if (LPos + 6 == AText.size() && (AText[LPos] == '+' || AText[LPos] == '-') && AText[LPos + 3] == ':') {
    int32_t LOffHour, LOffMinute;
    if (!Digits(AText, LPos + 1, 2, LOffHour) || !Digits(AText, LPos + 4, 2, LOffMinute) || LOffHour > 23 ||
        LOffMinute > 59) {
      return false;
    }
    LOffsetMinutes = (LOffHour * 60 + LOffMinute) * (AText[LPos] == '-' ? -1 : 1);
  } else {
    return false;
  }
  TDateTime LDate, LTime;
  // The fields are known to be two or four digits here, so the casts lose nothing. A second of 60
  // is refused.
  if (LHour > 23 || LMinute > 59 || LSecond > 59 || !TryEncodeDate(uint16_t(LYear), uint16_t(LMonth), uint16_t(LDay), LDate) ||
      !TryEncodeTime(uint16_t(LHour), uint16_t(LMinute), uint16_t(LSecond), uint16_t(LMSec), LTime)) {
    return false;
  }
  // Subtracting the offset gives UTC: 17:01 at "+01:00" is 16:01. A TDateTime counts days, hence
  // the division by the minutes of a day.
  VValue = UTCToLocalDateTime(LDate + LTime - LOffsetMinutes / (24.0 * 60.0));
  return true;
}

// RFC 5424's STRUCTURED-DATA at VPos: "-" or one or more elements "[" ... "]", in whose
// quoted parameter values a backslash escapes the next character. VPos moves past it.
bool SkipStructuredData(const std::string& AText, size_t& VPos) {
  if (VPos < AText.size() && AText[VPos] == '-') {
    ++VPos;
    return true;
  }
  if (VPos >= AText.size() || AText[VPos] != '[') return false;
  while (VPos < AText.size() && AText[VPos] == '[') {
    bool LInValue = false;
    ++VPos;
    // Each turn handles one character of the element; a "]" inside quotes does not close it, and a
    // text that ends before the closing bracket fails.
    for (;; ++VPos) {
      if (VPos >= AText.size()) return false;
      const char C = AText[VPos];
      if (LInValue && C == '\\') {
        // Together with the step of the loop this passes over the escaped character; otherwise an
        // escaped quote would end the value too early.
        ++VPos;
      } else if (C == '"') {
        LInValue = !LInValue;
      } else if (!LInValue && C == ']') {
        ++VPos;
        break;
      }
    }
  }
  return true;
}

std::string LocalHostName() {
  // The buffer starts zeroed and its last byte is not offered to gethostname, so the name is
  // terminated even when it is cut.
  char LName[256] = {};
  if (gethostname(LName, sizeof LName - 1) != 0) return std::string();
  return LName;
}

}  // namespace

int32_t logFacilityToNo(TZnSyslogFacility AValue) { return int32_t(AValue); }

TZnSyslogFacility NoToFacility(int32_t AValue) {
  // The range can stop at 22 because 23 is sfLocalUseSeven itself, the same value that stands in
  // for a number out of range.
  return AValue >= 0 && AValue <= 22 ? TZnSyslogFacility(AValue) : sfLocalUseSeven;
}

int32_t logSeverityToNo(TZnSyslogSeverity AValue) { return int32_t(AValue); }

TZnSyslogSeverity NoToSeverity(int32_t AValue) {
  // As with the facility, 7 needs no case of its own: it is slDebug, the fallback.
  return AValue >= 0 && AValue <= 6 ? TZnSyslogSeverity(AValue) : slDebug;
}

std::string FacilityToString(TZnSyslogFacility AValue) {
  // An enum variable can hold a number beyond its last name, so the index is checked before the
  // table is read.
  return size_t(AValue) < FacilityTexts.size() ? FacilityTexts[AValue] : STR_SYSLOG_FACILITY_UNKNOWN;
}

std::string SeverityToString(TZnSyslogSeverity AValue) {
  return size_t(AValue) < SeverityTexts.size() ? SeverityTexts[AValue] : STR_SYSLOG_SEVERITY_UNKNOWN;
}

// -- TZnSysLogMsgPart -----------------------------------------------------------------------

size_t TZnSysLogMsgPart::ColonPos() const { return FText.find(':', 1); }

std::string TZnSysLogMsgPart::Process() const {
  const size_t LColon = ColonPos();
  if (LColon == std::string::npos) return std::string();
  const std::string LTag = FText.substr(0, LColon);
  // Without a "[" find returns npos and substr keeps the whole tag; "sshd[42]: ok" gives "sshd".
  return LTag.substr(0, LTag.find('['));
}

int32_t TZnSysLogMsgPart::PID() const {
  const size_t LColon = ColonPos();
  if (LColon == std::string::npos) return -1;
  const std::string LTag = FText.substr(0, LColon);
  const size_t LOpen = LTag.find('[');
  if (LOpen == std::string::npos) return -1;
  const size_t LClose = LTag.find(']', LOpen + 1);
  if (LClose == std::string::npos) return -1;
  const std::string LDigits = LTag.substr(LOpen + 1, LClose - LOpen - 1);
  // A received text is anyone's: what is not a decimal Integer is no PID.
  if (LDigits.empty() || LDigits.size() > 10) return -1;
  // Ten digits fit easily in 64 bits, so the range is tested once at the end: 2147483647 is kept,
  // 2147483648 gives -1.
  int64_t LValue = 0;
  for (char C : LDigits) {
    if (C < '0' || C > '9') return -1;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue > INT32_MAX ? -1 : int32_t(LValue);
}

std::string TZnSysLogMsgPart::Content() const {
  // Searches from index 0, unlike ColonPos, so a text with an empty tag such as ":hi" still has
  // the content "hi".
  const size_t LColon = FText.find(':');
  return LColon == std::string::npos ? FText : FText.substr(LColon + 1);
}

std::string TZnSysLogMsgPart::PIDToStr(int32_t APID) const {
  return FPIDAvailable ? Format("[%d]:", APID) : std::string(":");
}

int32_t TZnSysLogMsgPart::GetMaxTagLength() const {
  // PID 1234 takes seven characters as "[1234]:" and leaves 25 for the tag; with PIDs off only the
  // colon counts and 31 remain.
  return MaxTagAndPIDLength - int32_t(PIDToStr(PID()).size());
}

void TZnSysLogMsgPart::SetProcess(const std::string& AValue) {
  // PIDToStr is virtual and an override may return more than 32 characters; a negative length cast
  // to size_t would keep the whole value instead of none.
  const std::string LCut = AValue.substr(0, size_t(std::max(GetMaxTagLength(), 0)));
  size_t LRun = 0;
  while (LRun < LCut.size() && IsAsciiAlnum(LCut[LRun])) ++LRun;
  // The right side is complete before FText is assigned, so PID and Content still read the old
  // text. A tag "my-app" ends up as "my".
  FText = LCut.substr(0, LRun) + PIDToStr(PID()) + Content();
}

// The number lives only in the text: while PIDs are off PIDToStr leaves it out and it is not kept
// for later.
void TZnSysLogMsgPart::SetPID(int32_t AValue) { FText = Process() + PIDToStr(AValue) + Content(); }

void TZnSysLogMsgPart::SetContent(const std::string& AValue) { FText = Process() + PIDToStr(PID()) + AValue; }

void TZnSysLogMsgPart::SetPIDAvailable(bool AValue) {
  // The three views are taken before FText is rewritten. Turning PIDs on without a number in the
  // text writes "[-1]:", which PID reads back as -1 because the minus is no digit.
  const std::string LProcess = Process();
  const int32_t LPID = PID();
  const std::string LContent = Content();
  FPIDAvailable = AValue;
  FText = LProcess + PIDToStr(LPID) + LContent;
  // An empty text stays empty instead of turning into a lone colon.
  if (!AValue && FText == ":") FText.clear();
}

void TZnSysLogMsgPart::Assign(const TPersistent* ASource) {
  if (auto* LPart = dynamic_cast<const TZnSysLogMsgPart*>(ASource)) {
    // PIDAvailable of the target is left as it was, so a later setter may rewrite the copied text
    // without its PID.
    FText = LPart->FText;
    return;
  }
  TPersistent::Assign(ASource);
}

// -- TZnSysLogMessage -----------------------------------------------------------------------

TZnSysLogMessage::TZnSysLogMessage(TComponent* AOwner)
    : TZnComponent(AOwner), FMsg(std::make_unique<TZnSysLogMsgPart>()), FHostname(LocalHostName()) {}

// Defined here because the header only declares TZnUDPClient, and the unique_ptr needs the
// complete type to delete it.
TZnSysLogMessage::~TZnSysLogMessage() = default;

void TZnSysLogMessage::SetPri(TZnSyslogPRI AValue) {
  if (AValue == FPri) return;
  if (AValue >= 192) EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, IntToStr(AValue)));
  FPri = AValue;
  // 165 is 20 * 8 + 5, thus sfLocalUseFour and slNotice. The fields are written directly, since
  // the setters would call back into this method.
  FFacility = NoToFacility(AValue / 8);
  FSeverity = NoToSeverity(AValue % 8);
}

// The largest result is 23 * 8 + 7 = 191, within what SetPri accepts. SetPri then splits the
// number into the same two values.
void TZnSysLogMessage::UpdatePRI() { SetPri(TZnSyslogPRI(logFacilityToNo(FFacility) * 8 + logSeverityToNo(FSeverity))); }

void TZnSysLogMessage::SetFacility(TZnSyslogFacility AValue) {
  if (AValue == FFacility) return;
  FFacility = AValue;
  UpdatePRI();
}

void TZnSysLogMessage::SetSeverity(TZnSyslogSeverity AValue) {
  if (AValue == FSeverity) return;
  FSeverity = AValue;
  UpdatePRI();
}

void TZnSysLogMessage::SetHostname(const std::string& AValue) {
  // A blank ends the host name in the wire form, so the rest of such a name would be read as
  // message text.
  if (AValue.find(' ') != std::string::npos) EInvalidSyslogMessage::Toss(Format(RSInvalidHostName, AValue));
  FHostname = AValue;
}

void TZnSysLogMessage::SetRawMessage(const std::string& AValue) {
  FRawMessage = AValue;
  parse();
}

void TZnSysLogMessage::ReadFromBytes(const TZnBytes& AData, const std::string& APeer) {
  // Set before parsing, because the readers use the peer as host name when the text gives none.
  FPeer = APeer;
  const size_t LCount = std::min(AData.size(), size_t(MaxMessageLength));
  SetRawMessage(std::string(AData.begin(), AData.begin() + LCount));
}

void TZnSysLogMessage::CheckASCIIRange(std::string& VText) {
  for (char& C : VText) {
    if (static_cast<unsigned char>(C) > 127) C = '?';
  }
}

void TZnSysLogMessage::parse() {
  // Cleared first so that a message object used again does not show the RFC 5424 fields of an
  // earlier text.
  FVersion = 0;
  FMsgID.clear();
  FStructuredData.clear();
  int32_t LPos = 1;
  ReadPRI(LPos);
  // Only a priority read gives way to a version.
  if (LPos > 1 && Read5424(LPos)) return;
  // A refused Read5424 has left LPos unmoved, so the header is read from just after the priority,
  // or from the start when there was none.
  ReadHeader(LPos);
  ReadMSG(LPos);
}

bool TZnSysLogMessage::Read5424(int32_t& VStartPos) {
  const std::string& LRaw = FRawMessage;
  size_t LPos = size_t(VStartPos - 1);
  // VERSION: a digit 1 to 9, at most two more digits, then a blank.
  size_t LDigits = 0;
  while (LPos + LDigits < LRaw.size() && LDigits < 3 && LRaw[LPos + LDigits] >= '0' && LRaw[LPos + LDigits] <= '9') {
    ++LDigits;
  }
  // The digit count is tested first, which guards the index. A fourth digit fails the test for a
  // blank, so the version is at most 999 and stoi cannot overflow.
  if (LDigits == 0 || LRaw[LPos] == '0' || LPos + LDigits >= LRaw.size() || LRaw[LPos + LDigits] != ' ') return false;
  const int32_t LVersion = std::stoi(LRaw.substr(LPos, LDigits));
  LPos += LDigits + 1;
  // Everything is gathered in locals, and members are written only after the last check that can
  // fail; the fallback to the older form relies on an unchanged message.
  std::string LStamp, LHost, LApp, LProcID, LMsgID;
  if (!NextField(LRaw, LPos, LStamp) || !NextField(LRaw, LPos, LHost) || !NextField(LRaw, LPos, LApp) ||
      !NextField(LRaw, LPos, LProcID) || !NextField(LRaw, LPos, LMsgID)) {
    return false;
  }
  TDateTime LTimeStamp = 0;
  if (LStamp == "-") {
    LTimeStamp = CurrentTime();
  } else if (!DecodeRFC3339(LStamp, LTimeStamp)) {
    return false;
  }
  const size_t LDataFrom = LPos;
  // Not read with NextField, because the elements contain blanks between their parameters.
  if (!SkipStructuredData(LRaw, LPos)) return false;
  std::string LMessage;
  if (LPos < LRaw.size()) {
    // Only the end of the text or a blank may follow the structured data.
    if (LRaw[LPos] != ' ') return false;
    LMessage = LRaw.substr(LPos + 1);
    // A message in UTF-8 starts with the byte order mark, which is no part of its text.
    if (LMessage.rfind("\xEF\xBB\xBF", 0) == 0) LMessage.erase(0, 3);
    // A line end that closes the datagram (rsyslog's forwarding sends one) frames it only.
    if (!LMessage.empty() && LMessage.back() == '\n') LMessage.pop_back();
  }
  FVersion = LVersion;
  FTimeStamp = LTimeStamp;
  FHostname = LHost == "-" ? FPeer : LHost;
  FMsgID = LMsgID == "-" ? std::string() : LMsgID;
  FStructuredData = LRaw.substr(LDataFrom, LPos - LDataFrom);
  if (FStructuredData == "-") FStructuredData.clear();
  // The tag the BSD form carries: the app name and the process id in brackets, a colon.
  std::string LTag = LApp == "-" ? std::string() : LApp;
  if (LProcID != "-") LTag += "[" + LProcID + "]";
  // App "app", process id "42" and message "hi" give "app[42]: hi", whose Content is " hi" with
  // the blank. When both names are absent no colon is added.
  FMsg->SetText(LTag.empty() ? LMessage : LTag + ": " + LMessage);
  // One past the last character, counted from 1: the whole text is used up.
  VStartPos = int32_t(LRaw.size()) + 1;
  return true;
}

void TZnSysLogMessage::ReadPRI(int32_t& VStartPos) {
  const int32_t LStart = VStartPos;
  const std::string& LRaw = FRawMessage;
  // Reads by 1-based position and gives a NUL past the end, which fails the digit test and so ends
  // the loop below.
  auto LAt = [&LRaw](int32_t APos) { return APos >= 1 && size_t(APos) <= LRaw.size() ? LRaw[size_t(APos - 1)] : '\0'; };
  try {
    if (size_t(VStartPos) > LRaw.size() || LAt(VStartPos) != '<') EInvalidSyslogMessage::Toss(RSInvalidSyslogPRI);
    ++VStartPos;
    std::string LDigits;
    for (;;) {
      const char C = LAt(VStartPos);
      if (C == '>' && size_t(VStartPos) <= LRaw.size()) break;
      // Up to four digits get this far and the range check decides about them: "<0191>" is
      // accepted, "<192>" is not.
      if (LDigits.size() == 4) EInvalidSyslogMessage::Toss(RSInvalidSyslogPRI);
      if (C < '0' || C > '9') EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, LDigits));
      LDigits += C;
      ++VStartPos;
    }
    ++VStartPos;
    CheckASCIIRange(LDigits);
    // "<>" holds no digits, which stoi would refuse; -1 sends it to the range error instead.
    const int32_t LValue = LDigits.empty() ? -1 : std::stoi(LDigits);
    if (LValue < 0 || LValue > 191) EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, LDigits));
    SetPri(TZnSyslogPRI(LValue));
  } catch (const std::exception&) {
    // A bad priority section: the default priority, and everything is header and message.
    SetPri(13);
    // Back to the start, since parse tells from a position above 1 that a priority was read.
    VStartPos = LStart;
  }
}

TDateTime TZnSysLogMessage::DecodeTimeStamp(std::string AText) {
  CheckASCIIRange(AText);
  auto LFail = [&AText] { EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogTimeStamp, AText)); };
  if (AText.size() != 16) LFail();
  const std::string LMonthText = UpperCase(AText.substr(0, 3));
  int32_t LMonth = 0;
  // The month names are counted from 1 and compared without regard to case; with no match LMonth
  // stays 0 and is refused below.
  for (int32_t I = 1; I <= 12; ++I) {
    if (UpperCase(ZnMonthShortNames[size_t(I)]) == LMonthText) LMonth = I;
  }
  // The fields sit in fixed columns: in "Oct  7 09:05:03 " the day starts at index 4, the hour at
  // 7, the minute at 10 and the second at 13.
  const int32_t LDay = FieldNumber(AText.substr(4, 2));
  const int32_t LHour = FieldNumber(AText.substr(7, 2));
  const int32_t LMinute = FieldNumber(AText.substr(10, 2));
  const int32_t LSecond = FieldNumber(AText.substr(13, 2));
  if (LMonth < 1 || LDay < 1 || LDay > 31 || LHour > 23 || LMinute > 59 || LSecond > 59 || AText[15] != ' ') LFail();
  const TDateTime LNow = CurrentTime();
  uint16_t LYear = 0, LNowMonth = 0, LNowDay = 0;
  DecodeDate(LNow, LYear, LNowMonth, LNowDay);
  const TDateTime LTime = EncodeTime(uint16_t(LHour), uint16_t(LMinute), uint16_t(LSecond), 0);
  TDateTime LDate = 0;
  // Catches days that the test up to 31 lets through, such as 30 February.
  if (!TryEncodeDate(LYear, uint16_t(LMonth), uint16_t(LDay), LDate)) LFail();
  // The time stamp carries no year: one that would lie more than a day ahead was sent last
  // year (a "Dec 31" message received on 1 January).
  if (LDate + LTime > LNow + 1.0) {
    // Encoded anew rather than moved back by 365 days, so month and day hold across leap years.
    if (!TryEncodeDate(uint16_t(LYear - 1), uint16_t(LMonth), uint16_t(LDay), LDate)) LFail();
  }
  return LDate + LTime;
}

void TZnSysLogMessage::ReadHeader(int32_t& VStartPos) {
  const std::string& LRaw = FRawMessage;
  try {
    const size_t LFrom = size_t(VStartPos - 1);
    // Fewer than 16 remaining characters give a shorter text, which DecodeTimeStamp refuses; once
    // it succeeds, the host name's start lies within the text.
    const std::string LStamp = LFrom < LRaw.size() ? LRaw.substr(LFrom, 16) : std::string();
    const TDateTime LTimeStamp = DecodeTimeStamp(LStamp);
    const size_t LHostFrom = LFrom + 16;
    const size_t LSpace = LRaw.find(' ', LHostFrom);
    std::string LHost = LRaw.substr(LHostFrom, LSpace == std::string::npos ? std::string::npos : LSpace - LHostFrom);
    CheckASCIIRange(LHost);
    FTimeStamp = LTimeStamp;
    FHostname = LHost;
    // LSpace counts from 0 and the position from 1: a blank at index 25 puts the message at
    // position 27. Without a blank the host name takes the rest and the text part is empty.
    VStartPos = LSpace == std::string::npos ? int32_t(LRaw.size()) + 1 : int32_t(LSpace) + 2;
  } catch (const std::exception&) {
    // VStartPos has not moved, so ReadMSG takes the unreadable header into the text part.
    FTimeStamp = CurrentTime();
    FHostname = FPeer;
  }
}

void TZnSysLogMessage::ReadMSG(int32_t& VStartPos) {
  const size_t LFrom = size_t(VStartPos - 1);
  FMsg->SetText(LFrom < FRawMessage.size() ? FRawMessage.substr(LFrom) : std::string());
  VStartPos = int32_t(FRawMessage.size()) + 1;
}

std::string TZnSysLogMessage::EncodeMessage() {
  const TDateTime LNow = CurrentTime();
  uint16_t LYear = 0, LMonth = 0, LDay = 0, LNowYear = 0, LNowMonth = 0, LNowDay = 0;
  uint16_t LHour = 0, LMinute = 0, LSecond = 0, LMSec = 0;
  DecodeDate(FTimeStamp, LYear, LMonth, LDay);
  DecodeDate(LNow, LNowYear, LNowMonth, LNowDay);
  // An unset time stamp (or one of another year) becomes the present.
  if (LYear != LNowYear) FTimeStamp = LNow;
  // Decoded again because the line before may have replaced the time stamp; that change stays in
  // the message after encoding.
  DecodeDate(FTimeStamp, LYear, LMonth, LDay);
  DecodeTime(FTimeStamp, LHour, LMinute, LSecond, LMSec);
  // A day below 10 gets a leading blank, which keeps the time stamp at the fixed width that
  // DecodeTimeStamp expects.
  const std::string LDayText = LDay > 9 ? IntToStr(LDay) : " " + IntToStr(LDay);
  const std::string LHeader = std::string(ZnMonthShortNames[LMonth]) + " " + LDayText + " " + TwoDigits(LHour) + ":" +
                              TwoDigits(LMinute) + ":" + TwoDigits(LSecond) + " " + FHostname;
  std::string LResult = "<" + IntToStr(FPri) + ">" + LHeader + " " + FMsg->Text();
  // Cuts at the end, so an overlong message loses the tail of its text first.
  if (LResult.size() > size_t(MaxMessageLength)) LResult.resize(size_t(MaxMessageLength));
  return LResult;
}

void TZnSysLogMessage::SendToHost(const std::string& AHost) {
  // Created at the first send and kept for later ones.
  if (!FUDPClient) FUDPClient = std::make_unique<TZnUDPClient>();
  FUDPClient->Send(AHost, DefaultSyslogPort, EncodeMessage());
}

void TZnSysLogMessage::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSysLogMessage*>(ASource)) {
    // Brings facility and severity along. The raw text, peer, version, MsgID and structured data
    // of the target stay its own.
    SetPri(LSource->FPri);
    SetHostname(LSource->FHostname);
    FMsg->Assign(LSource->FMsg.get());
    FTimeStamp = LSource->FTimeStamp;
    return;
  }
  TZnComponent::Assign(ASource);
}

}  // namespace Zarn
