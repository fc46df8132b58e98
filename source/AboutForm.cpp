#include "AboutForm.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTextBrowser>
#include <algorithm>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <unistd.h>

#include "OstraImage.h"
#include "OstraOutsidePage.h"
#include "OstraResources.h"
#include "OstraUtils.h"
#include "OstraWindowSystem.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaMsgBox.h"
#include "WaterEffect.h"

const char* const TAboutForm::kHalvardUrl = "www.halvard.example";
const char* const TAboutForm::kSupportUrl = "https://www.halvard.example/support";

namespace {

// The title, a newline, 40 dashes and a newline; each report starts this way.
std::string Heading(const std::string& Title) { return Title + "\n" + std::string(40, '-') + "\n"; }

// True when any byte is 0x80 or above, that is, when the UTF-8 text has a non-ASCII character.
bool HasMultiByte(const std::string& S) {
  return std::any_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; });
}

// Callers treat an empty result as a missing resource, so a resource that exists but is empty
// counts as missing too.
QString ReadResource(const std::string& Name) {
  // The resources are registered before the ":/texts/" path is opened, so the lookup can succeed
  // even before any form has loaded them.
  InitFormResources();
  QFile F(QString::fromStdString(":/texts/" + Name));
  if (!F.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(F.readAll());
}

// The user runs as root or belongs to a group that may act as administrator.
bool IsAdministrator() {
  if (geteuid() == 0) return true;
  // The first call only counts the supplementary groups. A count of 0 or less means there are none
  // to check.
  int Count = getgroups(0, nullptr);
  if (Count <= 0) return false;
  std::vector<gid_t> Groups(size_t(Count), 0);
  // The second call may return fewer entries than were allocated, so the loop uses the count it
  // returns.
  Count = getgroups(Count, Groups.data());
  for (int I = 0; I < Count; ++I)
    if (const group* G = getgrgid(Groups[size_t(I)])) {
      std::string Name = G->gr_name;
      if (Name == "sudo" || Name == "wheel" || Name == "admin") return true;
    }
  return false;
}

std::string UserName() {
  // An empty name when the effective user has no passwd entry.
  if (const passwd* P = getpwuid(geteuid())) return P->pw_name;
  return "";
}

// Values of /proc/meminfo in kB.
std::map<std::string, long long> MemInfo() {
  std::map<std::string, long long> Values;
  std::ifstream In("/proc/meminfo");
  std::string Key;
  long long Value = 0;
  std::string Unit;
  std::string Line;
  // Each line reads as "Key: number kB". The colon is dropped, so "MemTotal: 8000000 kB" is stored
  // as MemTotal = 8000000. Lines whose second field is not a number are skipped.
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    if (L >> Key >> Value) {
      if (!Key.empty() && Key.back() == ':') Key.pop_back();
      Values[Key] = Value;
    }
  }
  return Values;
}

QLabel* LinkLabel(QWidget* Parent, const char* Name, const QString& Text) {
  // Blue text and WA_Hover match the Leave colour in eventFilter. The hover attribute is what
  // makes Enter and Leave reach the filter.
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(Name);
  L->setCursor(Qt::PointingHandCursor);
  L->setStyleSheet("color: blue;");
  L->setAttribute(Qt::WA_Hover, true);
  return L;
}

}  // namespace

TLicenseForm::TLicenseForm(const std::string& Title, const QString& Html, QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(QString::fromStdString(Title));
  // Minimize stays; maximize and the context-help button are removed.
  setWindowFlags((windowFlags() | Qt::WindowMinimizeButtonHint) & ~Qt::WindowMaximizeButtonHint &
                 ~Qt::WindowContextHelpButtonHint);
  resize(550, 440);
  redLicense = new QTextBrowser(this);
  redLicense->setObjectName("redLicense");
  redLicense->setReadOnly(true);
  redLicense->setOpenExternalLinks(false);
  redLicense->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Margins left 12, top 12, right 10, bottom 12.
  redLicense->setStyleSheet("QTextBrowser { padding: 12px 10px 12px 12px; }");
  // The Print button prints this document, so printed output is exactly what is shown.
  redLicense->setHtml(Html);
  auto* Bottom = new QWidget(this);
  Bottom->setObjectName("pnlBottom");
  Bottom->setFixedHeight(43);
  btnClose = new QPushButton("关闭", Bottom);
  btnClose->setToolTip("关闭当前窗口");
  btnClose->setDefault(true);
  btnPrint = new QPushButton("打印", Bottom);
  btnPrint->setToolTip("打印最终用户许可协议");
  auto* BottomLayout = new QHBoxLayout(Bottom);
  BottomLayout->addStretch();
  BottomLayout->addWidget(btnPrint);
  BottomLayout->addWidget(btnClose);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(redLicense);
  Layout->addWidget(Bottom);
  // Close rejects, so exec returns QDialog::Rejected. ShowLicense does not look at the result.
  QObject::connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(btnPrint, &QPushButton::clicked, this, [this] { Print(); });
}

bool TLicenseForm::ShowLicense(const std::string& Title, const std::string& Resource, QWidget* Parent, QWidget* Like) {
  QString Html = ReadResource(Resource);
  // Nothing is shown when the resource is missing or empty, and the caller gets false.
  if (Html.isEmpty()) return false;
  TLicenseForm Form(Title, Html, Parent);
  // Like supplies its font and size, so a viewer opened from the about box covers it exactly.
  if (Like) {
    Form.setFont(Like->font());
    Form.resize(Like->size());
  }
  Form.exec();
  return true;
}

void TLicenseForm::Print() {
  // The print dialog is never opened without an installed printer; a warning is shown instead.
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    ShowMessageBoxEx("没有检测到打印机，请安装打印机后再试", "打印", MB_OK | MB_ICONWARNING);
    return;
  }
  QPrinter Printer;
  Printer.setDocName(windowTitle());
  QPrintDialog Dialog(&Printer, this);
  if (Dialog.exec() != QDialog::Accepted) return;
  redLicense->document()->print(&Printer);
}

TAboutForm::TAboutForm(QWidget* Parent) : QDialog(Parent) {
  InitFormResources();
  setObjectName("AboutForm");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(544, 412);
  QFont DialogFont;
  // Label fonts below start from this family. The loop further down puts it back on every label,
  // keeping each label's own size and weight.
  DialogFont.setFamilies({"Noto Sans CJK SC"});
  DialogFont.setPixelSize(12);
  setFont(DialogFont);

  imgLogo = new TOstraImage(this);
  imgLogo->setObjectName("imgLogo");
  imgLogo->setGeometry(8, 8, 180, 350);
  imgLogo->SetStretch(true);
  imgLogo->setToolTip("双击这里试试 ...");
  imgLogo->Picture().SetPixmap(LoadFormPicture(":/forms/AboutLogo.png"), "PNG");
  imgLogo->PictureChanged();
  imgLogo->setMouseTracking(true);

  QFont Bold = DialogFont;
  Bold.setBold(true);
  Bold.setPixelSize(16);
  lblProduct = new QLabel(this);
  lblProduct->setObjectName("lblProduct");
  lblProduct->setFont(Bold);
  lblProduct->setWordWrap(true);
  lblProduct->setGeometry(200, 12, 330, 24);
  lblVersion = new QLabel(this);
  lblVersion->setObjectName("lblVersion");
  lblVersion->setFont(Bold);
  lblVersion->setGeometry(200, 40, 330, 22);
  lblVersionDetails = new QLabel(this);
  lblVersionDetails->setObjectName("lblVersionDetails");
  lblVersionDetails->setGeometry(200, 64, 330, 18);

  lblCopyRight = new QLabel("Copyright © Halvard 软件有限公司", this);
  lblCopyRight->setObjectName("lblCopyRight");
  lblCopyRight->setGeometry(200, 90, 330, 18);
  memInfo = new QTextBrowser(this);
  memInfo->setObjectName("memInfo");
  memInfo->setGeometry(200, 112, 332, 150);
  memInfo->setReadOnly(true);
  memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memInfo->setToolTip("版权声明，双击此处查看、打印版权声明");
  // Double-clicks land on a text browser's viewport rather than on the browser, so the filter
  // watches the viewport.
  memInfo->viewport()->installEventFilter(this);
  lblLicense = LinkLabel(this, "lblLicense", "查看最终用户许可协议");
  lblLicense->setGeometry(200, 270, 160, 18);
  lblOtherLicense = LinkLabel(this, "lblOtherLicense", "查看其他版本和版权信息");
  lblOtherLicense->setGeometry(370, 270, 160, 18);
  lblHalvardUrl = LinkLabel(this, "lblHalvardUrl", kHalvardUrl);
  lblHalvardUrl->setGeometry(200, 294, 330, 18);
  lblHalvardTel = new QLabel(this);
  lblHalvardTel->setObjectName("lblHalvardTel");
  lblHalvardTel->setGeometry(200, 318, 330, 36);
  lblHalvardTel->setWordWrap(true);

  btnSysInfo = new QPushButton("系统信息", this);
  btnSysInfo->setObjectName("acSysInfo");
  btnSysInfo->setGeometry(200, 372, 100, 28);
  btnSupport = new QPushButton("服务支持", this);
  btnSupport->setObjectName("acSupport");
  btnSupport->setGeometry(310, 372, 100, 28);
  btnClose = new QPushButton("确定", this);
  btnClose->setObjectName("acClose");
  btnClose->setGeometry(432, 372, 100, 28);
  btnClose->setDefault(true);

  for (QLabel* L : {lblProduct, lblVersion, lblVersionDetails, lblCopyRight, lblLicense, lblOtherLicense,
                    lblHalvardUrl, lblHalvardTel}) {
    QFont F = L->font();
    F.setFamilies(DialogFont.families());
    L->setFont(F);
  }
  for (QLabel* L : {lblLicense, lblOtherLicense, lblHalvardUrl, lblProduct}) L->installEventFilter(this);

  // Product name and version from the program file's version block.
  TExeFileInfo Info;
  std::string Exe = QCoreApplication::applicationFilePath().toStdString();
  TOstraSysUtils::GetExeFileInfo(Exe, "", Info);
  std::string Name;
  std::string Title = QApplication::applicationDisplayName().toStdString();
  QWidget* Active = QApplication::activeWindow();
  // Name order: the file description if it has non-ASCII text, then the display name if it has,
  // then the active window's title. For example, an ASCII description "Ledger" with an ASCII
  // display name and no active window leaves Name empty, and the fallback below gives "Ledger".
  if (HasMultiByte(Info.FileDescription))
    Name = Info.FileDescription;
  else if (HasMultiByte(Title))
    Name = Title;
  else if (Active)
    Name = Active->windowTitle().toStdString();
  if (Name.empty()) Name = !Info.FileDescription.empty() ? Info.FileDescription : ExtractFileName(Exe);
  SetProductName(Name);
  const VS_FIXEDFILEINFO& F = Info.FixedInfo;
  lblVersion->setText(QString::fromStdString(Format("版本：%d.%d.%d.%d", int(F.dwFileVersionMS >> 16),
                                                    int(F.dwFileVersionMS & 0xFFFF), int(F.dwFileVersionLS >> 16),
                                                    int(F.dwFileVersionLS & 0xFFFF))));

  QString CopyRight = ReadResource("CopyRight");
  if (!CopyRight.isEmpty())
    memInfo->setHtml(CopyRight);
  else
    memInfo->setPlainText(QString::fromStdString(AllReports()));

  // Only the first double-click creates and starts the ripple; later ones return early. The
  // tooltip inviting the double-click is then cleared.
  imgLogo->OnDblClick = [this] {
    if (FWater) return;
    FWater = std::make_unique<TImageWaterEffect>(imgLogo);
    FWater->Start();
    imgLogo->setToolTip("");
  };
  // Moves reach the effect only once it exists. The left-button state is passed along with the
  // position.
  imgLogo->OnMouseMove = [this](QMouseEvent* E) {
    if (FWater)
      FWater->MouseMove(int(E->position().x()), int(E->position().y()), E->buttons() & Qt::LeftButton);
  };
  QObject::connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(btnSupport, &QPushButton::clicked, this, [] { OpenOutsidePage(kSupportUrl); });
  QObject::connect(btnSysInfo, &QPushButton::clicked, this, [this] { SysInfo(); });
}

// Deleting the splash child first takes it off the box's child list, so QObject's destructor does
// not delete it again.
TAboutForm::~TAboutForm() { delete FSplash; }

void TAboutForm::showEvent(QShowEvent* Event) {
  // Qt's own placement guesses the title bar's height from the other
  // windows, and the main window has none.
  const bool Centre = !Event->spontaneous() && parentWidget() && !testAttribute(Qt::WA_Moved);
  if (Centre) CentreOnWindow(this, parentWidget()->window());
  QDialog::showEvent(Event);
  if (Centre) setAttribute(Qt::WA_Moved, false);
}

int TAboutForm::ShowAbout(const std::function<void(TAboutForm&)>& Fill, QWidget* Parent) {
  TAboutForm Form(Parent);
  // Fill runs before exec, so changes it makes, such as SetProductName, are visible when the box
  // opens.
  if (Fill) Fill(Form);
  return Form.exec();
}

void TAboutForm::SetProductName(const std::string& Name) {
  lblProduct->setText(QString::fromStdString(Name));
  setWindowTitle(QString::fromStdString("关于 " + Name));
}

std::string TAboutForm::OperatingSystemReport() {
  std::string R = Heading("操作系统信息：");
  R += "计算机名：" + QSysInfo::machineHostName().toStdString() + "\n";
  R += "用户名：" + UserName() + "\n";
  // Decided by IsAdministrator: effective root, or membership in a group named sudo, wheel or
  // admin.
  R += std::string(IsAdministrator() ? "是系统管理员" : "不是系统管理员") + "\n";
  if (QScreen* S = QGuiApplication::primaryScreen())
    R += Format("屏幕分辨率：%d*%d\n", S->size().width(), S->size().height());
  R += "处理器：" + QSysInfo::currentCpuArchitecture().toStdString() + "\n";
  return R;
}

std::string TAboutForm::ComputerReport() {
  std::string R = Heading("计算机信息：");
  R += QSysInfo::prettyProductName().toStdString() + "\n";
  R += "内核版本：" + QSysInfo::kernelVersion().toStdString() + "\n";
  // The figures are for the filesystem holding the program's directory. Bytes are divided by
  // 1048576 into whole MB.
  QStorageInfo Disk(QString::fromStdString(TOstraSysUtils::GetProgramDir()));
  R += Format("%s 可用空间：%lld MB；总容量：%lld MB；\n", Disk.rootPath().toStdString().c_str(),
              (long long)(Disk.bytesAvailable() / 1048576), (long long)(Disk.bytesTotal() / 1048576));
  return R;
}

std::string TAboutForm::MemoryReport() {
  auto M = MemInfo();
  // MemAvailable is used when present, otherwise MemFree. operator[] turns any missing key into 0.
  long long Total = M["MemTotal"], Free = M.count("MemAvailable") ? M["MemAvailable"] : M["MemFree"];
  long long SwapTotal = M["SwapTotal"], SwapFree = M["SwapFree"];
  std::string R = Heading("内存信息：");
  // With Total 8000000 kB and Free 2000000 kB this gives 6000000*100/8000000 = 75%. A zero Total
  // gives 0 rather than dividing by zero.
  R += Format("内存使用率：%lld%%\n", Total > 0 ? (Total - Free) * 100 / Total : 0LL);
  R += Format("物理内存总量：%lld MB；可用：%lld MB\n", Total / 1024, Free / 1024);
  // The virtual figures are physical plus swap, in kB divided by 1024 into MB.
  R += Format("虚拟内存总量：%lld MB；可用：%lld MB\n", (Total + SwapTotal) / 1024, (Free + SwapFree) / 1024);
  R += Format("页面文件总量：%lld MB；可用：%lld MB\n", SwapTotal / 1024, SwapFree / 1024);
  return R;
}

std::string TAboutForm::ModulesReport() {
  std::set<std::string> Paths;
  std::ifstream In("/proc/self/maps");
  std::string Line;
  while (std::getline(In, Line)) {
    // The path runs from the first '/' to the end of the line. Lines with no '/', such as
    // anonymous maps, are skipped, and the set removes duplicates and sorts the paths.
    size_t Slash = Line.find('/');
    if (Slash != std::string::npos) Paths.insert(Line.substr(Slash));
  }
  std::string R = Heading("模块信息：");
  for (const std::string& P : Paths) {
    R += P;
    // A version in brackets is added only for paths that exist as files.
    if (FileExists(P)) {
      VS_FIXEDFILEINFO F;
      TOstraSysUtils::GetFixedFileInfo(P, F);
      R += Format("[%d.%d.%d.%d]", int(F.dwFileVersionMS >> 16), int(F.dwFileVersionMS & 0xFFFF),
                  int(F.dwFileVersionLS >> 16), int(F.dwFileVersionLS & 0xFFFF));
    }
    R += "\n";
  }
  return R;
}

std::string TAboutForm::AllReports() {
  return ComputerReport() + "\n" + OperatingSystemReport() + "\n" + MemoryReport() + "\n" + ModulesReport();
}

void TAboutForm::SysInfo() {
  // There is no system-information program to start here: the box shows
  // the reports instead.
  ShowMessageBoxEx(OperatingSystemReport() + "\n" + ComputerReport() + "\n" + MemoryReport(), "系统信息",
                   MB_OK | MB_ICONINFORMATION);
}

void TAboutForm::ShowBuildTime() {
  TExeFileInfo Info;
  TOstraSysUtils::GetExeFileInfo(QCoreApplication::applicationFilePath().toStdString(), "编译时间", Info);
  // Nothing is shown when the version block has no value under that key.
  if (!Info.ExtraValue.empty()) ShowMessageBoxEx("编译时间: " + Info.ExtraValue, windowTitle().toStdString(), MB_OK);
}

void TAboutForm::LinkClicked(QLabel* Label) {
  if (Label == lblLicense)
    TLicenseForm::ShowLicense("最终用户许可协议", "License", this, this);
  else if (Label == lblOtherLicense)
    TLicenseForm::ShowLicense("其他版本和版权信息", "Licenses", this, this);
  else
    OpenOutsidePage("http://" + Label->text().toStdString());
}

bool TAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
  try {
    if (Watched == memInfo->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
      TLicenseForm::ShowLicense("版权声明", "CopyRight", this, this);
      // The double-click is consumed, so the browser does not also select a word.
      return true;
    }
    if (Watched == lblProduct) {
      if (Event->type() == QEvent::MouseButtonDblClick) ShowBuildTime();
      // A double-click on the product name shows the build time but is still passed on to the
      // dialog.
      return QDialog::eventFilter(Watched, Event);
    }
    auto* Label = qobject_cast<QLabel*>(Watched);
    if (Label && (Label == lblLicense || Label == lblOtherLicense || Label == lblHalvardUrl)) {
      switch (Event->type()) {
        case QEvent::MouseButtonPress:
          // Press and release nudge the label by one pixel and back, so it looks pressed. The link
          // opens on release.
          Label->move(Label->pos() + QPoint(1, 1));
          return true;
        case QEvent::MouseButtonRelease:
          Label->move(Label->pos() - QPoint(1, 1));
          LinkClicked(Label);
          return true;
        case QEvent::Enter:
          Label->setStyleSheet("color: purple;");
          // Hover changes only the colour; the event still goes on to the dialog.
          break;
        case QEvent::Leave:
          Label->setStyleSheet("color: blue;");
          break;
        default:
          break;
      }
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
  return QDialog::eventFilter(Watched, Event);
}

void TAboutForm::keyPressEvent(QKeyEvent* Event) {
  const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
  // Escape and Ctrl+Enter both accept the box; neither rejects it.
  if (Event->key() == Qt::Key_Escape || (Ctrl && (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter))) {
    accept();
    return;
  }
  if (Ctrl && Event->key() == Qt::Key_C) {
    // The same four reports, in the same order, as AllReports.
    QApplication::clipboard()->setText(QString::fromStdString(ComputerReport() + "\n" + OperatingSystemReport() +
                                                              "\n" + MemoryReport() + "\n" + ModulesReport()));
    return;
  }
  if (Event->modifiers() & Qt::AltModifier) {
    // Alt letters are collected in lowercase, and the whole buffer is compared. A wrong letter
    // keeps it from matching until a key without Alt clears it.
    if (Event->key() >= Qt::Key_A && Event->key() <= Qt::Key_Z) FAltKeys += char('a' + (Event->key() - Qt::Key_A));
    if (SameText(FAltKeys, "vorn")) {
      FAltKeys.clear();
      ShowSplash();
    }
    return;
  }
  FAltKeys.clear();
  QDialog::keyPressEvent(Event);
}

namespace {

// The borderless picture window: any key or click closes it.
class TSplashWindow : public QLabel {
public:
  using QLabel::QLabel;

protected:
  // Any key or mouse press closes the window. Without WA_DeleteOnClose it is only hidden and stays
  // in FSplash.
  void keyPressEvent(QKeyEvent*) override { close(); }
  void mousePressEvent(QMouseEvent*) override { close(); }
};

}  // namespace

void TAboutForm::ShowSplash() {
  // When the picture cannot be loaded, any earlier splash is kept.
  QPixmap Picture = LoadFormPicture(":/forms/SPLASHHIGH.jpg");
  if (Picture.isNull()) return;
  // An earlier splash window is deleted before a new one replaces it in FSplash.
  delete FSplash;
  // A window of the box's own: while the box runs modally, a window of
  // nobody's would be blocked, and no key or click could close it.
  auto* Splash = new TSplashWindow(this);
  Splash->setObjectName("Splash");
  Splash->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  Splash->setAttribute(Qt::WA_DeleteOnClose, false);
  Splash->setPixmap(Picture);
  Splash->setToolTip("按任意键或点击鼠标退出窗体");
  Splash->resize(Picture.size());
  if (QScreen* S = QGuiApplication::primaryScreen())
    Splash->move(S->geometry().center() - QPoint(Picture.width() / 2, Picture.height() / 2));
  FSplash = Splash;
  Splash->show();
  // Focus lets the first key press reach the splash and close it.
  Splash->setFocus();
}
