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
#include "BoxPasteRoads.h"
#include "BoxShot.h"
#include "VelaClipboardQt.h"
#include "VelaDBActns.h"

using namespace floorareafixture;

namespace {

const char* kNotANumber = "第1行（首层）的“建筑面积(㎡)”只能填写数字，请重新输入";

// How a block reaches the grid: Ctrl+V on an area cell, or the grid's paste
// action (a menu's or a toolbar's item).
enum class TPasteBy { Keys, Action };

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
  // Floors after the fixture's three, named by their number.
  void AddFloors(int Count) {
    for (int I = 0; I < Count; ++I) {
      Ref<IVelaRecord> Rec = Floors->NewRecord();
      Rec->SetAsString("tarnfloorid", "L" + std::to_string(4 + I));
      Rec->SetAsString("tarnfileid", "F1");
      Rec->SetAsString("description", FloorName(3 + I));
      Rec->SetAsFloat("height", 3);
      Rec->SetAsInteger("stdfloorcount", 1);
      Rec->SetAsInteger("ord", 4 + I);
      Floors->Append(Rec);
    }
  }
  static std::string FloorName(int Index) {
    const char* const Named[] = {"首层", "标准层", "屋面层"};
    return Index < 3 ? Named[Index] : "第" + std::to_string(Index + 1) + "层";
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
  // Pastes the clipboard on the grid's current cell By; the refusal the
  // action raises joins Texts, where the keys' box is told.
  void PasteBy(TPasteBy By, std::vector<std::string>& Texts) {
    if (By == TPasteBy::Keys) {
      QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
      return;
    }
    TVelaGridPasteAction Paste;
    Paste.Engine = Form->dbgFloor->ClipboardEngine;
    Paste.SetGrid(Form->dbgFloor);
    try {
      Paste.Execute();
    } catch (const Exception& E) {
      Texts.push_back(E.Message());
    }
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

// Where a block pasted on the areas comes from: text put on the clipboard
// here, text another process owns on the X display, or the grid's own
// copy of the three floors' areas (Shift+Down from the first floor's).
enum class TBlockFrom { Text, AnotherProcess, GridCopy };

const char* BlockFromName(TBlockFrom From) {
  return From == TBlockFrom::Text ? "text" : From == TBlockFrom::AnotherProcess ? "another process" : "the grid's copy";
}

// A block longer than the floors left from the cell it is pasted on, from
// another program or the grid's own copy, is refused whole by a box that
// says how many lines came and how many floors are left: the floors are
// the project's, and no floor is offered, none added, no area changed.
// A block that fits pastes.
TEST_F(FloorAreaClipboardTest, ABlockLongerThanTheFloorsLeftIsRefusedWholeAndNoFloorIsOffered) {
  const struct {
    TBlockFrom From;
    const char* Text;  // "" for the grid's copy
    int Floor;         // the floor pasted on
    const char* Box;   // "" when it pastes
  } Cases[] = {
      {TBlockFrom::Text, "7\n8\n9\n", 2,
       "粘贴的内容有3行，从第3行（屋面层）起只有1个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。"},
      {TBlockFrom::Text, "7\r\n8\r\n9\r\n", 1,
       "粘贴的内容有3行，从第2行（标准层）起只有2个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。"},
      {TBlockFrom::AnotherProcess, "7\r\n8\r\n", 2,
       "粘贴的内容有2行，从第3行（屋面层）起只有1个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。"},
      {TBlockFrom::GridCopy, "", 2,
       "粘贴的内容有3行，从第3行（屋面层）起只有1个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。"},
      {TBlockFrom::GridCopy, "", 1,
       "粘贴的内容有3行，从第2行（标准层）起只有2个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。"},
      // No floor lies higher up than the first: the box does not send the
      // user looking for one.
      {TBlockFrom::Text, "7\n8\n9\n6\n", 0,
       "粘贴的内容有4行，从第1行（首层）起只有3个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请少复制几行。"},
      {TBlockFrom::Text, "7\r\n8\r\n", 1, ""},
      {TBlockFrom::AnotherProcess, "7\n8\n", 1, ""},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << BlockFromName(C.From) << " [" << C.Text << "] on floor " << C.Floor);
    if (C.From == TBlockFrom::AnotherProcess && !OnX) continue;
    ASSERT_TRUE(OpenWithAreas({5, 6, 7}));
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.From == TBlockFrom::AnotherProcess) {
      Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray(C.Text));
      ASSERT_TRUE(Owner->Started);
    } else if (C.From == TBlockFrom::Text) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
    } else {
      ClickCell(AreaCol(), 0);
      QTest::keyClick(Keys(), Qt::Key_Down, Qt::ShiftModifier);
      QTest::keyClick(Keys(), Qt::Key_Down, Qt::ShiftModifier);
      QTest::keyClick(Keys(), Qt::Key_C, Qt::ControlModifier);
      Pump();
      ASSERT_EQ(QGuiApplication::clipboard()->text().count(u'\n'), 2) << QGuiApplication::clipboard()->text().toStdString();
    }
    ClickCell(AreaCol(), C.Floor);
    TBoxShot Boxes(Form.get(), "floor-paste-longer-than-floors-" + std::to_string(&C - Cases));
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(CopyFloors()->GetRecordCount(), 3);
    if (*C.Box) {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
      EXPECT_EQ(Area(0), 5);
      EXPECT_EQ(Area(1), 6);
      EXPECT_EQ(Area(2), 7);
    } else {
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_EQ(Area(0), 5);
      EXPECT_EQ(Area(1), 7);
      EXPECT_EQ(Area(2), 8);
    }
    Form.reset();
  }
}

// A block of two columns (the areas beside the heights, say) pasted on the
// areas, the grid's last column, is refused whole: its second column has
// nowhere to go, and pasted in part no box would say it was dropped. Empty
// cells and blank lines past the grid's edges carry nothing: such a block
// pastes, from this program's clipboard or another's.
TEST_F(FloorAreaClipboardTest, ABlockWiderThanTheColumnsLeftIsRefusedWhole) {
  const std::string Wider = "粘贴的内容有2列，从粘贴处起只有1列，无法粘贴。请从更靠左的列开始粘贴，或少复制几列。";
  const struct {
    TBlockFrom From;
    const char* Text;
    int Floor;
    std::string Box;  // "" when it pastes 7, 8 from the floor on
  } Cases[] = {
      {TBlockFrom::Text, "7\t3\r\n8\t3\r\n", 1, Wider},
      {TBlockFrom::Text, "7\r\n8\t3\n", 1, Wider},
      {TBlockFrom::AnotherProcess, "7\t3\r\n8\t3\r\n", 1, Wider},
      {TBlockFrom::Text, "7\t\t\r\n8\t\r\n", 1, ""},
      {TBlockFrom::Text, "7\r\n8\r\n\r\n\t\r\n", 1, ""},
      {TBlockFrom::AnotherProcess, "7\n8\n\n", 1, ""},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << BlockFromName(C.From) << " [" << C.Text << "]");
    if (C.From == TBlockFrom::AnotherProcess && !OnX) continue;
    ASSERT_TRUE(OpenWithAreas({5, 6, 7}));
    ASSERT_EQ(Form->dbgFloor->ColCount(), AreaCol() + 1);
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.From == TBlockFrom::AnotherProcess) {
      Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray(C.Text));
      ASSERT_TRUE(Owner->Started);
    } else {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
    }
    ClickCell(AreaCol(), C.Floor);
    TBoxShot Boxes(Form.get(), "floor-paste-wider-than-columns-" + std::to_string(&C - Cases));
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    if (C.Box.empty()) {
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_EQ(Area(1), 7);
      EXPECT_EQ(Area(2), 8);
    } else {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
      EXPECT_EQ(Area(1), 6);
      EXPECT_EQ(Area(2), 7);
    }
    EXPECT_EQ(Area(0), 5);
    Form.reset();
  }
}

// A line of a block that holds no number (spaces of either width, a tab,
// nothing) leaves its floor's area as it is, as a blank line does: an area
// typed there before is not emptied without a word. Past the last floor
// such lines carry nothing and do not refuse the block; a number past it
// still does. One cell of spaces pasted alone keeps its area as well.
TEST_F(FloorAreaClipboardTest, ALineWithoutANumberLeavesItsFloorsAreaAsItIs) {
  const std::string Longer =
      "粘贴的内容有4行，从第2行（标准层）起只有2个楼层，无法粘贴。楼层由工程决定，不能在这里增加；请从更靠上的楼层开始粘贴，或少复制几行。";
  const struct {
    TBlockFrom From;
    const char* Text;
    int Floor;  // the floor pasted on
    double Areas[3];
    std::string Box;  // "" when it pastes
  } Cases[] = {
      {TBlockFrom::Text, "1\r\n   \r\n3\r\n", 0, {1, 11, 3}, ""},
      {TBlockFrom::Text, "1\n\t\n3\n", 0, {1, 11, 3}, ""},
      {TBlockFrom::Text, "1\r\u3000\r3\r", 0, {1, 11, 3}, ""},
      {TBlockFrom::Text, " \t \n8\n", 1, {5, 11, 8}, ""},
      {TBlockFrom::AnotherProcess, "1\r\n \r\n3\r\n", 0, {1, 11, 3}, ""},
      {TBlockFrom::Text, "   ", 1, {5, 11, 7}, ""},
      {TBlockFrom::Text, "\t", 1, {5, 11, 7}, ""},
      {TBlockFrom::Text, "\u3000\r\n", 1, {5, 11, 7}, ""},
      {TBlockFrom::Text, "8\r\n9\r\n   \r\n", 1, {5, 8, 9}, ""},
      {TBlockFrom::Text, "8\n9\n\t\n \n\u3000\n", 1, {5, 8, 9}, ""},
      {TBlockFrom::AnotherProcess, "8\n9\n  \n", 1, {5, 8, 9}, ""},
      {TBlockFrom::Text, "8\n9\n \n4\n", 1, {5, 11, 7}, Longer},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (TPasteBy By : {TPasteBy::Keys, TPasteBy::Action}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << (By == TPasteBy::Keys ? "Ctrl+V, " : "the action, ") << BlockFromName(C.From)
                                      << " [" << QString::fromUtf8(C.Text).replace("\r", "CR").replace("\n", "LF")
                                                     .replace("\t", "TAB").toStdString()
                                      << "] on floor " << C.Floor);
      if (C.From == TBlockFrom::AnotherProcess && !OnX) continue;
      // The area the user typed on the second floor.
      ASSERT_TRUE(OpenWithAreas({5, 6, 7}));
      ClickCell(AreaCol(), 1);
      QTest::keyClick(Keys(), Qt::Key_F2);
      QTest::keyClick(Keys(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(Keys(), "11");
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
      ASSERT_EQ(Area(1), 11);
      std::unique_ptr<TClipboardOwnerPeer> Owner;
      if (C.From == TBlockFrom::AnotherProcess) {
        Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray(C.Text));
        ASSERT_TRUE(Owner->Started) << Owner->Why;
      } else {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
      }
      ClickCell(AreaCol(), C.Floor);
      ASSERT_FALSE(Form->dbgFloor->EditorMode());
      TBoxShot Boxes(Form.get(), "floor-paste-no-number-" + std::to_string(int(By)) + "-" + std::to_string(&C - Cases));
      PasteBy(By, Boxes.Texts);
      Pump();
      if (C.Box.empty())
        EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      else
        EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
      EXPECT_EQ(CopyFloors()->GetRecordCount(), 3);
      for (int I = 0; I < 3; ++I) EXPECT_EQ(Area(I), C.Areas[I]) << "floor " << I;
      if (By == TPasteBy::Keys && C.Box.empty())
        Shoot(Form.get(), "floor-paste-no-number-pasted-" + std::to_string(&C - Cases));
      Form.reset();
    }
  }
}

// A block with several texts the areas refuse is refused whole by a box
// that names every refused cell, the first ten of them and how many more,
// so that one try shows all there is to correct; no area changes. One
// refused cell keeps the message it always had.
TEST_F(FloorAreaClipboardTest, ARefusedBlockNamesEveryRefusedCell) {
  const std::string NotANumber = "的“建筑面积(㎡)”只能填写数字，请重新输入";
  std::string Thirteen, ThirteenBox = "粘贴失败，有13个单元格的内容无效：";
  for (int I = 0; I < 13; ++I) {
    Thirteen += "x\r\n";
    if (I < 10) ThirteenBox += "\n第" + std::to_string(I + 1) + "行（" + FloorName(I) + "）" + NotANumber;
  }
  ThirteenBox += "\n……另有3个，未一一列出";
  const struct {
    TBlockFrom From;
    std::string Text;
    int Floors;
    std::string Box;
  } Cases[] = {
      {TBlockFrom::Text, "200\nabc\n1e999\n", 3,
       "粘贴失败，有2个单元格的内容无效：\n第2行（标准层）" + NotANumber + "\n第3行（屋面层）" + NotANumber},
      {TBlockFrom::AnotherProcess, "200\r\nabc\r\n1e999\r\n", 3,
       "粘贴失败，有2个单元格的内容无效：\n第2行（标准层）" + NotANumber + "\n第3行（屋面层）" + NotANumber},
      {TBlockFrom::Text, "abc\n200,000,000\n", 3,
       "粘贴失败，有2个单元格的内容无效：\n第1行（首层）" + NotANumber +
           "\n第2行（标准层）的“建筑面积(㎡)”不能大于100000000，请重新输入"},
      {TBlockFrom::Text, Thirteen, 13, ThirteenBox},
      {TBlockFrom::Text, "200\nabc\n", 3, "粘贴失败，详细信息如下：第2行（标准层）" + NotANumber},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << BlockFromName(C.From) << " [" << C.Text.substr(0, 24) << "]");
    if (C.From == TBlockFrom::AnotherProcess && !OnX) continue;
    MakeProject();
    AddFloors(C.Floors - 3);
    for (int I = 0; I < C.Floors; ++I) Floors->GetRecords(I)->SetAsFloat("floorarea", 5);
    ASSERT_TRUE(OpenForTheKeys(true));
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.From == TBlockFrom::AnotherProcess) {
      Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray::fromStdString(C.Text));
      ASSERT_TRUE(Owner->Started);
    } else {
      QGuiApplication::clipboard()->setText(QString::fromStdString(C.Text));
    }
    ClickCell(AreaCol(), 0);
    TBoxShot Boxes(Form.get(), "floor-paste-refused-cells-" + std::to_string(&C - Cases));
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
    for (int I = 0; I < C.Floors; ++I) EXPECT_EQ(Area(I), 5) << I;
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


// One text pasted on a range of areas lands on its top-left floor by the
// keys as by the grid's paste item, however the range was widened: with
// Shift and Down the current cell is the far corner, a floor the user did
// not mean. A text without a number leaves every floor as it is.
TEST_F(FloorAreaClipboardTest, OneTextPastedOnARangeLandsOnItsTopFloorByEveryRoad) {
  const struct {
    int From;      // the floor clicked
    Qt::Key Move;  // pressed twice with Shift
    const char* Text;
    double Areas[3];
  } Cases[] = {
      {0, Qt::Key_Down, "9", {9, 6, 7}},
      {2, Qt::Key_Up, "9\r\n", {9, 6, 7}},
      {0, Qt::Key_Down, " \u3000", {5, 6, 7}},
  };
  for (TPasteBy By : {TPasteBy::Keys, TPasteBy::Action}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << (By == TPasteBy::Keys ? "Ctrl+V, " : "the action, ") << "case "
                                      << (&C - Cases));
      ASSERT_TRUE(OpenWithAreas({5, 6, 7}));
      QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Text));
      ClickCell(AreaCol(), C.From);
      QTest::keyClick(Keys(), C.Move, Qt::ShiftModifier);
      QTest::keyClick(Keys(), C.Move, Qt::ShiftModifier);
      Pump();
      TBoxLog Boxes;
      PasteBy(By, Boxes.Texts);
      Pump();
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      for (int I = 0; I < 3; ++I) EXPECT_EQ(Area(I), C.Areas[I]) << "floor " << I;
      if (By == TPasteBy::Keys) Shoot(Form.get(), "floor-paste-on-range-" + std::to_string(&C - Cases));
      Form.reset();
    }
  }
}

}  // namespace
