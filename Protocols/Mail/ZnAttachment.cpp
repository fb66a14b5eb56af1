/*
 * Reads header values on demand and moves attachment data through streams that derived classes
 * supply. SaveToFile opens the target and hands it to SaveToStream, which borrows the load stream
 * between OpenLoadStream and CloseLoadStream. Assign carries over headers and file name, but not
 * the data.
 */
#include <Zarn/Protocols/Mail/ZnAttachment.h>

namespace Zarn {

std::string TZnAttachment::GetContentType() const {
  const std::string LValue = FHeaders.GetValue("Content-Type");
  // Without a ";" find gives npos and substr keeps the whole value.
  return LValue.substr(0, LValue.find(';'));
}

std::string TZnAttachment::GetContentDisposition() const {
  const std::string LValue = FHeaders.GetValue("Content-Disposition");
  return LValue.substr(0, LValue.find(';'));
}

std::string TZnAttachment::GetContentTypeName() const {
  return ExtractHeaderSubItem(FHeaders.GetValue("Content-Type"), "NAME=");
}

void TZnAttachment::SetContentDisposition(const std::string& AValue) { FHeaders.SetValue("Content-Disposition", AValue); }

void TZnAttachment::SaveToFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmCreate);
  SaveToStream(LStream);
}

void TZnAttachment::SaveToStream(TStream& AStream) {
  try {
    TStream* LSource = OpenLoadStream();
    if (LSource) AStream.CopyFrom(*LSource, 0);
  } catch (...) {
    // A failed open or copy must not leave the load stream open.
    CloseLoadStream();
    throw;
  }
  CloseLoadStream();
}

void TZnAttachment::Assign(const TPersistent* ASource) {
  if (const auto* LSource = dynamic_cast<const TZnAttachment*>(ASource)) {
    FHeaders.Assign(&LSource->Headers());
    FExtraHeaders.Assign(&LSource->ExtraHeaders());
    FFileName = LSource->FileName();
    return;
  }
  TZnMessagePart::Assign(ASource);
}

}  // namespace Zarn
