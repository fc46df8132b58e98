// Shows every control of the library on a page of its own, with Chinese
// sample data. With --shot DIR each page is written to DIR as a PNG, as the
// screen shows it (pop-ups included when a real display is there).
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <map>

#include "AutoComplete.h"
#include "DemoSamples.h"
#include "LumenControlUtils.h"
#include "LumenGrid.h"
#include "LumenGridThemes.h"
#include "LumenWideMaskEdit.h"
#include "RichTreeView.h"
#include "SysUtils.h"
#include "ViewGridDemo.h"
#include "WizardPage.h"

namespace {

using namespace DemoSamples;

QString Q(const char* S) { return QString::fromUtf8(S); }

QWidget* MaskPage(std::vector<TTntMaskEdit*>& Edits) {
  auto* Page = new QWidget;
  auto* Form = new QFormLayout(Page);
  const char* Masks[] = {PhoneMask, DateMask, "", ""};
  const char* Values[] = {PhoneValue, DateValue, PasswordValue, ProjectName};
  for (int I = 0; I < 4; ++I) {
    auto* Edit = new TTntMaskEdit;
    Edit->SetEditMask(Masks[I]);
    // Only the third row gets a password character. It is set before SetText, so the start value
    // is shown masked.
    if (I == 2) Edit->SetPasswordChar(u'●');
    Edit->SetText(Values[I]);
    Form->addRow(Q(MaskLabels[I]), Edit);
    Edits.push_back(Edit);
  }
  return Page;
}

// Hands the new edit and its completion control back through the reference parameters. The control
// is owned by the caller's unique_ptr, and main resets it before it returns.
QWidget* CompletePage(TTntMaskEdit*& Edit, std::unique_ptr<TAutoCompleteControl>& Control) {
  auto* Page = new QWidget;
  auto* Form = new QFormLayout(Page);
  Edit = new TTntMaskEdit;
  Form->addRow(Q(CompleteLabel), Edit);
  Control = std::make_unique<TAutoCompleteControl>(Edit);
  // Each time the control asks for items, the list is refilled with the whole CompleteItems array.
  Control->OnUpdateItems = [](TAutoCompleteControl* Sender) {
    Sender->Items().assign(std::begin(CompleteItems), std::end(CompleteItems));
  };
  Control->SetEnabled(true);
  return Page;
}

QWidget* TreePage() {
  auto* Page = new QWidget;
  auto* Box = new QVBoxLayout(Page);
  auto* Tree = new TRichTreeView;
  Tree->SetCheckboxes(true);
  Tree->SetAllowGrayed(true);
  Tree->SetAuto3DCheck(true);
  Tree->SetReadOnly(true);
  Tree->SetRowSelect(true);
  Tree->SetBorder(false);
  TRichTreeNode* Root = Tree->Items().Add(TreeRoot);
  TRichTreeNode* Units[3];
  // Adds three units under the root and two trades under each unit. Unit U takes TreeTrades[U*2]
  // and TreeTrades[U*2+1], so unit 1 gets trades 2 and 3.
  for (int U = 0; U < 3; ++U) {
    Units[U] = Tree->Items().AddChild(Root, TreeUnits[U]);
    for (int T = 0; T < 2; ++T) Tree->Items().AddChild(Units[U], TreeTrades[U * 2 + T]);
  }
  // Checked, partly checked and unchecked units: the root shows grayed.
  Tree->SetCheckState(Units[0], rcChecked);
  // Checks only the first trade of the second unit, which leaves that unit's other trade
  // unchecked.
  Tree->SetCheckState(Units[1]->Item(0), rcChecked);
  Tree->expandAll();
  Box->addWidget(Tree);
  Box->addWidget(new QLabel(Q(TreeLegend)));
  return Page;
}

QWidget* WizardDemo() {
  auto* Page = new QWidget;
  auto* Box = new QVBoxLayout(Page);
  auto* Wizard = new TWizardPage;
  for (int I = 0; I < 3; ++I) {
    // Sheets are named "ts0" to "ts2". The I+1 in the title shows the sheets as 1 to 3.
    TTabSheet* Sheet = Wizard->AddPage("ts" + std::to_string(I), WizardSheets[I]);
    auto* Layout = new QVBoxLayout(Sheet);
    auto* Title = new QLabel(QStringLiteral("<b>%1 / 3：%2</b>").arg(I + 1).arg(Q(WizardSheets[I])));
    Layout->addWidget(Title);
    Layout->addWidget(new QLabel(Q(WizardText)));
    Layout->addStretch();
  }
  // Starts on the middle sheet, so both Back and Next have a sheet to move to.
  Wizard->SetActivePageIndex(1);
  Box->addWidget(Wizard, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  auto* Back = new QPushButton(Q(WizardButtons[0]));
  auto* Next = new QPushButton(Q(WizardButtons[1]));
  Buttons->addWidget(Back);
  Buttons->addWidget(Next);
  Buttons->addWidget(new QPushButton(Q(WizardButtons[2])));
  // Back stops at index 0 and Next stops at PageCount()-1. This keeps clicks at either end from
  // asking for a sheet that doesn't exist.
  QObject::connect(Back, &QPushButton::clicked, Wizard,
                   [Wizard] { Wizard->SetActivePageIndex(std::max(0, Wizard->GetActivePageIndex() - 1)); });
  QObject::connect(Next, &QPushButton::clicked, Wizard, [Wizard] {
    Wizard->SetActivePageIndex(std::min(Wizard->PageCount() - 1, Wizard->GetActivePageIndex() + 1));
  });
  Box->addLayout(Buttons);
  return Page;
}

// Every theme glyph, one row with themes on and one with themes off.
class TGlyphPage : public QWidget {
protected:
  // Draws both rows with the shared theme service. The themes flag is switched for each row, and
  // the saved value is put back at the end so that later painting of real grids sees the setting
  // it had before.
  void paintEvent(QPaintEvent*) override {
    RunControlEvent([this] {
      QPainter P(this);
      P.fillRect(rect(), palette().color(QPalette::Window));
      TLumenGridThemeServices& S = GridThemeServices();
      const bool Saved = S.GetThemesEnabled();
      for (int Row = 0; Row < 2; ++Row) {
        S.SetThemesEnabled(Row == 0);
        // Rows start at Y = 20 and Y = 130, each 110 pixels tall, which leaves room for two
        // wrapped lines of caption.
        const int Y = 20 + Row * 110;
        P.setPen(palette().color(QPalette::WindowText));
        P.drawText(QRect(8, Y, 60, 24), Qt::AlignVCenter, Q(GlyphRows[Row]));
        for (int G = 0; G < 12; ++G) {
          // Glyph columns are 54 pixels apart from X = 76, so glyph 11 starts at X = 670.
          const int X = 76 + G * 54;
          P.setPen(QColor(0x80, 0x80, 0x80));
          P.setBrush(QColor(0xF1, 0xF1, 0xF1));  // the grids' fixed colour
          switch (G) {
            // Glyphs 0 to 2 pass their own index G as the check state argument.
            case 0: case 1: case 2: DrawCheckBox(P, TThemeRect(X, Y + 4, X + 13, Y + 17), G); break;
            case 3: DrawExpandBox(P, TThemeRect(X, Y + 4, X + 9, Y + 13), false); break;
            case 4: DrawExpandBox(P, TThemeRect(X, Y + 4, X + 9, Y + 13), true); break;
            case 5: DrawEditButton(P, TThemeRect(X, Y, X + 17, Y + 22), esEllipsis); break;
            case 6: DrawEditButton(P, TThemeRect(X, Y, X + 17, Y + 22), esUpDown); break;
            case 7: DrawEditButton(P, TThemeRect(X, Y, X + 17, Y + 22), esDropDown); break;
            // The header cells span 48 pixels, from X-4 to X+44, and are wider than the other
            // glyphs.
            case 8: DrawFixedCell(P, TThemeRect(X - 4, Y, X + 44, Y + 22), true, false, false, false); break;
            case 9: DrawFixedCell(P, TThemeRect(X - 4, Y, X + 44, Y + 22), true, false, true, false); break;
            case 10: DrawFixedCell(P, TThemeRect(X - 4, Y, X + 44, Y + 22), false, true, true, false); break;
            default: DrawFixedCell(P, TThemeRect(X - 4, Y, X + 44, Y + 22), true, false, false, true); break;
          }
          if (G >= 8) {
            // The cells' outline, so a flat cell on the window's colour still shows.
            P.setPen(QColor(0xA0, 0xA0, 0xA0));
            P.setBrush(Qt::NoBrush);
            // A rectangle of 47 by 21 drawn with a one-pixel pen covers the same 48 by 22 area as
            // the cell rectangle.
            P.drawRect(X - 4, Y, 47, 21);
          }
          P.setPen(palette().color(QPalette::WindowText));
          P.drawText(QRect(X - 6, Y + 30, 54, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     Q(GlyphCaptions[G]));
        }
      }
      S.SetThemesEnabled(Saved);
    });
  }
};

// A bill of quantities of a million rows whose texts the demo makes up
// from the row number: a two-row header band merged over its groups, the
// code column fixed but editable, a masked quantity and a password column.
class TDemoGrid : public TLumenCustomDrawGrid {
public:
  static constexpr int32_t Rows = 1000000;
  TDemoGrid() {
    SetColCount(8);
    // The row count has two extra rows, because the two fixed header rows sit above the million
    // data rows.
    SetRowCount(Rows + 2);
    SetFixedRows(2);
    SetFixedCols(2);
    SetFixedEditCols(1);
    TGridOptions O = Options();
    SetOptions(O.Include(goCellMerge).Include(goRangeFilling).Include(goColSizing));
    SetDefaultRowHeight(22);
    const int Widths[] = {64, 110, 150, 50, 90, 90, 110, 90};
    for (int C = 0; C < 8; ++C) SetColWidth(C, Widths[C]);
    OnDrawCell = [](TLumenCustomDrawGrid* G, QPainter& P, int32_t C, int32_t R, const TRect& Rect,
                    TGridDrawState, bool& Handled) {
      const QRect Box(Rect.Left + 4, Rect.Top, Rect.Right - Rect.Left - 8, Rect.Bottom - Rect.Top);
      // Only data rows of columns 4 to 6 are numbers and align right. Header rows are centred and
      // all other cells align left.
      const bool Number = C >= 4 && C <= 6 && R >= 2;
      P.drawText(Box, (R < 2 ? Qt::AlignCenter : (Number ? Qt::AlignRight : Qt::AlignLeft)) | Qt::AlignVCenter,
                 QString::fromStdString(static_cast<TDemoGrid*>(G)->CellText(C, R)));
      Handled = true;
    };
    OnGetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, std::string& V) {
      // The password column's editor always opens empty, so the stored text is never shown in it.
      V = C == 7 ? std::string() : CellText(C, R);
    };
    OnSetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, const std::string& V) {
      // Edits are kept in a sparse map keyed by (column, row). A million rows cost nothing until a
      // cell is edited, and CellText checks this map first.
      Edited[{C, R}] = V;
    };
    OnGetEditMask = [](TLumenCustomDrawGrid*, int32_t C, int32_t, std::string& M) {
      if (C == 4) M = "#####9.99;1;_";
    };
    // Keeps column 0 out of the editor while leaving any earlier refusal in place.
    OnQueryEditorMode = [](TLumenCustomGrid*, int32_t C, int32_t, bool& Can, char16_t) { Can = Can && C != 0; };
  }
  // In row 0, columns 1–2 get 100, columns 3–4 get 101, columns 5–6 get 102 and column 7 gets 103.
  // Column 0 and every cell below row 0 get 0.
  int32_t GetMergeID(int32_t C, int32_t R) override {
    if (R == 0) return C < 1 ? 0 : 100 + (C <= 2 ? 0 : C <= 4 ? 1 : C <= 6 ? 2 : 3);
    if (R == 1 && C == 0) return 0;
    return 0;
  }
  std::string CellText(int32_t C, int32_t R) const {
    auto It = Edited.find({C, R});
    // For column 7, an edited value is shown as one '*' per stored character. For example, "abc"
    // is shown as "***".
    if (It != Edited.end()) return C == 7 ? std::string(It->second.size(), '*') : It->second;
    if (R == 0) return C == 0 ? GridHeads[0] : GridBands[C <= 2 ? 0 : C <= 4 ? 1 : C <= 6 ? 2 : 3];
    if (R == 1) return GridHeads[C];
    // N counts data rows from 1, so grid row 2 is item 1.
    const int32_t N = R - 1;
    const int I = N % 10;
    char Buf[32];
    switch (C) {
      case 0: return std::to_string(N);
      // The code is zero-padded to eight digits. For example, N = 1 gives "010100000001".
      case 1: std::snprintf(Buf, sizeof Buf, "0101%08d", N); return Buf;
      case 2: return GridNames[I];
      case 3: return GridUnits[I];
      // The quantity repeats every 97 rows. For example, N = 100 gives 100 % 97 = 3, so the value
      // is 10 + 3 × 1.25 = 13.75.
      case 4: return Format("%.2f", 10.0 + (N % 97) * 1.25);
      // The price depends only on I = N % 10, so it runs from 35.50 at I = 0 to 146.20 at I = 9.
      case 5: return Format("%.2f", 35.5 + I * 12.3);
      // The total is worked out again from the formulas and is not read from cells, so editing a
      // quantity or price leaves it unchanged.
      case 6: return Format("%.2f", (10.0 + (N % 97) * 1.25) * (35.5 + I * 12.3));
      default: return "******";
    }
  }
  std::map<std::pair<int32_t, int32_t>, std::string> Edited;
};

// The window as the screen shows it; without a real screen, the window
// and any pop-up drawn into one picture.
QImage Shot(QWidget* Window, QWidget* Popup) {
  // On xcb, the screen area under the window frame is grabbed, which takes in the frame and any
  // pop-up above it.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    QScreen* Screen = Window->screen();
    const QRect Area = Window->frameGeometry();
    return Screen->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height()).toImage();
  }
  QImage Image = Window->grab().toImage();
  if (Popup && Popup->isVisible()) {
    QPainter P(&Image);
    // Maps the pop-up's top-left corner from screen coordinates into window coordinates, so its
    // picture lands where it shows on screen.
    P.drawPixmap(Window->mapFromGlobal(Popup->mapToGlobal(QPoint(0, 0))), Popup->grab());
  }
  return Image;
}

// Runs pending events for about Ms milliseconds, each time for at most 20 ms. The 10 ms sleep
// keeps the wait from using a full core.
void Settle(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  App.setFont(LumenDefaultFont());
  QString ShotDir;
  const QStringList Args = App.arguments();
  // "--shot" counts only when a directory follows it. If it is given more than once, the last one
  // wins.
  for (int I = 1; I < Args.size(); ++I)
    if (Args[I] == QLatin1String("--shot") && I + 1 < Args.size()) ShotDir = Args[++I];

  QWidget Window;
  Window.setWindowTitle(QStringLiteral("控件演示"));
  auto* Layout = new QVBoxLayout(&Window);
  auto* Tabs = new QTabWidget;
  Layout->addWidget(Tabs);
  std::vector<TTntMaskEdit*> MaskEdits;
  TTntMaskEdit* CompleteEdit = nullptr;
  std::unique_ptr<TAutoCompleteControl> Complete;
  Tabs->addTab(MaskPage(MaskEdits), Q(PageTitles[0]));
  Tabs->addTab(CompletePage(CompleteEdit, Complete), Q(PageTitles[1]));
  Tabs->addTab(TreePage(), Q(PageTitles[2]));
  Tabs->addTab(WizardDemo(), Q(PageTitles[3]));
  Tabs->addTab(new TGlyphPage, Q(PageTitles[4]));
  auto* Grid = new TDemoGrid;
  Tabs->addTab(Grid, Q(PageTitles[5]));
  TViewGridDemo ViewDemo(Tabs);
  Window.resize(860, 460);
  Window.move(20, 20);
  Window.show();

  // With no shot directory, this runs as a normal interactive demo.
  if (ShotDir.isEmpty()) {
    const int Result = App.exec();
    Complete.reset();
    return Result;
  }

  if (!QDir().mkpath(ShotDir)) {
    std::fprintf(stderr, "controlsdemo: cannot make %s\n", ShotDir.toLocal8Bit().constData());
    return 1;
  }
  int Failures = 0;
  // Walks every tab, including any that the view grid demo added. Pages 0, 1 and 5 get extra setup
  // before their shot.
  for (int Page = 0; Page < Tabs->count(); ++Page) {
    Tabs->setCurrentIndex(Page);
    QWidget* Popup = nullptr;
    if (Page == 0) {
      // The telephone edit focused: its caret keeps one character selected.
      Window.activateWindow();
      Settle(100);
      MaskEdits[0]->setFocus(Qt::TabFocusReason);
    } else if (Page == 1) {
      // Type the first character, so the pop-up and the appended completion show.
      Window.activateWindow();
      CompleteEdit->setFocus();
      Settle(100);
      // The key event carries only text with Key_unknown, so the edit reacts to the typed
      // characters and not to a key code.
      QKeyEvent Key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Q(CompleteTyped));
      QApplication::sendEvent(CompleteEdit, &Key);
      // The completer's pop-up is passed on to Shot, so it is drawn into the picture even without
      // a real screen.
      Popup = Complete->Completer()->popup();
    } else if (Page == 5) {
      // Scrolled far down, a range selected, and the editor open on a name
      // with Chinese text typed into it.
      Window.activateWindow();
      Grid->setFocus();
      Settle(100);
      // Scrolls to row 500000, then focuses (2, 500003). It moves the anchor to (4, 500005) and
      // focuses (2, 500008), before the typed key opens the editor.
      Grid->SetTopRow(500000);
      Grid->FocusCell(2, 500003, true);
      Grid->MoveAnchor({4, 500005});
      Grid->FocusCell(2, 500008, true);
      QKeyEvent Key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Q(GridTyped));
      QApplication::sendEvent(Grid, &Key);
    }
    ViewDemo.BeforeShot(Tabs->widget(Page));
    Settle(400);
    const QImage Image = Shot(&Window, Popup);
    // The page number is zero-padded to two digits. For example, page index 0 is saved as
    // "01-page.png".
    const QString File = QDir(ShotDir).filePath(QStringLiteral("%1-page.png").arg(Page + 1, 2, 10, QLatin1Char('0')));
    if (Image.isNull() || !Image.save(File)) {
      std::fprintf(stderr, "controlsdemo: page %d not written\n", Page + 1);
      ++Failures;
    }
    // Hides the pop-up so it doesn't stay on screen over the next page's shot.
    if (Popup) Popup->hide();
    ViewDemo.AfterShot(Tabs->widget(Page));
  }
  // Releases the completion control while the window and its edit still exist. A non-zero exit
  // status tells that at least one page was not written.
  Complete.reset();
  return Failures == 0 ? 0 : 1;
}
