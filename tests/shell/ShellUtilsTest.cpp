#include "OstraShellUtils.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <thread>

#include "LumenStrUtils.h"
#include "ShellFixture.h"

namespace {

using namespace shellfixture;

}  // namespace

TEST(ShellUrlTest, CredentialsAreBase64LinesThenFormEncoded) {
  // "?>?" is 3F 3E 3F: Base64 "Pz4/"; "~~~" is 7E 7E 7E: "fn5+".
  EXPECT_EQ(EncodeURLCredential("?>?"), "Pz4%2F");
  EXPECT_EQ(EncodeURLCredential("~~~"), "fn5%2B");
  EXPECT_EQ(EncodeURLCredential("ab"), "YWI%3D");
  EXPECT_EQ(EncodeURLCredential(""), "");
  // Code page 936 bytes, not UTF-8: "中" is D6 D0.
  EXPECT_EQ(EncodeURLCredential("中"), "1tA%3D");
  // 58 bytes give 80 Base64 characters: a line break after the 76th.
  std::string Long(58, 'a');
  std::string Base64 = Base64Encode(Long);
  ASSERT_EQ(Base64.size(), 80u);
  EXPECT_EQ(EncodeURLCredential(Long), Base64.substr(0, 76) + "%0D%0A" + "YQ%3D%3D");
  // 57 bytes fill exactly one line: no break.
  EXPECT_EQ(EncodeURLCredential(std::string(57, 'a')).find("%0D"), std::string::npos);
}

// Both pages' addresses have one slash after the server's, whether the
// settings file writes it with its closing slash or without.
TEST(ShellUrlTest, ResultPageAddresses) {
  for (const char* Server : {"http://h/brant/", "http://h/brant"}) {
    SCOPED_TRACE(Server);
    EXPECT_EQ(BuildTarnResultURL(Server, "?>?", "~~~", "P 1", "T&9"),
              "http://h/brant/qty/proj-examine!toProjExamineForClient.do?username=Pz4%2F&password=fn5%2B"
              "&qtyprojid=P+1&tenantid=T%269");
    EXPECT_EQ(BuildSableResultURL(Server, "refcodecategory=a&cciprojcategoryid=b"),
              "http://h/brant/mci/mci-examine!examine.do?refcodecategory=a&cciprojcategoryid=b");
  }
}

// The embedded browser's own pages (a server that cannot be reached) are
// in the program's language whatever the machine's locale; a language the
// flags already name is left alone.
TEST(BrowserEnvironmentTest, TheBrowserSpeaksChineseUnlessTheFlagsNameALanguage) {
  const QByteArray Saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const bool HadFlags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
  struct {
    const char* Before;  // null: not set
    const char* After;
  } const Cases[] = {
      {nullptr, "--lang=zh-CN"},
      {"--no-sandbox", "--no-sandbox --lang=zh-CN"},
      {"--lang=en-US", "--lang=en-US"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Before ? C.Before : "unset");
    if (C.Before)
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", C.Before);
    else
      qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    PrepareBrowserEnvironment();
    QByteArray Flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    Flags.replace("--disable-gpu", "");
    EXPECT_EQ(Flags.simplified().toStdString(), C.After);
  }
  if (HadFlags)
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", Saved);
  else
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(MainThreadSyncTest, RunsOnTheMainThreadAndDropsCallsForClosedWindows) {
  App();
  TQtMainThreadSync OnApp;
  std::thread::id Main = std::this_thread::get_id();
  bool Direct = false;
  OnApp.Synchronize([&] { Direct = std::this_thread::get_id() == Main; });
  EXPECT_TRUE(Direct);

  std::atomic<bool> Done{false};
  std::thread::id Ran;
  std::thread Worker([&] {
    OnApp.Synchronize([&] { Ran = std::this_thread::get_id(); });
    Done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return Done.load(); }));
  Worker.join();
  EXPECT_EQ(Ran, Main);

  // An exception of the work reaches the caller's thread.
  std::atomic<bool> Raised{false};
  std::thread Thrower([&] {
    try {
      OnApp.Synchronize([] { throw Exception("bad"); });
    } catch (const Exception&) {
      Raised = true;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return Raised.load(); }));
  Thrower.join();

  auto* Window = new QWidget;
  TQtMainThreadSync OnWindow(Window);
  delete Window;
  std::atomic<bool> Returned{false};
  bool WorkRan = false;
  std::thread Late([&] {
    OnWindow.Synchronize([&] { WorkRan = true; });
    Returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return Returned.load(); }));
  Late.join();
  EXPECT_FALSE(WorkRan);
}
