/*
 * Low-level helpers of the library: byte arrays built from and read back into plain values, stream
 * and line reading, delimiter-driven text splitting, number and IP address text, ticks and thread
 * naming, and the port list of the services file. The byte and address parsers share a few
 * unnamed-namespace primitives (CheckRange, TakeBefore, ReadHex, ForEachColumn), so a change there
 * reaches many public functions. Byte-array indexes count from 0, while the position-based text
 * functions count from 1 and answer 0 for "not found". Apart from the port list cached by ZnPorts,
 * nothing is kept between calls, and no call has to precede another.
 */
#include <Zarn/System/ZnGlobal.h>

#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <Zarn/System/ZnStreamVCL.h>

namespace Zarn {

std::string ZarnVersion() { return "0.1.0"; }

namespace {

// Kept apart from CheckRange so that BytesToString, whose start rule differs, raises the same
// exception.
[[noreturn]] void RaiseOutOfBounds() { EZnRangeException::Toss(RSIndexOutOfBounds); }

/// Raises unless AIndex..AIndex+ACount lies inside an array of ALength bytes.
void CheckRange(int64_t AIndex, int64_t ACount, size_t ALength) {
  // The sum is formed in 64 bits, so two large 32-bit arguments cannot wrap past the test. An
  // empty range at the very end passes: index 4, count 0 in an array of 4 bytes.
  if (AIndex < 0 || ACount < 0 || AIndex + ACount > static_cast<int64_t>(ALength)) RaiseOutOfBounds();
}

// The bytes come out in the machine's own order: on a little-endian host the uint16_t 0x0102 gives
// 02 01. Values meant for the wire have to be swapped beforehand.
template <class T>
TZnBytes ValueToBytes(T AValue) {
  TZnBytes LResult(sizeof(T));
  std::memcpy(LResult.data(), &AValue, sizeof(T));
  return LResult;
}

// Overwrites the front of an existing array without resizing it; bytes after the value keep their
// content.
template <class T>
void ValueToBytesF(TZnBytes& VBytes, T AValue) {
  ZN_ASSERT(VBytes.size() >= sizeof(T), "byte array too short for the value");
  std::memcpy(VBytes.data(), &AValue, sizeof(T));
}

// Reverses ValueToBytes, with the same host byte order.
template <class T>
T BytesToValue(const TZnBytes& AValue, int32_t AIndex) {
  // The index is tested for being negative first, because the cast to size_t would turn -1 into a
  // huge number and the sum could then wrap.
  ZN_ASSERT(AIndex >= 0 && AValue.size() >= static_cast<size_t>(AIndex) + sizeof(T),
            "byte array too short for the value");
  T LResult;
  // Copied rather than read through a cast pointer, since AIndex may leave the value unaligned for
  // T.
  std::memcpy(&LResult, AValue.data() + AIndex, sizeof(T));
  return LResult;
}

// Unlike BytesToValue, which asserts, the CopyTZn functions built on this raise EZnRangeException
// when the value does not fit.
template <class T>
void CopyValue(const T& AValue, TZnBytes& VDest, int32_t ADestIndex) {
  CheckRange(ADestIndex, sizeof(T), VDest.size());
  std::memcpy(VDest.data() + ADestIndex, &AValue, sizeof(T));
}

/// Position (0-based) of ADelim in AText regardless of ASCII case, or npos.
size_t FindCaseInsensitive(const std::string& AText, const std::string& ADelim) {
  // An empty delimiter would match at the start of a non-empty text, so FetchCaseInsensitive
  // filters it out before calling.
  auto LIt = std::search(AText.begin(), AText.end(), ADelim.begin(), ADelim.end(),
                         [](char A, char B) { return UpCase(A) == UpCase(B); });
  return LIt == AText.end() ? std::string::npos : static_cast<size_t>(LIt - AText.begin());
}

/// The text before the 0-based ADelimPos; with ADelete AInput keeps what follows the delimiter.
std::string TakeBefore(std::string& AInput, size_t ADelimPos, size_t ADelimLength, bool ADelete) {
  // Without a delimiter the whole input is the result. With ADelete the text is swapped out
  // instead of copied, which also leaves AInput empty, so a loop of Fetch calls ends on empty
  // input.
  if (ADelimPos == std::string::npos) {
    if (!ADelete) return AInput;
    std::string LResult;
    LResult.swap(AInput);
    return LResult;
  }
  std::string LResult(AInput, 0, ADelimPos);
  // The delimiter goes too: "a=b" with "=" returns "a" and leaves "b".
  if (ADelete) AInput.erase(0, ADelimPos + ADelimLength);
  return LResult;
}

/// Reads hex digits into VValue; false for empty text, other characters or a value past AMax.
bool ReadHex(std::string_view AText, uint64_t AMax, uint64_t& VValue) {
  // Empty text is refused here so that an address group with no digits, as in a stray colon,
  // counts as an error and not as 0.
  if (AText.empty()) return false;
  uint64_t LValue = 0;
  for (char C : AText) {
    int LDigit;
    if (C >= '0' && C <= '9') {
      LDigit = C - '0';
    } else if (C >= 'A' && C <= 'F') {
      LDigit = C - 'A' + 10;
    } else if (C >= 'a' && C <= 'f') {
      LDigit = C - 'a' + 10;
    } else {
      return false;
    }
    LValue = LValue * 16 + static_cast<uint64_t>(LDigit);
    // Tested after every digit, so the value stays near AMax and cannot overflow 64 bits however
    // long the text is. VValue is written only on success.
    if (LValue > AMax) return false;
  }
  VValue = LValue;
  return true;
}

// The decimal twin of ReadHex, under the same rules: digits only, no sign, no blanks, and VValue
// untouched on failure.
bool ReadDecimal(std::string_view AText, uint64_t AMax, uint64_t& VValue) {
  if (AText.empty()) return false;
  uint64_t LValue = 0;
  for (char C : AText) {
    if (!IsNumeric(C)) return false;
    LValue = LValue * 10 + static_cast<uint64_t>(C - '0');
    if (LValue > AMax) return false;
  }
  VValue = LValue;
  return true;
}

// The piece is copied once, into the list (a parameter may be a whole long line).
void AddStartPosition(TStrings* AStrings, std::string_view AItem, size_t APosition) {
  // The position is stored as a number in the object slot and points at nothing; readers cast it
  // back to an integer and must not dereference it.
  AStrings->AddMoved(std::string(AItem), reinterpret_cast<TObject*>(static_cast<intptr_t>(APosition)));
}

/// Calls AAdd(piece, 1-based start) for each non-empty piece of AData between delimiters.
template <class TAdd>
void ForEachColumn(std::string_view AData, const std::string& ADelim, TAdd AAdd) {
  // With no delimiter the data is one piece, and searching for an empty string would never
  // advance.
  if (ADelim.empty()) {
    if (!AData.empty()) AAdd(AData, 1);
    return;
  }
  size_t LLeft = 0;
  while (LLeft < AData.size()) {
    size_t LPos = AData.find(ADelim, LLeft);
    size_t LEnd = LPos == std::string_view::npos ? AData.size() : LPos;
    // Adjacent delimiters yield no piece, but positions still count them: "a,,b" split at ","
    // gives a at 1 and b at 4.
    if (LEnd > LLeft) AAdd(AData.substr(LLeft, LEnd - LLeft), LLeft + 1);
    if (LPos == std::string_view::npos) break;
    // Continues behind the whole delimiter, so one of several characters is never matched again
    // from its middle.
    LLeft = LPos + ADelim.size();
  }
}

// Run by both split functions before anything is added: the target list is emptied, so the result
// replaces earlier content.
void CheckSplitTarget(TStrings* AStrings) {
  ZN_ASSERT(AStrings != nullptr, "AStrings is not assigned");
  // The start positions are stored as objects: a list that frees its objects would free them.
  auto LList = ZnCastTo<TStringList>(AStrings);
  // Only a TStringList can be asked about ownership; for another TStrings class the cast gives
  // nullptr and the caller answers for it.
  ZN_ASSERT(LList == nullptr || !LList->OwnsObjects(), "AStrings must not own its objects");
  AStrings->Clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Values to and from byte arrays

TZnBytes ToBytes(const std::string& AValue, TZnEncoding AEncoding) {
  // The default encoding is rejected so that callers must name one. For the others the string's
  // bytes are taken over unchanged, with no conversion.
  EZnException::IfTrue(AEncoding == enDefault, RSNoEncodingSpecified);
  return TZnBytes(AValue.begin(), AValue.end());
}

TZnBytes ToBytes(char AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(uint8_t AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(int16_t AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(uint16_t AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(int32_t AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(uint32_t AValue) { return ValueToBytes(AValue); }
TZnBytes ToBytes(int64_t AValue) { return ValueToBytes(AValue); }

// Takes the first ASize bytes; a size beyond the source is an assertion, not a shorter result.
TZnBytes ToBytes(const TZnBytes& AValue, int32_t ASize) {
  ZN_ASSERT(ASize >= 0 && AValue.size() >= static_cast<size_t>(ASize), "byte array shorter than the size");
  return TZnBytes(AValue.begin(), AValue.begin() + ASize);
}

TZnBytes RawToBytes(const void* AValue, int32_t ASize) {
  // A null block is accepted only together with size 0, which gives an empty array.
  ZN_ASSERT(ASize >= 0 && (AValue != nullptr || ASize == 0), "invalid memory block");
  auto LBytes = static_cast<const uint8_t*>(AValue);
  return TZnBytes(LBytes, LBytes + ASize);
}

void ToBytesF(TZnBytes& VBytes, char AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, uint8_t AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, int16_t AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, uint16_t AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, int32_t AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, uint32_t AValue) { ValueToBytesF(VBytes, AValue); }
void ToBytesF(TZnBytes& VBytes, int64_t AValue) { ValueToBytesF(VBytes, AValue); }

// Copies the first ASize bytes over the front of VBytes and leaves the rest and the length as they
// were.
void ToBytesF(TZnBytes& VBytes, const TZnBytes& AValue, int32_t ASize) {
  ZN_ASSERT(ASize >= 0 && VBytes.size() >= static_cast<size_t>(ASize) && AValue.size() >= static_cast<size_t>(ASize),
            "byte array shorter than the size");
  std::copy_n(AValue.begin(), ASize, VBytes.begin());
}

void RawToBytesF(TZnBytes& VBytes, const void* AValue, int32_t ASize) {
  ZN_ASSERT(ASize >= 0 && VBytes.size() >= static_cast<size_t>(ASize), "byte array shorter than the size");
  // memcpy must not be given a null pointer even for zero bytes, so the call is skipped for an
  // empty block.
  if (ASize > 0) std::memcpy(VBytes.data(), AValue, static_cast<size_t>(ASize));
}

char BytesToChar(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<char>(AValue, AIndex); }
int16_t BytesToShort(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<int16_t>(AValue, AIndex); }
uint16_t BytesToWord(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<uint16_t>(AValue, AIndex); }
int32_t BytesToInteger(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<int32_t>(AValue, AIndex); }
uint32_t BytesToCardinal(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<uint32_t>(AValue, AIndex); }
int64_t BytesToInt64(const TZnBytes& AValue, int32_t AIndex) { return BytesToValue<int64_t>(AValue, AIndex); }
TZnIPv6Address BytesToIPv6(const TZnBytes& AValue, int32_t AIndex) {
  return BytesToValue<TZnIPv6Address>(AValue, AIndex);
}

// The size of VBuffer cannot be checked here: the caller guarantees room for ASize bytes.
void BytesToRaw(const TZnBytes& AValue, void* VBuffer, int32_t ASize) {
  ZN_ASSERT(ASize >= 0 && AValue.size() >= static_cast<size_t>(ASize), "byte array shorter than the size");
  if (ASize > 0) std::memcpy(VBuffer, AValue.data(), static_cast<size_t>(ASize));
}

std::string BytesToString(const TZnBytes& AValue, int32_t AStartIndex, int32_t AMaxCount) {
  const int64_t LLength = static_cast<int64_t>(AValue.size());
  // The start must lie on an existing byte, with one exception: start 0 of an empty array is
  // allowed and gives an empty string. Start 3 of 3 bytes raises.
  if (!(LLength == 0 && AStartIndex == 0) && (AStartIndex < 0 || AStartIndex >= LLength)) RaiseOutOfBounds();
  // AMaxCount is an upper limit, cut to what is there: 5 bytes, start 3, limit 10 gives 2. A limit
  // of 0 or less gives an empty string.
  const int64_t LCount = std::min<int64_t>(AMaxCount, LLength - AStartIndex);
  if (LCount <= 0) return std::string();
  auto LStart = reinterpret_cast<const char*>(AValue.data()) + AStartIndex;
  return std::string(LStart, static_cast<size_t>(LCount));
}

// Both ranges are checked before anything moves, so a failing call leaves VDest unchanged. VDest
// is never grown.
void CopyTZnBytes(const TZnBytes& ASource, int32_t ASourceIndex, TZnBytes& VDest, int32_t ADestIndex,
                  int32_t ALength) {
  ZN_ASSERT(ALength >= 0 && ASource.size() >= static_cast<size_t>(ALength), "source shorter than the length");
  CheckRange(ASourceIndex, ALength, ASource.size());
  CheckRange(ADestIndex, ALength, VDest.size());
  // memmove, because source and destination may be the same array with overlapping ranges, as when
  // the rest of a buffer is shifted to its front.
  if (ALength > 0) std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ALength));
}

void CopyTZnWord(uint16_t AValue, TZnBytes& VDest, int32_t ADestIndex) { CopyValue(AValue, VDest, ADestIndex); }
void CopyTZnLongWord(uint32_t AValue, TZnBytes& VDest, int32_t ADestIndex) { CopyValue(AValue, VDest, ADestIndex); }
void CopyTZnInt64(int64_t AValue, TZnBytes& VDest, int32_t ADestIndex) { CopyValue(AValue, VDest, ADestIndex); }
void CopyTZnIPV6Address(const TZnIPv6Address& AValue, TZnBytes& VDest, int32_t ADestIndex) {
  CopyValue(AValue, VDest, ADestIndex);
}

void CopyTZnString(const std::string& ASource, TZnBytes& VDest, int32_t ADestIndex, int32_t ALength) {
  // A negative length stands for the whole string; an explicit one must not exceed it.
  const int64_t LLength = ALength < 0 ? static_cast<int64_t>(ASource.size()) : ALength;
  CheckRange(0, LLength, ASource.size());
  CheckRange(ADestIndex, LLength, VDest.size());
  std::memcpy(VDest.data() + ADestIndex, ASource.data(), static_cast<size_t>(LLength));
}

// The same contract as CopyTZnBytes for memory that is not held in a TZnBytes.
void CopyTZnByteArray(std::span<const uint8_t> ASource, int32_t ASourceIndex, std::span<uint8_t> VDest,
                      int32_t ADestIndex, int32_t ALength) {
  CheckRange(ASourceIndex, ALength, ASource.size());
  CheckRange(ADestIndex, ALength, VDest.size());
  if (ALength > 0) std::memmove(VDest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ALength));
}

// Fills from the first byte. A count larger than the array raises before any byte is written.
void FillBytes(TZnBytes& VBytes, int32_t ACount, uint8_t AValue) {
  CheckRange(0, ACount, VBytes.size());
  std::fill_n(VBytes.begin(), ACount, AValue);
}

void AppendBytes(TZnBytes& VBytes, const TZnBytes& AAdd) { VBytes.insert(VBytes.end(), AAdd.begin(), AAdd.end()); }

void AppendByte(TZnBytes& VBytes, uint8_t AByte) { VBytes.push_back(AByte); }

// Grows VBytes, unlike CopyTZnString, which writes into existing room; a negative ALength again
// takes the whole string.
void AppendString(TZnBytes& VBytes, const std::string& AStr, int32_t ALength) {
  const int64_t LLength = ALength < 0 ? static_cast<int64_t>(AStr.size()) : ALength;
  CheckRange(0, LLength, AStr.size());
  VBytes.insert(VBytes.end(), AStr.begin(), AStr.begin() + LLength);
}

bool IsASCII(const TZnBytes& ABytes) {
  return std::all_of(ABytes.begin(), ABytes.end(), [](uint8_t B) { return IsASCII(B); });
}

bool IsASCIILDH(uint8_t AByte) {
  // Besides letters, digits and the hyphen, every byte from 0x80 up is accepted, so the bytes of
  // non-ASCII UTF-8 characters pass; the dot does not.
  return AByte == '-' || (AByte >= '0' && AByte <= '9') || (AByte >= 'A' && AByte <= 'Z') ||
         (AByte >= 'a' && AByte <= 'z') || AByte >= 0x80;
}

bool IsASCIILDH(const TZnBytes& ABytes) {
  return std::all_of(ABytes.begin(), ABytes.end(), [](uint8_t B) { return IsASCIILDH(B); });
}

// Recognises a label whose third and fourth bytes are hyphens after one of the listed letter
// pairs, in either case.
bool StartsWithACE(const TZnBytes& ABytes) {
  static const char* const kPrefixes[] = {"BL", "BQ", "DQ", "LQ", "MQ", "RA", "WQ", "ZQ"};
  // More than four bytes are required, so a bare prefix with nothing behind it is refused; the
  // size test also has to precede the indexing.
  if (ABytes.size() <= 4 || ABytes[2] != '-' || ABytes[3] != '-') return false;
  const char LFirst = UpCase(static_cast<char>(ABytes[0]));
  const char LSecond = UpCase(static_cast<char>(ABytes[1]));
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](const char* P) { return P[0] == LFirst && P[1] == LSecond; });
}

// ---------------------------------------------------------------------------------------
// Streams

int32_t ReadTZnBytesFromStream(TStream* AStream, TZnBytes& VBytes, int32_t ACount) {
  return TZnStreamHelperVCL::ReadBytes(AStream, VBytes, ACount, 0);
}

void WriteTZnBytesToStream(TStream* AStream, const TZnBytes& ABytes) { TZnStreamHelperVCL::Write(AStream, ABytes, -1); }

// Reads from the current position. A negative ASize means everything up to the end, and a larger
// size than is left is cut, so the result may be shorter than asked for.
std::string ReadStringFromStream(TStream* AStream, int32_t ASize) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  // A position beyond the end would give a negative rest, which is held at 0.
  const int64_t LAvailable = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
  const int64_t LWanted = ASize < 0 ? LAvailable : std::min<int64_t>(ASize, LAvailable);
  std::string LResult(static_cast<size_t>(LWanted), '\0');
  int64_t LDone = 0;
  // A stream may deliver less than requested per call, hence the loop; it ends early when a read
  // gives nothing.
  while (LDone < LWanted) {
    int64_t LRead = AStream->Read(LResult.data() + LDone, LWanted - LDone);
    if (LRead <= 0) break;
    LDone += LRead;
  }
  // Drops the padding zeros left when the stream ended before the size it reported.
  LResult.resize(static_cast<size_t>(LDone));
  return LResult;
}

// Returns the number of characters read, 1 or 0; at the end of the stream it does not raise.
int32_t ReadCharFromStream(TStream* AStream, char& VChar) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  return AStream->Read(&VChar, 1) == 1 ? 1 : 0;
}

void WriteStringToStream(TStream* AStream, const std::string& AStr) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  if (!AStr.empty()) AStream->WriteBuffer(AStr.data(), static_cast<int64_t>(AStr.size()));
}

void WriteMemoryStreamToStream(TMemoryStream* ASrc, TStream* ADest, int64_t ACount) {
  ZN_ASSERT(ASrc != nullptr && ADest != nullptr, "stream is not assigned");
  // The count is measured against the whole memory stream, because the copy starts at the
  // beginning of its memory and not at its current position.
  CheckRange(0, ACount, static_cast<size_t>(ASrc->Size()));
  if (ACount > 0) ADest->WriteBuffer(ASrc->Memory(), ACount);
}

// Returns the next line without its end mark, accepting LF, CR LF and a lone CR. It reads ahead in
// chunks and keeps the true logical position in LPosition, which is put back into the stream at
// the end; the stream therefore has to be seekable and know its size.
std::string ReadLnFromStream(TStream* AStream, int32_t AMaxLineLength, bool AExceptionIfEOF) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  constexpr int64_t kChunkSize = 2048;
  // A negative limit means practically none.
  const int64_t LMaxLength = AMaxLineLength < 0 ? MaxInt : AMaxLineLength;
  int64_t LPosition = AStream->Position();
  const int64_t LSize = AStream->Size();
  if (LSize - LPosition <= 0) {
    // An empty line and the end of the stream both give an empty string; only AExceptionIfEOF lets
    // a caller tell them apart.
    if (AExceptionIfEOF) EZnEndOfStream::Toss(Format(RSEndOfStream, "", LPosition));
    return std::string();
  }

  std::string LResult;
  char LBuffer[kChunkSize];
  bool LLineEnd = false;
  while (LPosition < LSize && !LLineEnd) {
    const int64_t LChunk = AStream->Read(LBuffer, std::min(kChunkSize, LSize - LPosition));
    if (LChunk <= 0) break;
    int64_t LText = LChunk;
    // LText counts the characters that belong to the line, LConsumed also its end mark. For
    // "ab\r\ncd" they become 2 and 4.
    int64_t LConsumed = LChunk;
    for (int64_t I = 0; I < LChunk; ++I) {
      if (LBuffer[I] != '\n' && LBuffer[I] != '\r') continue;
      LLineEnd = true;
      LText = I;
      LConsumed = I + 1;
      if (LBuffer[I] == '\r') {
        if (I + 1 < LChunk) {
          if (LBuffer[I + 1] == '\n') ++LConsumed;
        } else if (LPosition + LChunk < LSize) {
          // A CR LF split across two chunks is one line end, not a line end and an empty line.
          char LNext;
          // If the byte read is not LF it belongs to the next line; LConsumed does not count it,
          // and the final SetPosition gives it back.
          if (AStream->Read(&LNext, 1) == 1 && LNext == '\n') ++LConsumed;
        }
      }
      break;
    }
    // Advanced before the length check, which takes this step back when the line is too long.
    LPosition += LConsumed;
    if (static_cast<int64_t>(LResult.size()) + LText > LMaxLength) {
      // Only what fits is taken; the rest of the long line stays in the stream.
      LText = LMaxLength - static_cast<int64_t>(LResult.size());
      LLineEnd = true;
      // With a limit of 5 and "abcdefgh\n", the position has gone to 9; subtracting the 9 consumed
      // and adding the 5 kept leaves it at 5, so the next call starts at "f".
      LPosition = LPosition - LConsumed + LText;
    }
    LResult.append(LBuffer, static_cast<size_t>(LText));
  }
  // Undoes the read-ahead: the physical position is usually at the end of a chunk, well past the
  // line returned.
  AStream->SetPosition(LPosition);
  return LResult;
}

// Adapts the raw-buffer interface to ZnRead, which works on a byte array, by way of a temporary
// one. Fewer bytes than asked for may be returned, and a failure reported by ZnRead as a negative
// count becomes 0.
int64_t TZnBaseStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // ZnRead counts in 32 bits, so a larger request is served in part and the caller has to ask
  // again.
  const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(ACount, MaxInt));
  TZnBytes LBytes(static_cast<size_t>(LCount));
  const int32_t LRead = ZnRead(LBytes, 0, LCount);
  if (LRead <= 0) return 0;
  // Protects ABuffer should a descendant report more bytes than it was asked for.
  const int32_t LDelivered = std::min(LRead, LCount);
  std::memcpy(ABuffer, LBytes.data(), static_cast<size_t>(LDelivered));
  return LDelivered;
}

// Hands ZnWrite a copy of the data and returns its count unchanged. A request above MaxInt is
// written only in part.
int64_t TZnBaseStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int32_t LCount = static_cast<int32_t>(std::min<int64_t>(ACount, MaxInt));
  auto LBytes = static_cast<const uint8_t*>(ABuffer);
  return ZnWrite(TZnBytes(LBytes, LBytes + LCount), 0, LCount);
}

int64_t TZnBaseStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) { return ZnSeek(AOffset, AOrigin); }

void TZnBaseStream::SetSize(int64_t ANewSize) { ZnSetSize(ANewSize); }

TFileCreateStream::TFileCreateStream(const std::string& AFileName) : TFileStream(AFileName, fmCreate) {}

TAppendFileStream::TAppendFileStream(const std::string& AFileName)
    : TFileStream(AFileName, fmOpenReadWrite | fmShareDenyWrite | fmOpenAppend) {
  // The first write then goes after the existing content instead of over it.
  Seek(0, soEnd);
}

TReadFileNonExclusiveStream::TReadFileNonExclusiveStream(const std::string& AFileName)
    : TFileStream(AFileName, fmOpenRead | fmShareDenyNone) {}

// Exclusive towards writers only: the share mode still admits other readers.
TReadFileExclusiveStream::TReadFileExclusiveStream(const std::string& AFileName)
    : TFileStream(AFileName, fmOpenRead | fmShareDenyWrite) {}

// ---------------------------------------------------------------------------------------
// Text

int32_t ZarnPos(const std::string& ASubStr, const std::string& AStr) {
  // An empty search text is never found, whereas std::string::find would report it at the start.
  if (ASubStr.empty()) return 0;
  size_t LPos = AStr.find(ASubStr);
  return LPos == std::string::npos ? 0 : static_cast<int32_t>(LPos + 1);
}

// Splits AInput at the first delimiter and returns the part before it; with ADelete the input
// keeps only the part after it, which lets callers peel off fields one by one.
std::string Fetch(std::string& AInput, const std::string& ADelim, bool ADelete, bool ACaseSensitive) {
  if (!ACaseSensitive) return FetchCaseInsensitive(AInput, ADelim, ADelete);
  // An empty delimiter is treated as not found, so the whole input is taken.
  const size_t LPos = ADelim.empty() ? std::string::npos : AInput.find(ADelim);
  return TakeBefore(AInput, LPos, ADelim.size(), ADelete);
}

std::string FetchCaseInsensitive(std::string& AInput, const std::string& ADelim, bool ADelete) {
  const size_t LPos = ADelim.empty() ? std::string::npos : FindCaseInsensitive(AInput, ADelim);
  return TakeBefore(AInput, LPos, ADelim.size(), ADelete);
}

void SplitColumnsNoTrim(const std::string& AData, TStrings* AStrings, const std::string& ADelim) {
  CheckSplitTarget(AStrings);
  ForEachColumn(AData, ADelim,
                [&](std::string_view APiece, size_t APosition) { AddStartPosition(AStrings, APiece, APosition); });
}

// Trims the data and then each piece, but keeps positions relative to the original AData. In "  a,
// b" the pieces are a at 3 and b at 5: the position is that of the untrimmed piece, the blank
// before b included.
void SplitColumns(const std::string& AData, TStrings* AStrings, const std::string& ADelim) {
  CheckSplitTarget(AStrings);
  const std::string_view LData = TrimView(AData);
  if (LData.empty()) return;
  // Both views look into the same buffer, so the pointer difference is the number of blanks
  // trimmed at the front.
  const size_t LLeadingBlanks = static_cast<size_t>(LData.data() - AData.data());
  ForEachColumn(LData, ADelim, [&](std::string_view APiece, size_t APosition) {
    AddStartPosition(AStrings, TrimView(APiece), APosition + LLeadingBlanks);
  });
}

// Searches from the 1-based AStartPos, yet the result counts from the start of AStr, not from
// AStartPos.
int32_t PosIdx(const std::string& ASubStr, const std::string& AStr, uint32_t AStartPos) {
  if (ASubStr.empty() || AStr.empty()) return 0;
  // 0 is accepted as a start and means the same as 1.
  const size_t LStart = AStartPos == 0 ? 0 : AStartPos - 1;
  if (LStart + ASubStr.size() > AStr.size()) return 0;
  size_t LPos = AStr.find(ASubStr, LStart);
  return LPos == std::string::npos ? 0 : static_cast<int32_t>(LPos + 1);
}

// Searches exactly AMemorySize bytes; the buffer needs no terminating NUL and may contain NULs.
int32_t MemoryPos(const std::string& ASubStr, const char* AMemBuff, int32_t AMemorySize) {
  if (ASubStr.empty() || AMemBuff == nullptr || AMemorySize <= 0 ||
      ASubStr.size() > static_cast<size_t>(AMemorySize)) {
    return 0;
  }
  std::string_view LMemory(AMemBuff, static_cast<size_t>(AMemorySize));
  size_t LPos = LMemory.find(ASubStr);
  return LPos == std::string_view::npos ? 0 : static_cast<int32_t>(LPos + 1);
}

// Gives the 0-based index of the first match or -1, unlike the text searches above, where 0 means
// not found.
int32_t PosInStrArray(const std::string& ASearchStr, const std::vector<std::string>& AContents, bool ACaseSensitive) {
  for (size_t I = 0; I < AContents.size(); ++I) {
    if (ACaseSensitive ? AContents[I] == ASearchStr : TextIsSame(AContents[I], ASearchStr)) {
      return static_cast<int32_t>(I);
    }
  }
  return -1;
}

int32_t PosInSmallIntArray(int16_t ASearchInt, const std::vector<int16_t>& AArray) {
  auto LIt = std::find(AArray.begin(), AArray.end(), ASearchInt);
  return LIt == AArray.end() ? -1 : static_cast<int32_t>(LIt - AArray.begin());
}

bool CharIsInSet(const std::string& AString, int32_t ACharPos, const std::string& ASet) {
  // Only a position below 1 is a programming error; one past the end is answered with false, so
  // callers can scan without checking the length.
  EZnException::IfTrue(ACharPos < 1, RSInvalidCharPosInCharIsInSet);
  if (static_cast<size_t>(ACharPos) > AString.size()) return false;
  return ASet.find(AString[static_cast<size_t>(ACharPos) - 1]) != std::string::npos;
}

bool CharIsInEOF(const std::string& AString, int32_t ACharPos) {
  EZnException::IfTrue(ACharPos < 1, RSInvalidCharPosInCharIsInEOF);
  if (static_cast<size_t>(ACharPos) > AString.size()) return false;
  const char C = AString[static_cast<size_t>(ACharPos) - 1];
  return C == '\r' || C == '\n';
}

bool TextIsSame(const std::string& A1, const std::string& A2) { return SameText(A1, A2); }

bool TextStartsWith(const std::string& AText, const std::string& ASubText) {
  // The length test has to come first, because std::equal reads as many characters from AText as
  // ASubText has. An empty ASubText matches every text.
  return AText.size() >= ASubText.size() &&
         std::equal(ASubText.begin(), ASubText.end(), AText.begin(),
                    [](char A, char B) { return UpCase(A) == UpCase(B); });
}

std::string ZarnLowerCase(const std::string& AStr) { return LowerCase(AStr); }
std::string ZarnUpperCase(const std::string& AStr) { return UpperCase(AStr); }
int ZarnCompareStr(const std::string& A1, const std::string& A2) { return CompareStr(A1, A2); }

// A start outside the string or a count of 0 or less changes nothing; a count past the end deletes
// up to the end.
void ZnDelete(std::string& VStr, int32_t AIndex, int32_t ACount) {
  if (AIndex < 1 || static_cast<size_t>(AIndex) > VStr.size() || ACount <= 0) return;
  VStr.erase(static_cast<size_t>(AIndex) - 1, static_cast<size_t>(ACount));
}

void ZnInsert(const std::string& ASource, std::string& VDest, int32_t AIndex) {
  // The 1-based index is clamped at both ends: 1 or less inserts in front, anything past the end
  // appends.
  const size_t LAt = std::min(static_cast<size_t>(std::max(AIndex, 1)) - 1, VDest.size());
  VDest.insert(LAt, ASource);
}

// ---------------------------------------------------------------------------------------
// Number text

bool IsNumeric(const std::string& AValue) {
  int64_t LValue;
  // Decided by conversion, not by looking at digits, so a number too large for 64 bits is not
  // numeric.
  return TryStrToInt64(AValue, LValue);
}

bool IsHexidecimal(char AChar) {
  return IsNumeric(AChar) || (AChar >= 'A' && AChar <= 'F') || (AChar >= 'a' && AChar <= 'f');
}

// An empty string counts as hexadecimal, since no character contradicts it; IsOctal below behaves
// alike. Callers that need at least one digit have to check for it.
bool IsHexidecimal(const std::string& AValue) {
  return std::all_of(AValue.begin(), AValue.end(), [](char C) { return IsHexidecimal(C); });
}

bool IsOctal(const std::string& AValue) {
  return std::all_of(AValue.begin(), AValue.end(), [](char C) { return IsOctal(C); });
}

std::string ByteToHex(uint8_t AByte) { return {ZnHexDigits[AByte >> 4], ZnHexDigits[AByte & 0x0F]}; }

namespace {
std::string BytesToHex(const uint8_t* ABytes, size_t ACount) {
  std::string LResult(ACount * 2, '0');
  for (size_t I = 0; I < ACount; ++I) {
    LResult[2 * I] = ZnHexDigits[ABytes[I] >> 4];
    LResult[2 * I + 1] = ZnHexDigits[ABytes[I] & 0x0F];
  }
  return LResult;
}
}  // namespace

std::string ToHex(const TZnBytes& AValue) { return BytesToHex(AValue.data(), AValue.size()); }

// Shows the bytes in memory order, not the numbers: on a little-endian host 0x01020304 becomes
// 04030201.
std::string ToHex(std::span<const uint32_t> AValue) {
  return BytesToHex(reinterpret_cast<const uint8_t*>(AValue.data()), AValue.size_bytes());
}

std::string ByteToOctal(uint8_t AByte) {
  std::string LResult = {ZnOctalDigits[(AByte >> 6) & 7], ZnOctalDigits[(AByte >> 3) & 7], ZnOctalDigits[AByte & 7]};
  // A leading 0 marks octal text, so one is added when the three digits do not already start with
  // it: 8 gives 010, 200 gives 0310. ReadIPv4Part relies on the same mark.
  if (LResult[0] != '0') LResult.insert(0, 1, '0');
  return LResult;
}

// ---------------------------------------------------------------------------------------
// IP address text

std::string MakeDWordIntoIPv4Address(uint32_t AValue) {
  // The highest byte comes first: 0x0A000001 gives 10.0.0.1.
  return Format("%d.%d.%d.%d", AValue >> 24, (AValue >> 16) & 0xFF, (AValue >> 8) & 0xFF, AValue & 0xFF);
}

namespace {
// One part of IPv4 text: hex ("0x" first), octal ("0" first, octal digits only) or decimal;
// false when it is no number or exceeds AMax.
bool ReadIPv4Part(std::string_view APart, uint64_t AMax, uint64_t& VValue) {
  unsigned LBase = 10;
  // The prefix decides the base: "0x10" is 16, "010" is 8. A part such as "08" has a leading 0 but
  // no octal digits throughout, so it is read as decimal 8.
  if (APart.size() >= 2 && APart[0] == '0' && (APart[1] == 'x' || APart[1] == 'X')) {
    LBase = 16;
    APart.remove_prefix(2);
  } else if (APart.size() >= 2 && APart[0] == '0' && IsOctal(std::string(APart))) {
    LBase = 8;
  }
  // Catches both an empty part, as in "1..2", and a "0x" with nothing behind it.
  if (APart.empty()) return false;
  VValue = 0;
  for (char C : APart) {
    unsigned LDigit;
    if (C >= '0' && C <= '9') {
      LDigit = unsigned(C - '0');
    } else if (LBase == 16 && IsHexidecimal(C)) {
      LDigit = unsigned(UpCase(C) - 'A' + 10);
    } else {
      return false;
    }
    VValue = VValue * LBase + LDigit;
    // Checked per digit, so a long run of digits is refused before the 64-bit value can overflow.
    if (VValue > AMax) return false;
  }
  return true;
}
}  // namespace

uint32_t IPv4ToDWord(const std::string& AIPAddress, bool& VErr) {
  VErr = false;
  // Empty text is not an error: it gives 0 with VErr false.
  if (AIPAddress.empty()) return 0;
  // Set to failure in advance, so each early return below reports it; only the complete run clears
  // it.
  VErr = true;
  std::vector<std::string_view> LParts;
  std::string_view LRest = AIPAddress;
  for (;;) {
    const size_t LDot = LRest.find('.');
    // Without a further dot LDot is npos and substr takes all that is left. A dot at the end
    // therefore adds an empty last part, which ReadIPv4Part refuses.
    LParts.push_back(LRest.substr(0, LDot));
    if (LDot == std::string_view::npos) break;
    LRest.remove_prefix(LDot + 1);
  }
  if (LParts.size() > 4) return 0;
  uint32_t LResult = 0;
  for (size_t I = 0; I < LParts.size(); ++I) {
    // A part is one byte, except the last: it fills every byte still free (10.1 is
    // 10.0.0.1; a lone number is the whole address) and must fit in them.
    const size_t LBytes = I + 1 < LParts.size() ? 1 : 4 - I;
    // For 10.1 the first part has 1 byte (at most 255) and the last 4 - 1 = 3 bytes (at most
    // 0xFFFFFF); the result is 10 shifted by 24 bits, plus 1: 0x0A000001.
    const uint64_t LMax = (uint64_t(1) << (8 * LBytes)) - 1;
    uint64_t LValue = 0;
    if (!ReadIPv4Part(LParts[I], LMax, LValue)) return 0;
    LResult = LBytes == 4 ? uint32_t(LValue) : uint32_t((uint64_t(LResult) << (8 * LBytes)) | LValue);
  }
  VErr = false;
  return LResult;
}

uint32_t IPv4ToDWord(const std::string& AIPAddress) {
  bool LErr;
  return IPv4ToDWord(AIPAddress, LErr);
}

// Rewrites any form IPv4ToDWord accepts as four decimal parts, and gives an empty string for
// malformed text. Empty input is no error there and comes back as 0.0.0.0.
std::string MakeCanonicalIPv4Address(const std::string& AAddr) {
  bool LErr;
  const uint32_t LValue = IPv4ToDWord(AAddr, LErr);
  return LErr ? std::string() : MakeDWordIntoIPv4Address(LValue);
}

namespace {
/// The four dotted parts of AIPAddress as numbers; a part that is not a number raises EConvertError.
std::array<uint8_t, 4> IPv4Parts(const std::string& AIPAddress) {
  std::string LRest = AIPAddress;
  std::array<uint8_t, 4> LParts{};
  // Each Fetch cuts one part from the local copy, so the caller's text stays whole. With fewer
  // than four parts, StrToInt meets empty text.
  for (uint8_t& LPart : LParts) LPart = static_cast<uint8_t>(StrToInt(Fetch(LRest, ".")));
  return LParts;
}
}  // namespace

std::string IPv4ToHex(const std::string& AIPAddress, bool ASDotted) {
  std::string LResult;
  for (uint8_t LPart : IPv4Parts(AIPAddress)) {
    if (ASDotted) {
      if (!LResult.empty()) LResult += '.';
      LResult += "0x";
    } else if (LResult.empty()) {
      LResult = "0x";
    }
    LResult += ByteToHex(LPart);
  }
  return LResult;
}

std::string IPv4ToOctal(const std::string& AIPAddress) {
  std::string LResult;
  for (uint8_t LPart : IPv4Parts(AIPAddress)) {
    if (!LResult.empty()) LResult += '.';
    LResult += ByteToOctal(LPart);
  }
  return LResult;
}

std::string IPv6AddressToStr(const TZnIPv6Address& AValue) {
  std::string LResult;
  // Eight groups of four digits and seven colons.
  LResult.reserve(39);
  for (size_t I = 0; I < AValue.size(); ++I) {
    if (I > 0) LResult += ':';
    LResult += IntToHex(AValue[I], 4);
  }
  return LResult;
}

// Checks IPv6 text and writes it out with "::" expanded and leading zeros dropped; any fault gives
// an empty string. It collects the positions of all colons and dots first, then reads the groups
// between them.
std::string MakeCanonicalIPv6Address(const std::string& AAddr) {
  if (AAddr.empty()) return std::string();
  // A "::" at either end stands for at least one group, so it may take the place of an
  // eighth group (::2:3:4:5:6:7:8): one more colon is allowed then.
  const bool LEdgeCompressed =
      AAddr.compare(0, 2, "::") == 0 || (AAddr.size() >= 2 && AAddr.compare(AAddr.size() - 2, 2, "::") == 0);
  std::string LAddr = AAddr;
  // Padding with "0" gives an edge "::" a group on its outer side, so the loop over the colons
  // needs no special case: "::1" is handled as "0::1" and "::" as "0::0".
  if (LAddr.front() == ':') LAddr.insert(0, 1, '0');
  if (LAddr.back() == ':') LAddr += '0';

  std::vector<size_t> LColons;
  std::vector<size_t> LDots;
  const size_t LMaxColons = LEdgeCompressed ? 8 : 7;
  for (size_t I = 0; I < LAddr.size(); ++I) {
    const char C = LAddr[I];
    if (C == '.') {
      if (LDots.size() == 3) return std::string();
      LDots.push_back(I);
    } else if (C == ':') {
      if (LColons.size() == LMaxColons) return std::string();
      // Every character is screened here; once a dot has been seen, hex letters are refused, since
      // only a decimal IPv4 tail may follow.
      LColons.push_back(I);
    } else if (!IsNumeric(C) && !(LDots.empty() && IsHexidecimal(C))) {
      return std::string();
    }
  }
  const bool LHasTail = !LDots.empty();
  const size_t LColonCount = LColons.size();
  if (LHasTail) {
    // A tail needs all three dots behind the last colon. It takes the place of two groups and so
    // of one colon, which lowers the limit by one.
    if (LDots.size() != 3 || LColonCount < 2 || LColonCount > LMaxColons - 1 || LDots.front() < LColons.back()) {
      return std::string();
    }
  } else if (LColonCount < 2) {
    return std::string();
  }

  std::string LResult;
  // Appends one group and a colon; an empty group or one above 0xFFFF fails in ReadHex.
  auto LAddGroup = [&](size_t AStart, size_t AEnd) {
    uint64_t LValue;
    if (!ReadHex(std::string_view(LAddr).substr(AStart, AEnd - AStart), 0xFFFF, LValue)) return false;
    LResult += IntToHex(static_cast<int64_t>(LValue), 1);
    LResult += ':';
    return true;
  };
  if (!LAddGroup(0, LColons[0])) return std::string();
  bool LCompressed = false;
  for (size_t I = 1; I < LColonCount; ++I) {
    if (LColons[I] == LColons[I - 1] + 1) {
      // A second "::" would make the number of zero groups ambiguous.
      if (LCompressed) return std::string();
      LCompressed = true;
      const size_t LMissing = (LHasTail ? 7 : 8) - LColonCount;
      for (size_t J = 0; J < LMissing; ++J) LResult += "0:";
    } else if (!LAddGroup(LColons[I - 1] + 1, LColons[I])) {
      return std::string();
    }
  }
  if (!LHasTail) {
    if (!LAddGroup(LColons.back() + 1, LAddr.size())) return std::string();
    // Removes the colon LAddGroup put after the last group.
    LResult.pop_back();
    return LResult;
  }
  // The dotted IPv4 tail becomes two groups: 1.2.3.4 gives 0102:0304. Each part is a
  // decimal byte; a longer last part is refused rather than cut (1.2.3.0012 is not 1.2.3.1).
  uint64_t LParts[4];
  // The tail is cut at the last colon and the three dots; two adjacent dots give an empty part,
  // which ReadDecimal refuses.
  const size_t LStarts[4] = {LColons.back() + 1, LDots[0] + 1, LDots[1] + 1, LDots[2] + 1};
  const size_t LEnds[4] = {LDots[0], LDots[1], LDots[2], LAddr.size()};
  if (LAddr.size() - LStarts[3] > 3) return std::string();
  for (int I = 0; I < 4; ++I) {
    if (!ReadDecimal(std::string_view(LAddr).substr(LStarts[I], LEnds[I] - LStarts[I]), 255, LParts[I])) {
      return std::string();
    }
  }
  LResult += Format("%.2x%.2x:%.2x%.2x", LParts[0], LParts[1], LParts[2], LParts[3]);
  return LResult;
}

// Raises EZnInvalidIPv6Address for text that MakeCanonicalIPv6Address rejects. The groups are
// plain numbers in host byte order.
TZnIPv6Address IPv6ToZnIPv6Address(const std::string& AAddr) {
  std::string LCanonical = MakeCanonicalIPv6Address(AAddr);
  EZnInvalidIPv6Address::IfTrue(LCanonical.empty(), Format(RSInvalidIPv6Address, AAddr));
  TZnIPv6Address LResult{};
  for (uint16_t& LGroup : LResult) {
    uint64_t LValue = 0;
    // The canonical text was validated above, so the result of ReadHex need not be tested. The
    // string Fetch returns lives until the end of the statement, long enough for the view on it.
    ReadHex(Fetch(LCanonical, ":"), 0xFFFF, LValue);
    LGroup = static_cast<uint16_t>(LValue);
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Ticks, threads and diagnostics

uint32_t Ticks() {
  timespec LNow;
  // The monotonic clock is not moved by changes to the system time, so differences between two
  // readings stay meaningful.
  clock_gettime(CLOCK_MONOTONIC, &LNow);
  const uint64_t LMilliseconds = static_cast<uint64_t>(LNow.tv_sec) * 1000u + static_cast<uint64_t>(LNow.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days. Take intervals by
  // unsigned subtraction, not by comparing two readings.
  return static_cast<uint32_t>(LMilliseconds);
}

void Sleep(uint32_t ATime) { std::this_thread::sleep_for(std::chrono::milliseconds(ATime)); }

bool InMainThread() { return IsMainThread(); }

bool IsCurrentThread(const TThread* AThread) {
  ZN_ASSERT(AThread != nullptr, "AThread is not assigned");
  return AThread->ThreadID() == std::this_thread::get_id();
}

pthread_t GetThreadHandle(const TThread* AThread) {
  ZN_ASSERT(AThread != nullptr, "AThread is not assigned");
  return AThread->Handle();
}

void SetThreadPriority(TThread* AThread, TThreadPriority APriority, int32_t APolicy) {
  ZN_ASSERT(AThread != nullptr, "AThread is not assigned");
  (void)APolicy;
  AThread->SetPriority(APriority);
}

// This is the kernel's thread number, as system tools show it, and not the pthread_t that
// GetThreadHandle returns.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void SetThreadName(const std::string& AName) {
  constexpr size_t kMaxThreadName = 15;  // the kernel keeps 16 bytes with the NUL
  // A longer name would be refused as a whole by pthread_setname_np, so it is cut to fit.
  pthread_setname_np(pthread_self(), AName.substr(0, kMaxThreadName).c_str());
}

void DebugOutput(const std::string& AText) {
  // One write per line, so lines from several threads do not interleave.
  const std::string LLine = AText + '\n';
  std::fwrite(LLine.data(), 1, LLine.size(), stderr);
}

void ToDo() { EZnException::Toss(RSToDoItemUndone); }

// ---------------------------------------------------------------------------------------
// Services file

std::string ServicesFilePath() { return "/etc/services"; }

// Appends to VPorts as it reads, so ports found before an exception remain in the list.
void LoadServicesPorts(const std::string& AFileName, std::vector<int32_t>& VPorts) {
  TStringList LLines;
  LLines.LoadFromFile(AFileName);
  int32_t LPrevious = 0;
  for (int I = 0; I < LLines.Count(); ++I) {
    const std::string LLine = LLines[I];
    const size_t LSlash = LLine.find('/');
    // Lines without a "/", blank ones among them, carry no port.
    if (LSlash == std::string::npos) continue;
    const size_t LHash = LLine.find('#');
    // A "#" at or before the slash means the slash is part of a comment. A "#" behind it is
    // harmless, as only the text in front of the slash is used.
    if (LHash != std::string::npos && LHash < 255 && LHash <= LSlash) continue;
    // The port is the word that ends at the "/": it starts after the blank before it.
    size_t LStart = LSlash;
    while (LStart > 0 && !(LLine[LStart - 1] < '!' && LLine[LStart - 1] != '\r')) --LStart;
    // The port must have a service name and a blank before it; a word reaching back to the start
    // of the line means the file is malformed.
    EZnCorruptServicesFile::IfTrue(LStart == 0, Format(RSCorruptServicesFile, AFileName));
    const int32_t LPort = TZnSys::StrToInt(LLine.substr(LStart, LSlash - LStart));
    // Drops only direct repeats, which covers the usual pair of 80/tcp and 80/udp on consecutive
    // lines; the same port further apart is listed again.
    if (LPort != LPrevious) VPorts.push_back(LPort);
    LPrevious = LPort;
  }
}

const std::vector<int32_t>& ZnPorts() {
  static std::mutex SLock;
  static std::vector<int32_t> SPorts;
  static bool SLoaded = false;
  // Held during the load, so threads arriving meanwhile wait for the list; after that it is no
  // longer changed, and the returned reference can be read without the lock.
  std::lock_guard<std::mutex> LGuard(SLock);
  // Read once: a read that fails part-way keeps what it read for later calls.
  if (!SLoaded) {
    // Set before the load: if that raises, the first caller gets the exception, and later calls do
    // not read the file again and append the same ports twice.
    SLoaded = true;
    LoadServicesPorts(ServicesFilePath(), SPorts);
  }
  return SPorts;
}

}  // namespace Zarn
