// The about box: product name, version and copyright, the licence viewer, a
// system report, the support page and a water ripple on the logo.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTextBrowser;
class TOstraImage;
class TImageWaterEffect;

// The licence texts in a window of their own, printable.
class TLicenseForm : public QDialog {
public:
  TLicenseForm(const std::string& Title, const QString& Html, QWidget* Parent = nullptr);
  // Opens the viewer on a text resource ("CopyRight", "License",
  // "Licenses"); nothing when the resource is missing. Like answers false
  // then.
  static bool ShowLicense(const std::string& Title, const std::string& Resource, QWidget* Parent = nullptr,
                          QWidget* Like = nullptr);
  void Print();

  QTextBrowser* redLicense = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnPrint = nullptr;
};

class TAboutForm : public QDialog {
public:
  explicit TAboutForm(QWidget* Parent = nullptr);
  ~TAboutForm() override;

  // Creates the box, lets Fill adjust it, shows it modally; the modal result.
  static int ShowAbout(const std::function<void(TAboutForm&)>& Fill, QWidget* Parent = nullptr);

  // The product name shown in the label and the caption "关于 %s".
  void SetProductName(const std::string& Name);

  // The four reports, each headed by its title and a line of dashes.
  static std::string ComputerReport();
  static std::string OperatingSystemReport();
  static std::string MemoryReport();
  static std::string ModulesReport();
  static std::string AllReports();

  TOstraImage* imgLogo = nullptr;
  QLabel* lblProduct = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblVersionDetails = nullptr;
  QLabel* lblCopyRight = nullptr;
  QTextBrowser* memInfo = nullptr;
  QLabel* lblLicense = nullptr;
  QLabel* lblOtherLicense = nullptr;
  QLabel* lblHalvardUrl = nullptr;
  QLabel* lblHalvardTel = nullptr;
  QPushButton* btnSysInfo = nullptr;
  QPushButton* btnSupport = nullptr;
  QPushButton* btnClose = nullptr;
  // The "vorn" window while it is shown.
  QWidget* SplashWindow() const { return FSplash; }
  TImageWaterEffect* WaterEffect() const { return FWater.get(); }

  // The maker's pages.
  static const char* const kHalvardUrl;
  static const char* const kSupportUrl;

protected:
  // Opens centred on the parent's window, frames included.
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void LinkClicked(QLabel* Label);
  void ShowSplash();
  void SysInfo();
  void ShowBuildTime();
  std::string FAltKeys;
  QWidget* FSplash = nullptr;
  std::unique_ptr<TImageWaterEffect> FWater;
};
