// What stands behind a data-bound grid's edit button and tree pop-up: the
// filter cell's condition editor, the memo dialog of an edit-form column,
// the tree-view lists with the in-place editor's own nodes, and the command
// log that hears each user change once however many commits it took.

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "CommandModel.h"
#include "DBGridUIFixture.h"
#include "LumenGrid.h"
#include "LumenGridPopups.h"
#include "LumenGridTypesQt.h"
#include "LumenStrUtils.h"
#include "VelaDBGridFilterEditor.h"
#include "VelaMemoDialog.h"
#include "VelaMsgBox.h"
#include "WizardPage.h"

namespace {

using Strings = std::vector<std::string>;

// Runs Act on the modal dialog that the next event-loop turn finds open
// (nullptr when none opened). Act must close a dialog it is given.
void OnNextModal(std::function<void(QWidget*)> Act) {
  QTimer::singleShot(0, [Act] { Act(QApplication::activeModalWidget()); });
}

void Click(QPushButton* B) { QTest::mouseClick(B, Qt::LeftButton); }

// A key press carrying text beyond the keyboard's letters, as an input
// method delivers it.
void TypeText(QWidget* W, const char* Utf8) {
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(Utf8));
  QApplication::sendEvent(W, &Press);
}

class GridEditButtonTest : public DBGridUITest {
protected:
  void Open(const std::string& XML, const Ref<IVelaTable>& Table) {
    MakeGrid(XML, DataSourceOver(Table, false));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
  }
  // F2 on the cell, then the edit button as the keyboard presses it.
  void PressEditButton(int ACol, int ARow) {
    Grid->GoToCell(ACol, ARow);
    QTest::keyClick(Grid.get(), Qt::Key_F2);
    ASSERT_TRUE(Grid->EditorMode());
    QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return, Qt::ControlModifier);
    Pump();
  }
  std::vector<std::string> Codes() {
    std::vector<std::string> R;
    for (int Row = 0; Row < Grid->RowCount(); ++Row)
      if (Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(0, Row)) R.push_back(Rec->GetAsString("code"));
    return R;
  }
};

// ---------------------------------------------------------------------------
// The filter cell's edit button.

std::string FilterGridXML() {
  std::string X = BillSettingXML(3, "",
                                 R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
                                 R"(<o:FieldSetting Index="1" EditFieldName="qty"/>)"
                                 R"(<o:FieldSetting Index="2" EditFieldName="cnt"/>)");
  X.insert(X.find("<c:TableSettings>"),
           R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

// A closed dialog leaves its owner inactive where no window manager hands
// the activation back; the user clicks into the grid again.
void HandFocusBack(QWidget* G) {
  G->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(G));
  G->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([G] { return G->hasFocus() || G->isAncestorOf(QApplication::focusWidget()); }));
}

TEST_F(GridEditButtonTest, TheFilterCellsButtonEditsItsConditionInTheFilterEditor) {
  Open(FilterGridXML(), Bill);
  ASSERT_EQ(Codes(), (Strings{"A", "A1", "A2", "B"}));
  // The editor opens on what was typed so far and its OK narrows the rows.
  Grid->GoToCell(2, 0);
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  ASSERT_TRUE(Grid->EditorMode());
  Grid->SetEditorText("  @ > 2 ");
  std::string Title, Preloaded;
  bool Numeric = false;
  OnNextModal([&](QWidget* W) {
    auto* E = qobject_cast<TVelaDBGridFilterEditor*>(W);
    ASSERT_NE(E, nullptr);
    Title = E->windowTitle().toStdString();
    Numeric = E->Pages()->GetActivePage() == E->tsNumeric;
    Preloaded = E->NumericEditor->toPlainText().toStdString();
    E->NumericEditor->selectAll();
    QTest::keyClicks(E->NumericEditor, "@ >= 4");
    Click(E->btnOK);
  });
  QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(Title, "查询条件设置");
  EXPECT_TRUE(Numeric);
  EXPECT_EQ(Preloaded, "@ > 2");
  EXPECT_FALSE(Grid->EditorMode());
  EXPECT_EQ(Text(2, 0), "@ >= 4");
  EXPECT_EQ(Codes(), (Strings{"A2", "B"}));

  // Back in the filter cell, F2 opens the editor on the stored condition.
  HandFocusBack(Grid.get());
  Grid->GoToCell(2, 0);
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  ASSERT_TRUE(Grid->EditorMode());
  ASSERT_TRUE(Grid->InplaceEditor()->isVisible());
  EXPECT_EQ(Grid->GetEditorText(), "@ >= 4");

  // Cancel keeps the stored condition and the rows.
  OnNextModal([&](QWidget* W) {
    auto* E = qobject_cast<TVelaDBGridFilterEditor*>(W);
    ASSERT_NE(E, nullptr);
    Preloaded = E->NumericEditor->toPlainText().toStdString();
    E->NumericEditor->setPlainText("@ < 0");
    Click(E->btnCancel);
  });
  PressEditButton(2, 0);
  EXPECT_EQ(Preloaded, "@ >= 4");
  EXPECT_EQ(Text(2, 0), "@ >= 4");
  EXPECT_EQ(Codes(), (Strings{"A2", "B"}));

  // A handler that claims the click opens nothing; the list hears the
  // filter cell's condition field and the record that holds it.
  std::string Heard;
  Grid->EditButtonClickList.SetPrimary(
      [&](QObject*, int C, int R, const Ref<IVelaField>& F, const Ref<IVelaRecord>& Rec, bool& Handled) {
        Heard = Format("%d,%d %s=%s %s", C, R, F ? F->GetFieldName().c_str() : "-",
                       F ? F->GetAsString().c_str() : "", Rec ? Rec->GetTable()->GetName().c_str() : "-");
        Handled = Rec && F && Rec == F->GetRecord();
      });
  QWidget* Opened = reinterpret_cast<QWidget*>(1);
  OnNextModal([&](QWidget* W) {
    Opened = W;
    if (W) W->close();
  });
  PressEditButton(2, 0);
  Pump();
  EXPECT_EQ(Opened, nullptr);
  EXPECT_EQ(Heard, "2,0 Field2=@ >= 4 Condition");
}

// ---------------------------------------------------------------------------
// The memo dialog.

std::string MemoGridXML(int EditStyle, bool FormEnable) {
  return BillSettingXML(
      1, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/>)",
      Format(R"(<c:Rules><o:GridRule RuleType="grtEditStyle" Enable="True"><a:EditStyle>%d</a:EditStyle></o:GridRule>)"
             R"(<o:GridRule RuleType="grtEditForm" Enable="True"><a:Enable>%s</a:Enable></o:GridRule></c:Rules>)",
             EditStyle, FormEnable ? "True" : "False"));
}

TEST_F(GridEditButtonTest, AnEditFormColumnsButtonOpensTheMemoDialog) {
  struct {
    const char* Name;
    int EditStyle;
    bool FormEnable;
    bool Ok;
    bool Opens, ReadOnly;
    const char* Stored;
  } const Cases[] = {
      // The in-place editor keeps line breaks as CR LF.
      {"ellipsis, OK", 5, true, true, true, false, "甲乙\r\n丙"},
      {"ellipsis, cancel", 5, true, false, true, false, "A1"},
      {"read-only ellipsis", 4, true, true, true, true, "A1"},
      {"form switched off", 5, false, true, false, false, "A1"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Open(MemoGridXML(C.EditStyle, C.FormEnable), Bill);
    bool Opened = false, ReadOnly = false, InfoColour = false;
    std::string Title, Shown;
    OnNextModal([&](QWidget* W) {
      auto* D = qobject_cast<TMemoDialog*>(W);
      if (!D) {
        if (W) W->close();
        return;
      }
      Opened = true;
      Title = D->windowTitle().toStdString();
      Shown = D->memLine->toPlainText().toStdString();
      ReadOnly = D->memLine->isReadOnly();
      InfoColour = D->memLine->palette().color(QPalette::Base) == ToQColor(clInfoBk);
      if (!ReadOnly) {
        D->memLine->selectAll();
        TypeText(D->memLine, "甲乙");
        QTest::keyClick(D->memLine, Qt::Key_Return);
        TypeText(D->memLine, "丙");
      }
      // OSTRA_DBGRID_MEMO_SHOT names a file for a picture of the dialog.
      if (const char* Shot = std::getenv("OSTRA_DBGRID_MEMO_SHOT"); Shot && *Shot && !ReadOnly)
        D->grab().save(QString::fromUtf8(Shot));
      Click(C.Ok ? D->btnOk : D->btnCancel);
    });
    PressEditButton(0, 1);  // record 2, code A1
    Pump();
    EXPECT_EQ(Opened, C.Opens);
    if (C.Opens) {
      EXPECT_EQ(Title, "编辑" + Bill->GetTableSchema()->GetFieldSchemas()->GetItems(2)->GetDisplayName());
      EXPECT_EQ(Shown, "A1");
      EXPECT_EQ(ReadOnly, C.ReadOnly);
      EXPECT_EQ(InfoColour, C.ReadOnly);
    }
    EXPECT_EQ(Bill->FindByID(2)->GetAsString("code"), C.Stored);
    if (C.Ok && C.Opens && !C.ReadOnly) {
      EXPECT_FALSE(Grid->EditorMode());
    }
    Bill->FindByID(2)->SetAsString("code", "A1");
    Grid.reset();
  }
}

// ---------------------------------------------------------------------------
// Tree pop-ups and the command log.

class GridCommandLogTest : public GridEditButtonTest {
protected:
  void SetUp() override {
    GridEditButtonTest::SetUp();
    Model = BuildFixtureModel(CommandCountingEngine(), GridUIModelText());
    Bill = Model->FindTable("DB", "Bill");
    Mat = Model->FindTable("DB", "Mat");
    ASSERT_EQ(Fetches(), 0);
  }
  // Logs through OnLogCommandEx: "col,row old>new [titles] prompt".
  void Listen() {
    Grid->AutoFetchCommand = false;
    Grid->OnLogCommandEx = [this](QObject*, int C, int R, const std::string& Old, const std::string& New,
                                  const Ref<IVelaRecord>& Rec, std::vector<std::string>* Titles,
                                  TVelaDBCustomFieldSetting* FS, const Ref<IVelaCommand>& Cmd) {
      std::string T;
      for (const std::string& S : *Titles) T += (T.empty() ? "" : "|") + S;
      Log.push_back(Format("%d,%d %s>%s [%s] %d %s %s", C, R, Old.c_str(), New.c_str(), T.c_str(),
                           Rec ? Rec->GetID() : 0, FS ? FS->GetEditFieldName().c_str() : "-",
                           Cmd->GetUndoPrompt().c_str()));
    };
  }
  void OpenTreeGrid() {
    Open(BillSettingXML(
             2, R"(<o:TitleRow><a:RowHeight>20</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/>)"
                R"(<o:TitleCell Index="1" Caption="数量"/></c:TitleCells></o:TitleRow>)",
             R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)",
             R"(<c:Rules><o:GridRule RuleType="grtEditStyle" Enable="True"><a:EditStyle>7</a:EditStyle>)"
             R"(<a:FieldCondition>FieldName = 'code'</a:FieldCondition></o:GridRule></c:Rules>)"),
         Bill);
  }
  int Fetches() { return CommandFetches(Model); }
  Strings Log;
};

TEST_F(GridCommandLogTest, ATreeNodeChosenReachesTheListsWithTheEditorsOwnNodesAndLogsOnce) {
  OpenTreeGrid();
  Listen();
  ASSERT_EQ(Grid->GetEditStyle(0, 2), esTreeView);
  ASSERT_NE(Grid->GetEditStyle(1, 2), esTreeView);
  std::string Asked;
  QTreeWidgetItem* Offered = nullptr;
  Grid->GetTreeViewListList.SetPrimary(
      [&](QObject*, int C, int R, const Ref<IVelaField>& F, const Ref<IVelaRecord>& Rec, QTreeWidget* Nodes, bool&) {
        Asked = Format("%d,%d %s %d", C, R, F->GetFieldName().c_str(), Rec->GetID());
        auto* Top = new QTreeWidgetItem(Nodes, QStringList{QString::fromUtf8("材料")});
        new QTreeWidgetItem(Top, QStringList{QString::fromUtf8("钢筋")});
        Offered = new QTreeWidgetItem(Top, QStringList{QString::fromUtf8("水泥")});
        Nodes->expandAll();
      });
  QTreeWidgetItem* Chosen = nullptr;
  Grid->TreeViewListSelectedList.SetPrimary([&](QObject*, int, int, const Ref<IVelaField>& F,
                                                const Ref<IVelaRecord>& Rec, QTreeWidgetItem* Node,
                                                std::string& Display, bool&) {
    Chosen = Node;
    // The handler stores what the node stands for; the cell shows its text.
    Rec->SetAsString(F->GetFieldName(), Node->text(0).toStdString());
    Display = Node->text(0).toStdString() + "(选)";
  });
  Grid->GoToCell(0, 2);  // record 2, code A1
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  TInplaceEdit* E = Grid->InplaceEditor();
  ASSERT_NE(E, nullptr);
  // Typed first: the typed text is committed inside the choice, which logs
  // only the choice.
  E->selectAll();
  QTest::keyClicks(E, "Q");
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(E->ListVisible());
  ASSERT_NE(Offered, nullptr);
  EXPECT_EQ(Asked, "0,2 code 2");
  E->TreeView()->setCurrentItem(Offered);
  if (const char* Shot = std::getenv("OSTRA_DBGRID_TREE_SHOT"); Shot && *Shot) {
    Pump();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(Shot));
  }
  QTest::keyClick(E, Qt::Key_Return);
  Pump();
  EXPECT_EQ(Chosen, Offered);
  EXPECT_EQ(Bill->FindByID(2)->GetAsString("code"), "水泥");
  EXPECT_EQ(Grid->SaveCount(), 0);
  EXPECT_EQ(Log, (Strings{"0,2 A1>水泥(选) [编码] 2 code command 1"}));
  EXPECT_EQ(Fetches(), 1);
}

TEST_F(GridCommandLogTest, EachUserChangeLogsOnceAndTheBracketClosesAfterAFailure) {
  OpenTreeGrid();
  Listen();
  // A typed commit logs on its own.
  Grid->GoToCell(1, 1);  // record 1, qty 1.5
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  Grid->InplaceEditor()->selectAll();
  QTest::keyClicks(Grid->InplaceEditor(), "4");
  QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return);
  Pump();
  EXPECT_DOUBLE_EQ(Bill->FindByID(1)->GetAsFloat("qty"), 4);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0], "1,1 1.5>4 [数量] 1 qty command 1");
  // An unchanged text commits nothing and logs nothing.
  Grid->GoToCell(1, 1);
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return);
  Pump();
  EXPECT_EQ(Log.size(), 1u);

  // A failing tree handler still ends the bracket and logs what happened.
  Grid->TreeViewListSelectedList.SetPrimary(
      [](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, QTreeWidgetItem*, std::string&, bool&) {
        RaiseVelaError("节点无效", -1);
      });
  Grid->GoToCell(0, 3);
  std::string Display = "X";
  EXPECT_THROW(Grid->DoTreeViewListSelected(nullptr, Display), EVelaException);
  EXPECT_EQ(Grid->SaveCount(), 0);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[1], "0,3 A2>X [编码] 3 code command 2");

  // With AutoFetchCommand the model component logs; this system has none,
  // so nothing is fetched.
  Grid->AutoFetchCommand = true;
  Grid->GoToCell(1, 1);
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  Grid->InplaceEditor()->selectAll();
  QTest::keyClicks(Grid->InplaceEditor(), "5");
  QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return);
  Pump();
  EXPECT_DOUBLE_EQ(Bill->FindByID(1)->GetAsFloat("qty"), 5);
  EXPECT_EQ(Log.size(), 2u);
  EXPECT_EQ(Fetches(), 2);
}

TEST_F(GridCommandLogTest, AFailingNodeChosenWithReturnIsReportedOnceAndChangesNothing) {
  OpenTreeGrid();
  Listen();
  Grid->GetTreeViewListList.SetPrimary(
      [](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, QTreeWidget* Nodes, bool&) {
        new QTreeWidgetItem(Nodes, QStringList{QString::fromUtf8("钢筋")});
      });
  int Calls = 0;
  Grid->TreeViewListSelectedList.SetPrimary(
      [&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, QTreeWidgetItem*, std::string& Display,
          bool&) {
        ++Calls;
        Display = "钢筋";
        RaiseVelaError("节点无效", -1);
      });
  RecordedBoxes().clear();
  Grid->GoToCell(0, 3);  // record 3, code A2
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  TInplaceEdit* E = Grid->InplaceEditor();
  ASSERT_NE(E, nullptr);
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(E->ListVisible());
  E->TreeView()->setCurrentItem(E->TreeView()->topLevelItem(0));
  QTest::keyClick(E, Qt::Key_Return);
  Pump();
  EXPECT_EQ(Calls, 1);
  // Shown once, in the error box that tests record instead of showing.
  ASSERT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_EQ(RecordedBoxes()[0].Text, "节点无效");
  EXPECT_FALSE(E->ListVisible());
  // The record did not take the node's text, nor does the cell show it.
  EXPECT_EQ(Bill->FindByID(3)->GetAsString("code"), "A2");
  EXPECT_EQ(Text(0, 3), "A2");
  EXPECT_EQ(Grid->SaveCount(), 0);
  // The bracket logged the model's pending command once, as after any
  // choice; no commit ran inside it.
  EXPECT_EQ(Log, (Strings{"0,3 A2>钢筋 [编码] 3 code command 1"}));
  EXPECT_EQ(Fetches(), 1);
  // The editor was closed by the commit that comes before the choice; the
  // grid goes on editing.
  EXPECT_FALSE(Grid->EditorMode());
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  ASSERT_TRUE(Grid->EditorMode());
  Grid->InplaceEditor()->selectAll();
  QTest::keyClicks(Grid->InplaceEditor(), "Z");
  QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return);
  Pump();
  EXPECT_EQ(Bill->FindByID(3)->GetAsString("code"), "Z");
  EXPECT_EQ(RecordedBoxes().size(), 1u);
}

TEST_F(GridCommandLogTest, APickedItemLogsOnceThoughItsCommitRunsInside) {
  std::string X = BillSettingXML(2, "",
                                 R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
                                 R"(<o:FieldSetting Index="1" EditFieldName="#kind"/>)");
  const std::string Ref = "<a:RefTableName>Bill<";
  X.replace(X.find(Ref), Ref.size(), "<a:RefTableName>Mat<");
  Open(X, Mat);
  Listen();
  Grid->GoToCell(1, 2);  // record 3, kind null
  QTest::keyClick(Grid.get(), Qt::Key_F2);
  TInplaceEdit* E = Grid->InplaceEditor();
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(E->ListVisible());
  E->PickList()->setCurrentRow(0);
  QTest::keyClick(E, Qt::Key_Return);
  Pump();
  EXPECT_EQ(Mat->FindByID(3)->GetAsInteger("kind"), 1);
  EXPECT_EQ(Grid->SaveCount(), 0);
  EXPECT_EQ(Log, (Strings{"1,2 >1 [] 3 #kind command 1"}));
  EXPECT_EQ(Fetches(), 1);
}

}  // namespace
