/*
 * Tests the message-box helpers by installing a presenter that records each request and returns a
 * fixed answer. It checks the caption, flags and buttons each helper sends, the fallback flags for
 * task messages, the answers given when no presenter is installed, and which message numbers count
 * as grid commands.
 */
#include "VelaMsgBox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records every request and answers with a fixed button.
class TRecordingPresenter {
 public:
  // Installs itself as presenter on construction and keeps the one it replaced; the destructor
  // puts that one back so later tests are unaffected. Answer is what every box returns.
  explicit TRecordingPresenter(int Answer) {
    FOld = SetMessageBoxPresenter([this, Answer](const TMessageBoxRequest& R) {
      Requests.push_back(R);
      return Answer;
    });
  }
  ~TRecordingPresenter() { SetMessageBoxPresenter(FOld); }
  std::vector<TMessageBoxRequest> Requests;

 private:
  TMessageBoxPresenter FOld;
};

TEST(MessageBoxes, StandardBoxesCarryTheirCaptionIconAndButtons) {
  TRecordingPresenter P(IDOK);
  HintBox("h");
  WarningBox("w");
  EXPECT_EQ(ConfirmBox("c"), IDOK);
  ASSERT_EQ(P.Requests.size(), 3u);
  EXPECT_TRUE(P.Requests[0].TaskMessage);
  EXPECT_EQ(P.Requests[0].Caption, "提示");
  EXPECT_EQ(P.Requests[0].Flags, MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(P.Requests[1].Caption, "警告");
  EXPECT_EQ(P.Requests[1].Flags, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(P.Requests[2].Caption, "确认");
  EXPECT_EQ(P.Requests[2].Buttons, 6);
  EXPECT_EQ(P.Requests[2].Flags, MB_YESNO | MB_ICONQUESTION);
}

// With true and 2, the box gets a cancel button and the second button as default, and it is sent
// as a plain box rather than a task message. With false, the 9 leaves no mark on the recorded
// flags.
TEST(MessageBoxes, ConfirmWithAnotherDefaultIsAPlainBox) {
  TRecordingPresenter P(IDNO);
  EXPECT_EQ(ConfirmBox("c", true, 2), IDNO);
  ConfirmBox("c", false, 9);
  ASSERT_EQ(P.Requests.size(), 2u);
  EXPECT_FALSE(P.Requests[0].TaskMessage);
  EXPECT_EQ(P.Requests[0].Flags, MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON2);
  EXPECT_EQ(P.Requests[1].Flags, MB_ICONQUESTION | MB_YESNO);
}

TEST(MessageBoxes, TaskMessageFallbackFlags) {
  struct Case { int Icon, Buttons, Flags; };
  const Case Cases[] = {
      {81, 1, MB_OK | MB_ICONINFORMATION}, {106, 9, MB_OKCANCEL | MB_ICONINFORMATION},
      {107, 24, MB_RETRYCANCEL | MB_ICONWARNING}, {105, 14, MB_YESNOCANCEL | MB_ICONERROR},
      {104, 6, MB_YESNO | MB_ICONQUESTION}, {99, 56, MB_ABORTRETRYIGNORE | MB_ICONQUESTION},
      {0, 3, MB_OK}, {42, 1, MB_OK},
  };
  for (const Case& C : Cases) EXPECT_EQ(TaskMessageFlags(C.Icon, C.Buttons), C.Flags) << C.Icon << "/" << C.Buttons;
}

// With the presenter cleared, the helpers answer without showing anything. Using EXPECT rather
// than ASSERT keeps the final restore of the old presenter reachable even when a check fails.
TEST(MessageBoxes, WithoutPresenterTheCautiousButtonAnswers) {
  TMessageBoxPresenter Old = SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(ConfirmBox("c"), IDNO);
  EXPECT_EQ(ConfirmBox("c", true), IDCANCEL);
  EXPECT_EQ(ShowMessageBoxEx("m", "t", MB_OK), IDOK);
  SetMessageBoxPresenter(Old);
}

// The rejected values sit next to accepted ones (2045 after 2044, 2073 before 2074, 2129 after
// 2128, 0x304 after 0x303), so together the two lists pin down where acceptance stops.
TEST(MessageBoxes, GridCommandMessages) {
  for (unsigned M : {2024u, 2044u, 2074u, 2094u, 2124u, 2128u, 0x300u, 0x301u, 0x302u, 0x303u, 0xB1u})
    EXPECT_TRUE(IsGridCommandMessage(M)) << M;
  for (unsigned M : {2045u, 2073u, 2095u, 2123u, 2129u, 0u, 0x304u})
    EXPECT_FALSE(IsGridCommandMessage(M)) << M;
}

}  // namespace
