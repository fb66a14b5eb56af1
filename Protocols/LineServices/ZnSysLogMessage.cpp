#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

#include <unistd.h>

#include <array>
#include <climits>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

constexpr std::array<const char*, 24> FacilityTexts = {
    STR_SYSLOG_FACILITY_KERNEL,     STR_SYSLOG_FACILITY_USER,      STR_SYSLOG_FACILITY_MAIL,
    STR_SYSLOG_FACILITY_SYS_DAEMON, STR_SYSLOG_FACILITY_SECURITY1, STR_SYSLOG_FACILITY_INTERNAL,
    STR_SYSLOG_FACILITY_LPR,        STR_SYSLOG_FACILITY_NNTP,      STR_SYSLOG_FACILITY_UUCP,
    STR_SYSLOG_FACILITY_CLOCK1,     STR_SYSLOG_FACILITY_SECURITY2, STR_SYSLOG_FACILITY_FTP,
    STR_SYSLOG_FACILITY_NTP,        STR_SYSLOG_FACILITY_AUDIT,     STR_SYSLOG_FACILITY_ALERT,
    STR_SYSLOG_FACILITY_CLOCK2,     STR_SYSLOG_FACILITY_LOCAL0,    STR_SYSLOG_FACILITY_LOCAL1,
    STR_SYSLOG_FACILITY_LOCAL2,     STR_SYSLOG_FACILITY_LOCAL3,    STR_SYSLOG_FACILITY_LOCAL4,
    STR_SYSLOG_FACILITY_LOCAL5,     STR_SYSLOG_FACILITY_LOCAL6,    STR_SYSLOG_FACILITY_LOCAL7};

constexpr std::array<const char*, 8> SeverityTexts = {
    STR_SYSLOG_SEVERITY_EMERGENCY, STR_SYSLOG_SEVERITY_ALERT,  STR_SYSLOG_SEVERITY_CRITICAL,
    STR_SYSLOG_SEVERITY_ERROR,     STR_SYSLOG_SEVERITY_WARNING, STR_SYSLOG_SEVERITY_NOTICE,
    STR_SYSLOG_SEVERITY_INFORMATIONAL, STR_SYSLOG_SEVERITY_DEBUG};

bool IsAsciiAlnum(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'); }

// A field of the time stamp, trimmed, as a decimal number; text that is no number counts as 0.
int32_t FieldNumber(const std::string& AField) {
  const std::string LTrimmed = Trim(AField);
  if (LTrimmed.empty()) return 0;
  int32_t LValue = 0;
  for (char C : LTrimmed) {
    if (C < '0' || C > '9') return 0;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue;
}

std::string TwoDigits(int32_t AValue) {
  return std::string(1, char('0' + (AValue / 10) % 10)) + char('0' + AValue % 10);
}

std::string LocalHostName() {
  char LName[256] = {};
  if (gethostname(LName, sizeof LName - 1) != 0) return std::string();
  return LName;
}

}  // namespace

int32_t logFacilityToNo(TZnSyslogFacility AValue) { return int32_t(AValue); }

TZnSyslogFacility NoToFacility(int32_t AValue) {
  return AValue >= 0 && AValue <= 22 ? TZnSyslogFacility(AValue) : sfLocalUseSeven;
}

int32_t logSeverityToNo(TZnSyslogSeverity AValue) { return int32_t(AValue); }

TZnSyslogSeverity NoToSeverity(int32_t AValue) {
  return AValue >= 0 && AValue <= 6 ? TZnSyslogSeverity(AValue) : slDebug;
}

std::string FacilityToString(TZnSyslogFacility AValue) {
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
  int64_t LValue = 0;
  for (char C : LDigits) {
    if (C < '0' || C > '9') return -1;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue > INT32_MAX ? -1 : int32_t(LValue);
}

std::string TZnSysLogMsgPart::Content() const {
  const size_t LColon = FText.find(':');
  return LColon == std::string::npos ? FText : FText.substr(LColon + 1);
}

std::string TZnSysLogMsgPart::PIDToStr(int32_t APID) const {
  return FPIDAvailable ? Format("[%d]:", APID) : std::string(":");
}

int32_t TZnSysLogMsgPart::GetMaxTagLength() const {
  return MaxTagAndPIDLength - int32_t(PIDToStr(PID()).size());
}

void TZnSysLogMsgPart::SetProcess(const std::string& AValue) {
  const std::string LCut = AValue.substr(0, size_t(std::max(GetMaxTagLength(), 0)));
  size_t LRun = 0;
  while (LRun < LCut.size() && IsAsciiAlnum(LCut[LRun])) ++LRun;
  FText = LCut.substr(0, LRun) + PIDToStr(PID()) + Content();
}

void TZnSysLogMsgPart::SetPID(int32_t AValue) { FText = Process() + PIDToStr(AValue) + Content(); }

void TZnSysLogMsgPart::SetContent(const std::string& AValue) { FText = Process() + PIDToStr(PID()) + AValue; }

void TZnSysLogMsgPart::SetPIDAvailable(bool AValue) {
  const std::string LProcess = Process();
  const int32_t LPID = PID();
  const std::string LContent = Content();
  FPIDAvailable = AValue;
  FText = LProcess + PIDToStr(LPID) + LContent;
  if (!AValue && FText == ":") FText.clear();
}

void TZnSysLogMsgPart::Assign(const TPersistent* ASource) {
  if (auto* LPart = dynamic_cast<const TZnSysLogMsgPart*>(ASource)) {
    FText = LPart->FText;
    return;
  }
  TPersistent::Assign(ASource);
}

// -- TZnSysLogMessage -----------------------------------------------------------------------

TZnSysLogMessage::TZnSysLogMessage(TComponent* AOwner)
    : TZnComponent(AOwner), FMsg(std::make_unique<TZnSysLogMsgPart>()), FHostname(LocalHostName()) {}

TZnSysLogMessage::~TZnSysLogMessage() = default;

void TZnSysLogMessage::SetPri(TZnSyslogPRI AValue) {
  if (AValue == FPri) return;
  if (AValue >= 192) EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, IntToStr(AValue)));
  FPri = AValue;
  FFacility = NoToFacility(AValue / 8);
  FSeverity = NoToSeverity(AValue % 8);
}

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
  if (AValue.find(' ') != std::string::npos) EInvalidSyslogMessage::Toss(Format(RSInvalidHostName, AValue));
  FHostname = AValue;
}

void TZnSysLogMessage::SetRawMessage(const std::string& AValue) {
  FRawMessage = AValue;
  parse();
}

void TZnSysLogMessage::ReadFromBytes(const TZnBytes& AData, const std::string& APeer) {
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
  int32_t LPos = 1;
  ReadPRI(LPos);
  ReadHeader(LPos);
  ReadMSG(LPos);
}

void TZnSysLogMessage::ReadPRI(int32_t& VStartPos) {
  const int32_t LStart = VStartPos;
  const std::string& LRaw = FRawMessage;
  auto LAt = [&LRaw](int32_t APos) { return APos >= 1 && size_t(APos) <= LRaw.size() ? LRaw[size_t(APos - 1)] : '\0'; };
  try {
    if (size_t(VStartPos) > LRaw.size() || LAt(VStartPos) != '<') EInvalidSyslogMessage::Toss(RSInvalidSyslogPRI);
    ++VStartPos;
    std::string LDigits;
    for (;;) {
      const char C = LAt(VStartPos);
      if (C == '>' && size_t(VStartPos) <= LRaw.size()) break;
      if (LDigits.size() == 4) EInvalidSyslogMessage::Toss(RSInvalidSyslogPRI);
      if (C < '0' || C > '9') EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, LDigits));
      LDigits += C;
      ++VStartPos;
    }
    ++VStartPos;
    CheckASCIIRange(LDigits);
    const int32_t LValue = LDigits.empty() ? -1 : std::stoi(LDigits);
    if (LValue < 0 || LValue > 191) EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogPRINumber, LDigits));
    SetPri(TZnSyslogPRI(LValue));
  } catch (const std::exception&) {
    // A bad priority section: the default priority, and everything is header and message.
    SetPri(13);
    VStartPos = LStart;
  }
}

TDateTime TZnSysLogMessage::DecodeTimeStamp(std::string AText) {
  CheckASCIIRange(AText);
  auto LFail = [&AText] { EInvalidSyslogMessage::Toss(Format(RSInvalidSyslogTimeStamp, AText)); };
  if (AText.size() != 16) LFail();
  const std::string LMonthText = UpperCase(AText.substr(0, 3));
  int32_t LMonth = 0;
  for (int32_t I = 1; I <= 12; ++I) {
    if (UpperCase(ZnMonthShortNames[size_t(I)]) == LMonthText) LMonth = I;
  }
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
  if (!TryEncodeDate(LYear, uint16_t(LMonth), uint16_t(LDay), LDate)) LFail();
  // The time stamp carries no year: one that would lie more than a day ahead was sent last
  // year (a "Dec 31" message received on 1 January).
  if (LDate + LTime > LNow + 1.0) {
    if (!TryEncodeDate(uint16_t(LYear - 1), uint16_t(LMonth), uint16_t(LDay), LDate)) LFail();
  }
  return LDate + LTime;
}

void TZnSysLogMessage::ReadHeader(int32_t& VStartPos) {
  const std::string& LRaw = FRawMessage;
  try {
    const size_t LFrom = size_t(VStartPos - 1);
    const std::string LStamp = LFrom < LRaw.size() ? LRaw.substr(LFrom, 16) : std::string();
    const TDateTime LTimeStamp = DecodeTimeStamp(LStamp);
    const size_t LHostFrom = LFrom + 16;
    const size_t LSpace = LRaw.find(' ', LHostFrom);
    std::string LHost = LRaw.substr(LHostFrom, LSpace == std::string::npos ? std::string::npos : LSpace - LHostFrom);
    CheckASCIIRange(LHost);
    FTimeStamp = LTimeStamp;
    FHostname = LHost;
    VStartPos = LSpace == std::string::npos ? int32_t(LRaw.size()) + 1 : int32_t(LSpace) + 2;
  } catch (const std::exception&) {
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
  DecodeDate(FTimeStamp, LYear, LMonth, LDay);
  DecodeTime(FTimeStamp, LHour, LMinute, LSecond, LMSec);
  const std::string LDayText = LDay > 9 ? IntToStr(LDay) : " " + IntToStr(LDay);
  const std::string LHeader = std::string(ZnMonthShortNames[LMonth]) + " " + LDayText + " " + TwoDigits(LHour) + ":" +
                              TwoDigits(LMinute) + ":" + TwoDigits(LSecond) + " " + FHostname;
  std::string LResult = "<" + IntToStr(FPri) + ">" + LHeader + " " + FMsg->Text();
  if (LResult.size() > size_t(MaxMessageLength)) LResult.resize(size_t(MaxMessageLength));
  return LResult;
}

void TZnSysLogMessage::SendToHost(const std::string& AHost) {
  if (!FUDPClient) FUDPClient = std::make_unique<TZnUDPClient>();
  FUDPClient->Send(AHost, DefaultSyslogPort, EncodeMessage());
}

void TZnSysLogMessage::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSysLogMessage*>(ASource)) {
    SetPri(LSource->FPri);
    SetHostname(LSource->FHostname);
    FMsg->Assign(LSource->FMsg.get());
    FTimeStamp = LSource->FTimeStamp;
    return;
  }
  TZnComponent::Assign(ASource);
}

}  // namespace Zarn
