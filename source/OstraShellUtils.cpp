#include "OstraShellUtils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QThread>
#include <exception>
#include <limits>
#include <filesystem>
#include <unistd.h>

#include "LumenStrUtils.h"
#include "SysUtils.h"
#include "OstraHttp.h"
#include "OstraUtils.h"
#include "TextCodec.h"

namespace {

// Set stands for a flag already given (a value of its own included).
void AddChromiumFlag(const char* Flag, const char* Set = nullptr) {
  QByteArray Flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (Flags.contains(Set ? Set : Flag)) return;
  if (!Flags.isEmpty()) Flags += ' ';
  Flags += Flag;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", Flags);
}

}  // namespace

QString HalfWidthNumber(QString Text) {
  // The full-width forms stand at U+FF01..U+FF5E, each 0xFEE0 above its
  // ASCII form: "＋" U+FF0B, "，" U+FF0C, "－" U+FF0D, "．" U+FF0E,
  // "０".."９" U+FF10..U+FF19. "。" U+3002 is what the point key gives in
  // Chinese punctuation.
  for (QChar& C : Text) {
    const char16_t U = C.unicode();
    if ((U >= 0xFF10 && U <= 0xFF19) || (U >= 0xFF0B && U <= 0xFF0E))
      C = QChar(char16_t(U - 0xFEE0));
    else if (U == 0x3002)
      C = QChar(u'.');
  }
  return Text;
}

QString DropTrailingLineEnd(QString Text) {
  if (Text.endsWith(u"\r\n"))
    Text.chop(2);
  else if (Text.endsWith(u'\n') || Text.endsWith(u'\r'))
    Text.chop(1);
  return Text;
}

bool HoldsLineBreak(const QString& Text) {
  for (const QChar C : Text)
    switch (C.unicode()) {
      case u'\n':
      case u'\v':
      case u'\f':
      case u'\r':
      case 0x85:
      case 0x2028:
      case 0x2029:
        return true;
      default:
        break;
    }
  return false;
}

bool HoldsControl(const QString& Text) {
  for (const QChar C : Text)
    if ((C.unicode() < 0x20 && C != u'\t') || (C.unicode() >= 0x7f && C.unicode() <= 0x9f)) return true;
  return false;
}

std::string OneLineRefusal(const QString& Text, const std::string& Name) {
  if (HoldsLineBreak(Text)) return Name + "不能含有换行，请重新输入";
  if (HoldsControl(Text)) return Name + "不能含有不可见的控制字符，请重新输入";
  return "";
}

bool ReadTypedNumber(const QString& Text, double& Value) {
  // A text of two lines is no number, not one trimmed into one.
  if (Text.contains(u'\n') || Text.contains(u'\r')) return false;
  const QString S = HalfWidthNumber(Text).trimmed();
  qsizetype I = 0;
  std::string Number;
  if (I < S.size() && (S[I] == u'+' || S[I] == u'-')) {
    if (S[I] == u'-') Number += '-';
    ++I;
  }
  const auto IsDigit = [](QChar C) { return C >= u'0' && C <= u'9'; };
  // The whole part: digits, in groups of three after a comma.
  std::string Whole;
  int Run = 0;       // digits since the start or the last comma
  bool Grouped = false;
  for (; I < S.size() && (IsDigit(S[I]) || S[I] == u','); ++I) {
    if (S[I] == u',') {
      if (Run == 0 || (Grouped ? Run != 3 : Run > 3)) return false;
      Grouped = true;
      Run = 0;
    } else {
      Whole += char(S[I].unicode());
      ++Run;
    }
  }
  if (Grouped && Run != 3) return false;
  std::string Fraction;
  bool Point = false;
  if (I < S.size() && S[I] == u'.') {
    Point = true;
    for (++I; I < S.size() && IsDigit(S[I]); ++I) Fraction += char(S[I].unicode());
  }
  if (I != S.size() || (Whole.empty() && Fraction.empty())) return false;
  Number += Whole.empty() ? "0" : Whole;
  if (Point && !Fraction.empty()) Number += "." + Fraction;
  if (TryStrToFloat(Number, Value)) return true;
  // Plain decimal digits the reader refuses are too many for a double: a
  // whole part that is not all zeros is too large, a fraction alone too
  // small to count.
  const bool Large = Whole.find_first_not_of('0') != std::string::npos;
  const double Size = Large ? std::numeric_limits<double>::infinity() : 0.0;
  Value = Number[0] == '-' ? -Size : Size;
  return true;
}

void PrepareBrowserEnvironment() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QByteArray Platform = qgetenv("QT_QPA_PLATFORM");
  std::error_code Ec;
  bool NoRenderDevice = !std::filesystem::exists("/dev/dri", Ec);
  if (Platform == "offscreen" || Platform == "minimal" || NoRenderDevice) AddChromiumFlag("--disable-gpu");
  // The browser's own pages (a server that cannot be reached) speak as the
  // rest of the program, whatever the machine's locale.
  AddChromiumFlag("--lang=zh-CN", "--lang=");
}

void PrepareWindowForBrowser(QWidget* Window) {
  const QString Platform = QGuiApplication::platformName();
  if (Platform == "offscreen" || Platform == "minimal") return;
  // A composed child of its own, never shown, marks the window as composed.
  auto* Composed = new QOpenGLWidget(Window);
  Composed->setObjectName("BrowserComposition");
  Composed->hide();
}

std::string EncodeURLCredential(const std::string& Text) {
  std::string Base64 = Base64Encode(UTF8ToCP936(Text));
  std::string Lines;
  for (size_t Pos = 0; Pos < Base64.size(); Pos += 76) {
    if (Pos > 0) Lines += "\r\n";
    Lines.append(Base64, Pos, 76);
  }
  return EncodeFormValue(Lines);
}

std::string BuildTarnResultURL(const std::string& ServerURL, const std::string& UserName,
                               const std::string& Password, const std::string& QtyProjID,
                               const std::string& TenantID) {
  return JoinURL(ServerURL, "qty/proj-examine!toProjExamineForClient.do?username=" +
                                EncodeURLCredential(UserName) + "&password=" + EncodeURLCredential(Password) +
                                "&qtyprojid=" + EncodeFormValue(QtyProjID) + "&tenantid=" + EncodeFormValue(TenantID));
}

std::string BuildSableResultURL(const std::string& ServerURL, const std::string& Query) {
  return JoinURL(ServerURL, "mci/mci-examine!examine.do?" + Query);
}

void ReturnTaskFrameHome(IMainFrame* Frame) {
  Ref<IMainFrame> Keep(Frame);
  Keep->SetBusy(false);
  Keep->CloseSubFrame();
  TOstraSysUtils::GetApplication()->UpdateRightPanel();
}

TQtMainThreadSync::TQtMainThreadSync(QObject* Context) : FContext(Context), FHasContext(Context != nullptr) {}

void TQtMainThreadSync::Synchronize(const std::function<void()>& Work) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) throw Exception("no application to run the work on");
  if (QThread::currentThread() == App->thread()) {
    if (!FHasContext || FContext) Work();
    return;
  }
  std::exception_ptr Error;
  // Addressed to the application, which outlives every window; whether the
  // window still exists is asked on the main thread only, where it is
  // destroyed.
  QMetaObject::invokeMethod(
      App,
      [this, &Work, &Error] {
        if (FHasContext && !FContext) return;
        try {
          Work();
        } catch (...) {
          Error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (Error) std::rethrow_exception(Error);
}
