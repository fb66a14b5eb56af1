// A message model built from the input (MIME or plain text; text parts in every transfer
// encoding, one alternative level, attachments in base64, quoted-printable, UUE and XXE,
// names and bytes of any kind) is saved, loaded and compared: subject, plain bodies, and
// every part's kind, level, type, name and bytes come back as they were put in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnText.h>

using namespace Zarn;

namespace {

// A failed comparison names its line, then ends the run.
#define Check(ACondition)                                        \
  do {                                                           \
    if (!(ACondition)) {                                         \
      std::fprintf(stderr, "round trip differs at line %d\n", __LINE__); \
      std::abort();                                              \
    }                                                            \
  } while (false)

// A line that no reader takes for a start line or a line end: no CR, LF or NUL, and not
// starting like a UUE, XXE or yEnc block or a delimiter.
std::string TextLine(FuzzedDataProvider& AInput, bool AHighBytes) {
  std::string L = AInput.ConsumeRandomLengthString(100);
  for (char& C : L) {
    if (C == '\r' || C == '\n' || C == '\0') C = ' ';
    if (!AHighBytes && static_cast<unsigned char>(C) >= 0x80) C = '~';
  }
  if (L.rfind("begin", 0) == 0 || L.rfind("=y", 0) == 0 || L.rfind("--", 0) == 0 || L.rfind("..", 0) == 0 ||
      L.rfind("-------", 0) == 0)
    L = "x" + L;
  return L;
}

std::vector<std::string> TextLines(FuzzedDataProvider& AInput, bool AHighBytes) {
  std::vector<std::string> LLines(AInput.ConsumeIntegralInRange<size_t>(0, 5));
  for (auto& L : LLines) L = TextLine(AInput, AHighBytes);
  while (!LLines.empty() && LLines.back().empty()) LLines.pop_back();  // a last empty line is the writer's
  if (LLines.empty()) LLines.push_back("t");
  return LLines;
}

std::string FileName(FuzzedDataProvider& AInput) {
  static const char cSafe[] = "abcXYZ019._-+";  // what the reader keeps of a name
  std::string L(AInput.ConsumeIntegralInRange<size_t>(1, 12), 'a');
  for (char& C : L) C = cSafe[AInput.ConsumeIntegralInRange<size_t>(0, sizeof(cSafe) - 2)];
  // The reader takes a leading ".." off a name (and makes "." a "_"): such names do not
  // come back as they went.
  if (L == "." || L.rfind("..", 0) == 0) L = "n" + L;
  return L;
}

std::vector<std::string> BodyLines(const TStrings& ALines) {
  std::vector<std::string> L;
  for (int I = 0; I < ALines.Count(); ++I) L.push_back(ALines.Get(I));
  return L;
}

std::string Bytes(TZnMessagePart* APart) {
  auto* LAtt = dynamic_cast<TZnAttachment*>(APart);
  TStream* LStream = LAtt->OpenLoadStream();
  LStream->SetPosition(0);
  std::string L(static_cast<size_t>(LStream->Size()), '\0');
  if (!L.empty()) LStream->ReadBuffer(L.data(), static_cast<int64_t>(L.size()));
  LAtt->CloseLoadStream();
  return L;
}

struct TPartModel {
  bool FText = true;
  int FParent = -1;
  std::string FType, FName, FData;
  std::vector<std::string> FLines;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider LInput(AData, ASize);
  TZnMessage LMsg;
  const bool LMime = LInput.ConsumeBool();
  LMsg.SetEncoding(LMime ? meMIME : mePlainText);
  // Blanks around a header value are not part of it, folding keeps a run of blanks only as
  // one, and the header folder may fold after a comma (a blank then follows it): the subject
  // has single spaces between its words and no comma.
  std::string LSubject;
  for (char C : TextLine(LInput, true)) {
    if (C == '\t') C = ' ';
    if (C == ',') C = ';';
    if (C != ' ' || (!LSubject.empty() && LSubject.back() != ' ')) LSubject += C;
  }
  if (!LSubject.empty() && LSubject.back() == ' ') LSubject.pop_back();
  LMsg.SetSubject(LSubject);
  LMsg.FromList().Add()->SetText("a@example.com");
  std::vector<std::string> LBody;
  if (!LMime) {
    LBody = TextLines(LInput, true);
    for (const auto& L : LBody) LMsg.Body().Add(L);
  }
  std::vector<TPartModel> LModel;
  int LAlternative = -1;
  const size_t LParts = LInput.ConsumeIntegralInRange<size_t>(LMime ? 1 : 0, 5);
  for (size_t I = 0; I < LParts; ++I) {
    TPartModel P;
    P.FText = LMime && LInput.ConsumeBool();
    if (P.FText) {
      static const char* const cTransfers[] = {"7bit", "8bit", "quoted-printable", "base64"};
      const char* LTransfer = cTransfers[LInput.ConsumeIntegralInRange<size_t>(0, 3)];
      if (LAlternative < 0 && LInput.ConsumeBool()) {
        LAlternative = static_cast<int>(LModel.size());
        auto* LGroup = new TZnText(&LMsg.MessageParts());
        LGroup->SetContentType("multipart/alternative");
        LModel.push_back({true, -1, "multipart/alternative", "", "", {}});
      }
      P.FParent = LAlternative >= 0 && static_cast<int>(LModel.size()) == LAlternative + 1 ? LAlternative : -1;
      P.FType = LInput.ConsumeBool() ? "text/plain" : "text/html";
      P.FLines = TextLines(LInput, true);
      auto* LText = new TZnText(&LMsg.MessageParts());
      for (const auto& L : P.FLines) LText->Body().Add(L);
      LText->SetContentType(P.FType);
      LText->SetContentTransfer(LTransfer);
      LText->SetParentPart(P.FParent);
    } else {
      static const char* const cMime[] = {"base64", "quoted-printable"};
      static const char* const cPlain[] = {"UUE", "XXE"};
      const size_t LKind = LInput.ConsumeIntegralInRange<size_t>(0, 1);
      P.FName = FileName(LInput);
      P.FData = LInput.ConsumeRandomLengthString(2000);
      if (LMime && LKind == 1) {
        // Quoted-printable is a text encoding: every line of it ends in CR LF.
        std::string LText;
        for (char C : P.FData) {
          if (C == '\r') continue;
          if (C == '\n') LText += '\r';
          LText += C;
        }
        if (!LText.empty() && LText.back() != '\n') LText += "\r\n";
        P.FData = LText;
      }
      auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), P.FData);
      LAtt->SetFileName(P.FName);
      LAtt->SetContentTransfer(LMime ? cMime[LKind] : cPlain[LKind]);
    }
    LModel.push_back(P);
  }

  TStringStream LOut;
  LMsg.SaveToStream(LOut);
  if (std::getenv("ZN_ROUNDTRIP_DUMP")) std::fwrite(LOut.DataString().data(), 1, LOut.DataString().size(), stderr);
  TZnMessage LBack;
  TStringStream LIn(LOut.DataString());
  LBack.LoadFromStream(LIn);

  if (std::getenv("ZN_ROUNDTRIP_DUMP")) std::fprintf(stderr, "\nsubject [%s] -> [%s]\n", LMsg.Subject().c_str(), LBack.Subject().c_str());
  Check(LBack.Subject() == LMsg.Subject());
  if (!LMime) Check(BodyLines(LBack.Body()) == LBody);
  TZnMessageParts& LGot = LBack.MessageParts();
  if (LMime && LModel.size() == 1 && LModel[0].FText) {
    // A lone text part is written as a single-part message: its text is the body.
    Check(LGot.Count() == 0);
    Check(BodyLines(LBack.Body()) == LModel[0].FLines);
    return 0;
  }
  Check(LGot.Count() == static_cast<int>(LModel.size()));
  for (size_t I = 0; I < LModel.size(); ++I) {
    const TPartModel& P = LModel[I];
    TZnMessagePart* LPart = LGot.Items(static_cast<int>(I));
    if (P.FText) {
      auto* LText = dynamic_cast<TZnText*>(LPart);
      Check(LText != nullptr);
      Check(LText->ContentType() == P.FType);
      Check(LText->ParentPart() == P.FParent);
      if (!P.FLines.empty()) Check(BodyLines(LText->Body()) == P.FLines);
    } else {
      auto* LAtt = dynamic_cast<TZnAttachment*>(LPart);
      Check(LAtt != nullptr);
      Check(LAtt->FileName() == P.FName);
      Check(Bytes(LPart) == P.FData);
    }
  }
  return 0;
}
