#include "OstraEditFloorAreaForm.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

#include "BrantAction.h"
#include "ETLExecutor.h"
#include "PathUtils.h"
#include "OstraIniFile.h"
#include "OstraShellUtils.h"
#include "OstraUtils.h"
#include "OstraVelaUtils.h"
#include "VelaClipbrdRule.h"
#include "VelaDB.h"
#include "VelaDBGrid.h"
#include "VelaXMLDocCipher.h"

namespace {

constexpr int kTitleHeight = 32;
constexpr int kCategoryHeight = 35;
constexpr int kBottomHeight = 41;
// The room for the hint left of the buttons.
constexpr int kHintWidth = 188;

// A drop-down list whose shown entry and list rows are centred.
class TCentredComboBox : public QComboBox {
public:
  using QComboBox::QComboBox;

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter P(this);
    QStyleOptionComboBox Opt;
    initStyleOption(&Opt);
    // The style frames a focused box only after the focus moved by the
    // keyboard; a box the user clicked into takes keys just the same (the
    // digits and arrows change the category), so it always says so.
    if (hasFocus()) Opt.state |= QStyle::State_KeyboardFocusChange;
    // Without an entry chosen the box shows its placeholder (a category no
    // longer offered says so).
    const QString Text = currentIndex() < 0 ? placeholderText() : Opt.currentText;
    Opt.currentText.clear();
    P.drawComplexControl(QStyle::CC_ComboBox, Opt);
    P.drawControl(QStyle::CE_ComboBoxLabel, Opt);
    QRect Field = style()->subControlRect(QStyle::CC_ComboBox, &Opt, QStyle::SC_ComboBoxEditField, this);
    P.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    P.drawText(Field, Qt::AlignCenter, fontMetrics().elidedText(Text, Qt::ElideRight, Field.width()));
  }
};

// A field whose cells take a number only.
bool IsNumberField(const Ref<IVelaField>& Field) {
  switch (Field->GetDataType()) {
    case dtLongInt:
    case dtShortInt:
    case dtByte:
    case dtSmallInt:
    case dtWord:
    case dtDouble:
    case dtDecimal:
    case dtInt64:
      return true;
    default:
      return false;
  }
}

// What a disabled category box of a recalculation shows where the server no
// longer offers the category the project went up under, and where the
// project holds none (a file of an import that recorded none).
constexpr const char* kCategoryGone = "原类别已不再提供";
constexpr const char* kCategoryUnrecorded = "原类别未记录";

// The text of a recalculation's box that shows no entry, for the id the
// project holds for its level.
QString MissingCategoryText(const std::string& StoredID) {
  return QString::fromUtf8(StoredID.empty() ? kCategoryUnrecorded : kCategoryGone);
}

// The refusal of an area past any building's size, told apart from text
// that is no number by its code.
constexpr int kAreaPastBound = -1076;

// The floors' grid frames its current cell while it has the keys: the
// grid's own marking of that cell is a pale fill, which the eye misses, and
// the user must see where the numbers typed go.
class TFloorGrid : public TVelaDBGrid {
public:
  using TVelaDBGrid::TVelaDBGrid;

  // A number cell reads what the user typed, pasted or committed by an
  // input method as every number box of the program reads it
  // (ReadTypedNumber), before the grid's own reading, which would take
  // "1e308", "2*3" or a field's name as an expression and drop nothing
  // but commas. Text that is no number, and an area past any building's
  // size, is refused as the grid refuses a text its field cannot take: the
  // editor keeps the cell's text, selected for the correction.
  void SetCellText(int ACol, bool ReportErrors, bool& Accepted, const std::string& Text, int ARow) override {
    Ref<IVelaField> Field = IsReady() ? GetCellField(ACol, ARow) : nullptr;
    // The cell's own text, left as it was, is no change to store.
    if (!Field || !IsNumberField(Field) || Text == GetEditText(ACol, ARow)) {
      TVelaDBGrid::SetCellText(ACol, ReportErrors, Accepted, Text, ARow);
      return;
    }
    std::string Number;
    const int Code = ReadNumberCell(Field, Text, Number);
    if (Code != 0) {
      const std::string Message = RefusalText(Field, Text);
      if (!ReportErrors) RaiseVelaError(Message, Code);
      SetEditorText(GetEditText(ACol, ARow));
      ReportInputError(ACol, ARow, Accepted, Message, "%s", Code);
      return;
    }
    TVelaDBGrid::SetCellText(ACol, ReportErrors, Accepted, Number, ARow);
  }

  // A block of cells pasted (from the grid or from another program) lands
  // on the areas through here, not through the editor: each text is read as
  // typed, and one refused refuses the paste, which puts back what it
  // wrote, with the message the cell gives a typed text (every refused
  // cell's). A text that holds no number (a line of spaces or a tab, as a
  // blank line) leaves its floor's area as it is: the user sees nothing
  // there to paste, and an area typed before would be gone without a word.
  // The Delete key empties a cell.
  void PasteCellText(int ACol, int ARow, const std::string& Text) override {
    Ref<IVelaField> Field = IsReady() ? GetCellField(ACol, ARow) : nullptr;
    if (!Field || !IsNumberField(Field)) {
      TVelaDBGrid::PasteCellText(ACol, ARow, Text);
      return;
    }
    if (!CanFillCell(ACol, ARow) || HoldsNoNumber(Text)) return;
    std::string Number;
    const int Code = ReadNumberCell(Field, Text, Number);
    if (Code != 0) {
      std::string Message = RefusalText(Field, Text);
      bool Handled = false;
      if (OnInputError)
        OnInputError(this, ACol, ARow, Field, Handler()->GetRowRecord(ACol, ARow), Code, Message, Handled);
      RaiseVelaError(Message, Code);
    }
    TVelaDBGrid::PasteCellText(ACol, ARow, Number);
  }

  // The rows are the project's floors, which the dialog neither adds nor
  // removes: a block longer than the floors left below its first cell is
  // refused whole, never offered a floor. Pasted in part it would put the
  // areas of floors the user copied elsewhere on floors they did not mean.
  bool CanAppendRows() override { return false; }
  // Past the last floor, a line that holds no number is refused no more
  // than a blank line is: it would leave a floor as it is.
  bool PasteTextBringsNothing(const std::string& Text) override { return HoldsNoNumber(Text); }
  std::string PasteLongerThanRowsText(int Lines, int ARow, int RowsLeft) override {
    std::string Floor = Format("第%d行", ARow - FixedRows() + 1);
    Ref<IVelaRecord> Record = IsReady() ? Handler()->GetRowRecord(Col(), ARow) : nullptr;
    const std::string Name = Record && Record->FindField("description") ? Trim(Record->GetAsString("description")) : "";
    if (!Name.empty()) Floor += "（" + Name + "）";
    // From the first floor there is no floor higher up to start from.
    const bool FirstFloor = ARow <= FixedRows();
    return Format("粘贴的内容有%d行，从%s起只有%d个楼层，无法粘贴。楼层由工程决定，不能在这里增加；%s。", Lines,
                  Floor.c_str(), std::max(RowsLeft, 0), FirstFloor ? "请少复制几行" : "请从更靠上的楼层开始粘贴，或少复制几行");
  }

private:
  static std::string RefusalText(const Ref<IVelaField>& Field, const std::string& Text) {
    return Format("字段[%s]的值[%s]无效", Field->GetFieldName().c_str(), Text.c_str());
  }

  // Whether Text holds no number at all: nothing, or spaces and tabs alone,
  // the full-width ones a Chinese input method types as the ASCII ones,
  // which the grid alone trims. A cell copied from a spreadsheet ends its
  // line: the line end is no part of the text, here as in every number box.
  // A further line break is no space.
  static bool HoldsNoNumber(const std::string& Text) {
    const QString Typed = DropTrailingLineEnd(QString::fromStdString(Text));
    return Typed.trimmed().isEmpty() && !Typed.contains(u'\n') && !Typed.contains(u'\r');
  }

  // What a number cell makes of Text: 0 with the text to store in Number
  // (empty for an emptied cell), or the code of its refusal.
  static int ReadNumberCell(const Ref<IVelaField>& Field, const std::string& Text, std::string& Number) {
    // Typed into the editor, a text without a number is the user emptying
    // the cell in sight.
    if (HoldsNoNumber(Text)) {
      Number.clear();
      return 0;
    }
    const QString Typed = DropTrailingLineEnd(QString::fromStdString(Text));
    double Value = 0;
    if (!ReadTypedNumber(Typed, Value)) return -1;
    if (SameText(Field->GetFieldName(), "floorarea") && !(Value <= kMaxPlausibleArea)) return kAreaPastBound;
    Number = QString::number(Value, 'f', QLocale::FloatingPointShortest).toStdString();
    return 0;
  }

  bool PasteIntoNumberCell() {
    std::string Text;
    if (!IsReady() || Selections().Count() > 1 || !VelaClipboard().ReadText(Text)) return false;
    // A range selected lands its text on its top-left cell, as the grid's
    // paste does for the menu's item; widened with Shift and the arrows it
    // holds the current cell at its far corner, a floor the user did not
    // mean.
    if (TGridSelection* Sel = Selections().Count() == 1 ? Selections().GetItem(0) : Selections().Current()) {
      const TGridRect R = Sel->Rect();
      if (R.Left != R.Right || R.Top != R.Bottom) return false;
    }
    // One cell copied ends its line or not; a tab or a further line makes
    // it a block.
    if (Text.ends_with("\r\n"))
      Text.resize(Text.size() - 2);
    else if (Text.ends_with('\n') || Text.ends_with('\r'))
      Text.pop_back();
    if (Text.find_first_of("\t\r\n") != std::string::npos) return false;
    const int ACol = Col(), ARow = Row();
    Ref<IVelaField> Field = GetCellField(ACol, ARow);
    if (!Field || !IsNumberField(Field) || !CanFillCell(ACol, ARow)) return false;
    // A line end, spaces or nothing alone bring no number: the cell keeps
    // its area, as it does on a blank line of a block.
    if (HoldsNoNumber(Text)) return true;
    bool Accepted = true;
    SetCellText(ACol, true, Accepted, Text, ARow);
    viewport()->update();
    return true;
  }

  // Ctrl+V on a cell nobody edits pastes the desktop's text, copied here or
  // in another program. A single text on a number cell is read as the same
  // text pasted into the cell's editor (above), with the cell's message when
  // refused; a block of cells is the grid's own paste.
  bool RunClipboardAction(uint16_t Key) override {
    if (Key == 'V' && !EditorMode() && PasteIntoNumberCell()) return true;
    return TVelaDBGrid::RunClipboardAction(Key);
  }

protected:
  void AfterDrawCell(int32_t ACol, int32_t ARow, TGridDrawState AState, const TRect& ARect) override {
    TVelaDBGrid::AfterDrawCell(ACol, ARow, AState, ARect);
    if (!(AState & gdFocused) || !FCanvas || ARect.Right - ARect.Left < 4 || ARect.Bottom - ARect.Top < 4) return;
    QPen Pen(palette().color(QPalette::Active, QPalette::Highlight), 2);
    Pen.setJoinStyle(Qt::MiterJoin);
    FCanvas->save();
    FCanvas->setPen(Pen);
    FCanvas->setBrush(Qt::NoBrush);
    FCanvas->drawRect(QRect(ARect.Left + 1, ARect.Top + 1, ARect.Right - ARect.Left - 2, ARect.Bottom - ARect.Top - 2));
    FCanvas->restore();
  }
};

QComboBox* CategoryBox(QWidget* Parent, const char* Name, QRect Geometry) {
  auto* Box = new TCentredComboBox(Parent);
  Box->setObjectName(Name);
  Box->setGeometry(Geometry);
  Box->setEditable(false);
  Box->setMaxVisibleItems(30);
  return Box;
}

void AddCentred(QComboBox* Box, const std::string& Text) {
  Box->addItem(QString::fromStdString(Text));
  Box->setItemData(Box->count() - 1, int(Qt::AlignCenter), Qt::TextAlignmentRole);
}

std::string NameOf(const nlohmann::json& E) {
  auto It = E.find("name");
  return It != E.end() && It->is_string() ? It->get<std::string>() : std::string();
}

std::string IDOf(const nlohmann::json& E) {
  auto It = E.find("projcategoryid");
  return It != E.end() ? CategoryIDText(*It) : std::string();
}

// True when the level-1 element E offers the level-2 id ID.
bool OffersSubcategory(const nlohmann::json& E, const std::string& ID) {
  auto Sub = E.is_object() ? E.find("subcategory") : E.end();
  if (Sub == E.end() || !Sub->is_array()) return false;
  for (const auto& S : *Sub)
    if (S.is_object() && IDOf(S) == ID) return true;
  return false;
}

std::string& GridCipherKey() {
  static std::string Key;
  return Key;
}

Ref<IVelaTable> FloorTable(const Ref<IVelaModel>& Model) {
  return Model ? Model->FindTable("Business", "tb_tarnfloor") : nullptr;
}

}  // namespace

std::string CategoryIDText(const nlohmann::json& Value) {
  if (Value.is_string()) return Value.get<std::string>();
  if (Value.is_number_integer()) return Value.dump();
  if (Value.is_number_float()) {
    const double D = Value.get<double>();
    if (std::isfinite(D) && D == std::trunc(D) && std::fabs(D) < 9.2e18) return std::to_string(int64_t(D));
    return Value.dump();
  }
  return "";
}

TOstraEditFloorAreaForm::TOstraEditFloorAreaForm(QWidget* Parent) : TBaseForm(Parent) {
  setObjectName("OstraEditFloorAreaForm");
  // Variables of the grid's expressions may name the dialog's parts.
  RegisterVarRoot(this);
  setWindowTitle("");
  SetClientSize(410, 313);

  pnlCategory = new QFrame(pnlClient);
  pnlCategory->setObjectName("pnlCategory");
  lbl1 = new QLabel("工程类别：", pnlCategory);
  lbl1->setObjectName("lbl1");
  lbl1->move(6, 11);
  lbl1->adjustSize();
  cbbCategory1 = CategoryBox(pnlCategory, "cbbCategory1", {63, 6, 160, 23});
  cbbCategory2 = CategoryBox(pnlCategory, "cbbCategory2", {234, 6, 164, 23});

  tpFloorAreaFloor = new TVelaTableProxy(this);
  tpFloorAreaFloor->setObjectName("tpFloorAreaFloor");
  dsFloorArea = new TVelaDBDataSource(this);
  dsFloorArea->setObjectName("dsFloorArea");
  auto* Item = static_cast<TVelaViewProviderItem*>(dsFloorArea->GetItems().CreateItem());
  Item->SetView(tpFloorAreaFloor);

  dbgFloor = new TFloorGrid(pnlClient);
  dbgFloor->setObjectName("dbgFloor");
  dbgFloor->SetBorderStyle(bsNone);
  dbgFloor->SetDefaultColWidth(50);
  dbgFloor->SetPersistentStyle(psFromFile);
  dbgFloor->SetDataSource(dsFloorArea);
  // The dialog sees the grid's keys first: Escape closes it unless a cell
  // is being edited, where it gives up the edit only.
  dbgFloor->installEventFilter(this);
  // Enter on the last floor stores its area and stays there: moving on as
  // Tab does would start over at the first floor, and the next number typed
  // would replace its area.
  dbgFloor->KeyDownList.SetPrimary([this](QObject*, uint16_t& Key, TShiftState Shift, bool& Handled) {
    if (Key == VK_TAB && TabOutOfGrid(Shift)) {
      Key = 0;
      Handled = true;
      return;
    }
    if (Key != VK_RETURN || !Shift.Empty() || !dbgFloor->EditorMode() || dbgFloor->Row() < dbgFloor->RowCount() - 1)
      return;
    char16_t Press = u'\r';
    dbgFloor->KeyPress(Press);
    Key = 0;
    Handled = true;
  });

  pnlBottom = new QFrame(pnlClient);
  pnlBottom->setObjectName("pnlBottom");
  lblEmptyAreaHint = new QLabel(pnlBottom);
  lblEmptyAreaHint->setObjectName("lblEmptyAreaHint");
  // Two lines: a message naming a floor with a long name stays whole.
  lblEmptyAreaHint->setGeometry(35, 2, kHintWidth, 37);
  lblEmptyAreaHint->setWordWrap(true);
  lblEmptyAreaHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette Red = lblEmptyAreaHint->palette();
  Red.setColor(QPalette::WindowText, Qt::red);
  lblEmptyAreaHint->setPalette(Red);
  imgOK = new TOstraImage(pnlBottom);
  imgOK->setObjectName("imgOK");
  imgOK->setGeometry(227, 6, 80, 30);
  imgCancel = new TOstraImage(pnlBottom);
  imgCancel->setObjectName("imgCancel");
  imgCancel->setGeometry(313, 6, 80, 30);
  LayoutPanels();

  // A refusal shown under the grid stays only while the areas still earn it.
  dbgFloor->OnEditorModeChanged = [this](TLumenCustomGrid*) {
    if (!dbgFloor->EditorMode() && !lblEmptyAreaHint->text().isEmpty())
      ShowHint(CheckAreas(nullptr));
  };
  QObject::connect(cbbCategory1, &QComboBox::currentIndexChanged, this, [this](int I) { Category1Changed(I); });
  QObject::connect(cbbCategory2, &QComboBox::currentIndexChanged, this, [this] { RecheckCategoryHint(); });
  dbgFloor->OnInputError = [this](QObject*, int ACol, int ARow, const Ref<IVelaField>& AField,
                                  const Ref<IVelaRecord>& ARecord, int Code, std::string& AMessage, bool&) {
    AMessage = InputErrorText(ACol, ARow, AField, ARecord, Code, AMessage);
  };
  imgOK->OnMouseEnter = [this] { SetPicture(imgOK, "Confirm_Enter.png"); };
  imgOK->OnMouseLeave = [this] { SetPicture(imgOK, "Confirm_Normal.png"); };
  imgOK->OnClick = [this] { OkClick(); };
  imgCancel->OnMouseEnter = [this] { SetPicture(imgCancel, "Cancel_Enter.png"); };
  imgCancel->OnMouseLeave = [this] { SetPicture(imgCancel, "Cancel_Normal.png"); };
  imgCancel->OnClick = [this] { reject(); };
}

TOstraEditFloorAreaForm::~TOstraEditFloorAreaForm() {
  // The grid lets go of its data source and setting before they go.
  delete dbgFloor;
  dbgFloor = nullptr;
  UnregisterVarRoot(this);
}

// The user knows the column by its caption and the floor by its row and
// name, not the stored field and its raw value.
std::string TOstraEditFloorAreaForm::InputErrorText(int ACol, int ARow, const Ref<IVelaField>& AField,
                                                    const Ref<IVelaRecord>& ARecord, int Code,
                                                    const std::string& Message) {
  if (!AField) return Message;
  std::string Caption;
  for (int Row = 0; Row < dbgFloor->FixedRows(); ++Row) {
    std::string Text;
    dbgFloor->GetTitleText(ACol, Text, Row);
    if (!Trim(Text).empty()) Caption = Trim(Text);
  }
  if (Caption.empty()) Caption = AField->GetFieldName();
  std::string Floor = Format("第%d行", ARow - dbgFloor->FixedRows() + 1);
  const std::string FloorName = ARecord && ARecord->FindField("description") ? Trim(ARecord->GetAsString("description")) : "";
  if (!FloorName.empty()) Floor += "（" + FloorName + "）";
  if (IsNumberField(AField) && Code == kAreaPastBound)
    return Format("%s的“%s”不能大于%s，请重新输入", Floor.c_str(), Caption.c_str(), kMaxPlausibleAreaText);
  if (IsNumberField(AField)) return Format("%s的“%s”只能填写数字，请重新输入", Floor.c_str(), Caption.c_str());
  return Format("%s的“%s”无法保存：%s", Floor.c_str(), Caption.c_str(), Message.c_str());
}

void TOstraEditFloorAreaForm::LayoutPanels() {
  const int W = pnlClient->width(), H = pnlClient->height();
  pnlCategory->setGeometry(0, kTitleHeight, W, kCategoryHeight);
  pnlBottom->setGeometry(0, H - kBottomHeight, W, kBottomHeight);
  if (dbgFloor)
    dbgFloor->setGeometry(0, kTitleHeight + kCategoryHeight, W, H - kTitleHeight - kCategoryHeight - kBottomHeight);
}

void TOstraEditFloorAreaForm::resizeEvent(QResizeEvent* Event) {
  TBaseForm::resizeEvent(Event);
  if (pnlCategory) LayoutPanels();
}

void TOstraEditFloorAreaForm::InitLook() {
  TBaseForm::InitLook();
  HideTitleButtons();
  SetPicture(imTitle, "top_bg.png");
  SetPicture(imgOK, "Confirm_Normal.png");
  SetPicture(imgCancel, "Cancel_Normal.png");
  SetTitleText("HalvardOstra");
}

void TOstraEditFloorAreaForm::SetGridCipherKey(const std::string& Key) { GridCipherKey() = Key; }
const std::string& TOstraEditFloorAreaForm::GetGridCipherKey() { return GridCipherKey(); }

std::string TOstraEditFloorAreaForm::ReadGridCipherKey() {
  const std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return "";
  const std::string Hex = TOstraIniFile(File).ReadString("GridSetting", "CipherKey", "");
  return Hex.empty() ? std::string() : VelaCipherKeyFromHex(Hex);
}

std::string TOstraEditFloorAreaForm::CurrentFileValue(const char* FieldName) const {
  Ref<IVelaTable> Files = FCurrentModel ? FCurrentModel->FindTable("Business", "tb_tarnfile") : nullptr;
  if (!Files || Files->GetRecordCount() == 0) return "";
  return Files->GetRecords(0)->GetAsString(FieldName);
}

void TOstraEditFloorAreaForm::Initialize(bool IsImport, const std::string& CategoryList) {
  Ref<ICurrProjInfo> Info = TOstraSysUtils::GetCurrProjInfo();
  FCurrentModel = Info ? Info->GetModel() : nullptr;
  FIsImport = IsImport;
  cbbCategory1->setEnabled(IsImport);
  cbbCategory2->setEnabled(IsImport);

  FCategories = nlohmann::json::parse(CategoryList, nullptr, false);
  if (!FCategories.is_array()) FCategories = nlohmann::json::array();
  {
    QSignalBlocker Block(cbbCategory1);
    cbbCategory1->clear();
    for (const auto& E : FCategories) AddCentred(cbbCategory1, E.is_object() ? NameOf(E) : std::string());
    // A single category is the user's only choice: it is chosen for them.
    int Selected = FCategories.size() == 1 ? 0 : -1;
    const std::string Want = CurrentFileValue("qtyprojcategoryoneid");
    if ((FCategories.size() >= 2 || !IsImport) && FCurrentModel) {
      // A recalculation goes up under the category of the import, which
      // the boxes show; one the server no longer offers is said to be so,
      // never stood in for by another. An id the project does not hold
      // matches no entry, not one the server gives without an id; where the
      // list offers the level-1 id twice, the entry that offers the
      // project's level-2 id is the one.
      Selected = IsImport ? 0 : -1;
      const std::string Want2 = CurrentFileValue("qtyprojcategoryid");
      int Found = -1;
      for (size_t I = 0; I < FCategories.size() && !Want.empty(); ++I) {
        if (!FCategories[I].is_object() || IDOf(FCategories[I]) != Want) continue;
        if (Found < 0) Found = int(I);
        if (!Want2.empty() && OffersSubcategory(FCategories[I], Want2)) {
          Found = int(I);
          break;
        }
      }
      if (Found >= 0) Selected = Found;
    }
    cbbCategory1->setPlaceholderText(!IsImport && Selected < 0 ? MissingCategoryText(Want) : QString());
    cbbCategory1->setCurrentIndex(Selected);
  }
  Category1Changed(cbbCategory1->currentIndex());

  // The floors the grid edits: a copy in the dialog's own model.
  FFloorModel = nullptr;
  TOstraVelaUtils::OpenProject(TOstraSysUtils::GetTarnTemplateFile(), false, false, false, FFloorModel);
  Ref<IVelaTable> Own = FloorTable(FFloorModel), Current = FloorTable(FCurrentModel);
  if (Own && Current) {
    for (int I = 0; I < Current->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Own->NewRecord();
      R->Assign(Current->GetRecords(I));
      Own->Append(R);
    }
  }

  dbgFloor->Setting()->SetCipherKey(GetGridCipherKey());
  dbgFloor->SetPersistentValue(TOstraSysUtils::GetFloorAreaSettingFile());
  tpFloorAreaFloor->SetTable(Own);
  dbgFloor->SetActive(true);
  StepThroughAreas();
  // The dialog opens with the keys at the first floor's area: left to the
  // order of the controls they would go to the first category box, where
  // the areas typed at once would change the category instead.
  dbgFloor->setFocus(Qt::OtherFocusReason);
}

void TOstraEditFloorAreaForm::StepThroughAreas() {
  const int FirstFloor = dbgFloor->FixedRows();
  if (FirstFloor >= dbgFloor->RowCount()) return;
  int AreaCol = -1;
  for (int Col = dbgFloor->FixedCols(); Col < dbgFloor->ColCount() && AreaCol < 0; ++Col) {
    Ref<IVelaField> Field = dbgFloor->GetCellField(Col, FirstFloor);
    if (Field && SameText(Field->GetFieldName(), "floorarea")) AreaCol = Col;
  }
  FAreaCol = AreaCol;
  if (AreaCol < 0) return;
  for (int Col = dbgFloor->FixedCols(); Col < dbgFloor->ColCount(); ++Col) dbgFloor->SetTabStop(Col, Col == AreaCol);
  // Numbers typed at once go to the first floor's area, not its name.
  dbgFloor->FocusCell(AreaCol, FirstFloor, true);
}

bool TOstraEditFloorAreaForm::TabOutOfGrid(TShiftState Shift) {
  if (Shift.Contains(ssAlt)) return false;
  const bool Ctrl = Shift.Contains(ssCtrl), Back = Shift.Contains(ssShift);
  const bool AtFirstArea =
      dbgFloor->Row() <= dbgFloor->FixedRows() && (FAreaCol < 0 || dbgFloor->Col() <= FAreaCol);
  if (!Ctrl && !(Back && AtFirstArea)) return false;
  // The typed area goes into its floor before the keys leave, as Tab
  // would store it; a text the floor refuses keeps them at its cell.
  if (dbgFloor->EditorMode()) {
    if (!dbgFloor->CanHideEditor()) return true;
    try {
      dbgFloor->HideEditor();
    } catch (const std::exception&) {
      return true;
    }
  }
  focusNextPrevChild(!Back);
  QWidget* Keys = focusWidget();
  const bool Left = Keys && Keys != dbgFloor && !dbgFloor->isAncestorOf(Keys);
  // With the boxes disabled there is nowhere to go: Ctrl+Tab stays, and
  // Shift+Tab steps back to the last floor as it does from the others.
  return Left || Ctrl;
}

void TOstraEditFloorAreaForm::Category1Changed(int Index) {
  QSignalBlocker Block(cbbCategory2);
  cbbCategory2->setPlaceholderText(QString());
  FCategory2IDs.clear();
  cbbCategory2->clear();
  // Without a level-1 entry the box stays empty; in a recalculation it says
  // why, as the level-1 box does, rather than showing nothing.
  if (Index >= 0 && size_t(Index) < FCategories.size()) {
    const nlohmann::json& E = FCategories[size_t(Index)];
    auto Sub = E.is_object() ? E.find("subcategory") : E.end();
    if (E.is_object() && Sub != E.end() && Sub->is_array()) {
      for (const auto& S : *Sub) {
        FCategory2IDs.push_back(S.is_object() ? IDOf(S) : std::string());
        AddCentred(cbbCategory2, S.is_object() ? NameOf(S) : std::string());
      }
    }
  }
  int Selected = FCategory2IDs.size() == 1 ? 0 : -1;
  const std::string Want = CurrentFileValue("qtyprojcategoryid");
  if (FCategory2IDs.size() >= 2 || !FIsImport) {
    Selected = FIsImport ? 0 : -1;
    for (size_t I = 0; I < FCategory2IDs.size() && !Want.empty(); ++I)
      if (FCategory2IDs[I] == Want) {
        Selected = int(I);
        break;
      }
  }
  if (!FIsImport && Selected < 0) cbbCategory2->setPlaceholderText(MissingCategoryText(Want));
  cbbCategory2->setCurrentIndex(Selected);
  RecheckCategoryHint();
}

std::string TOstraEditFloorAreaForm::CheckCategories(QComboBox** Box) const {
  // In a recalculation the boxes only show the category the import set.
  if (!FIsImport) return "";
  auto Named = [](QComboBox* B, int I, const char* Level) {
    const std::string Name = Trim(B->itemText(I).toStdString());
    return Name.empty() ? Format("第%d个%s", I + 1, Level) : Format("%s“%s”", Level, Name.c_str());
  };
  if (Box) *Box = cbbCategory1;
  const int I1 = cbbCategory1->currentIndex();
  if (cbbCategory1->count() == 0) return "没有可选的工程类别，无法确定，请取消后稍后再试";
  if (I1 < 0 || size_t(I1) >= FCategories.size()) return "请选择工程类别的一级类别";
  if (!FCategories[size_t(I1)].is_object() || IDOf(FCategories[size_t(I1)]).empty())
    return Named(cbbCategory1, I1, "一级类别") + "缺少类别编号，请选择其他一级类别";
  if (cbbCategory2->count() == 0) return Named(cbbCategory1, I1, "一级类别") + "下没有二级类别，请选择其他一级类别";
  if (Box) *Box = cbbCategory2;
  const int I2 = cbbCategory2->currentIndex();
  if (I2 < 0 || size_t(I2) >= FCategory2IDs.size()) return "请选择工程类别的二级类别";
  if (FCategory2IDs[size_t(I2)].empty()) return Named(cbbCategory2, I2, "二级类别") + "缺少类别编号，请选择其他二级类别";
  return "";
}

bool TOstraEditFloorAreaForm::RefuseWithoutCategory() {
  QComboBox* Box = nullptr;
  const std::string Problem = CheckCategories(&Box);
  if (Problem.empty()) return false;
  FCategoryHint = Problem;
  ShowHint(Problem);
  if (Box) Box->setFocus(Qt::OtherFocusReason);
  return true;
}

void TOstraEditFloorAreaForm::RecheckCategoryHint() {
  // A category refusal under the grid follows the boxes: it goes once a
  // usable category is chosen, and names the box still to be chosen.
  if (FCategoryHint.empty() || lblEmptyAreaHint->text() != QString::fromStdString(FCategoryHint)) return;
  FCategoryHint = CheckCategories(nullptr);
  ShowHint(FCategoryHint);
}

void TOstraEditFloorAreaForm::OkClick() {
  // An open editor first stores its text in the copy; a text it cannot
  // store keeps the dialog open with the editor's message.
  if (dbgFloor->EditorMode()) {
    if (!dbgFloor->CanHideEditor()) return;
    try {
      dbgFloor->HideEditor();
    } catch (const std::exception&) {
      return;
    }
  }
  if (RefuseWithoutCategory()) return;
  // The check comes before any write: a refused OK leaves the current model
  // as it was.
  std::vector<std::pair<Ref<IVelaRecord>, double>> Areas;
  if (const std::string Problem = CheckAreas(&Areas); !Problem.empty()) {
    ShowHint(Problem);
    return;
  }
  // In a recalculation the boxes are disabled and the user cannot choose:
  // the category stays as the import set it. Writing the boxes back would
  // erase it whenever the list preselects nothing (a list of one entry).
  Ref<IVelaTable> Files = FCurrentModel ? FCurrentModel->FindTable("Business", "tb_tarnfile") : nullptr;
  if (FIsImport && Files && Files->GetRecordCount() > 0) {
    Ref<IVelaRecord> File = Files->GetRecords(0);
    const int I2 = cbbCategory2->currentIndex(), I1 = cbbCategory1->currentIndex();
    File->SetAsString("qtyprojcategoryid",
                      I2 >= 0 && size_t(I2) < FCategory2IDs.size() ? FCategory2IDs[size_t(I2)] : std::string());
    File->SetAsString("qtyprojcategoryoneid", I1 >= 0 && size_t(I1) < FCategories.size() &&
                                                      FCategories[size_t(I1)].is_object()
                                                  ? IDOf(FCategories[size_t(I1)])
                                                  : std::string());
  }
  for (auto& [Target, Area] : Areas) Target->SetAsFloat("floorarea", Area);
  ShowHint("");
  accept();
}

std::string TOstraEditFloorAreaForm::CheckAreas(std::vector<std::pair<Ref<IVelaRecord>, double>>* Areas) const {
  Ref<IVelaTable> Own = FloorTable(FFloorModel), Current = FloorTable(FCurrentModel);
  if (!Own) return "建筑面积不能为空";
  // A negative area would pass the sum when the other floors outweigh it,
  // and go to the server as it is; an area past any building's size (from
  // the file, the grid refuses it typed) would make the sum and every index
  // of the project a slip, or no number at all.
  for (int I = 0; I < Own->GetRecordCount(); ++I) {
    Ref<IVelaRecord> Copy = Own->GetRecords(I);
    const double Area = Copy->GetAsFloat("floorarea");
    // An area the grid shows as 0.00 is 0 to the user, and no divisor of a
    // floor's indices; with more digits it would go up as a floor of its
    // own.
    const std::string Problem = Area < 0 ? std::string("的建筑面积不能为负数")
                                : !(Area <= kMaxPlausibleArea) ? std::string("的建筑面积不能大于") + kMaxPlausibleAreaText
                                : Area > 0 && AreaShowsAsZero(Area) ? std::string("的建筑面积不足0.01，请填写实际面积")
                                                                    : std::string();
    if (!Problem.empty()) {
      std::string Floor = Format("第%d行", I + 1);
      const std::string Name = Copy->FindField("description") ? Trim(Copy->GetAsString("description")) : "";
      if (!Name.empty()) Floor += "（" + Name + "）";
      return Floor + Problem;
    }
  }
  // The sum is the building area the indicators divide by, which leaves
  // out the foundation and the roof: areas in those rows alone are no
  // building area, and the user is told so.
  double Sum = 0;
  std::vector<std::string> LeftOut;
  if (Current) {
    for (int I = 0; I < Own->GetRecordCount(); ++I) {
      Ref<IVelaRecord> Copy = Own->GetRecords(I);
      Ref<IVelaRecord> Target = Current->Locate("tarnfloorid", Variant(Copy->GetAsString("tarnfloorid")));
      if (!Target) continue;
      const double Area = Copy->GetAsFloat("floorarea");
      if (Areas) Areas->emplace_back(Target, Area);
      const std::string Name = Target->GetAsString("description");
      if (FloorCountsInBuildingArea(Name, Target->GetAsInteger("startfloorno")))
        Sum += Area;
      else if (Area > 0 && std::find(LeftOut.begin(), LeftOut.end(), Trim(Name)) == LeftOut.end())
        LeftOut.push_back(Trim(Name));
    }
  }
  if (Sum > kMaxPlausibleArea) return std::string("建筑面积合计不能大于") + kMaxPlausibleAreaText;
  if (!AreaShowsAsZero(Sum)) return "";
  if (LeftOut.empty()) return "建筑面积不能为空";
  std::string Names;
  for (const std::string& N : LeftOut) Names += (Names.empty() ? "" : "、") + N;
  return "建筑面积为空：" + Names + "不计入，请填写其他楼层的面积";
}

void TOstraEditFloorAreaForm::ShowHint(const std::string& Text) {
  const QString Hint = QString::fromStdString(Text);
  // A hint a little longer than the room is broken near its middle: left to
  // the word wrap, which may break between any two Chinese characters, it
  // kept the first line full and left the last character alone on the
  // second.
  const QFontMetrics Metrics(lblEmptyAreaHint->font());
  const int Full = Metrics.horizontalAdvance(Hint);
  int Width = kHintWidth;
  if (Full > kHintWidth && Full < 2 * kHintWidth)
    Width = std::min(kHintWidth, (Full + 1) / 2 + Metrics.horizontalAdvance(QString::fromUtf8("字")));
  lblEmptyAreaHint->resize(Width, lblEmptyAreaHint->height());
  lblEmptyAreaHint->setText(Hint);
}

bool TOstraEditFloorAreaForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == dbgFloor && Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() == Qt::Key_Escape && Key->modifiers() == Qt::NoModifier && !dbgFloor->EditorMode()) {
      reject();
      return true;
    }
  }
  return TBaseForm::eventFilter(Watched, Event);
}

void TOstraEditFloorAreaForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  TBaseForm::keyPressEvent(Event);
}

bool TOstraEditFloorAreaForm::FetchCategoryList(std::string& CategoryList) {
  // A reason left from an earlier request of this thread must not stand
  // for this one.
  TOstraSysUtils::SetLastRequestError("");
  CategoryList = TBrantAction::GetAllQtyProjCategory();
  const nlohmann::json List = nlohmann::json::parse(CategoryList, nullptr, false);
  if (!List.is_array()) {
    if (TOstraSysUtils::GetLastRequestError().empty())
      TOstraSysUtils::SetLastRequestError("指标服务器的应答不是工程类别列表，请稍后再试");
    return false;
  }
  // The project goes for audit under a level-2 id: a list that offers none
  // would open a dialog whose OK can only be refused.
  bool AnyLevel1 = false;
  for (const auto& E : List) {
    if (!E.is_object() || IDOf(E).empty()) continue;
    AnyLevel1 = true;
    auto Sub = E.find("subcategory");
    if (Sub == E.end() || !Sub->is_array()) continue;
    for (const auto& S : *Sub)
      if (S.is_object() && !IDOf(S).empty()) return true;
  }
  TOstraSysUtils::SetLastRequestError(List.empty()
                                          ? "指标服务器没有提供任何工程类别，请联系指标服务器的管理员"
                                      : AnyLevel1
                                          ? "指标服务器提供的工程类别都没有二级类别，无从选择，请联系指标服务器的管理员"
                                          : "指标服务器提供的工程类别都缺少类别编号，无从选择，请联系指标服务器的管理员");
  return false;
}

bool TOstraEditFloorAreaForm::Execute(std::string& CategoryID, bool IsImport, const std::string& CategoryList) {
  auto Form = TBaseForm::New<TOstraEditFloorAreaForm>();
  Form->Initialize(IsImport, CategoryList);
  if (Form->exec() != QDialog::Accepted) return false;
  Ref<IVelaTable> Files = Form->FCurrentModel ? Form->FCurrentModel->FindTable("Business", "tb_tarnfile") : nullptr;
  CategoryID = Files && Files->GetRecordCount() > 0 ? Files->GetRecords(0)->GetAsString("qtyprojcategoryid") : "";
  return true;
}
