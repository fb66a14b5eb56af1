#include <Zarn/Protocols/Mail/ZnText.h>

namespace Zarn {

TZnText::TZnText(TZnMessageParts* AParts, const TStrings* ABody) : TZnMessagePart(AParts) {
  if (ABody) FBody.Assign(ABody);
}

void TZnText::SetBody(const TStrings& AValue) { FBody.Assign(&AValue); }

std::string TZnText::GetContentType() const {
  const std::string LValue = FHeaders.GetValue("Content-Type");
  return LValue.substr(0, LValue.find(';'));
}

void TZnText::SetContentType(const std::string& AValue) {
  if (AValue.empty()) {
    FHeaders.SetValue("Content-Type", "");
    return;
  }
  const std::string LCharSet = ExtractHeaderSubItem(FHeaders.GetValue("Content-Type"), "CHARSET=");
  FHeaders.SetValue("Content-Type", AValue + "; CHARSET=\"" + LCharSet + "\"");
}

void TZnText::SetCharSet(const std::string& AValue) {
  FCharSet = AValue;
  FHeaders.SetValue("Content-Type", GetContentType() + "; CHARSET=\"" + AValue + "\"");
}

bool TZnText::IsBodyEncodingRequired() const {
  for (int I = 0; I < FBody.Count(); ++I)
    for (char C : FBody.Get(I))
      if (static_cast<uint8_t>(C) >= 128) return true;
  return false;
}

void TZnText::Assign(const TPersistent* ASource) {
  if (const auto* LSource = dynamic_cast<const TZnText*>(ASource)) {
    FHeaders.Assign(&LSource->Headers());
    FExtraHeaders.Assign(&LSource->ExtraHeaders());
    FBody.Assign(&LSource->Body());
    return;
  }
  TZnMessagePart::Assign(ASource);
}

}  // namespace Zarn
