#pragma once
// The system's binary currency (TZnBytes) with its value, string and stream helpers, and the
// text, number, IP-address, tick, thread and services-file routines every protocol uses.
//
// Positions in text are 1-based (0 = not found) wherever a routine's comment says
// "position"; indexes into byte arrays are 0-based. Multi-byte values are copied to and
// from byte arrays in host order; network order is the stack's business.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

/// The library's version, "major.minor.patch".
std::string ZarnVersion();

constexpr int32_t MaxInt = 0x7FFFFFFF;

/// A zero-based, growable array of bytes.
using TZnBytes = std::vector<uint8_t>;

/// An IPv6 address as eight 16-bit groups, group 0 first, each in host order.
using TZnIPv6Address = std::array<uint16_t, 8>;

/// How text becomes bytes. Text is one byte per character; enANSI and enUTF8 both copy the
/// bytes unchanged; enDefault is refused.
enum TZnEncoding : uint8_t { enDefault = 0, enANSI = 1, enUTF8 = 2 };

enum TZnMaxLineAction { maException = 0, maSplit = 1 };
enum TZnReuseSocket { rsOSDependent = 0, rsTrue = 1, rsFalse = 2 };
enum TZnOSType { otUnknown, otLinux, otWindows, otDotNet };

/// "%s is corrupt." with the services file's path.
ZN_EXCEPTION_CLASS(EZnCorruptServicesFile, EZnException);
/// "End of stream: Class %s at %d".
ZN_EXCEPTION_CLASS(EZnEndOfStream, EZnException);
/// "%s is not a valid IPv6 address".
ZN_EXCEPTION_CLASS(EZnInvalidIPv6Address, EZnException);

inline constexpr char ZnHexDigits[] = "0123456789ABCDEF";
inline constexpr char ZnOctalDigits[] = "01234567";

// ---------------------------------------------------------------------------------------
// Values to and from byte arrays. Size checks fail as assertions (EAssertionFailed);
// indexes outside an array raise EZnRangeException "Index out of bounds.".

/// One byte per character; enDefault raises EZnException "No encoding specified.".
TZnBytes ToBytes(const std::string& AValue, TZnEncoding AEncoding);
TZnBytes ToBytes(char AValue);
TZnBytes ToBytes(uint8_t AValue);
TZnBytes ToBytes(int16_t AValue);
TZnBytes ToBytes(uint16_t AValue);
TZnBytes ToBytes(int32_t AValue);
TZnBytes ToBytes(uint32_t AValue);
TZnBytes ToBytes(int64_t AValue);
/// The first ASize bytes of AValue.
TZnBytes ToBytes(const TZnBytes& AValue, int32_t ASize);
TZnBytes RawToBytes(const void* AValue, int32_t ASize);

// Into an existing array at index 0; VBytes must already hold the bytes written.
void ToBytesF(TZnBytes& VBytes, char AValue);
void ToBytesF(TZnBytes& VBytes, uint8_t AValue);
void ToBytesF(TZnBytes& VBytes, int16_t AValue);
void ToBytesF(TZnBytes& VBytes, uint16_t AValue);
void ToBytesF(TZnBytes& VBytes, int32_t AValue);
void ToBytesF(TZnBytes& VBytes, uint32_t AValue);
void ToBytesF(TZnBytes& VBytes, int64_t AValue);
void ToBytesF(TZnBytes& VBytes, const TZnBytes& AValue, int32_t ASize);
void RawToBytesF(TZnBytes& VBytes, const void* AValue, int32_t ASize);

// From an array at AIndex; the array must hold the value's bytes there.
char BytesToChar(const TZnBytes& AValue, int32_t AIndex = 0);
int16_t BytesToShort(const TZnBytes& AValue, int32_t AIndex = 0);
uint16_t BytesToWord(const TZnBytes& AValue, int32_t AIndex = 0);
int32_t BytesToInteger(const TZnBytes& AValue, int32_t AIndex = 0);
uint32_t BytesToCardinal(const TZnBytes& AValue, int32_t AIndex = 0);
int64_t BytesToInt64(const TZnBytes& AValue, int32_t AIndex = 0);
TZnIPv6Address BytesToIPv6(const TZnBytes& AValue, int32_t AIndex = 0);
/// Copies the first ASize bytes of AValue to VBuffer.
void BytesToRaw(const TZnBytes& AValue, void* VBuffer, int32_t ASize);
/// AByte1 is the low byte, AByte2 the high byte.
inline uint16_t TwoByteToWord(uint8_t AByte1, uint8_t AByte2) {
  return static_cast<uint16_t>(AByte1 | (AByte2 << 8));
}

/// Min(AMaxCount, Length - AStartIndex) bytes from AStartIndex as characters; a count of 0
/// or less gives "". AStartIndex outside the array (other than 0 of an empty array) raises
/// EZnRangeException "Index out of bounds.".
std::string BytesToString(const TZnBytes& AValue, int32_t AStartIndex = 0, int32_t AMaxCount = MaxInt);

// Copies into an existing array; nothing grows, a range outside an array raises.
void CopyTZnBytes(const TZnBytes& ASource, int32_t ASourceIndex, TZnBytes& VDest, int32_t ADestIndex,
                  int32_t ALength);
void CopyTZnWord(uint16_t AValue, TZnBytes& VDest, int32_t ADestIndex);
void CopyTZnLongWord(uint32_t AValue, TZnBytes& VDest, int32_t ADestIndex);
inline void CopyTZnCardinal(uint32_t AValue, TZnBytes& VDest, int32_t ADestIndex) {
  CopyTZnLongWord(AValue, VDest, ADestIndex);
}
void CopyTZnInt64(int64_t AValue, TZnBytes& VDest, int32_t ADestIndex);
void CopyTZnIPV6Address(const TZnIPv6Address& AValue, TZnBytes& VDest, int32_t ADestIndex);
/// ALength characters of ASource as bytes; a negative ALength copies the whole string.
void CopyTZnString(const std::string& ASource, TZnBytes& VDest, int32_t ADestIndex, int32_t ALength = -1);
void CopyTZnByteArray(std::span<const uint8_t> ASource, int32_t ASourceIndex, std::span<uint8_t> VDest,
                      int32_t ADestIndex, int32_t ALength);
/// Sets the first ACount bytes to AValue.
void FillBytes(TZnBytes& VBytes, int32_t ACount, uint8_t AValue);

// Growing an array.
void AppendBytes(TZnBytes& VBytes, const TZnBytes& AAdd);
void AppendByte(TZnBytes& VBytes, uint8_t AByte);
/// Appends ALength characters of AStr (negative: all of it).
void AppendString(TZnBytes& VBytes, const std::string& AStr, int32_t ALength = -1);

// Byte tests.
inline bool IsASCII(uint8_t AByte) { return AByte < 128; }
bool IsASCII(const TZnBytes& ABytes);
/// Letters, digits, the hyphen, and every byte from $80 up.
bool IsASCIILDH(uint8_t AByte);
bool IsASCIILDH(const TZnBytes& ABytes);
/// More than 4 bytes, bytes 2 and 3 hyphens, bytes 0-1 one of the ACE prefixes ("bq", ...).
bool StartsWithACE(const TZnBytes& ABytes);

// ---------------------------------------------------------------------------------------
// Streams. A stream argument must be assigned (asserted).

/// ACount bytes (-1: the rest of the stream) read into VBytes from index 0; the count read.
int32_t ReadTZnBytesFromStream(TStream* AStream, TZnBytes& VBytes, int32_t ACount);
void WriteTZnBytesToStream(TStream* AStream, const TZnBytes& ABytes);
/// Up to ASize bytes (-1: to the end), exactly the bytes delivered.
std::string ReadStringFromStream(TStream* AStream, int32_t ASize = -1);
/// 1, or 0 at the end of the stream.
int32_t ReadCharFromStream(TStream* AStream, char& VChar);
void WriteStringToStream(TStream* AStream, const std::string& AStr);
/// The first ACount bytes of ASrc's memory to ADest.
void WriteMemoryStreamToStream(TMemoryStream* ASrc, TStream* ADest, int64_t ACount);
/// One line ended by CR, LF or CR LF, without its end; at most AMaxLineLength characters
/// (negative: no limit), the rest of a longer line staying in the stream. At the end of
/// the stream "" or, when AExceptionIfEOF, EZnEndOfStream.
std::string ReadLnFromStream(TStream* AStream, int32_t AMaxLineLength = -1, bool AExceptionIfEOF = false);

/// A stream whose descendants implement their I/O on TZnBytes.
class TZnBaseStream : public TStream {
public:
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override;

protected:
  /// Reads up to ACount bytes into VBuffer from AOffset; the count read.
  virtual int32_t ZnRead(TZnBytes& VBuffer, int32_t AOffset, int32_t ACount) = 0;
  /// Writes ACount bytes of ABuffer from AOffset; the count written.
  virtual int32_t ZnWrite(const TZnBytes& ABuffer, int32_t AOffset, int32_t ACount) = 0;
  virtual int64_t ZnSeek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual void ZnSetSize(int64_t ANewSize) = 0;
};

/// A new file, or an existing one truncated; read-write, not shared.
class TFileCreateStream : public TFileStream {
public:
  explicit TFileCreateStream(const std::string& AFileName);
};

/// A file opened read-write for appending, others may read: a missing one is created with
/// mode 0600 in the same open, an existing one is never truncated, and a symbolic link is
/// refused (EFOpenError).
class TAppendFileStream : public TFileStream {
public:
  explicit TAppendFileStream(const std::string& AFileName);
};

/// Read-only; others may read and write.
class TReadFileNonExclusiveStream : public TFileStream {
public:
  explicit TReadFileNonExclusiveStream(const std::string& AFileName);
};

/// Read-only; others may read but not write.
class TReadFileExclusiveStream : public TFileStream {
public:
  explicit TReadFileExclusiveStream(const std::string& AFileName);
};

/// An unnamed event; callers mostly want auto-reset, initially unsignalled.
class TZnLocalEvent : public TEvent {
public:
  explicit TZnLocalEvent(bool AInitialState = false, bool AManualReset = false)
      : TEvent(AManualReset, AInitialState) {}
  TWaitResult WaitForEver() { return WaitFor(INFINITE); }
};

/// The lock every subsystem creates.
class TZnCriticalSection : public TCriticalSection {};

class TZnExtList : public TList {};

// ---------------------------------------------------------------------------------------
// Text. Text is 8-bit, one byte per character.

/// 1-based position of ASubStr in AStr; 0 when absent or when either is empty.
int32_t ZarnPos(const std::string& ASubStr, const std::string& AStr);

/// The text of AInput before ADelim (all of it when ADelim is absent or empty); with
/// ADelete, AInput keeps only the text after the delimiter (nothing when it was absent).
std::string Fetch(std::string& AInput, const std::string& ADelim = " ", bool ADelete = true,
                  bool ACaseSensitive = true);
/// Fetch with ADelim matched regardless of ASCII case; the texts keep their case.
std::string FetchCaseInsensitive(std::string& AInput, const std::string& ADelim = " ", bool ADelete = true);

/// AStrings cleared, then the non-empty pieces of AData between delimiters added, each
/// with its 1-based start position as its object (SplitColumnsObjectPos reads it). An
/// empty ADelim gives the whole text as one piece.
void SplitColumnsNoTrim(const std::string& AData, TStrings* AStrings, const std::string& ADelim = " ");
/// As SplitColumnsNoTrim on the trimmed AData, each piece trimmed; a piece of blanks between
/// two delimiters gives an empty item; positions refer to the untrimmed AData.
void SplitColumns(const std::string& AData, TStrings* AStrings, const std::string& ADelim = " ");
/// The start position SplitColumns stored as the object of line AIndex.
inline int32_t SplitColumnsObjectPos(const TStrings& AStrings, int32_t AIndex) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(AStrings.Objects(AIndex)));
}

/// First position of ASubStr in AStr at or after the 1-based AStartPos (0 counts as 1);
/// 0 when absent or when either is empty.
int32_t PosIdx(const std::string& ASubStr, const std::string& AStr, uint32_t AStartPos = 0);
/// 1-based position of ASubStr in the first AMemorySize bytes of AMemBuff; 0 when absent.
int32_t MemoryPos(const std::string& ASubStr, const char* AMemBuff, int32_t AMemorySize);
/// 0-based index of the first entry equal to ASearchStr (ASCII case ignored unless
/// ACaseSensitive); -1 when none.
int32_t PosInStrArray(const std::string& ASearchStr, const std::vector<std::string>& AContents,
                      bool ACaseSensitive = true);
int32_t PosInSmallIntArray(int16_t ASearchInt, const std::vector<int16_t>& AArray);
/// Whether the character at the 1-based ACharPos occurs in ASet; False beyond the end;
/// ACharPos < 1 raises EZnException "Invalid ACharPos in CharIsInSet.".
bool CharIsInSet(const std::string& AString, int32_t ACharPos, const std::string& ASet);
/// Whether the character at ACharPos is CR or LF; ACharPos < 1 raises.
bool CharIsInEOF(const std::string& AString, int32_t ACharPos);
bool TextIsSame(const std::string& A1, const std::string& A2);
/// AText starts with ASubText, case ignored.
bool TextStartsWith(const std::string& AText, const std::string& ASubText);
std::string ZarnLowerCase(const std::string& AStr);
std::string ZarnUpperCase(const std::string& AStr);
int ZarnCompareStr(const std::string& A1, const std::string& A2);
/// Deletes ACount characters from the 1-based AIndex (clipped to the text).
void ZnDelete(std::string& VStr, int32_t AIndex, int32_t ACount);
/// Inserts ASource before the 1-based AIndex (clipped to the text).
void ZnInsert(const std::string& ASource, std::string& VDest, int32_t AIndex);

inline int32_t iif(bool ATest, int32_t ATrue, int32_t AFalse) { return ATest ? ATrue : AFalse; }
inline std::string iif(bool ATest, const std::string& ATrue, const std::string& AFalse) {
  return ATest ? ATrue : AFalse;
}
// Keeps literals from choosing the Boolean form.
inline std::string iif(bool ATest, const char* ATrue, const char* AFalse) { return ATest ? ATrue : AFalse; }
inline bool iif(bool ATest, bool ATrue, bool AFalse) { return ATest ? ATrue : AFalse; }
inline int64_t Max(int64_t AValueOne, int64_t AValueTwo) { return AValueOne > AValueTwo ? AValueOne : AValueTwo; }
inline int64_t Min(int64_t AValueOne, int64_t AValueTwo) { return AValueOne < AValueTwo ? AValueOne : AValueTwo; }

// ---------------------------------------------------------------------------------------
// Number text

inline bool IsNumeric(char AChar) { return AChar >= '0' && AChar <= '9'; }
/// The whole text is a 64-bit integer (decimal with a sign, or "$" and hex).
bool IsNumeric(const std::string& AValue);
bool IsHexidecimal(char AChar);
/// Every character is a hex digit (True for "").
bool IsHexidecimal(const std::string& AValue);
inline bool IsOctal(char AChar) { return AChar >= '0' && AChar <= '7'; }
/// Every character is an octal digit (True for "").
bool IsOctal(const std::string& AValue);
/// Two upper-case hex digits.
std::string ByteToHex(uint8_t AByte);
/// Two upper-case hex digits per byte, no separators.
std::string ToHex(const TZnBytes& AValue);
/// The bytes of the values in memory order (low byte of each first), two digits each.
std::string ToHex(std::span<const uint32_t> AValue);
/// Three octal digits with a "0" in front unless the first is 0 (255: 0377, 8: 010).
std::string ByteToOctal(uint8_t AByte);

// ---------------------------------------------------------------------------------------
// IP address text; IPv4 numbers have their highest byte first.

/// Dotted decimal: $0A000001 gives 10.0.0.1.
std::string MakeDWordIntoIPv4Address(uint32_t AValue);
/// Reads dotted IPv4 text with 1 to 4 parts, each decimal, octal ("0" first) or hex ("0x"
/// first), the last part filling the remaining bytes (10.1 is 10.0.0.1). VErr is set, and 0
/// returned, when a part is empty or no number, a part other than the last exceeds 255, the
/// last exceeds what its bytes hold, or there are more than four parts. The empty text is
/// 0.0.0.0.
uint32_t IPv4ToDWord(const std::string& AIPAddress, bool& VErr);
uint32_t IPv4ToDWord(const std::string& AIPAddress);
/// 127.1 gives 127.0.0.1; "" when AAddr cannot be read.
std::string MakeCanonicalIPv4Address(const std::string& AAddr);
/// Undotted "0x0A000001", dotted "0x0A.0x00.0x00.0x01"; a part that is not a number raises
/// EConvertError.
std::string IPv4ToHex(const std::string& AIPAddress, bool ASDotted = false);
/// 10.0.0.1 gives 012.000.000.001.
std::string IPv4ToOctal(const std::string& AIPAddress);
/// Eight groups of four upper-case hex digits joined by ":".
std::string IPv6AddressToStr(const TZnIPv6Address& AValue);
/// Upper-case groups without leading zeros, "::" expanded, a dotted IPv4 tail as two
/// groups; "" when AAddr is not an IPv6 address.
std::string MakeCanonicalIPv6Address(const std::string& AAddr);
/// Raises EZnInvalidIPv6Address for text without a canonical form.
TZnIPv6Address IPv6ToZnIPv6Address(const std::string& AAddr);

// ---------------------------------------------------------------------------------------
// Ticks, threads and diagnostics

/// Milliseconds of the monotonic clock, low 32 bits; measure time-outs with GetTickDiff.
uint32_t Ticks();
/// ANewTickCount - AOldTickCount modulo 2^32, so a wrapped counter still gives the ticks elapsed.
inline uint32_t GetTickDiff(uint32_t AOldTickCount, uint32_t ANewTickCount) {
  return ANewTickCount - AOldTickCount;
}
/// Suspends the calling thread for ATime milliseconds.
void Sleep(uint32_t ATime);
bool InMainThread();
/// Whether the caller runs in AThread.
bool IsCurrentThread(const TThread* AThread);
/// AThread's OS handle (0 before it has started).
pthread_t GetThreadHandle(const TThread* AThread);
/// Sets AThread's priority; APolicy has no effect.
void SetThreadPriority(TThread* AThread, TThreadPriority APriority, int32_t APolicy = -MaxInt);
/// The OS ids of the calling thread and of the process.
uint32_t CurrentThreadId();
uint32_t CurrentProcessId();
/// Names the calling thread for debuggers and tools (cut to the OS's 15 bytes).
void SetThreadName(const std::string& AName);
/// The text, as one line, to the diagnostic output (stderr).
void DebugOutput(const std::string& AText);
/// Placeholder of unfinished operations: raises EZnException "To do item undone.".
[[noreturn]] void ToDo();

// ---------------------------------------------------------------------------------------
// Services file

/// "/etc/services".
std::string ServicesFilePath();
/// Appends the port numbers of the services file AFileName to VPorts in file order, a port
/// equal to the one of the line before skipped (tcp/udp pairs give one entry). A missing
/// file raises EFOpenError, a line without a blank before its port EZnCorruptServicesFile,
/// a port that is not a number EConvertError; ports read before the error stay in VPorts.
void LoadServicesPorts(const std::string& AFileName, std::vector<int32_t>& VPorts);
/// The ports of ServicesFilePath(), read on the first call and kept; later calls return the
/// same list, also when the first read failed part-way.
const std::vector<int32_t>& ZnPorts();

}  // namespace Zarn
