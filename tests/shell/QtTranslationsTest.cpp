// Qt's standard dialogs in the program's language: the buttons of the
// program's message boxes and the file dialogs it opens.
#include "OstraTranslations.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include "OstraMainFrame.h"
#include "ShellFixture.h"
#include "VelaMsgBoxQt.h"

namespace {

using namespace shellfixture;

// Each test runs with the default locale set to English and Qt's translations installed, so the
// Chinese texts checked below can only come from the installed catalogue; TearDown undoes both.
class QtTranslationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    // The system's language must not matter: the program speaks Chinese.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Translator = InstallQtTranslations();
    ASSERT_NE(Translator, nullptr) << "Qt's Chinese catalogue is not installed";
  }
  void TearDown() override {
    // The other tests of this program see Qt as it was.
    QLocale::setDefault(QLocale::c());
    // TearDown also runs when SetUp's assert stopped early with Translator still null; the guard
    // skips removal then.
    if (Translator) QCoreApplication::removeTranslator(Translator);
    delete Translator;
  }
  QTranslator* Translator = nullptr;
};

}  // namespace

TEST_F(QtTranslationsTest, MessageBoxButtonsReadChinese) {
  struct {
    int Flags;
    std::vector<QString> Buttons;
  } const Cases[] = {
      {MB_OK | MB_ICONERROR, {"确定"}},
      {MB_OKCANCEL | MB_ICONWARNING, {"确定", "取消"}},
      {MB_YESNO | MB_ICONQUESTION, {"是(Y)", "否(N)"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Flags);
    TMessageBoxRequest Request;
    Request.Text = "计价文件不存在：/home/user/工程/示例工程.Pyx4";
    Request.Caption = "错误";
    Request.Flags = C.Flags;
    std::unique_ptr<QMessageBox> Box = BuildMessageBox(Request);
    std::vector<QString> Texts;
    // The '&' mnemonic markers are stripped, and both lists are sorted, so the check ignores the
    // order in which the box lists its buttons.
    for (QAbstractButton* B : Box->buttons()) Texts.push_back(B->text().remove('&'));
    std::sort(Texts.begin(), Texts.end());
    std::vector<QString> Want = C.Buttons;
    std::sort(Want.begin(), Want.end());
    EXPECT_EQ(Texts, Want);
    // Only the OK/Cancel box is photographed.
    if (C.Flags == (MB_OKCANCEL | MB_ICONWARNING)) Shoot(Box.get(), "messagebox-chinese");
  }
}

// The quantity page's open dialog, as the start picture opens it.
TEST_F(QtTranslationsTest, FileDialogReadsChinese) {
  SetFileDialogs(nullptr, nullptr);
  std::vector<QString> Seen;
  bool Found = false;
  // The timer fires while SelectTarnFile is blocked in the dialog's own event loop; it reads the
  // texts and rejects the dialog, which lets SelectTarnFile return. If no file dialog is modal by
  // then, Found stays false.
  QTimer::singleShot(100, [&] {
    auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!Dialog) return;
    Found = true;
    // A label not found under its object name is skipped, so Seen comes up short and the final
    // comparison fails.
    for (const char* Name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
      if (auto* L = Dialog->findChild<QLabel*>(Name)) Seen.push_back(L->text().remove('&'));
    if (auto* Buttons = Dialog->findChild<QDialogButtonBox*>("buttonBox")) {
      Seen.push_back(Buttons->button(QDialogButtonBox::Open)->text().remove('&'));
      Seen.push_back(Buttons->button(QDialogButtonBox::Cancel)->text().remove('&'));
    }
    Shoot(Dialog, "filedialog-chinese");
    Dialog->reject();
  });
  // A rejected dialog selects nothing, so the empty string is expected.
  EXPECT_EQ(SelectTarnFile(nullptr), "");
  ASSERT_TRUE(Found) << "no file dialog";
  EXPECT_EQ(Seen, (std::vector<QString>{"查找范围：", "文件名称(N)：", "文件类型：", "打开(O)", "取消"}));
}
