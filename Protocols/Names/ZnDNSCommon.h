#pragma once
// What the DNS resolver and the DNS server share: turning names, character-strings and
// address texts into wire bytes, the texts of resolver errors and response codes, the 12-byte
// message header, and the zone records, which keep their data as name=value text and give a
// wire form (BinQueryRecord) and one line of zone text (TextRecord).
//
// Names are written without compression and checked: labels of 1 to 63 bytes, at most 255
// octets on the wire, no empty label inside a name ("a..b"). The empty name gives no bytes and
// a lone "." the two zero bytes of an empty label and the root.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// Raised by the DNS server when a secondary zone cannot be brought in step.
ZN_EXCEPTION_CLASS(EZnDNSServerSyncException, EZnSilentException);
/// Raised by the DNS server for a setting it cannot use.
ZN_EXCEPTION_CLASS(EZnDNSServerSettingException, EZnSilentException);

/// Wire type codes of the zone records.
inline constexpr int32_t TypeCode_A = 1;
inline constexpr int32_t TypeCode_NS = 2;
inline constexpr int32_t TypeCode_CName = 5;
inline constexpr int32_t TypeCode_SOA = 6;
inline constexpr int32_t TypeCode_MB = 7;
inline constexpr int32_t TypeCode_MG = 8;
inline constexpr int32_t TypeCode_MR = 9;
inline constexpr int32_t TypeCode_WKS = 11;
inline constexpr int32_t TypeCode_PTR = 12;
inline constexpr int32_t TypeCode_HINFO = 13;
inline constexpr int32_t TypeCode_MINFO = 14;
inline constexpr int32_t TypeCode_MX = 15;
inline constexpr int32_t TypeCode_TXT = 16;
inline constexpr int32_t TypeCode_AAAA = 28;
inline constexpr int32_t TypeCode_Error = 0;

/// The longest label and the longest name on the wire (length bytes and root included).
inline constexpr size_t ZnDNSMaxLabelLength = 63;
inline constexpr size_t ZnDNSMaxNameLength = 255;

// -- Free functions

/// AName as a label sequence ending in the root label; a final "." changes nothing, the
/// empty name gives no bytes, a lone "." gives 00 00. Raises EZnException
/// (RSDNSInvalidDomainName) for a label of 64 bytes or more, an empty label inside the
/// name, or a name longer than 255 octets.
TZnBytes DomainNameToDNSStr(const std::string& AName);
/// AText as character-strings: one length byte and up to 255 bytes each, as many as the text
/// needs (a text of 300 bytes gives two); the empty text gives one zero byte.
TZnBytes NormalStrToDNSStr(const std::string& AText);
/// A dotted IPv4 text as 4 bytes; the 8 bytes of "Error IP" when it is no such text.
TZnBytes IPAddrToDNSStr(const std::string& AAddress);
/// An IPv6 text as its 16 bytes. A valid text (IsValidIPv6) is expanded first, so short forms
/// give their own address; other text is read as hex pairs with the colons removed, the
/// bytes not reached staying zero.
TZnBytes IPv6AAAAToDNSStr(const std::string& AAddress);
/// True for eight groups of 1 to 4 hex digits, or at most seven with one "::" in their place.
bool IsValidIPv6(const std::string& AAddress);
/// AAddress with "::" expanded to the missing "0000" groups (the other groups unchanged).
std::string ConvertToValidv6IP(const std::string& AAddress);
/// ConvertToValidv6IP, every group shorter than four digits left-padded with "0".
std::string ConvertToCanonical6IP(const std::string& AAddress);
/// The resolver error text of ACode (1 to 6) formatted with AValue; '' for other codes.
std::string GetErrorStr(int32_t ACode, int32_t AValue);
/// The text of a DNS response code; "Server Returned Unknown Error" outside 0 to 5.
std::string GetRCodeStr(int32_t ARCode);
/// AText with its first (or every) ATarget replaced; AText itself when ATarget is empty,
/// equals AReplacement, or does not occur (case-sensitive).
std::string ReplaceSpecString(const std::string& AText, const std::string& ATarget, const std::string& AReplacement,
                              bool AReplaceAll = true);
/// True when ALead and ATrail form a Big5 double-byte pair.
bool IsBig5(char ALead, char ATrail);

// -- Message header

/// The 12-byte DNS message header, flags at the RFC 1035 bit positions.
class TDNSHeader : public TObject {
public:
  /// ID := a random number from 0 to 65534 (from the kernel's generator).
  TDNSHeader();
  /// ID := AID, no random number drawn (a header about to be read from a message).
  explicit TDNSHeader(uint16_t AID) : ID(AID) {}

  uint16_t ID = 0;
  uint16_t QDCount = 0;
  uint16_t ANCount = 0;
  uint16_t NSCount = 0;
  uint16_t ARCount = 0;

  /// The flags word.
  uint16_t BitCode() const { return FBitCode; }
  void SetBitCode(uint16_t AValue) { FBitCode = AValue; }
  void ClearByteCode() { FBitCode = 0; }

  /// Clears the Z bits (in this object too), then gives the 12 wire bytes.
  TZnBytes GenerateBinaryHeader();
  /// Reads the first 12 bytes of ABytes; 0, or -1 (nothing changed) when fewer.
  int32_t ParseQuery(const TZnBytes& ABytes);

  uint16_t GetQr() const { return Bit(15); }
  uint16_t GetOpCode() const { return (FBitCode >> 11) & 0x0F; }
  uint16_t GetAA() const { return Bit(10); }
  uint16_t GetTC() const { return Bit(9); }
  uint16_t GetRD() const { return Bit(8); }
  uint16_t GetRA() const { return Bit(7); }
  uint16_t GetRCode() const { return FBitCode & 0x0F; }
  /// 0 clears the flag, any other value sets it.
  void SetQr(uint16_t AValue) { SetBit(15, AValue); }
  void SetAA(uint16_t AValue) { SetBit(10, AValue); }
  void SetTC(uint16_t AValue) { SetBit(9, AValue); }
  void SetRD(uint16_t AValue) { SetBit(8, AValue); }
  void SetRA(uint16_t AValue) { SetBit(7, AValue); }
  /// 0, 1 or 2 (query, inverse query, status); other values leave the word unchanged.
  void SetOpCode(uint16_t AValue);
  /// Stores the low four bits of AValue.
  void SetRCode(uint16_t AValue) { FBitCode = static_cast<uint16_t>((FBitCode & 0xFFF0) | (AValue & 0x0F)); }

private:
  uint16_t Bit(int ABit) const { return (FBitCode >> ABit) & 1; }
  void SetBit(int ABit, uint16_t AValue);
  uint16_t FBitCode = 0;
};

/// A random message ID from 0 to 65534, from getrandom.
uint16_t ZnDNSRandomID();

// -- Zone records

/// One zone record: data as name=value pairs under fixed keys, with a cached wire form.
class TZnTextModeResourceRecord : public TObject {
public:
  TZnTextModeResourceRecord();
  ~TZnTextModeResourceRecord() override;

  const std::string& OwnerName() const { return FOwnerName; }
  void SetOwnerName(const std::string& AValue) { FOwnerName = AValue; }
  TStrings* RRDatas() const { return FRRDatas.get(); }
  /// Seconds; a value outside 0 to 2^31 - 1 counts as 0 (RFC 2181 §8).
  int64_t TTL() const { return FTTL; }
  int32_t RecordType() const { return FRecordType; }
  void SetRecordType(int32_t AValue) { FRecordType = AValue; }
  /// The local date-time text of ExpiresAtTime; '' before the first SetTTL.
  std::string ExpiresAt() const;
  /// TTL seconds after the last SetTTL.
  std::chrono::system_clock::time_point ExpiresAtTime() const { return FExpiresAt; }
  /// The cached wire form; empty until the first BinQueryRecord.
  const TZnBytes& Answer() const { return FAnswer; }

  /// Answer when filled; else the record's wire form (owner completed with AFullName unless
  /// it ends with "."), stored in Answer. The base gives no bytes.
  virtual TZnBytes BinQueryRecord(const std::string& AFullName);
  /// One zone-text line (tab separated, CR LF at the end); the base gives ''.
  virtual std::string TextRecord(const std::string& AFullName);

  void SetTTL(int64_t AValue);
  void ClearAnswer() { FAnswer.clear(); }
  /// Sets the value of the pair AName (an empty value removes it).
  void AddOneParameter(const std::string& AName, const std::string& AValue);
  std::string GetValue(const std::string& AName) const;
  int32_t ItemCount() const;
  void SetRRDatas(TStrings* AList);
  /// True when the name tested (AName, or OwnerName when AName is '') is relative and not
  /// already inside AZoneName (compared label by label, without case), so that the zone
  /// name has to be appended.
  bool ifAddFullName(const std::string& AZoneName, const std::string& AName = std::string()) const;

protected:
  /// The owner as sent: OwnerName if it ends with ".", else OwnerName + "." + AFullName.
  std::string FullOwner(const std::string& AFullName) const;
  /// The owner text of a zone line ("@" for the zone itself).
  std::string OwnerText(const std::string& AFullName) const;
  /// Owner, TYPE, CLASS IN, TTL, RDLENGTH and ARData, stored in Answer.
  TZnBytes BuildAnswer(const std::string& AFullName, const TZnBytes& ARData);
  /// The text line for AData.
  std::string BuildLine(const std::string& AFullName, const std::string& ATypeWord, const std::string& AData);
  /// The decimal value of AName as a 32-bit number (0 when empty or no number).
  uint32_t NumberValue(const std::string& AName) const;

  std::string FOwnerName;
  std::unique_ptr<TStrings> FRRDatas;
  int64_t FTTL = 0;
  int32_t FRecordType = 0;
  std::chrono::system_clock::time_point FExpiresAt{};
  bool FExpiresSet = false;
  TZnBytes FAnswer;
};

class TZnRR_A : public TZnTextModeResourceRecord {
public:
  TZnRR_A();
  std::string GetA() const { return GetValue("A"); }
  void SetA(const std::string& AValue) { AddOneParameter("A", AValue); }
  /// Raises EZnException (RSDNSInvalidIPAddress) when A is no IPv4 address.
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

class TZnRR_AAAA : public TZnTextModeResourceRecord {
public:
  TZnRR_AAAA();
  std::string GetA() const { return GetValue("AAAA"); }
  void SetA(const std::string& AValue) { AddOneParameter("AAAA", AValue); }
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

/// A record whose data is one name under AKey (NS, CNAME, MB, MG, MR, PTR).
class TZnRR_NameBase : public TZnTextModeResourceRecord {
public:
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;

protected:
  TZnRR_NameBase(int32_t AType, const char* AOwner, const char* AKey, const char* ATypeWord);
  const char* FKey;
  const char* FTypeWord;
};

class TZnRR_NS : public TZnRR_NameBase {
public:
  TZnRR_NS() : TZnRR_NameBase(TypeCode_NS, "NS", "NSDNAME", "NS") {}
  std::string GetNS() const { return GetValue("NSDNAME"); }
  void SetNS(const std::string& AValue) { AddOneParameter("NSDNAME", AValue); }
};

class TZnRR_CName : public TZnRR_NameBase {
public:
  TZnRR_CName() : TZnRR_NameBase(TypeCode_CName, "CName", "CName", "CNAME") {}
  std::string GetCName() const { return GetValue("CName"); }
  void SetCName(const std::string& AValue) { AddOneParameter("CName", AValue); }
};

class TZnRR_MB : public TZnRR_NameBase {
public:
  TZnRR_MB() : TZnRR_NameBase(TypeCode_MB, "MB", "MADNAME", "MB") {}
  std::string GetMADName() const { return GetValue("MADNAME"); }
  void SetMADName(const std::string& AValue) { AddOneParameter("MADNAME", AValue); }
};

class TZnRR_MG : public TZnRR_NameBase {
public:
  TZnRR_MG() : TZnRR_NameBase(TypeCode_MG, "MG", "MGMNAME", "MG") {}
  std::string GetMGMName() const { return GetValue("MGMNAME"); }
  void SetMGMName(const std::string& AValue) { AddOneParameter("MGMNAME", AValue); }
};

class TZnRR_MR : public TZnRR_NameBase {
public:
  TZnRR_MR() : TZnRR_NameBase(TypeCode_MR, "MR", "NewName", "MR") {}
  std::string GetNewName() const { return GetValue("NewName"); }
  void SetNewName(const std::string& AValue) { AddOneParameter("NewName", AValue); }
};

class TZnRR_PTR : public TZnRR_NameBase {
public:
  TZnRR_PTR() : TZnRR_NameBase(TypeCode_PTR, "PTR", "PTRDNAME", "PTR") {}
  std::string GetPTRName() const { return GetValue("PTRDNAME"); }
  void SetPTRName(const std::string& AValue) { AddOneParameter("PTRDNAME", AValue); }
};

class TZnRR_SOA : public TZnTextModeResourceRecord {
public:
  TZnRR_SOA();
  std::string GetName(const std::string& AKey) const { return GetValue(AKey); }
  void SetName(const std::string& AKey, const std::string& AValue) { AddOneParameter(AKey, AValue); }
  std::string GetMName() const { return GetValue("MNAME"); }
  void SetMName(const std::string& AValue) { AddOneParameter("MNAME", AValue); }
  std::string GetRName() const { return GetValue("RNAME"); }
  void SetRName(const std::string& AValue) { AddOneParameter("RNAME", AValue); }
  std::string GetSerial() const { return GetValue("SERIAL"); }
  void SetSerial(const std::string& AValue) { AddOneParameter("SERIAL", AValue); }
  std::string GetRefresh() const { return GetValue("REFRESH"); }
  void SetRefresh(const std::string& AValue) { AddOneParameter("REFRESH", AValue); }
  std::string GetRetry() const { return GetValue("RETRY"); }
  void SetRetry(const std::string& AValue) { AddOneParameter("RETRY", AValue); }
  std::string GetExpire() const { return GetValue("EXPIRE"); }
  void SetExpire(const std::string& AValue) { AddOneParameter("EXPIRE", AValue); }
  std::string GetMin() const { return GetValue("MINIMUM"); }
  void SetMin(const std::string& AValue) { AddOneParameter("MINIMUM", AValue); }
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

/// Has no data keys and keeps the base wire and text forms.
class TZnRR_WKS : public TZnTextModeResourceRecord {
public:
  TZnRR_WKS();
};

class TZnRR_HINFO : public TZnTextModeResourceRecord {
public:
  TZnRR_HINFO();
  std::string GetCPU() const { return GetValue("CPU"); }
  void SetCPU(const std::string& AValue) { AddOneParameter("CPU", AValue); }
  std::string GetOS() const { return GetValue("OS"); }
  void SetOS(const std::string& AValue) { AddOneParameter("OS", AValue); }
  /// Raises EZnException (RSDNSCharacterStringTooLong) for a field over 255 bytes.
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

class TZnRR_MINFO : public TZnTextModeResourceRecord {
public:
  TZnRR_MINFO();
  std::string GetRMail() const { return GetValue("RMAILBX"); }
  void SetResponsible_Mail(const std::string& AValue) { AddOneParameter("RMAILBX", AValue); }
  std::string GetEMail() const { return GetValue("EMAILBX"); }
  void SetErrorHandle_Mail(const std::string& AValue) { AddOneParameter("EMAILBX", AValue); }
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

class TZnRR_MX : public TZnTextModeResourceRecord {
public:
  TZnRR_MX();
  std::string GetExchang() const { return GetValue("EXCHANGE"); }
  void SetExchange(const std::string& AValue) { AddOneParameter("EXCHANGE", AValue); }
  std::string GetPref() const { return GetValue("PREF"); }
  void SetPref(const std::string& AValue) { AddOneParameter("PREF", AValue); }
  /// A relative exchange gets "." + AFullName appended.
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;
};

class TZnRR_TXT : public TZnTextModeResourceRecord {
public:
  TZnRR_TXT();
  std::string GetTXT() const { return GetValue("TXT"); }
  void SetTXT(const std::string& AValue) { AddOneParameter("TXT", AValue); }
  /// The record's character-strings one by one; when set they replace TXT in both forms.
  const std::vector<std::string>& Strings() const { return FStrings; }
  void SetStrings(const std::vector<std::string>& AValue) { FStrings = AValue; }
  /// The text as character-strings of at most 255 bytes each (each of Strings when set).
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;

private:
  std::vector<std::string> FStrings;
};

/// A record of a type without a class of its own (RFC 3597): its type number and its RDATA
/// as received, written back unchanged; its zone text is "TYPEnnn \# length hex".
class TZnRR_Generic : public TZnTextModeResourceRecord {
public:
  TZnRR_Generic(uint16_t AType, const TZnBytes& ARData);
  const TZnBytes& RData() const { return FRData; }
  TZnBytes BinQueryRecord(const std::string& AFullName) override;
  std::string TextRecord(const std::string& AFullName) override;

private:
  TZnBytes FRData;
};

/// The server's negative-cache entry: no data, base forms.
class TZnRR_Error : public TZnTextModeResourceRecord {
public:
  TZnRR_Error();
};

/// A list of zone records that owns them, with a list of item names.
class TZnTextModeRRs : public TObject {
public:
  TZnTextModeRRs();
  ~TZnTextModeRRs() override;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TZnTextModeResourceRecord* Items(int32_t AIndex) const { return GetItem(AIndex); }
  TZnTextModeResourceRecord* GetItem(int32_t AIndex) const;
  /// Replaces (and frees) the record at AIndex.
  void SetItem(int32_t AIndex, std::unique_ptr<TZnTextModeResourceRecord> AValue);
  /// Takes ownership; the new index.
  int32_t Add(std::unique_ptr<TZnTextModeResourceRecord> AValue);
  /// Takes ownership at AIndex (0 to Count), moving the later records up.
  void Insert(int32_t AIndex, std::unique_ptr<TZnTextModeResourceRecord> AValue);
  /// Hands the record at AIndex to the caller and removes its slot.
  std::unique_ptr<TZnTextModeResourceRecord> Extract(int32_t AIndex);
  /// Frees the record at AIndex.
  void Delete(int32_t AIndex);
  void Clear() { FItems.clear(); }

  TStrings* ItemNames() const { return FItemNames.get(); }
  void SetItemNames(TStrings* AValue);

private:
  std::vector<std::unique_ptr<TZnTextModeResourceRecord>> FItems;
  std::unique_ptr<TStrings> FItemNames;
};

}  // namespace Zarn
