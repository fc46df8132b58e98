/*
 * Drives the grid's in-place editor and its pop-ups with real Qt events: pick lists with
 * incremental search, the colour list and its dialog hook, the month calendar with its year menu,
 * the up-down, the ellipsis and multi-button strip, tree lists, the multi-line box, password
 * cells, completion, focus changes and failing handlers. GridPopupFixture backs the grid with a
 * cell map through OnGetEditText and OnSetEditText, takes each column's edit style from Styles and
 * serves ListItems to every drop-down. OpenAt moves to a cell and presses F2, and AltDown opens
 * the current editor's pop-up. Most tests set Styles, open a cell, drive keys and then read Cells
 * back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTableView>
#include <QToolButton>
#include <QTest>
#include <map>

#include "AutoComplete.h"
#include "LumenGrid.h"
#include "LumenImageList.h"
#include "RecordingPaintDevice.h"
#include "VelaMsgBox.h"
#include "WindowWaits.h"

namespace {

using TCell = std::pair<int32_t, int32_t>;

// Text as key events carrying it, to the given widget.
void TypeKeys(QWidget* W, const QString& T) {
  for (QChar C : T) {
    // Sends one press event per character, with no key code and the character as its text, so any
    // character reaches the widget as typed input; no release events are sent.
    QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
    QApplication::sendEvent(W, &Press);
  }
}

// A draw grid whose cells hold texts in a map; column styles come from a
// table so that each test opens the style it looks at.
struct GridPopupFixture : ::testing::Test {
  GridPopupFixture() {
    G.resize(500, 300);
    G.SetColCount(6);
    G.SetRowCount(20);
    // operator[] inserts an empty string for a cell that was never written, so an untouched cell
    // opens with empty text.
    G.OnGetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, std::string& V) { V = Cells[{C, R}]; };
    G.OnSetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, const std::string& V) {
      Cells[{C, R}] = V;
    };
    G.OnQueryEditStyle = [this](TLumenCustomGrid*, int32_t C, int32_t, TEditStyle& S) {
      // A column absent from Styles leaves S as the grid passed it in, so each test opens only the
      // styles it sets.
      if (Styles.count(C)) S = Styles[C];
    };
    G.OnGetDropDownList = [this](TLumenCustomGrid*, int32_t, int32_t, std::vector<std::string>& Items, int32_t&) {
      // Every list cell gets the same ListItems, and the index out-parameter is left as it was
      // passed.
      Items = ListItems;
    };
  }
  void SetUp() override { ASSERT_TRUE(ShowFocused(&G)); }
  TInplaceEdit* OpenAt(int32_t ACol, int32_t ARow) {
    G.GoToCell(ACol, ARow);
    QTest::keyClick(&G, Qt::Key_F2);
    return G.InplaceEditor();
  }
  void AltDown() { QTest::keyClick(G.InplaceEditor(), Qt::Key_Down, Qt::AltModifier); }
  // Initialised before G because it is declared first, so ControlsTestApp runs before any widget
  // is built.
  bool AppReady = (ControlsTestApp(), true);
  TLumenCustomDrawGrid G;
  std::map<TCell, std::string> Cells;
  std::map<int32_t, TEditStyle> Styles;
  // The tests rely on positions: index 2 is Gravel, index 4 is chosen in several tests, and index
  // 5 is the text placed in cell (1, 1).
  std::vector<std::string> ListItems{"钢筋", "钢管", "Gravel", "GRANITE", "混凝土", "模板"};
};

// ---------------------------------------------------------------- placement

TEST(GridDropDownPlacement, OpensBelowOrAboveAndStaysInTheWorkArea) {
  const QRect Work(0, 0, 1000, 800);
  // In the 1000 by 800 area, 700 + 20 + 200 would pass 800, so the popup goes above to 500; a
  // 600-high popup at 500 has 500 pixels above and 280 below and shrinks to 500 above, while from
  // 200 the 580 pixels below win.
  struct Case {
    const char* Name;
    QRect Editor;
    QSize Popup;
    QRect Want;
  } Cases[] = {
      {"fits below", QRect(100, 100, 80, 20), QSize(120, 200), QRect(100, 120, 120, 200)},
      {"near the bottom opens above", QRect(100, 700, 80, 20), QSize(120, 200), QRect(100, 500, 120, 200)},
      {"fits neither way, more room above: shrunk above", QRect(100, 500, 80, 20), QSize(120, 600),
       QRect(100, 0, 120, 500)},
      {"fits neither way, more room below: shrunk below", QRect(100, 200, 80, 20), QSize(120, 700),
       QRect(100, 220, 120, 580)},
      {"shifted left to stay inside", QRect(950, 100, 40, 20), QSize(120, 100), QRect(880, 120, 120, 100)},
      {"narrowed to the work area", QRect(-30, 100, 40, 20), QSize(1200, 100), QRect(0, 120, 1000, 100)},
  };
  // Horizontally the popup keeps the editor's left unless it would leave the area: 950 + 120
  // passes 1000, so it moves to 880, and a 1200-wide popup is narrowed to 1000 at the area's left.
  // The second area starts at x 1000, its bottom of 720 sends the popup above to 500, and x 1100
  // stays within 1000 to 1800.
  for (const Case& C : Cases) EXPECT_EQ(CalcDropDownRect(C.Editor, C.Popup, Work), C.Want) << C.Name;
  // A work area away from the origin (a second screen).
  EXPECT_EQ(CalcDropDownRect(QRect(1100, 700, 80, 20), QSize(100, 200), QRect(1000, 0, 800, 720)),
            QRect(1100, 500, 100, 200));
}

// ---------------------------------------------------------------- pick list

TEST_F(GridPopupFixture, PickListOpensWithAltDownSearchesAndStoresOnEnter) {
  Styles[1] = esDropDown;
  Cells[{1, 1}] = "模板";
  TInplaceEdit* E = OpenAt(1, 1);
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->EditStyle(), esDropDown);
  ASSERT_NE(E->AutoComplete(), nullptr);
  EXPECT_TRUE(E->AutoComplete()->GetEnabled()) << "esDropDown is among the completion styles by default";
  AltDown();
  ASSERT_TRUE(E->ListVisible());
  ASSERT_NE(E->PickList(), nullptr);
  EXPECT_TRUE(E->PickList()->isVisible());
  EXPECT_EQ(E->PickList()->count(), 6);
  // Index 5 is selected because its item equals the cell's text.
  EXPECT_EQ(E->PickListItemIndex(), 5) << "the item equal to the text is selected";
  EXPECT_GE(E->PickList()->width(), E->width());
  auto* L = dynamic_cast<TPopupListBox*>(E->PickList());
  ASSERT_NE(L, nullptr);
  uint64_t Now = 10000;
  // Clock reads Now by reference, and Now is not advanced here, so the three typed letters fall
  // into one search.
  L->Clock = [&] { return Now; };
  QTest::keyClicks(E, "gra");  // typed into the editor, searched by the list
  EXPECT_EQ(E->PickListItemIndex(), 2) << "Gravel begins with gra, ignoring case";
  // The first Return only takes the list's item into the editor and closes the list; the second,
  // with the list shut, stores the text in the cell.
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_FALSE(E->ListVisible());
  EXPECT_EQ(G.GetEditorText(), "Gravel");
  EXPECT_TRUE(G.EditorMode()) << "esDropDown keeps the editor open";
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_EQ(Cells[(TCell{1, 1})], "Gravel");
}

TEST_F(GridPopupFixture, IncrementalSearchRestartsAfterAPauseAndStopsAt32Characters) {
  Styles[1] = esDropDown;
  ListItems = {"alpha", "beta", "bet" + std::string(40, 'x'), "gamma"};
  TInplaceEdit* E = OpenAt(1, 1);
  AltDown();
  auto* L = dynamic_cast<TPopupListBox*>(E->PickList());
  ASSERT_NE(L, nullptr);
  uint64_t Now = 50000;
  L->Clock = [&] { return Now; };
  // After is added to the clock before each key: 2001 after the last key starts a new search at
  // "g", while exactly 2000 continues it to "ga".
  struct Step {
    char Key;
    uint64_t After;
    int WantRow;
    const char* WantSearch;
  } Steps[] = {
      {'b', 0, 1, "b"},        {'e', 1500, 1, "be"},   {'t', 1900, 1, "bet"},
      {'g', 2001, 3, "g"},      // more than two seconds: a new search
      {'a', 2000, 3, "ga"},     // exactly two seconds still counts
  };
  for (const Step& S : Steps) {
    Now += S.After;
    QTest::keyClick(E, S.Key);
    EXPECT_EQ(E->PickListItemIndex(), S.WantRow) << S.Key;
    EXPECT_EQ(QString::fromStdU16String(L->SearchText()).toStdString(), S.WantSearch) << S.Key;
  }
  QTest::keyClick(E, Qt::Key_Backspace);
  EXPECT_TRUE(L->SearchText().empty()) << "Backspace clears the search";
  const std::string Long = "bet" + std::string(40, 'x');
  // Now does not move here, so all 43 characters belong to one search; only the first 32 are kept,
  // and they still match index 2 alone.
  for (char C : Long) QTest::keyClick(E, C);
  EXPECT_EQ(L->SearchText().size(), 32u) << "the 33rd character is ignored";
  EXPECT_EQ(E->PickListItemIndex(), 2);
}

TEST_F(GridPopupFixture, ADropDownListChoiceIsStoredAtOnce) {
  Styles[2] = esDropDownList;
  std::string Before, After;
  // The before-hook receives the picked text and may change it; the changed text is what the
  // after-hook sees and what the cell stores.
  G.OnBeforeDropDownListSelected = [&](TLumenCustomGrid*, int32_t, int32_t, const std::vector<std::string>& Items,
                                       std::string& V) {
    Before = V;
    EXPECT_EQ(Items.size(), 6u);
    V += "（定）";
  };
  G.OnDropDownListSelected = [&](TLumenCustomGrid*, int32_t, int32_t, const std::string& V) { After = V; };
  TInplaceEdit* E = OpenAt(2, 3);
  // A list-only cell's editor is read-only, so typing "x" leaves the text empty and only a choice
  // from the list can set it.
  EXPECT_TRUE(E->isReadOnly());
  QTest::keyClicks(E, "x");
  EXPECT_EQ(G.GetEditorText(), "") << "the text of a list-only cell cannot be typed";
  AltDown();
  E->SetPickListItemIndex(4);
  // In this style Return stores the choice at once and ends editing, where esDropDown keeps the
  // editor open.
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_EQ(Before, "混凝土");
  EXPECT_EQ(After, "混凝土（定）");
  EXPECT_FALSE(G.EditorMode()) << "the choice closes the editor";
  EXPECT_EQ(Cells[(TCell{2, 3})], "混凝土（定）");
}

TEST_F(GridPopupFixture, EscapeOrAPressOutsideClosesTheListWithoutAccepting) {
  Styles[1] = esDropDown;
  Cells[{1, 1}] = "钢管";
  TInplaceEdit* E = OpenAt(1, 1);
  AltDown();
  // An item is highlighted before Escape to show that a highlighted but unaccepted item is not
  // taken.
  E->SetPickListItemIndex(0);
  QTest::keyClick(E, Qt::Key_Escape);
  EXPECT_FALSE(E->ListVisible());
  EXPECT_TRUE(G.EditorMode()) << "Escape closes only the list";
  EXPECT_EQ(G.GetEditorText(), "钢管");
  AltDown();
  E->SetPickListItemIndex(0);
  // A separate shown window, so the press lands outside both the editor and its list.
  QWidget Other;
  Other.show();
  QTest::mousePress(&Other, Qt::LeftButton);
  EXPECT_FALSE(E->ListVisible());
  EXPECT_EQ(G.GetEditorText(), "钢管");
}

// ---------------------------------------------------------------- colour list

TEST_F(GridPopupFixture, ColourListMoreOpensTheDialogAndCancelKeepsTheOldNumber) {
  Styles[3] = esColorList;
  Cells[{3, 1}] = "255";
  TColor Offered = clNone;
  bool Answer = false;
  // Records the colour the dialog is offered and, when Answer is set, changes it and reports
  // acceptance; the previous function is returned and put back at the end.
  TColorDialogFunction Old = SetColorDialogFunction([&](TColor& C) {
    Offered = C;
    // 0x123456 is 1193046 in decimal, the text expected in the cell when the dialog is accepted.
    if (Answer) C = TColor(0x123456);
    return Answer;
  });
  struct Case {
    bool Choose;
    const char* Want;
  } Cases[] = {{false, "255"}, {true, "1193046"}};
  for (const Case& K : Cases) {
    // Each pass resets the cell to 255, so a value stored in the first pass cannot affect the
    // second.
    Cells[{3, 1}] = "255";
    Answer = K.Choose;
    TInplaceEdit* E = OpenAt(3, 1);
    AltDown();
    // Seventeen items: the colours' numbers at 0 to 15 and, at 16, the entry that opens the
    // dialog.
    ASSERT_EQ(E->PickList()->count(), 17);
    EXPECT_EQ(E->PickList()->item(16)->text().toStdString(), "更多...");
    EXPECT_EQ(E->PickList()->item(6)->text().toStdString(), "255") << "items are the colours' numbers";
    E->SetPickListItemIndex(16);
    QTest::keyClick(E, Qt::Key_Return);
    // The dialog receives the colour read from the cell's "255", and both outcomes close the
    // editor.
    EXPECT_EQ(Offered, TColor(255)) << "the dialog starts at the cell's colour";
    EXPECT_FALSE(G.EditorMode());
    EXPECT_EQ(Cells[(TCell{3, 1})], K.Want) << K.Choose;
  }
  SetColorDialogFunction(std::move(Old));
}

TEST_F(GridPopupFixture, ColourListShowsSwatchesAndTheTextOfItsLastItem) {
  Styles[3] = esColorList;
  TInplaceEdit* E = OpenAt(3, 1);
  AltDown();
  QListWidget* L = E->PickList();
  // Sized for 17 items of 18 pixels plus 4, so the last item is on screen when the viewport is
  // rendered.
  L->resize(120, 17 * 18 + 4);
  QImage Img(L->viewport()->size(), QImage::Format_RGB32);
  L->viewport()->render(&Img);
  const QRect Red = L->visualItemRect(L->item(6));  // $0000FF: red
  EXPECT_EQ(Img.pixelColor(Red.center()), QColor(255, 0, 0));
  EXPECT_EQ(Red.height(), 18);
  const QRect More = L->visualItemRect(L->item(16));
  // The last item is text on the list's background, not a swatch.
  int Dark = 0, Light = 0;
  // Sorts the pixels inside the last item, inset 4 pixels sideways and 2 vertically, by lightness;
  // mostly light with some dark means text on the list's background rather than a filled swatch.
  for (int X = More.left() + 4; X < More.right() - 4; ++X)
    for (int Y = More.top() + 2; Y < More.bottom() - 2; ++Y)
      (Img.pixelColor(X, Y).lightness() < 128 ? Dark : Light)++;
  EXPECT_GT(Light, Dark);
  EXPECT_GT(Dark, 0);
  QTest::keyClick(E, Qt::Key_Escape);
}

// ---------------------------------------------------------------- calendar

TEST(GridCalendarYearMenu, OffersTwelveYearsInsideTheDateRange) {
  // The menu offers twelve years, six before the shown year to five after, so 2010 gives 2004 to
  // 2015; a date range clips either end, and a range within 2010 leaves that single year.
  struct Case {
    int Shown;
    QDate Min, Max;
    int First, Last;
  } Cases[] = {
      {2010, QDate(), QDate(), 2004, 2015},
      {2010, QDate(2008, 6, 1), QDate(), 2008, 2015},
      {2010, QDate(), QDate(2012, 1, 1), 2004, 2012},
      {2010, QDate(2010, 1, 1), QDate(2010, 12, 31), 2010, 2010},
  };
  for (const Case& C : Cases) {
    const std::vector<int> Y = TPopupMonthCalendar::YearMenuYears(C.Shown, C.Min, C.Max);
    ASSERT_FALSE(Y.empty());
    EXPECT_EQ(Y.front(), C.First);
    EXPECT_EQ(Y.back(), C.Last);
    // The years are consecutive, so their count follows from the first and the last.
    EXPECT_EQ(int(Y.size()), C.Last - C.First + 1);
  }
}

TEST_F(GridPopupFixture, CalendarAcceptsWithEnterAndCancelsWithEscape) {
  Styles[4] = esMonthCalendar;
  Cells[{4, 2}] = "2010-01-15";
  TInplaceEdit* E = OpenAt(4, 2);
  AltDown();
  TPopupMonthCalendar* C = E->MonthCalendar();
  ASSERT_NE(C, nullptr);
  ASSERT_TRUE(C->isVisible());
  EXPECT_EQ(C->selectedDate(), QDate(2010, 1, 15)) << "the date comes from the text";
  // One wheel notch with a delta of -120, that is downward, moves the selected date one day later.
  QWheelEvent Down(QPointF(5, 5), C->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(C, &Down);
  EXPECT_EQ(C->selectedDate(), QDate(2010, 1, 16)) << "wheel down is a day later";
  // Escape closes the calendar without writing its changed date into the editor.
  QTest::keyClick(E, Qt::Key_Escape);
  EXPECT_FALSE(E->ListVisible());
  EXPECT_EQ(G.GetEditorText(), "2010-01-15");

  AltDown();
  // Found by the object name QCalendarWidget gives its year button; a click on it is expected to
  // open the calendar's own year menu instead.
  auto* YearButton = C->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
  ASSERT_NE(YearButton, nullptr);
  QTest::mouseClick(YearButton, Qt::LeftButton);
  ASSERT_NE(C->YearMenu(), nullptr) << "the title's year opens the year menu";
  EXPECT_TRUE(C->YearMenu()->isVisible());
  C->YearMenu()->hide();
  EXPECT_TRUE(E->ListVisible()) << "the menu belongs to the calendar: it stays open";
  QMenu* M = C->BuildYearMenu();
  ASSERT_EQ(M->actions().size(), 12);
  EXPECT_EQ(M->actions().front()->text().toStdString(), "2004 年");
  // Action 6 is 2004 + 6 = 2010, the shown year, so it is the checked one; action 8 is 2012.
  EXPECT_TRUE(M->actions()[6]->isChecked());
  M->actions()[8]->trigger();  // 2012
  QTest::keyClick(E, Qt::Key_Return);
  // Return takes the calendar's date with only its year changed, and the editor stays open.
  EXPECT_EQ(G.GetEditorText(), "2012-01-15");
  EXPECT_TRUE(G.EditorMode());
}

TEST_F(GridPopupFixture, AYearWithoutTheShownDayTakesTheMonthsLastDay) {
  Styles[4] = esMonthCalendar;
  Cells[{4, 2}] = "2012-02-29";
  TInplaceEdit* E = OpenAt(4, 2);
  AltDown();
  // 2011 has no 29 February, so the day falls back to 28, the last of that month.
  E->MonthCalendar()->ChooseYear(2011);
  EXPECT_EQ(E->MonthCalendar()->selectedDate(), QDate(2011, 2, 28));
  QTest::keyClick(E, Qt::Key_Escape);
}

TEST(GridCalendarText, UnreadableTextsKeepTheDate) {
  ControlsTestApp();
  QCalendarWidget C;
  const QDate Start(2020, 5, 5);
  // Only texts with separators are read: an empty text, eight digits run together and text with no
  // date in it leave the date as it was, while forms using dashes or slashes set it, even when a
  // time follows.
  struct Case {
    const char* Text;
    QDate Want;
  } Cases[] = {{"", Start}, {"20210101", Start}, {"不是日期", Start}, {"2019-03-04", QDate(2019, 3, 4)},
               {"2019/3/4 10:20:00", QDate(2019, 3, 4)}};
  for (const Case& K : Cases) {
    C.setSelectedDate(Start);
    SetDateFromText(&C, K.Text);
    EXPECT_EQ(C.selectedDate(), K.Want) << K.Text;
  }
}

// ---------------------------------------------------------------- up-down

TEST(GridUpDown, ThePositionIsTheTextClampedIntoRange) {
  ControlsTestApp();
  QWidget Owner;
  TPopupUpDown U(&Owner);
  // The position stays in the signed 16-bit range, so 70000 becomes 32767 and -99999 becomes
  // -32768; an empty text counts as 0 and surrounding spaces are ignored, and only "abc" makes
  // ShowUpDown return false, leaving the position at -32768.
  struct Case {
    const char* Text;
    int Want;
    bool Ok;
  } Cases[] = {{"abc", -32768, false}, {"70000", 32767, true}, {"", 0, true},
               {"-5", -5, true},        {"-99999", -32768, true}, {" 12 ", 12, true}};
  for (const Case& K : Cases) {
    EXPECT_EQ(ShowUpDown(&U, 0, 0, K.Text, 16, 20), K.Ok) << K.Text;
    EXPECT_EQ(U.Position(), K.Want) << K.Text;
  }
}

TEST_F(GridPopupFixture, UpDownCellStepsWithAltArrowsAndClampsItsText) {
  Styles[5] = esUpDown;
  Cells[{5, 1}] = "70000";
  TInplaceEdit* E = OpenAt(5, 1);
  ASSERT_NE(E->UpDown(), nullptr);
  EXPECT_TRUE(E->UpDown()->isVisible());
  // The editor shows the clamped value rather than the stored 70000.
  EXPECT_EQ(G.GetEditorText(), "32767") << "a number out of range is clamped";
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  // Each Alt+Down steps one down, 32767 to 32765, and Alt+Up steps one back to 32766.
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(G.GetEditorText(), "32765");
  QTest::keyClick(E, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(G.GetEditorText(), "32766");
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_EQ(Cells[(TCell{5, 1})], "32766");
  // Storing with Return ends editing, and the up-down is gone with it.
  EXPECT_EQ(E->UpDown(), nullptr) << "the up-down goes with the editor";
}

// ---------------------------------------------------------------- buttons and other styles

TEST_F(GridPopupFixture, EllipsisFiresTheEditButtonFromKeysMouseAndPressEditButton) {
  Styles[1] = esEllipsis;
  int Clicks = 0;
  G.OnEditButtonClick = [&](TLumenCustomGrid*, int32_t C, int32_t R) {
    EXPECT_EQ(C, 1);
    EXPECT_EQ(R, 4);
    ++Clicks;
  };
  TInplaceEdit* E = OpenAt(1, 4);
  ASSERT_TRUE(E->HasButton());
  // Ctrl+Enter fires the button without storing, and Alt+Down fires it too, the key that opens a
  // list in the list styles.
  QTest::keyClick(E, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(Clicks, 1);
  EXPECT_TRUE(G.EditorMode()) << "Ctrl+Enter does not store";
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(Clicks, 2);
  const QPoint Btn = E->ButtonRect().center();
  QTest::mousePress(E, Qt::LeftButton, {}, Btn);
  EXPECT_TRUE(E->Pressed());
  // A press and a release both on the button fire it; a press released away from it does not.
  QTest::mouseRelease(E, Qt::LeftButton, {}, Btn);
  EXPECT_EQ(Clicks, 3);
  QTest::mousePress(E, Qt::LeftButton, {}, Btn);
  QTest::mouseRelease(E, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(Clicks, 3) << "a release away from the button fires nothing";
  QTest::keyClick(E, Qt::Key_Escape);
  // After Escape has closed the editor, PressEditButton opens it again and fires the button, the
  // fourth click.
  G.PressEditButton();
  EXPECT_TRUE(G.EditorMode());
  EXPECT_EQ(Clicks, 4);
}

TEST_F(GridPopupFixture, PressEditButtonOpensTheListOfAListCell) {
  Styles[1] = esDropDown;
  G.GoToCell(1, 2);
  // No editor is open before this call; for a list cell it opens both the editor and its list.
  G.PressEditButton();
  ASSERT_TRUE(G.EditorMode());
  EXPECT_TRUE(G.InplaceEditor()->ListVisible());
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Escape);
}

TEST_F(GridPopupFixture, AutoDropDownOpensTheListWithTheEditor) {
  Styles[1] = esDropDown;
  // With AutoDropDown set to 1, opening the editor also opens the list.
  G.AutoDropDown = 1;
  TInplaceEdit* E = OpenAt(1, 1);
  EXPECT_TRUE(E->ListVisible());
  QTest::keyClick(E, Qt::Key_Escape);
}

TEST_F(GridPopupFixture, EditPropertyGivesTheLookAndPasswordCellsAreNeverCopied) {
  Styles[1] = esDropDown;  // a completion style: a password cell still gets none
  G.OnQueryEditProperty = [](TLumenCustomGrid*, int32_t C, int32_t, TEditProperty& P) {
    // TColor keeps red in its low byte, so 0x00FFFF comes out as QColor(255, 255, 0), as the
    // palette check expects.
    P.Color = TColor(0x00FFFF);
    P.FontStyle = {fsBold};
    if (C == 1) P.PasswordChar = u'*';
  };
  Cells[{1, 1}] = "口令123";
  // A known clipboard text, so a copy or cut from the password cell would show up as a change.
  QApplication::clipboard()->setText("剪贴板原文");
  TInplaceEdit* E = OpenAt(1, 1);
  EXPECT_TRUE(E->font().bold());
  EXPECT_EQ(E->palette().color(QPalette::Base), QColor(255, 255, 0));
  EXPECT_EQ(E->echoMode(), QLineEdit::Password);
  ASSERT_NE(E->AutoComplete(), nullptr);
  EXPECT_FALSE(E->AutoComplete()->GetEnabled()) << "no completion in a password cell";
  EXPECT_FALSE(E->dragEnabled());
  E->selectAll();
  QTest::keyClick(E, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(E, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "剪贴板原文");
  EXPECT_EQ(G.GetEditorText(), "口令123") << "cut does not take the text either";
  QTest::keyClick(E, Qt::Key_Escape);
  // The next cell is an ordinary one again.
  E = OpenAt(2, 1);
  // The password look belongs to the cell and not to the editor, so column 2 opens with normal
  // echo.
  EXPECT_EQ(E->echoMode(), QLineEdit::Normal);
  QTest::keyClick(E, Qt::Key_Escape);
}

TEST(GridEditorFocus, LosingTheFocusStoresAndHidesButKeepsEditorMode) {
  ControlsTestApp();
  QWidget Window;
  auto* Grid = new TLumenCustomDrawGrid(&Window);
  auto* Other = new QLineEdit(&Window);
  Grid->setGeometry(0, 0, 400, 200);
  Other->setGeometry(0, 210, 100, 20);
  std::string Stored = "旧";
  Grid->OnGetEditText = [&](TLumenCustomDrawGrid*, int32_t, int32_t, std::string& V) { V = Stored; };
  Grid->OnSetEditText = [&](TLumenCustomDrawGrid*, int32_t, int32_t, const std::string& V) { Stored = V; };
  ASSERT_TRUE(ShowFocused(Grid));
  QTest::keyClick(Grid, Qt::Key_F2);
  TInplaceEdit* E = Grid->InplaceEditor();
  ASSERT_TRUE(E && E->hasFocus());
  E->SetText("新值");
  Other->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(Stored, "新值");
  EXPECT_FALSE(E->isVisible());
  // The editor is hidden but the grid stays in editor mode, so giving the focus back shows it
  // again with the stored text.
  EXPECT_TRUE(Grid->EditorMode());
  Grid->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_TRUE(E->isVisible()) << "the editor comes back with the focus";
  EXPECT_EQ(Grid->GetEditorText(), "新值");
}

TEST_F(GridPopupFixture, APressOnTheEditorSoonAfterTheGridsClickIsADoubleClick) {
  int Doubles = 0;
  G.OnDblClick = [&](TLumenCustomGrid*) { ++Doubles; };
  // With goAlwaysShowEditor the click on the cell already shows the editor there, so the next
  // press falls on the editor instead of the grid.
  G.SetOptions(G.Options().Include(goAlwaysShowEditor));
  QApplication::processEvents();
  const TRect R = G.CellRect(2, 3);
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(R.Left + 5, R.Top + 5));
  ASSERT_EQ(G.InplaceCol(), 2);
  ASSERT_TRUE(G.InplaceEditor()->isVisible());
  QTest::mousePress(G.InplaceEditor(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(Doubles, 1);
  QTest::mouseRelease(G.InplaceEditor(), Qt::LeftButton, {}, QPoint(3, 3));
  QTest::mousePress(G.InplaceEditor(), Qt::LeftButton, {}, QPoint(3, 3));
  // The grid's click time is used up by the first double click, so a later press on the editor
  // does not make another.
  EXPECT_EQ(Doubles, 1) << "the click time is used once";
}

// A custom editor the factory hands out for column 2: its pop-up is a list
// box whose current text is its value.
class FakeCellEditor : public TCustomCellEditor {
public:
  // Only column 2 uses this editor; the other cells keep their usual style.
  bool AcceptsCell(int32_t ACol, int32_t) override { return ACol == 2; }
  QWidget* PopupControl() override { return &List; }
  void Prepare(int32_t, int32_t, const std::string& AText) override {
    Prepared = AText;
    List.clear();
    List.addItems({"甲", "乙"});
    // Row 1 is made current, so Value gives the second item after Prepare; with no current item
    // Value gives "".
    List.setCurrentRow(1);
  }
  std::string Value() override { return List.currentItem() ? List.currentItem()->text().toStdString() : ""; }
  QListWidget List;
  std::string Prepared;
};

TEST_F(GridPopupFixture, TheFactorysEditorMakesACustomCell) {
  FakeCellEditor Fake;
  // The grid refers to Fake without owning it; the factory list is emptied at the end because Fake
  // dies with this body while G lives until the fixture is torn down.
  G.EditorFactory().Editors.push_back(&Fake);
  EXPECT_EQ(G.GetEditStyle(2, 1), esCustom);
  EXPECT_EQ(G.GetEditStyle(3, 1), esSimple);
  Cells[{2, 1}] = "原";
  TInplaceEdit* E = OpenAt(2, 1);
  EXPECT_EQ(E->EditStyle(), esCustom);
  AltDown();
  EXPECT_EQ(Fake.Prepared, "原");
  EXPECT_TRUE(Fake.List.isVisible());
  // Return takes Value, the list's current item, into the editor.
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_EQ(G.GetEditorText(), "乙");
  QTest::keyClick(E, Qt::Key_Escape);
  G.EditorFactory().Editors.clear();
}

TEST_F(GridPopupFixture, TreeCellTakesTheChosenNodesText) {
  Styles[1] = esTreeView;
  G.OnGetTreeViewList = [](TLumenCustomGrid*, int32_t, int32_t, QTreeWidget* T) {
    auto* Root = new QTreeWidgetItem(T, QStringList{QString::fromUtf8("土建")});
    new QTreeWidgetItem(Root, QStringList{QString::fromUtf8("基础")});
    T->expandAll();
  };
  G.OnTreeViewListSelected = [](TLumenCustomGrid*, int32_t, int32_t, QTreeWidgetItem* N, std::string& V) {
    // Puts the chosen node's parent text and a slash before the text when the node has a parent,
    // so the child under the root gives "root text/child text".
    V = (N && N->parent() ? N->parent()->text(0).toStdString() + "/" : std::string()) + V;
  };
  TInplaceEdit* E = OpenAt(1, 1);
  AltDown();
  QTreeWidget* T = E->TreeView();
  ASSERT_TRUE(T->isVisible());
  T->setCurrentItem(T->topLevelItem(0)->child(0));
  const QRect R = T->visualItemRect(T->currentItem());
  QTest::mouseClick(T->viewport(), Qt::LeftButton, {}, R.center());
  EXPECT_FALSE(E->ListVisible());
  EXPECT_EQ(G.GetEditorText(), "土建/基础");
  std::vector<std::string> Deleted;
  G.OnTreeViewDeletion = [&](TLumenCustomGrid*, QTreeWidgetItem* N) { Deleted.push_back(N->text(0).toStdString()); };
  AltDown();
  // Filling the tree again deletes the two old nodes first, and each deletion is reported, the
  // root before its child.
  EXPECT_EQ(Deleted, (std::vector<std::string>{"土建", "基础"})) << "a refill reports the old nodes";
  QTest::keyClick(E, Qt::Key_Escape);
}

TEST_F(GridPopupFixture, ButtonStripFiresTheButtonUnderTheRelease) {
  TImageList Images(16, 16);
  QPixmap P(16, 16);
  P.fill(Qt::blue);
  Images.Add(P);
  Images.Add(P);
  G.SetImages(&Images);
  Styles[1] = esMultiButton;
  G.OnGetMultiButtons = [](TLumenCustomGrid*, int32_t, int32_t, TGridButtons& B) {
    B.Add(0);
    B.Add(1);
    B.Add(0);
  };
  std::vector<int> Fired;
  G.OnMultiButtonClick = [&](TLumenCustomGrid*, int32_t, int32_t, int32_t I) { Fired.push_back(I); };
  TInplaceEdit* E = OpenAt(1, 1);
  TPopupMultiButton* S = E->MultiButton();
  ASSERT_NE(S, nullptr);
  ASSERT_TRUE(S->isVisible());
  // Three buttons of 18 pixels plus 2 make a strip 56 wide and 18 high, placed at the cell's right
  // edge with its bottom on the cell's bottom.
  EXPECT_EQ(S->size(), QSize(3 * 18 + 2, 18));
  const TRect Cell = G.CellRect(1, 1);
  EXPECT_EQ(S->geometry().left(), Cell.Right);
  EXPECT_EQ(S->geometry().bottom() + 1, Cell.Bottom);
  // ButtonAt maps x to x / 18 inside the strip: 0 and 17 are button 0, 18 is button 1 and 53
  // button 2, while 54, which is 3 × 18, and -1 are outside.
  struct Case {
    int X;
    int Want;
  } Hits[] = {{0, 0}, {17, 0}, {18, 1}, {53, 2}, {54, -1}, {-1, -1}};
  for (const Case& H : Hits) EXPECT_EQ(S->ButtonAt(H.X), H.Want) << H.X;
  QTest::mousePress(S, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(S, QPoint(20, 5));
  // The press began on button 0, but button 1, under the release, is the one fired; the release at
  // 55 is past the last button and fires nothing.
  QTest::mouseRelease(S, Qt::LeftButton, {}, QPoint(20, 5));
  QTest::mousePress(S, Qt::LeftButton, {}, QPoint(55, 5));
  QTest::mouseRelease(S, Qt::LeftButton, {}, QPoint(55, 5));
  EXPECT_EQ(Fired, (std::vector<int>{1})) << "the button under the release, and nothing past the last";
  QTest::keyClick(E, Qt::Key_Escape);
  EXPECT_FALSE(S->isVisible());
  // Images is local to this body, so the grid drops its pointer before Images is destroyed.
  G.SetImages(nullptr);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- multi-line box

TEST_F(GridPopupFixture, LineBreaksOpenTheMultiLineBoxAndTravelAsCrLf) {
  // The cell holds CR LF; the box shows LF only, and GetEditorText gives CR LF back.
  Cells[{1, 1}] = "第一行\r\n第二行";
  TInplaceEdit* E = OpenAt(1, 1);
  ASSERT_TRUE(E->IsMultiLine());
  EXPECT_EQ(E->Memo()->toPlainText().toStdString(), "第一行\n第二行");
  EXPECT_TRUE(E->Memo()->hasFocus());
  EXPECT_EQ(G.GetEditorText(), "第一行\r\n第二行");
  // Alt+Return adds a line break inside the box, while plain Return stores the text and ends
  // editing.
  QTest::keyClick(E->Memo(), Qt::Key_Return, Qt::AltModifier);
  TypeKeys(E->Memo(), QString::fromUtf8("三"));
  QTest::keyClick(E->Memo(), Qt::Key_Return);
  EXPECT_FALSE(G.EditorMode());
  EXPECT_EQ(Cells[(TCell{1, 1})], "第一行\r\n第二行\r\n三");
  EXPECT_EQ(G.Current(), (TGridCoord{2, 1})) << "plain Enter moves on as in the single-line editor";
}

TEST_F(GridPopupFixture, CtrlEnterTurnsASingleLineCellIntoTheBoxButNeverAPasswordCell) {
  G.OnQueryEditProperty = [](TLumenCustomGrid*, int32_t C, int32_t, TEditProperty& P) {
    // Column 3 is a password cell and column 2 an ordinary one.
    if (C == 3) P.PasswordChar = u'*';
  };
  struct Case {
    int32_t Col;
    bool WantBox;
    const char* WantStored;
  } Cases[] = {{2, true, "ab\r\ncd"}, {3, false, "abcd"}};
  for (const Case& K : Cases) {
    Cells[{K.Col, 1}] = "abcd";
    TInplaceEdit* E = OpenAt(K.Col, 1);
    E->Deselect();
    E->setCursorPosition(2);
    // With the cursor after "ab", Ctrl+Enter splits the ordinary cell's text into two lines in the
    // box; the password cell is expected to stay single-line.
    QTest::keyClick(E, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(E->IsMultiLine(), K.WantBox) << K.Col;
    // The focus may now be in the box rather than in E, so Escape goes to whichever widget holds
    // it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(G.EditorMode());
    EXPECT_EQ(Cells[(TCell{K.Col, 1})], "abcd") << "Escape keeps the old text";
    E = OpenAt(K.Col, 1);
    E->Deselect();
    E->setCursorPosition(2);
    QTest::keyClick(E, Qt::Key_Return, Qt::ControlModifier);
    // HideEditor stores the current text: "ab", CR LF, "cd" from the box, or "abcd" unchanged for
    // the password cell.
    G.HideEditor();
    EXPECT_EQ(Cells[(TCell{K.Col, 1})], K.WantStored) << K.Col;
    EXPECT_FALSE(E->isVisible());
    EXPECT_FALSE(E->Memo() && E->Memo()->isVisible());
  }
}

}  // namespace

namespace {

TEST_F(GridPopupFixture, OwnerDrawnPickListItemsGoToTheGridsListEvents) {
  Styles[1] = esDropDown;
  G.OnQueryListStyle = [](TLumenCustomGrid*, int32_t, int32_t, TListBoxStyle& S, int32_t& H) {
    S = lbOwnerDrawFixed;
    // H is the item height: six items of 24 pixels plus 4 give the list height of 148 checked
    // below.
    H = 24;
  };
  std::vector<int32_t> Drawn;
  G.OnDrawListItem = [&](TLumenCustomGrid*, QPainter& P, int32_t C, int32_t R, int32_t I, const TRect& Rect, bool) {
    EXPECT_EQ(C, 1);
    EXPECT_EQ(R, 1);
    Drawn.push_back(I);
    // Fills each item green, so a green centre pixel shows that the grid's handler did the
    // drawing.
    P.fillRect(QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top), Qt::green);
  };
  TInplaceEdit* E = OpenAt(1, 1);
  AltDown();
  QListWidget* L = E->PickList();
  EXPECT_EQ(L->visualItemRect(L->item(0)).height(), 24) << "the item height the grid asked for";
  EXPECT_EQ(L->height(), 6 * 24 + 4);
  QImage Img(L->viewport()->size(), QImage::Format_RGB32);
  L->viewport()->render(&Img);
  EXPECT_FALSE(Drawn.empty());
  EXPECT_EQ(Img.pixelColor(L->visualItemRect(L->item(1)).center()), QColor(Qt::green));
  QTest::keyClick(E, Qt::Key_Escape);
}

TEST_F(GridPopupFixture, CalendarClosesOnADayButNotOnTheDayNames) {
  Styles[4] = esMonthCalendar;
  Cells[{4, 2}] = "2010-01-15";
  TInplaceEdit* E = OpenAt(4, 2);
  AltDown();
  TPopupMonthCalendar* C = E->MonthCalendar();
  auto* Table = C->findChild<QTableView*>();
  ASSERT_NE(Table, nullptr);
  // Row 0 of the calendar's table holds the day names, and a click there is expected not to choose
  // a date.
  const QModelIndex Names = Table->model()->index(0, 3);
  QTest::mouseClick(Table->viewport(), Qt::LeftButton, {}, Table->visualRect(Names).center());
  EXPECT_TRUE(E->ListVisible()) << "a release on the day names keeps it open";
  // Row 3 of the table holds days of the middle of the month.
  const QModelIndex Day = Table->model()->index(3, 3);
  QTest::mouseClick(Table->viewport(), Qt::LeftButton, {}, Table->visualRect(Day).center());
  EXPECT_FALSE(E->ListVisible());
  // Which day lies under the click depends on the table's layout, so only the year and month
  // prefix is checked.
  EXPECT_NE(G.GetEditorText(), "2010-01-15") << "the day clicked is taken";
  EXPECT_EQ(G.GetEditorText().substr(0, 8), "2010-01-");
}

}  // namespace

namespace {

TEST(GridEditorFocus, EnterAndExitFireOnceForTheGridAndItsEditorTogether) {
  ControlsTestApp();
  QWidget Window;
  auto* Grid = new TLumenCustomDrawGrid(&Window);
  auto* Other = new QLineEdit(&Window);
  Grid->setGeometry(0, 0, 400, 200);
  Other->setGeometry(0, 210, 100, 20);
  std::string Stored = "原";
  Grid->OnGetEditText = [&](TLumenCustomDrawGrid*, int32_t, int32_t, std::string& V) { V = Stored; };
  Grid->OnSetEditText = [&](TLumenCustomDrawGrid*, int32_t, int32_t, const std::string& V) { Stored = V; };
  int Enters = 0, Exits = 0;
  Grid->OnEnter = [&](TLumenCustomGrid*) { ++Enters; };
  Grid->OnExit = [&](TLumenCustomGrid*) { ++Exits; };
  ASSERT_TRUE(ShowFocused(Grid, Qt::TabFocusReason));
  EXPECT_EQ(Enters, 1);
  QTest::keyClick(Grid, Qt::Key_F2);
  ASSERT_TRUE(Grid->InplaceEditor()->hasFocus());
  // The focus moving from the grid into its own editor counts as neither leaving nor entering.
  EXPECT_EQ(Exits, 0) << "the editor taking the focus is not leaving";
  Grid->InplaceEditor()->SetText("改");
  Other->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  // Leaving for Other fires a single exit for the grid and its editor together, and editor mode
  // stays on.
  EXPECT_EQ(Exits, 1);
  EXPECT_TRUE(Grid->EditorMode());
  Grid->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(Enters, 2);
  // With geoHideEditorOnExit leaving closes the editor for good.
  Grid->SetExtraOptions(Grid->ExtraOptions() | geoHideEditorOnExit);
  Grid->InplaceEditor()->SetText("终");
  Other->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(Exits, 2);
  EXPECT_FALSE(Grid->EditorMode());
  // The text typed before leaving is stored even though the editor is closed.
  EXPECT_EQ(Stored, "终");
}

}  // namespace

namespace {

TEST_F(GridPopupFixture, OneDragFromTheButtonIntoTheListChoosesAnItem) {
  Styles[1] = esDropDown;
  TInplaceEdit* E = OpenAt(1, 1);
  const QPoint Btn = E->ButtonRect().center();
  // A press on the drop-down button opens the list at once, and the button stays held for the drag
  // that follows.
  QTest::mousePress(E, Qt::LeftButton, {}, Btn);
  ASSERT_TRUE(E->ListVisible());
  QListWidget* L = E->PickList();
  // Item 4's centre in screen coordinates is mapped back into the editor, because the move and the
  // release are sent to the editor.
  const QPoint Item = L->viewport()->mapToGlobal(L->visualItemRect(L->item(4)).center());
  const QPoint Local = E->mapFromGlobal(Item);
  QMouseEvent Move(QEvent::MouseMove, QPointF(Local), QPointF(Item), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(E, &Move);
  // Moving over an item with the left button held highlights it; the release then accepts it and
  // closes the list.
  EXPECT_EQ(E->PickListItemIndex(), 4);
  QMouseEvent Up(QEvent::MouseButtonRelease, QPointF(Local), QPointF(Item), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(E, &Up);
  EXPECT_FALSE(E->ListVisible());
  EXPECT_EQ(G.GetEditorText(), "混凝土");
}

}  // namespace

namespace {

TEST_F(GridPopupFixture, ACompletionStyleOffersTheDropDownItemsWhileTyping) {
  Styles[1] = esDropDown;
  Styles[2] = esDropDownList;  // not among the completion styles
  TInplaceEdit* E = OpenAt(1, 1);
  TypeKeys(E, QString::fromUtf8("模"));
  // The typed character begins only item 5, so the rest of that item is appended.
  EXPECT_EQ(G.GetEditorText(), "模板") << "the first match is appended";
  EXPECT_EQ(E->selectedText().toStdString(), "板") << "and selected, so typing on replaces it";
  QTest::keyClick(E, Qt::Key_Escape);
  E = OpenAt(2, 1);
  // For esDropDownList the editor has either no completer or a disabled one.
  EXPECT_TRUE(E->AutoComplete() == nullptr || !E->AutoComplete()->GetEnabled());
  QTest::keyClick(E, Qt::Key_Escape);
}

}  // namespace

namespace {

TEST_F(GridPopupFixture, AFailingListHandlerIsReportedOnceAndKeysStayUsable) {
  Styles[1] = esDropDown;
  RecordedBoxes().clear();
  G.OnQueryListStyle = [](TLumenCustomGrid*, int32_t, int32_t, TListBoxStyle& S, int32_t&) { S = lbOwnerDrawFixed; };
  // Throws for every item drawn; two renders draw many items, yet only one message box is
  // expected.
  G.OnDrawListItem = [](TLumenCustomGrid*, QPainter&, int32_t, int32_t, int32_t, const TRect&, bool) {
    throw Exception("列表绘制失败");
  };
  TInplaceEdit* E = OpenAt(1, 1);
  AltDown();
  QImage Img(E->PickList()->viewport()->size(), QImage::Format_RGB32);
  E->PickList()->viewport()->render(&Img);
  E->PickList()->viewport()->render(&Img);
  ASSERT_EQ(RecordedBoxes().size(), 1u) << "once, not on every item and repaint";
  EXPECT_EQ(RecordedBoxes()[0].Text, "列表绘制失败");
  QTest::keyClick(E, Qt::Key_Escape);
  // A key hook that raises is shown and the editor goes on working.
  RecordedBoxes().clear();
  G.OnKeyDown = [](TLumenCustomGrid*, uint16_t& K, TShiftState) {
    // VK_F1 + 1 is the F2 key sent below, so that press raises, and the raise is expected to be
    // shown in one box.
    if (K == VK_F1 + 1) throw Exception("按键失败");
  };
  QTest::keyClick(E, Qt::Key_F2);
  ASSERT_EQ(RecordedBoxes().size(), 1u);
  // After the failing key handler, typed text still reaches the editor.
  TypeKeys(E, QString::fromUtf8("续"));
  EXPECT_NE(G.GetEditorText().find("续"), std::string::npos);
  QTest::keyClick(E, Qt::Key_Escape);
}

}  // namespace

namespace {

TEST_F(GridPopupFixture, TheUpDownGoesWithItsCellWhenTheNextCellHasAnotherStyle) {
  Styles[1] = esUpDown;
  Styles[2] = esMultiButton;
  TInplaceEdit* E = OpenAt(1, 1);
  ASSERT_NE(E->UpDown(), nullptr);
  // CancelEditor ends editing at (1, 1) without storing, before the editor opens on the
  // multi-button cell.
  G.CancelEditor();
  E = OpenAt(2, 1);
  QApplication::processEvents();
  EXPECT_EQ(E->UpDown(), nullptr);
  int Visible = 0;
  // Every TPopupUpDown child of the editor is checked, not only the UpDown() pointer, so one left
  // visible from column 1 would be caught even after the pointer is cleared.
  for (TPopupUpDown* U : E->findChildren<TPopupUpDown*>())
    if (U->isVisible()) ++Visible;
  EXPECT_EQ(Visible, 0) << "no up-down left over in the next cell's editor";
  QTest::keyClick(E, Qt::Key_Escape);
}

}  // namespace
