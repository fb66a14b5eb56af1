#pragma once
// A text part of a message.

#include <Zarn/Protocols/Mail/ZnMessageParts.h>

namespace Zarn {

class TZnText : public TZnMessagePart {
public:
  /// A text part in AParts; ABody's lines are copied when given.
  explicit TZnText(TZnMessageParts* AParts, const TStrings* ABody = nullptr);

  TStrings& Body() { return FBody; }
  const TStrings& Body() const { return FBody; }
  virtual void SetBody(const TStrings& AValue);

  /// The Content-Type value before its first ";".
  std::string GetContentType() const override;
  /// Writes Content-Type as AValue with the current charset parameter ("" deletes it).
  void SetContentType(const std::string& AValue) override;
  /// Writes Content-Type as the current media type with AValue as its charset parameter.
  void SetCharSet(const std::string& AValue) override;
  TZnMessagePartType PartType() const override { return mptText; }
  /// True when a body line holds a byte of 128 or more.
  bool IsBodyEncodingRequired() const;
  /// From another text part: Headers, ExtraHeaders and Body.
  void Assign(const TPersistent* ASource) override;

private:
  TStringList FBody;
};

}  // namespace Zarn
