// Writing a message with a 50 MB attachment (base64) to a null stream and reading it back,
// and yEnc encoding and decoding, in bytes of attachment per second. The same message is
// timed with python3's email generator and parser, and `base64 -w76`, by
// ZnMessageCoderBench.sh (a lower anchor and a ceiling for the encoder).
#include <benchmark/benchmark.h>

#include <string>

#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderYenc.h>

using namespace Zarn;

namespace {

// Times message saving, message loading and yEnc coding over one shared block of 50 << 20 =
// 52,428,800 bytes. The two loading benchmarks save a message into a string stream before the
// clock starts, then rewind and parse that text on each pass into a fresh message whose attachment
// is held in memory. The two writing benchmarks send their output to a sink that drops it, so
// storage adds nothing to their rates.
constexpr size_t CSize = 50u << 20;

// The static is filled by the first caller and shared afterwards, so every benchmark works on
// identical bytes.
const std::string& Data() {
  static const std::string GData = [] {
    std::string LData(CSize, '\0');
    uint32_t X = 12345;
    for (char& C : LData) {
      // The unsigned arithmetic wraps modulo 2^32, which makes the sequence repeatable. The first
      // step gives 3554416254, whose top byte is 211. The top byte is used because the low bits of
      // such a generator repeat after very short periods.
      X = X * 1103515245u + 12345u;
      C = static_cast<char>(X >> 24);
    }
    return LData;
  }();
  return GData;
}

/// A stream that counts what is written and keeps nothing.
class TNullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports the full count as written, so a caller that checks for short writes carries on.
  int64_t Write(const void*, int64_t ACount) override {
    FSize += ACount;
    return ACount;
  }
  // Ignores offset and origin and answers with the bytes written so far; nothing can be
  // repositioned.
  int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(int64_t) override {}

private:
  int64_t FSize = 0;
};

void MakeMessage(TZnMessage& AMsg) {
  AMsg.FromList().Add()->SetText("a@example.com");
  AMsg.Body().Add("see the attachment");
  // The attachment is created on the message's own part collection and is not deleted here.
  auto* LAtt = new TZnAttachmentMemory(&AMsg.MessageParts(), Data());
  LAtt->SetFileName("data.bin");
}

void BM_WriteMessage(benchmark::State& AState) {
  TZnMessage LMsg;
  MakeMessage(LMsg);
  for (auto _ : AState) {
    TNullStream LSink;
    LMsg.SaveToStream(LSink);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(CSize));
}
BENCHMARK(BM_WriteMessage)->Unit(benchmark::kMillisecond);

void BM_ReadMessage(benchmark::State& AState) {
  TZnMessage LMsg;
  MakeMessage(LMsg);
  TStringStream LSaved;
  LMsg.SaveToStream(LSaved);
  for (auto _ : AState) {
    TZnMessage LBack;
    // The event passes a const message, but the attachment's constructor needs its modifiable part
    // list, hence the const_cast.
    LBack.OnCreateAttachment = [](const TZnMessage* AMsg, const TStrings*, TZnAttachment*& VAttachment) {
      VAttachment = new TZnAttachmentMemory(&const_cast<TZnMessage*>(AMsg)->MessageParts());
    };
    LSaved.SetPosition(0);
    LBack.LoadFromStream(LSaved);
    benchmark::DoNotOptimize(LBack.MessageParts().Count());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(CSize));
}
BENCHMARK(BM_ReadMessage)->Unit(benchmark::kMillisecond);

// Calls the coder directly, without the headers and parsing that the decode benchmark includes in
// its time.
void BM_YencEncode(benchmark::State& AState) {
  TStringStream LSrc(Data());
  for (auto _ : AState) {
    TNullStream LSink;
    TZnMessageEncoderYenc().Encode(LSrc, LSink);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(CSize));
}
BENCHMARK(BM_YencEncode)->Unit(benchmark::kMillisecond);

void BM_YencDecode(benchmark::State& AState) {
  TZnMessage LMsg;
  LMsg.SetEncoding(mePlainText);
  auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), Data());
  LAtt->SetFileName("data.bin");
  LAtt->SetContentTransfer("yEnc");
  TStringStream LSaved;
  LMsg.SaveToStream(LSaved);
  for (auto _ : AState) {
    TZnMessage LBack;
    LBack.OnCreateAttachment = [](const TZnMessage* AMsg, const TStrings*, TZnAttachment*& VAttachment) {
      VAttachment = new TZnAttachmentMemory(&const_cast<TZnMessage*>(AMsg)->MessageParts());
    };
    LSaved.SetPosition(0);
    LBack.LoadFromStream(LSaved);
    benchmark::DoNotOptimize(LBack.MessageParts().Count());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(CSize));
}
BENCHMARK(BM_YencDecode)->Unit(benchmark::kMillisecond);

}  // namespace
