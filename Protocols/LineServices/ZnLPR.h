#pragma once
// The line printer daemon client (RFC 1179): submits print jobs (a control file and one
// data file) to a queue, asks for the queue state, prints waiting jobs and removes jobs.
// Connect first; each operation then sends its commands on the open connection.
//
// Print, PrintFile, PrintWaitingJobs and RemoveJobList raise nothing: every failure is
// reported as psError through OnLPRStatus, so a program must watch that event. A job whose
// control file would hold a byte below 32 (a line break would add commands such as "U",
// unlink a file) or a host or user name longer than 31 octets is refused before anything
// is sent; the job name is cut to 99 octets. A missing acknowledgement byte (the server
// closed) fails the job. Queue names and job lists holding CR, LF or NUL raise EZnException
// "Line break or NUL in a command argument" (reported as psError by the printing calls).
//
// The local port is taken from 721 to 731, as RFC 1179 asks; binding those needs root or
// CAP_NET_BIND_SERVICE. When none binds, Connect raises EZnSocketError with the stack's
// access-denied number; set BoundPortMin and BoundPortMax to 0 for any port.
//
// Security: the user name and the data travel in clear.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

enum TZnLPRFileFormat {
  ffCIF,
  ffDVI,
  ffFormattedText,
  ffPlot,
  ffControlCharText,
  ffDitroff,
  ffPostScript,
  ffPR,
  ffFORTRAM,
  ffTroff,
  ffSunRaster
};
/// The control-file letters of TZnLPRFileFormat, in its order.
inline constexpr const char* ZnLPRFileFormatLetters = "cdfglnoprtv";

enum TZnLPRStatus {
  psPrinting,
  psJobCompleted,
  psError,
  psGettingQueueState,
  psGotQueueState,
  psDeletingJobs,
  psJobsDeleted,
  psPrintingWaitingJobs,
  psPrintedWaitingJobs
};

ZN_EXCEPTION_CLASS(EZnLPRErrorException, EZnException);

using TZnLPRStatusEvent = std::function<void(TObject* ASender, TZnLPRStatus AStatus, const std::string& AStatusText)>;

/// What the control file of a job says.
class TZnLPRControlFile : public TPersistent {
public:
  /// HostName from the socket stack's local host name, "Unknown" when there is none.
  TZnLPRControlFile();

  std::string BannerClass;
  int32_t IndentCount = 0;
  std::string JobName;
  bool BannerPage = false;
  std::string UserName;
  int32_t OutputWidth = 0;
  TZnLPRFileFormat FileFormat = ffControlCharText;
  std::string TroffRomanFont;
  std::string TroffItalicFont;
  std::string TroffBoldFont;
  std::string TroffSpecialFont;
  bool MailWhenPrinted = false;

  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& AValue) { FHostName = AValue; }

  /// Copies every setting but the host name from another control file.
  void Assign(const TPersistent* ASource) override;
  /// The control file of job AJobNumber (three digits); EZnLPRErrorException for a byte
  /// below 32 in any value or a host or user name over 31 octets.
  std::string Build(const std::string& AJobNumber) const;

private:
  std::string FHostName;
};

class TZnLPR : public TZnTCPClientCustom {
public:
  /// Port 515, Queue "pr1", job id 1, local ports 721 to 731.
  explicit TZnLPR(TComponent* AOwner = nullptr);
  ~TZnLPR() override;

  const std::string& Queue() const { return FQueue; }
  void SetQueue(const std::string& AValue) { FQueue = AValue; }
  TZnLPRControlFile& ControlFile() { return *FControlFile; }
  void SetControlFile(const TZnLPRControlFile& AValue) { FControlFile->Assign(&AValue); }
  /// The job number as three digits ("%.3d").
  std::string JobId() const;
  /// A number from 0 to 998 sets the job id; other numbers are ignored; a text that is no
  /// number raises EConvertError.
  void SetJobId(const std::string& AValue);

  TZnLPRStatusEvent OnLPRStatus;

  void Print(const std::string& AText);
  void Print(const TZnBytes& ABytes);
  /// JobName becomes the name after the last "/"; the file is read with others denied
  /// writing.
  void PrintFile(const std::string& AFileName);
  /// The server's answer until it closes. AList: job numbers or user names.
  std::string GetQueueState(bool AShortFormat = false, const std::string& AList = std::string());
  void PrintWaitingJobs();
  void RemoveJobList(const std::string& AList, bool AAsRoot = false);

  using TZnTCPClientCustom::Connect;
  /// The inherited connect; when no local port of the range binds, EZnSocketError with the
  /// stack's access-denied number (EACCES), which is what an unprivileged process meets.
  void Connect() override;

private:
  void DoLPRStatus(TZnLPRStatus AStatus, const std::string& AText);
  void PrintStream(TStream& AStream);
  void CheckReply();
  std::string LocalHostName() const;

  std::string FQueue = "pr1";
  int32_t FJobId = 1;
  std::unique_ptr<TZnLPRControlFile> FControlFile;
};

}  // namespace Zarn
