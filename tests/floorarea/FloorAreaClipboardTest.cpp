// The floors' grid and the desktop's clipboard, as the program installs it
// at start: what the grid copies is plain text that any program pastes, and
// text that another program copied lands on the areas as typed text does.
// On an X display the other program is a process of its own that owns the
// CLIPBOARD selection.
#include <QClipboard>
#include <QEventLoop>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "FloorAreaFixture.h"
#include "BoxLog.h"
#include "BoxShot.h"
#include "VelaClipboardQt.h"

using namespace floorareafixture;

namespace {

const char* kNotANumber = "第1行（首层）的“建筑面积(㎡)”只能填写数字，请重新输入";

// The dialog with the clipboard the program installs at start, emptied;
// the in-memory one again afterwards.
class FloorAreaClipboardTest : public FloorAreaTest {
protected:
  void SetUp() override {
    FloorAreaTest::SetUp();
    InstallVelaQtClipboard();
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    FloorAreaTest::TearDown();
    SetVelaClipboard(nullptr);
  }
  // A fresh dialog with the keys, the floors' areas as given.
  ::testing::AssertionResult OpenWithAreas(std::initializer_list<double> Areas) {
    MakeProject();
    int I = 0;
    for (double A : Areas) Floors->GetRecords(I++)->SetAsFloat("floorarea", A);
    return OpenForTheKeys(true);
  }
  // Makes a cell current with a click, as the user does; a click on the
  // current cell would open its editor, so the click goes to the floor's
  // name first then.
  void ClickCell(int Col, int Floor) {
    TVelaDBGrid* G = Form->dbgFloor;
    auto Click = [&](int X) {
      const TRect R = G->CellRect(X, FloorRow(Floor));
      QTest::mouseClick(G->viewport(), Qt::LeftButton, {}, QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
      Pump();
    };
    if (G->Col() == Col && G->Row() == FloorRow(Floor)) Click(Col == 1 ? AreaCol() : 1);
    Click(Col);
  }
  double Area(int Floor) {
    Ref<IVelaRecord> R = CopyFloors()->GetRecords(Floor);
    return R->GetIsNull("floorarea") ? NAN : R->GetAsFloat("floorarea");
  }
  std::string Shown(int Col, int Floor) {
    std::string Text;
    Form->dbgFloor->GetCellText(Col, Text, FloorRow(Floor));
    return Text;
  }
};

// What the clipboard holds before Ctrl+V on an area cell nobody edits.
enum class THolds { Text, Rows, Nothing };

// Text that another program copied is pasted on an area cell nobody edits
// as the same text typed into the cell: commas of thousands are dropped, a
// decimal comma is refused with the cell's message, one line end (as a
// spreadsheet copies a cell) is dropped. A clipboard that brings no text
// (rows of a grid, nothing, a line end alone) changes no cell and says
// nothing.
TEST_F(FloorAreaClipboardTest, TextFromAnotherProgramPastesOnAnAreaCellAsTypedText) {
  const struct {
    THolds Holds;
    const char* Text;
    double Area;  // NAN: refused, the area stays 5
  } Cases[] = {
      {THolds::Text, "1,000", 1000},  {THolds::Text, "12,5", NAN},   {THolds::Text, "7\n", 7},
      {THolds::Text, "7\r\n", 7},     {THolds::Text, "7\r", 7},     {THolds::Text, "２*3", NAN},
      {THolds::Text, "1e308", NAN},
      {THolds::Text, "\n", 5},        {THolds::Rows, "", 5},         {THolds::Nothing, "", 5},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.Holds) << " [" << C.Text << "]");
    ASSERT_TRUE(OpenWithAreas({5}));
    ClickCell(AreaCol(), 0);
    ASSERT_FALSE(Form->dbgFloor->EditorMode());
    QGuiApplication::clipboard()->clear();
    if (C.Holds == THolds::Text) QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
    if (C.Holds == THolds::Rows) VelaClipboard().Put("Vela_DB_T", "rows");
    TBoxShot Boxes(Form.get(), "floor-paste-other-program-" + std::to_string(&C - Cases));
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    if (std::isnan(C.Area)) {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{kNotANumber});
      EXPECT_EQ(Area(0), 5);
    } else {
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_EQ(Area(0), C.Area);
    }
    Form.reset();
  }
}

// A block of cells another program copied (a spreadsheet's column) lands on
// the areas as typed text too; one refused text refuses the whole paste
// with the cell's message, and no area changes.
TEST_F(FloorAreaClipboardTest, ABlockFromAnotherProgramIsReadAsTypedTextOrRefusedWhole) {
  const struct {
    const char* Text;
    double First, Second;
    const char* Box;  // "" for none
  } Cases[] = {
      {"1,000\r\n200\r\n", 1000, 200, ""},
      {"１，０００．５\r２００\r", 1000.5, 200, ""},
      {"300\n2*3\n", 5, 6, "粘贴失败，详细信息如下：第2行（标准层）的“建筑面积(㎡)”只能填写数字，请重新输入"},
      {"200,000,000\r\n7\r\n", 5, 6, "粘贴失败，详细信息如下：第1行（首层）的“建筑面积(㎡)”不能大于100000000，请重新输入"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    ASSERT_TRUE(OpenWithAreas({5, 6}));
    ClickCell(AreaCol(), 0);
    QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
    TBoxShot Boxes(Form.get(), "floor-paste-block-" + std::to_string(&C - Cases));
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    if (*C.Box)
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
    else
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
    EXPECT_EQ(Area(0), C.First);
    EXPECT_EQ(Area(1), C.Second);
    Form.reset();
  }
}

// Ctrl+C on a cell puts the cell's text on the desktop's clipboard as plain
// text, which other programs paste; the grid's own paste then reads it
// back from there.
TEST_F(FloorAreaClipboardTest, TheGridsCopyIsPlainTextForOtherPrograms) {
  ASSERT_TRUE(OpenWithAreas({300, 6}));
  for (int Col : {1, AreaCol()}) {
    SCOPED_TRACE(Col);
    QGuiApplication::clipboard()->clear();
    ClickCell(Col, 0);
    QTest::keyClick(Keys(), Qt::Key_C, Qt::ControlModifier);
    Pump();
    const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(Data);
    EXPECT_TRUE(Data->hasText());
    EXPECT_EQ(Data->text().toStdString(), Shown(Col, 0));
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text().toDouble(), 300);
  ClickCell(AreaCol(), 1);
  QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(Area(1), 300);
}

// The roads by which the cell's editor pastes.
enum class TEditorPaste { CtrlV, ShiftInsert, Menu };

void PasteInEditor(QWidget* Editor, TEditorPaste Road) {
  if (Road == TEditorPaste::CtrlV) {
    QTest::keyClick(Editor, Qt::Key_V, Qt::ControlModifier);
  } else if (Road == TEditorPaste::ShiftInsert) {
    QTest::keyClick(Editor, Qt::Key_Insert, Qt::ShiftModifier);
  } else {
    // The editor's own menu, its paste item chosen once it shows.
    QTimer::singleShot(0, [] {
      auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(Menu);
      for (QAction* A : Menu->actions())
        if (A->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste") && A->isEnabled()) A->trigger();
      Menu->close();
    });
    QContextMenuEvent Event(QContextMenuEvent::Keyboard, QPoint(2, 2), Editor->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(Editor, &Event);
  }
}

// A cell copied (or a spreadsheet's cell with its line end), then pasted
// over the whole text of another cell's editor (F2, Ctrl+A, paste, Enter)
// by the keys or the editor's menu, gives that cell the copied area. With
// no text on the clipboard (rows copied) the same keys leave the cell's
// area as it was rather than emptying it.
TEST_F(FloorAreaClipboardTest, APasteIntoAnEditorTakesTheCopiedTextOrChangesNothing) {
  enum class TSource { GridCopy, Spreadsheet, Rows };
  const struct {
    TSource Source;
    double Second;
  } Sources[] = {{TSource::GridCopy, 300}, {TSource::Spreadsheet, 7}, {TSource::Rows, 20}};
  for (TEditorPaste Road : {TEditorPaste::CtrlV, TEditorPaste::ShiftInsert, TEditorPaste::Menu}) {
    for (const auto& C : Sources) {
      SCOPED_TRACE(testing::Message() << "road " << int(Road) << ", source " << int(C.Source));
      ASSERT_TRUE(OpenWithAreas({300, 20}));
      TBoxLog Boxes;
      ClickCell(AreaCol(), 0);
      QTest::keyClick(Keys(), Qt::Key_C, Qt::ControlModifier);
      if (C.Source == TSource::Spreadsheet) QGuiApplication::clipboard()->setText("7\r\n");
      if (C.Source == TSource::Rows) VelaClipboard().Put("Vela_DB_T", "rows");
      ClickCell(AreaCol(), 1);
      QTest::keyClick(Keys(), Qt::Key_F2);
      ASSERT_TRUE(Form->dbgFloor->EditorMode());
      QTest::keyClick(Keys(), Qt::Key_A, Qt::ControlModifier);
      PasteInEditor(Keys(), Road);
      // The window has the keys again once the menu is gone, as a window
      // system gives them back (the offscreen platform does not).
      if (!Form->isActiveWindow()) Form->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
      ASSERT_TRUE(QTest::qWaitFor([&] { return HoldsFocus(Form->dbgFloor); }));
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_EQ(Area(0), 300);
      EXPECT_EQ(Area(1), C.Second);
      Form.reset();
    }
  }
}

// Runs the clipboard peer with Args and waits, serving the display (this
// program may own the clipboard the peer reads), until it ends.
bool RunPeer(const QStringList& Args, int& ExitCode) {
  QProcess Peer;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert("QT_QPA_PLATFORM", "xcb");
  Env.insert("ASAN_OPTIONS", Env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  Peer.setProcessEnvironment(Env);
  Peer.setProcessChannelMode(QProcess::ForwardedChannels);
  QEventLoop Loop;
  QObject::connect(&Peer, &QProcess::finished, &Loop, &QEventLoop::quit);
  QObject::connect(&Peer, &QProcess::errorOccurred, &Loop, &QEventLoop::quit);
  QTimer::singleShot(60000, &Loop, &QEventLoop::quit);
  Peer.start(VELA_CLIPBOARD_PEER, Args);
  Loop.exec();
  if (Peer.state() != QProcess::NotRunning) {
    Peer.kill();
    Peer.waitForFinished(5000);
    return false;
  }
  ExitCode = Peer.exitCode();
  return Peer.exitStatus() == QProcess::NormalExit;
}

// On an X display, with another process owning the CLIPBOARD selection:
// the grid pastes that program's text ("1,000" with a spreadsheet's line
// end) as typed, and, once the grid copied a cell, another process reads
// the cell's text as plain text.
TEST_F(FloorAreaClipboardTest, AnotherProcessOnTheDisplayTradesTextWithTheGrid) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (the .xcb run)";
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const QString In = Dir.filePath("in.txt"), Out = Dir.filePath("out.txt");
  {
    QFile F(In);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write("1,000\r\n");
  }
  ASSERT_TRUE(OpenWithAreas({5, 6}));
  QProcess Owner;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert("QT_QPA_PLATFORM", "xcb");
  Env.insert("ASAN_OPTIONS", Env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  Owner.setProcessEnvironment(Env);
  Owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  Owner.start(VELA_CLIPBOARD_PEER, {"puttext", In});
  ASSERT_TRUE(Owner.waitForStarted(10000));
  QByteArray Said;
  while (!Said.contains('\n') && Owner.waitForReadyRead(30000)) Said += Owner.readAllStandardOutput();
  ASSERT_EQ(Said.trimmed(), "ready");

  TBoxLog Boxes;
  ClickCell(AreaCol(), 0);
  QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
  Pump();
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
  EXPECT_EQ(Area(0), 1000);

  ClickCell(AreaCol(), 1);
  QTest::keyClick(Keys(), Qt::Key_C, Qt::ControlModifier);
  Pump();
  int Code = -1;
  ASSERT_TRUE(RunPeer({"readtext", Out}, Code));
  EXPECT_EQ(Code, 0);
  QFile F(Out);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll().toStdString(), Shown(AreaCol(), 1));

  Owner.closeWriteChannel();
  EXPECT_TRUE(Owner.waitForFinished(30000));
}

}  // namespace
