#pragma once
// The about box as data: the product name and version line a presenter shows. No
// presenter is set by default, so showing the box does nothing visible until a program
// (a GUI of its own) sets one.

#include <functional>
#include <string>

namespace Zarn {

class TfrmAbout {
public:
  const std::string& ProductName() const { return FProductName; }
  void SetProductName(const std::string& AValue) { FProductName = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }

  /// Builds the box (Version "Version " + AVersion) and hands it to the presenter.
  static void ShowAboutBox(const std::string& AProductName, const std::string& AVersion);
  /// The box of this library: "Velmora (Zarn)", "10.1.5".
  static void ShowDlg();

private:
  std::string FProductName;
  std::string FVersion;
};

/// Shows a built about box; an empty function removes the presenter.
using TZnAboutPresenter = std::function<void(const TfrmAbout&)>;
void SetAboutPresenter(TZnAboutPresenter APresenter);

namespace ZnAbout {
inline void ShowAboutBox(const std::string& AProductName, const std::string& AVersion) {
  TfrmAbout::ShowAboutBox(AProductName, AVersion);
}
inline void ShowDlg() { TfrmAbout::ShowDlg(); }
}  // namespace ZnAbout

}  // namespace Zarn
