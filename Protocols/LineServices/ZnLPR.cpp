/*
 * Submits print jobs to a line printer daemon and queries or changes its queue over an open
 * connection. PrintStream carries a job from start to end: it advances the job number, has
 * TZnLPRControlFile::Build turn the settings into command lines, then sends the queue command, the
 * control file and the data, with CheckReply after each step. Both Print overloads and PrintFile
 * wrap their input as a stream and hand it over. Exceptions caught inside PrintStream,
 * PrintWaitingJobs and RemoveJobList become psError events, while GetQueueState lets its own reach
 * the caller.
 */
#include <Zarn/Protocols/LineServices/ZnLPR.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnResourceStrings.h>
#include <Zarn/System/ZnStack.h>

#include <cerrno>

namespace Zarn {

namespace {

constexpr char LF = '\n';


// A control-file value may hold no byte below 32: a line break would add commands.
const std::string& ControlValue(const std::string& AText, size_t AMaxLength = std::string::npos) {
  // The cast matters where char is signed: a byte such as 0xE9 would be negative, hence below 32,
  // and accented names would be refused.
  for (const char C : AText)
    if (static_cast<unsigned char>(C) < 32) EZnLPRErrorException::Toss("Control character in a print job setting");
  if (AText.size() > AMaxLength) EZnLPRErrorException::Toss("Print job setting longer than 31 octets");
  return AText;
}

}  // namespace

// -- Control file ------------------------------------------------------------------------

TZnLPRControlFile::TZnLPRControlFile() {
  // A starting value: PrintStream replaces it with LocalHostName before each build, so it counts
  // when Build is called directly.
  FHostName = GStack && !GStack->HostName().empty() ? GStack->HostName() : std::string("Unknown");
}

void TZnLPRControlFile::Assign(const TPersistent* ASource) {
  // A null or foreign source fails the cast and is left to the base class.
  if (auto* S = dynamic_cast<const TZnLPRControlFile*>(ASource)) {
    BannerClass = S->BannerClass;
    IndentCount = S->IndentCount;
    JobName = S->JobName;
    BannerPage = S->BannerPage;
    UserName = S->UserName;
    OutputWidth = S->OutputWidth;
    FileFormat = S->FileFormat;
    TroffRomanFont = S->TroffRomanFont;
    TroffItalicFont = S->TroffItalicFont;
    TroffBoldFont = S->TroffBoldFont;
    TroffSpecialFont = S->TroffSpecialFont;
    MailWhenPrinted = S->MailWhenPrinted;
  } else {
    TPersistent::Assign(ASource);
  }
}

std::string TZnLPRControlFile::Build(const std::string& AJobNumber) const {
  // RFC 1179 section 7: host and user names of at most 31 octets, a job name of at most 99.
  const std::string& LHost = ControlValue(FHostName, 31);
  const std::string& LUser = ControlValue(UserName, 31);
  // The whole name is checked before the cut, so a control character beyond octet 99 still refuses
  // the job.
  const std::string LJobName = ControlValue(JobName).substr(0, 99);
  for (const std::string* LValue : {&BannerClass, &TroffRomanFont, &TroffItalicFont, &TroffBoldFont, &TroffSpecialFont})
    ControlValue(*LValue);
  // Job "002" on host "box" gives "002box", hence the names dfA002box and cfA002box. PrintStream
  // announces both files with the same job number and host, and the two places must stay in step.
  const std::string LSuffix = AJobNumber + LHost;
  std::string R;
  R += "H" + LHost + LF;
  R += "P" + LUser + LF;
  R += (LJobName.empty() ? "JcfA" + LSuffix : "J" + LJobName) + LF;
  if (MailWhenPrinted) R += "M" + LUser + LF;
  // The enum value indexes the letter string: the default ffControlCharText is 4 and yields "l". A
  // new format needs its letter at the same position.
  R += std::string(1, ZnLPRFileFormatLetters[FileFormat]) + "dfA" + LSuffix + LF;
  R += "UdfA" + LSuffix + LF;
  R += "NcfA" + LSuffix + LF;
  // Indent and width are written for formatted text alone; zero or negative values leave the line
  // out.
  if (FileFormat == ffFormattedText) {
    if (IndentCount > 0) R += "I" + std::to_string(IndentCount) + LF;
    if (OutputWidth > 0) R += "W" + std::to_string(OutputWidth) + LF;
  }
  if (!BannerClass.empty()) R += "C" + BannerClass + LF;
  if (BannerPage) R += "L" + LUser + LF;
  const std::string* LFonts[] = {&TroffRomanFont, &TroffItalicFont, &TroffBoldFont, &TroffSpecialFont};
  // The line's command is the digit 1 to 4, so the array order above (roman, italic, bold,
  // special) decides which font the server sets.
  for (int I = 0; I < 4; ++I)
    if (!LFonts[I]->empty()) R += std::to_string(I + 1) + *LFonts[I] + LF;
  return R;
}

// -- Client ------------------------------------------------------------------------------

TZnLPR::TZnLPR(TComponent* AOwner) : TZnTCPClientCustom(AOwner), FControlFile(std::make_unique<TZnLPRControlFile>()) {
  SetPort(515);
  SetBoundPortMin(721);
  SetBoundPortMax(731);
}

TZnLPR::~TZnLPR() = default;

void TZnLPR::Connect() {
  // Just the failure to bind a local port is translated; other connect errors pass through
  // unchanged.
  try {
    TZnTCPClientCustom::Connect();
  } catch (const EZnCanNotBindPortInRange& E) {
    throw EZnSocketError(EACCES, std::string(RSStackEACCES) + " " + E.what());
  }
}

std::string TZnLPR::JobId() const { return Format("%.3d", FJobId); }

void TZnLPR::SetJobId(const std::string& AValue) {
  const int32_t LValue = StrToInt(AValue);
  if (LValue >= 0 && LValue < 999) FJobId = LValue;
}

void TZnLPR::DoLPRStatus(TZnLPRStatus AStatus, const std::string& AText) {
  if (OnLPRStatus) OnLPRStatus(this, AStatus, AText);
}

std::string TZnLPR::LocalHostName() const {
  return GStack && !GStack->HostName().empty() ? GStack->HostName() : std::string("localhost");
}

// Reads the single byte that acknowledges a step, zero meaning accepted. It must follow each step
// exactly once, or later replies would be matched to the wrong step.
void TZnLPR::CheckReply() {
  // No byte (the server closed) fails like a refusal: ReadChar raises then.
  const char LReply = IOHandler()->ReadChar();
  if (LReply != '\0') EZnLPRErrorException::Toss(Format(RSLPRError, std::string(1, LReply), JobId()));
}

void TZnLPR::PrintStream(TStream& AStream) {
  if (!Connected()) return;
  // The number moves before use: a new client starts at 1 and sends its first job as 002. After
  // 999 it wraps to 1, which keeps the id at three digits.
  if (++FJobId > 999) FJobId = 1;
  const std::string LJob = JobId();
  DoLPRStatus(psPrinting, LJob);
  try {
    // Overwrites a host name set by the program, so the control file and the file names sent below
    // agree.
    FControlFile->SetHostName(LocalHostName());
    // Built before anything is sent: a refused setting ends the job with nothing sent.
    const std::string LControl = FControlFile->Build(LJob);
    const std::string LHost = FControlFile->HostName();
    TZnIOHandler* H = IOHandler();
    // The byte 2 has two meanings by position: here it opens a job for the queue, while in the
    // next command, inside the job, it announces the control file.
    H->Write(std::string(1, '\x02') + ZnCheckedCommandArgument(FQueue) + LF);
    CheckReply();
    H->Write(std::string(1, '\x02') + std::to_string(LControl.size()) + " cfA" + LJob + LHost + LF);
    CheckReply();
    // The zero byte marks the end of the file and is not part of the size announced before it.
    H->Write(LControl + std::string(1, '\0'));
    CheckReply();
    H->Write(std::string(1, '\x03') + std::to_string(AStream.Size()) + " dfA" + LJob + LHost + LF);
    CheckReply();
    H->Write(&AStream, 0);
    H->Write(std::string(1, '\0'));
    CheckReply();
    DoLPRStatus(psJobCompleted, LJob);
  } catch (const Exception& E) {
    DoLPRStatus(psError, E.what());
  }
}

void TZnLPR::Print(const std::string& AText) {
  TStringStream LStream(AText);
  PrintStream(LStream);
}

void TZnLPR::Print(const TZnBytes& ABytes) {
  TStringStream LStream(std::string(ABytes.begin(), ABytes.end()));
  PrintStream(LStream);
}

void TZnLPR::PrintFile(const std::string& AFileName) {
  const size_t LSlash = AFileName.rfind('/');
  // "/tmp/a.txt" gives "a.txt". The name stays in the control file, so a later Print uses it too
  // unless the program changes it.
  FControlFile->JobName = LSlash == std::string::npos ? AFileName : AFileName.substr(LSlash + 1);
  TReadFileExclusiveStream LStream(AFileName);
  PrintStream(LStream);
}

std::string TZnLPR::GetQueueState(bool AShortFormat, const std::string& AList) {
  CheckConnected();
  // Built before the event and the write, so a refused queue or list raises with nothing reported
  // or sent.
  const std::string LCommand = std::string(1, AShortFormat ? '\x03' : '\x04') + ZnCheckedCommandArgument(FQueue) + " " + ZnCheckedCommandArgument(AList) + LF;
  DoLPRStatus(psGettingQueueState, AList);
  IOHandler()->Write(LCommand);
  // The answer has no length or end mark; the server's close ends it, so a further operation needs
  // a new Connect.
  std::string LResult = IOHandler()->AllData();
  DoLPRStatus(psGotQueueState, LResult);
  return LResult;
}

void TZnLPR::PrintWaitingJobs() {
  try {
    CheckConnected();
    DoLPRStatus(psPrintingWaitingJobs, "");
    IOHandler()->Write(std::string(1, '\x01') + ZnCheckedCommandArgument(FQueue) + LF);
    CheckReply();
    DoLPRStatus(psPrintedWaitingJobs, "");
  } catch (const Exception& E) {
    DoLPRStatus(psError, E.what());
  }
}

void TZnLPR::RemoveJobList(const std::string& AList, bool AAsRoot) {
  try {
    CheckConnected();
    DoLPRStatus(psDeletingJobs, JobId());
    // The agent is the user on whose behalf jobs are removed; without AAsRoot it is the control
    // file's UserName.
    const std::string LAgent = AAsRoot ? std::string("root") : ZnCheckedCommandArgument(FControlFile->UserName);
    IOHandler()->Write(std::string(1, '\x05') + ZnCheckedCommandArgument(FQueue) + " " + LAgent + " " + ZnCheckedCommandArgument(AList) + LF);
    CheckReply();
    DoLPRStatus(psJobsDeleted, JobId());
  } catch (const Exception& E) {
    DoLPRStatus(psError, E.what());
  }
}

}  // namespace Zarn
