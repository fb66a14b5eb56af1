/*
 * Fills an about box with a product name and version line and passes it to the presenter a program
 * has set, if there is one.
 */
#include <Zarn/DesignTime/ZnAbout.h>

#include <mutex>

#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

namespace {
std::mutex& PresenterLock() {
  static std::mutex LLock;
  return LLock;
}
// Constructed on first use, so a presenter can be set even during static initialization.
TZnAboutPresenter& Presenter() {
  static TZnAboutPresenter LPresenter;
  return LPresenter;
}
}  // namespace

void SetAboutPresenter(TZnAboutPresenter APresenter) {
  std::lock_guard<std::mutex> LGuard(PresenterLock());
  Presenter() = std::move(APresenter);
}

void TfrmAbout::ShowAboutBox(const std::string& AProductName, const std::string& AVersion) {
  TfrmAbout LBox;
  LBox.SetVersion(Format(RSAAboutBoxVersion, AVersion));
  LBox.SetProductName(AProductName);
  TZnAboutPresenter LPresenter;
  {
    std::lock_guard<std::mutex> LGuard(PresenterLock());
    // Copied under the lock and called outside it, so a presenter may itself call
    // SetAboutPresenter without deadlock.
    LPresenter = Presenter();
  }
  if (LPresenter) LPresenter(LBox);
}

void TfrmAbout::ShowDlg() { ShowAboutBox(RSAAboutBoxCompName, TZnBaseComponent::GetVersion()); }

}  // namespace Zarn
