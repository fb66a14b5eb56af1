#pragma once
// One syslog message: its priority (facility and severity), time stamp, host name and text
// part. EncodeMessage writes the BSD wire form (RFC 3164), one datagram of at most 1024
// characters: "<" PRI ">" "Mmm dd hh:mm:ss" " " HOSTNAME " " TEXT. Parsing a received
// datagram never fails. A priority followed by a version and a blank is read as RFC 5424:
// "<" PRI ">" VERSION " " TIMESTAMP " " HOSTNAME " " APP-NAME " " PROCID " " MSGID " "
// STRUCTURED-DATA [" " MSG], the text part becoming "APP-NAME[PROCID]: MSG" (so that Process,
// PID and Content read them; a UTF-8 byte order mark before MSG and one LF after it are
// dropped), "-" standing for an absent field. Otherwise the RFC 3164 form:
// a bad priority section becomes 13 and the whole text is read as header and message; a bad
// time stamp or host name (or an RFC 5424 header that does not hold) becomes the present
// time and the peer's address, the rest of the text the text part. Reading the views of a
// received text (Process, PID, Content) never raises.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnUDPClient;

enum TZnSyslogFacility : uint8_t {
  sfKernel,
  sfUserLevel,
  sfMailSystem,
  sfSystemDaemon,
  sfSecurityOne,
  sfSysLogInternal,
  sfLPR,
  sfNNTP,
  sfUUCP,
  sfClockDaemonOne,
  sfSecurityTwo,
  sfFTPDaemon,
  sfNTP,
  sfLogAudit,
  sfLogAlert,
  sfClockDaemonTwo,
  sfLocalUseZero,
  sfLocalUseOne,
  sfLocalUseTwo,
  sfLocalUseThree,
  sfLocalUseFour,
  sfLocalUseFive,
  sfLocalUseSix,
  sfLocalUseSeven
};

enum TZnSyslogSeverity : uint8_t {
  slEmergency,
  slAlert,
  slCritical,
  slError,
  slWarning,
  slNotice,
  slInformational,
  slDebug
};

/// A priority, 1 to 191 (0 is accepted by SetPri too).
using TZnSyslogPRI = uint8_t;

int32_t logFacilityToNo(TZnSyslogFacility AValue);
/// sfLocalUseSeven for any number outside 0 to 22.
TZnSyslogFacility NoToFacility(int32_t AValue);
int32_t logSeverityToNo(TZnSyslogSeverity AValue);
/// slDebug for any number outside 0 to 6.
TZnSyslogSeverity NoToSeverity(int32_t AValue);
std::string FacilityToString(TZnSyslogFacility AValue);
std::string SeverityToString(TZnSyslogSeverity AValue);

/// The text part: by convention a tag (the process), the PID in square brackets when
/// available, a colon, then the content. Process, PID and Content are views of Text.
class TZnSysLogMsgPart : public TPersistent {
public:
  /// The longest tag with its PID and colon.
  static constexpr int32_t MaxTagAndPIDLength = 32;

  const std::string& Text() const { return FText; }
  void SetText(const std::string& AValue) { FText = AValue; }
  bool PIDAvailable() const { return FPIDAvailable; }
  /// Rewrites Text with the process, the PID (when now available) and the content.
  void SetPIDAvailable(bool AValue);
  /// The text before the first colon (at position 2 or later), cut before its first "[";
  /// '' without such a colon.
  std::string Process() const;
  /// Keeps the leading run of ASCII letters and digits of at most GetMaxTagLength characters.
  void SetProcess(const std::string& AValue);
  /// The decimal number between "[" and "]" before the first colon; -1 when there is none or
  /// it is not a decimal number in the Integer range (a received text never raises here).
  int32_t PID() const;
  void SetPID(int32_t AValue);
  /// The text after the first colon, or the whole text without one.
  std::string Content() const;
  void SetContent(const std::string& AValue);

  /// "[pid]:" when PIDAvailable, else ":".
  virtual std::string PIDToStr(int32_t APID) const;
  int32_t GetMaxTagLength() const;

  /// From another part: Text only.
  void Assign(const TPersistent* ASource) override;

private:
  /// The position of the first colon at position 2 or later (0-based index >= 1); npos when none.
  size_t ColonPos() const;

  std::string FText;
  bool FPIDAvailable = false;
};

class TZnSysLogMessage : public TZnComponent {
public:
  /// The longest wire form and the most bytes of a datagram read.
  static constexpr int32_t MaxMessageLength = 1024;
  static constexpr int32_t DefaultSyslogPort = 514;

  /// Pri 13 (sfUserLevel, slNotice), the local host name, an empty text.
  explicit TZnSysLogMessage(TComponent* AOwner = nullptr);
  ~TZnSysLogMessage() override;

  // -- Properties

  TZnSyslogPRI Pri() const { return FPri; }
  /// 192 or more raises EInvalidSyslogMessage; sets Facility and Severity.
  void SetPri(TZnSyslogPRI AValue);
  TZnSyslogFacility Facility() const { return FFacility; }
  void SetFacility(TZnSyslogFacility AValue);
  TZnSyslogSeverity Severity() const { return FSeverity; }
  void SetSeverity(TZnSyslogSeverity AValue);
  const std::string& Hostname() const { return FHostname; }
  /// A name with a space raises EInvalidSyslogMessage.
  void SetHostname(const std::string& AValue);
  TDateTime TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TDateTime AValue) { FTimeStamp = AValue; }
  TZnSysLogMsgPart* Msg() const { return FMsg.get(); }
  /// Copies AValue's text.
  void SetMsg(const TZnSysLogMsgPart* AValue) { FMsg->Assign(AValue); }
  const std::string& RawMessage() const { return FRawMessage; }
  /// Stores the text and parses it.
  void SetRawMessage(const std::string& AValue);
  /// The address a received message came from.
  const std::string& Peer() const { return FPeer; }
  /// The RFC 5424 version of a received message; 0 for the BSD form.
  int32_t Version() const { return FVersion; }
  /// A received RFC 5424 message's MSGID and STRUCTURED-DATA as sent ('' when absent).
  const std::string& MsgID() const { return FMsgID; }
  const std::string& StructuredData() const { return FStructuredData; }

  /// Stores the peer and parses at most the first 1024 bytes of AData.
  virtual void ReadFromBytes(const TZnBytes& AData, const std::string& APeer);
  /// The wire form, cut to 1024 characters; a time stamp of another year becomes now first.
  virtual std::string EncodeMessage();
  /// Sends EncodeMessage as one datagram to AHost, port 514.
  void SendToHost(const std::string& AHost);
  /// From another message: Pri, host name, Msg and the time stamp.
  void Assign(const TPersistent* ASource) override;

protected:
  /// Replaces every character above 127 by "?".
  virtual void CheckASCIIRange(std::string& VText);
  virtual void ReadPRI(int32_t& VStartPos);
  virtual void ReadHeader(int32_t& VStartPos);
  virtual void ReadMSG(int32_t& VStartPos);
  /// An RFC 5424 header and message from VStartPos (just past the priority); False, with
  /// nothing changed, when the text does not hold one.
  virtual bool Read5424(int32_t& VStartPos);
  virtual void parse();
  virtual void UpdatePRI();
  /// The 16 characters "Mmm dd hh:mm:ss " as a time this year (the previous year when that
  /// would lie more than a day ahead); raises EInvalidSyslogMessage when malformed.
  virtual TDateTime DecodeTimeStamp(std::string AText);
  /// The present local time; tests replace it.
  virtual TDateTime CurrentTime() const { return Now(); }

private:
  std::unique_ptr<TZnSysLogMsgPart> FMsg;
  TZnSyslogFacility FFacility = sfUserLevel;
  TZnSyslogSeverity FSeverity = slNotice;
  std::string FHostname;
  TDateTime FTimeStamp = 0;
  std::string FRawMessage;
  std::string FPeer;
  int32_t FVersion = 0;
  std::string FMsgID;
  std::string FStructuredData;
  TZnSyslogPRI FPri = 13;
  std::unique_ptr<TZnUDPClient> FUDPClient;
};

}  // namespace Zarn
