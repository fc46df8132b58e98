#include "OstraEditProjInfoForm.h"

#include <QComboBox>
#include <QDateTime>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>
#include <cstdio>

#include "BrantAction.h"
#include "LumenNumberUtils.h"
#include "OstraResources.h"
#include "OstraShellUtils.h"
#include "OstraTextPaste.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "VelaMsgBox.h"

namespace {

QComboBox* CategoryBox(QWidget* Parent, const char* Name, QRect Geometry) {
  auto* Box = new QComboBox(Parent);
  Box->setObjectName(Name);
  Box->setGeometry(Geometry);
  Box->setMaxVisibleItems(30);
  Box->setEditable(true);
  Box->lineEdit()->setReadOnly(true);
  Box->lineEdit()->setAlignment(Qt::AlignCenter);
  return Box;
}

QLineEdit* Edit(QWidget* Parent, const char* Name, QRect Geometry) {
  auto* E = new QLineEdit(Parent);
  E->setObjectName(Name);
  E->setGeometry(Geometry);
  PasteOnlyText(E);
  return E;
}

// The box's text as a number, read as every number the user types is read
// (see ReadTypedNumber); false when it is none.
bool ReadNumber(const QString& Text, double& Value) { return ReadTypedNumber(Text, Value); }

// A text member of a category element; "" when absent or not a text.
std::string CodeOf(const nlohmann::json& E, const char* Name) {
  auto It = E.find(Name);
  return It != E.end() && It->is_string() ? It->get<std::string>() : std::string();
}

bool IsLevel(const nlohmann::json& E, int Level) {
  if (!E.is_object()) return false;
  auto It = E.find("level");
  return It != E.end() && It->is_number_integer() && It->get<int>() == Level;
}

double NumberOrZero(const QLineEdit* E) {
  double V = 0;
  return ReadNumber(E->text(), V) ? V : 0;
}

// A box's number for the linking: false for a text that is no number (a
// letter, an emptied box, "1e999") and for a number past any building's
// size (a run of digits too long for a number would show as "inf" or
// "nan"), of which no partner can be worked out: read as 0 it would show a
// partner made of the other box alone.
bool LinkedNumber(const QLineEdit* E, double& V) {
  return ReadNumber(E->text(), V) && std::isfinite(V) && std::fabs(V) <= kMaxPlausibleArea;
}

QString TwoDecimals(double V) { return QString::number(V, 'f', 2); }

}  // namespace

TOstraEditProjInfoForm::TOstraEditProjInfoForm(TOstraConnection& Connection, Ref<IVelaModel> Model, QWidget* Parent)
    : TBaseForm(Parent), FConnection(Connection), FModel(std::move(Model)) {
  InitFormResources();
  setObjectName("OstraEditProjInfoForm");
  setWindowTitle("");
  SetClientSize(406, 373);
  imgBackground = new TOstraImage(pnlClient);
  imgBackground->setObjectName("imgBackground");
  imgBackground->setGeometry(0, 31, 403, 290);
  imgBackground->Picture().SetPixmap(LoadFormPicture(":/forms/ProjInfoBackground.png"), "PNG");
  imgBackground->PictureChanged();
  edtProjName = Edit(pnlClient, "edtProjName", {82, 100, 294, 28});
  cbbCategory1 = CategoryBox(pnlClient, "cbbCategory1", {82, 158, 95, 28});
  cbbCategory2 = CategoryBox(pnlClient, "cbbCategory2", {179, 158, 102, 28});
  cbbCategory3 = CategoryBox(pnlClient, "cbbCategory3", {286, 158, 111, 28});
  edtArea = Edit(pnlClient, "edtArea", {218, 224, 184, 28});
  edtOgArea = Edit(pnlClient, "edtOgArea", {217, 251, 185, 28});
  edtUgArea = Edit(pnlClient, "edtUgArea", {217, 278, 183, 28});
  imgBotton = new TOstraImage(pnlClient);
  imgBotton->setObjectName("imgBotton");
  imgBotton->setGeometry(0, 321, 403, 52);
  imgOK = new TOstraImage(pnlClient);
  imgOK->setObjectName("imgOK");
  imgOK->setGeometry(207, 333, 80, 30);
  imgCancel = new TOstraImage(pnlClient);
  imgCancel->setObjectName("imgCancel");
  imgCancel->setGeometry(309, 333, 80, 30);

  QLineEdit* Areas[3] = {edtArea, edtOgArea, edtUgArea};
  for (int I = 0; I < 3; ++I) {
    Areas[I]->installEventFilter(this);
    QObject::connect(Areas[I], &QLineEdit::textChanged, this, [this, I] { AreaChanged(I); });
  }
  QObject::connect(cbbCategory1, &QComboBox::currentIndexChanged, this, [this](int I) { Category1Changed(I); });
  QObject::connect(cbbCategory2, &QComboBox::currentIndexChanged, this, [this](int I) { Category2Changed(I); });
  imgOK->OnMouseEnter = [this] { SetPicture(imgOK, "Confirm_Enter.png"); };
  imgOK->OnMouseLeave = [this] { SetPicture(imgOK, "Confirm_Normal.png"); };
  imgOK->OnClick = [this] { OkClick(); };
  imgCancel->OnMouseEnter = [this] { SetPicture(imgCancel, "Cancel_Enter.png"); };
  imgCancel->OnMouseLeave = [this] { SetPicture(imgCancel, "Cancel_Normal.png"); };
  imgCancel->OnClick = [this] { reject(); };
}

TOstraEditProjInfoForm::~TOstraEditProjInfoForm() = default;

bool TOstraEditProjInfoForm::Execute(TOstraConnection& Connection, Ref<IVelaModel> Model, QWidget* Parent) {
  return Execute(Connection, std::move(Model), TBrantAction::GetCategoryList(), Parent);
}

bool TOstraEditProjInfoForm::Execute(TOstraConnection& Connection, Ref<IVelaModel> Model,
                                     const std::string& CategoryList, QWidget* Parent) {
  auto Form = TBaseForm::New<TOstraEditProjInfoForm>(Connection, Model, Parent);
  Form->Initialize(CategoryList);
  if (Form->exec() != QDialog::Accepted) return false;
  Form->Save();
  return true;
}

bool TOstraEditProjInfoForm::FetchCategoryList(std::string& CategoryList) {
  // A reason left from an earlier request of this thread must not stand
  // for this one; an answer of a bare line break comes back as no text,
  // without a reason of its own.
  TOstraSysUtils::SetLastRequestError("");
  CategoryList = TBrantAction::GetCategoryList();
  const nlohmann::json List = nlohmann::json::parse(CategoryList, nullptr, false);
  if (!List.is_array()) {
    if (TOstraSysUtils::GetLastRequestError().empty())
      TOstraSysUtils::SetLastRequestError("指标服务器的应答不是工程类别列表，请稍后再试");
    return false;
  }
  // A project is uploaded under at least a level-1 code (the lower levels
  // stand in for each other where the list has none): a list without one
  // leaves nothing to choose.
  for (const auto& E : List)
    if (IsLevel(E, 1) && !CodeOf(E, "categorycode1").empty()) return true;
  TOstraSysUtils::SetLastRequestError(List.empty()
                                          ? "指标服务器没有提供任何工程类别，请联系指标服务器的管理员"
                                          : "指标服务器提供的工程类别中没有可选的一级类别，请联系指标服务器的管理员");
  return false;
}

void TOstraEditProjInfoForm::InitLook() {
  TBaseForm::InitLook();
  SetPicture(imgOK, "Confirm_Enter.png");
  SetPicture(imgCancel, "Cancel_Enter.png");
  SetPicture(imTitle, "SableTitle.png");
  SetPicture(imgBotton, "BottonBg.png");
  HideTitleButtons();
}

void TOstraEditProjInfoForm::Initialize() { Initialize(TBrantAction::GetCategoryList()); }

void TOstraEditProjInfoForm::Initialize(const std::string& CategoryList) {
  FAreaFlags = {true, true, true};
  FLinkEmptied = {};
  double Areas[3] = {0, 0, 0};
  {
    TOstraQuery Q(FConnection, "select * from ProjectInfo");
    Q.Open();
    if (Q.Next()) {
      FHasRow = true;
      FProjectInfoID = Q.AsText("ProjectInfoID");
      FProvince = Q.AsText("province");
      FCity = Q.AsText("city");
      FTotalPrice = Q.AsFloat("TotalPrice");
      edtProjName->setText(QString::fromStdString(Q.AsText("ProjectName")));
      Areas[0] = Q.AsFloat("floorarea");
      Areas[1] = Q.AsFloat("ogfloorarea");
      Areas[2] = Q.AsFloat("ugfloorarea");
    }
  }
  edtArea->setText(TwoDecimals(Areas[0]));
  edtOgArea->setText(TwoDecimals(Areas[1]));
  edtUgArea->setText(TwoDecimals(Areas[2]));

  for (auto& L : FLevels) L = nlohmann::json::array();
  nlohmann::json List = nlohmann::json::parse(CategoryList, nullptr, false);
  if (List.is_array()) {
    for (const auto& E : List) {
      if (!E.is_object()) continue;
      auto Level = E.find("level");
      if (Level == E.end() || !Level->is_number_integer()) continue;
      int N = Level->get<int>();
      if (N >= 1 && N <= 3) FLevels[N - 1].push_back(E);
    }
  }
  std::vector<TCodes> Codes;
  std::vector<std::string> Names;
  auto Text = [](const nlohmann::json& E, const char* Name) {
    auto It = E.find(Name);
    return It != E.end() && It->is_string() ? It->get<std::string>() : std::string();
  };
  for (const auto& E : FLevels[0]) {
    Codes.push_back({Text(E, "categorycode1"), Text(E, "categorycode2"), Text(E, "categorycode3")});
    Names.push_back(Text(E, "categoryname"));
  }
  FillBox(cbbCategory1, Codes, Names);
}

void TOstraEditProjInfoForm::FillBox(QComboBox* Box, const std::vector<TCodes>& Codes,
                                     const std::vector<std::string>& Names) {
  int Level = Box == cbbCategory1 ? 0 : Box == cbbCategory2 ? 1 : 2;
  QSignalBlocker Block(Box);
  Box->clear();
  FBoxCodes[Level] = Codes;
  for (const std::string& N : Names) Box->addItem(QString::fromStdString(N));
  Box->setCurrentIndex(Box->count() > 0 ? 0 : -1);
  if (Level == 0) Category1Changed(Box->currentIndex());
  if (Level == 1) Category2Changed(Box->currentIndex());
}

void TOstraEditProjInfoForm::Category1Changed(int Index) {
  if (Index < 0) return;
  const std::string Code = FBoxCodes[0][size_t(Index)].Code1;
  std::vector<TCodes> Codes;
  std::vector<std::string> Names;
  // A member that is no text (a number, null) reads as missing, as on the
  // first level: the server's list is read, never trusted to be well made.
  for (const auto& E : FLevels[1]) {
    auto Parent = E.find("categorycode1");
    if (Parent != E.end() && Parent->is_string() && Parent->get<std::string>() == Code) {
      Codes.push_back({CodeOf(E, "categorycode1"), CodeOf(E, "categorycode2"), CodeOf(E, "categorycode3")});
      Names.push_back(CodeOf(E, "categoryname"));
    }
  }
  FillBox(cbbCategory2, Codes, Names);
}

void TOstraEditProjInfoForm::Category2Changed(int Index) {
  if (Index < 0) {
    QSignalBlocker Block(cbbCategory3);
    cbbCategory3->clear();
    FBoxCodes[2].clear();
    return;
  }
  const std::string Code = FBoxCodes[1][size_t(Index)].Code2;
  std::vector<TCodes> Codes;
  std::vector<std::string> Names;
  for (const auto& E : FLevels[2]) {
    auto Parent = E.find("categorycode2");
    if (Parent != E.end() && Parent->is_string() && Parent->get<std::string>() == Code) {
      Codes.push_back({CodeOf(E, "categorycode1"), CodeOf(E, "categorycode2"), CodeOf(E, "categorycode3")});
      Names.push_back(CodeOf(E, "categoryname"));
    }
  }
  FillBox(cbbCategory3, Codes, Names);
}

bool TOstraEditProjInfoForm::eventFilter(QObject* Watched, QEvent* Event) {
  const QEvent::Type Type = Event->type();
  if (Type == QEvent::KeyPress || Type == QEvent::InputMethod) {
    QLineEdit* Areas[3] = {edtArea, edtOgArea, edtUgArea};
    for (int I = 0; I < 3; ++I) {
      if (Watched != Areas[I]) continue;
      // Whatever the user types, by key or by an input method's commit,
      // arms the box's linking and stays in the box as typed: a character
      // that is no part of a number is refused at OK with the box's name,
      // never dropped on the way in, which would make another number of
      // what the user sees typed ("1２，5" read as 125).
      if (Type == QEvent::InputMethod) {
        if (!static_cast<QInputMethodEvent*>(Event)->commitString().isEmpty()) FAreaFlags[size_t(I)] = true;
        return false;
      }
      // Moves and other keys without a character leave the flag alone.
      if (!static_cast<QKeyEvent*>(Event)->text().isEmpty()) FAreaFlags[size_t(I)] = true;
      return false;
    }
  }
  return TBaseForm::eventFilter(Watched, Event);
}

void TOstraEditProjInfoForm::AreaChanged(int Box) {
  // A change other than the linking's own makes the box the user's again.
  if (!FLinking) FLinkEmptied[size_t(Box)] = false;
  // The partner box written here does not link again: each change of a
  // box recomputes its partner once.
  if (FLinking || !FAreaFlags[size_t(Box)]) return;
  FAreaFlags[size_t(Box)] = false;
  FLinking = true;
  // A partner worked out from no plausible number would show a number out
  // of nowhere: it is emptied until its sources are numbers again.
  double Total = 0, Part = 0;
  const bool Plausible = LinkedNumber(edtArea, Total) && LinkedNumber(Box == 1 ? edtOgArea : edtUgArea, Part);
  const int Partner = Box == 1 ? 2 : 1;
  (Partner == 2 ? edtUgArea : edtOgArea)->setText(Plausible ? TwoDecimals(Total - Part) : QString());
  FLinkEmptied[size_t(Partner)] = !Plausible;
  FLinking = false;
}

void TOstraEditProjInfoForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  TBaseForm::keyPressEvent(Event);
}

void TOstraEditProjInfoForm::OkClick() {
  if (edtProjName->text().isEmpty()) {
    HintBox("工程名称不能为空");
    edtProjName->setFocus();
    return;
  }
  // The name goes up as it stands in the box, a name of two lines
  // otherwise; one the project file gave is refused here just the same.
  if (const std::string Refusal = OneLineRefusal(edtProjName->text(), "工程名称"); !Refusal.empty()) {
    HintBox(Refusal);
    edtProjName->setFocus();
    edtProjName->selectAll();
    return;
  }
  if (RefuseWithoutCategory()) return;
  if (!CheckAreas()) return;
  pnlClient->setFocus();
  accept();
}

bool TOstraEditProjInfoForm::CheckAreas() {
  // A negative area is most often one the linking computed from the
  // others (an above-ground area over the total), and an area past any
  // building's size one it computed from a slip of the keys: the box that
  // shows it is named. Its text is selected, so that the number the user
  // types next replaces it instead of running on from its end.
  struct {
    QLineEdit* Box;
    const char* Name;
    bool Total;
  } Checks[] = {{edtArea, "总建筑面积", true}, {edtOgArea, "地上建筑面积", false}, {edtUgArea, "地下建筑面积", false}};
  // An empty box shows no number and would go up as 0; a part the
  // building has none of is 0.
  const auto Empty = [](bool Total) { return Total ? "不能为空，请填写" : "不能为空，没有时请填写0"; };
  for (size_t I = 0; I < 3; ++I) {
    const auto& C = Checks[I];
    // A part the linking emptied, as the box the user typed into is no
    // number, is not what the user has to correct: that box is named when
    // its turn comes, and the emptied part after all the others.
    if (C.Box->text().isEmpty() && FLinkEmptied[I]) continue;
    double V = 0;
    std::string Problem;
    if (C.Box->text().isEmpty())
      Problem = Empty(C.Total);
    else if (!ReadNumber(C.Box->text(), V))
      Problem = "只能填写数字，请重新输入";
    else if (V < 0)
      Problem = "不能为负数，请重新输入";
    else if (C.Total && AreaShowsAsZero(V))
      // Every index per square metre would be divided by it; an area shown
      // elsewhere as 0.00 is 0 as well.
      Problem = V == 0 ? "不能为0，请重新输入" : "不足0.01，请重新输入";
    else if (!(V <= kMaxPlausibleArea))
      Problem = std::string("不能大于") + kMaxPlausibleAreaText + "，请重新输入";
    if (!Problem.empty()) return RefuseArea(C.Box, C.Name + Problem);
  }
  // A part the linking emptied whose sources a paste then made numbers
  // again, without working it out, still shows nothing.
  for (const auto& C : Checks)
    if (C.Box->text().isEmpty()) return RefuseArea(C.Box, C.Name + std::string(Empty(C.Total)));
  // A part past its total would go up as it is, beside a partner the
  // linking worked out below 0 and shows as "-0.00"; the box that shows a
  // negative partner is named above, before this.
  const double Total = NumberOrZero(edtArea);
  for (const auto& C : Checks)
    if (!C.Total && NumberOrZero(C.Box) > Total)
      return RefuseArea(C.Box, C.Name + std::string("不能大于总建筑面积，请重新输入"));
  // A paste that types no character (Shift+Insert, the context menu, a
  // drop) does not work out the partner, and the parts could go up beside
  // a total they contradict. The partner the linking wrote is rounded to
  // two decimals: a difference up to half a hundredth is that rounding.
  // Retyping the above-ground area works its partner out again.
  if (std::fabs(NumberOrZero(edtOgArea) + NumberOrZero(edtUgArea) - Total) > 0.0051)
    return RefuseArea(edtOgArea, "地上建筑面积与地下建筑面积之和不等于总建筑面积，请重新输入");
  return true;
}

bool TOstraEditProjInfoForm::RefuseArea(QLineEdit* Box, const std::string& Text) {
  HintBox(Text);
  Box->setFocus();
  Box->selectAll();
  return false;
}

bool TOstraEditProjInfoForm::RefuseWithoutCategory() {
  // The levels are chosen in order, as the dialog asks: a box with entries
  // must show one, and the entry must carry its level's code; a box left
  // without entries takes the level above at saving.
  QComboBox* Boxes[3] = {cbbCategory1, cbbCategory2, cbbCategory3};
  const char* const Levels[3] = {"一级类别", "二级类别", "三级类别"};
  for (int L = 0; L < 3; ++L) {
    QComboBox* Box = Boxes[L];
    if (Box->count() == 0 && L > 0) break;
    const int I = Box->currentIndex();
    std::string Problem;
    if (Box->count() == 0)
      Problem = "没有可选的工程类别，无法确定，请取消后稍后再试";
    else if (I < 0 || size_t(I) >= FBoxCodes[size_t(L)].size())
      Problem = std::string("请选择工程类别的") + Levels[L];
    else {
      const TCodes& C = FBoxCodes[size_t(L)][size_t(I)];
      if ((L == 0 ? C.Code1 : L == 1 ? C.Code2 : C.Code3).empty()) {
        const std::string Name = Trim(Box->itemText(I).toStdString());
        Problem = (Name.empty() ? Format("第%d个%s", I + 1, Levels[L]) : Format("%s“%s”", Levels[L], Name.c_str())) +
                  "缺少类别编码，请选择其他" + Levels[L];
      }
    }
    if (!Problem.empty()) {
      HintBox(Problem);
      Box->setFocus();
      return true;
    }
  }
  return false;
}

TOstraEditProjInfoForm::TCodes TOstraEditProjInfoForm::SelectedCodes(QComboBox* Box) const {
  int Level = Box == cbbCategory1 ? 0 : Box == cbbCategory2 ? 1 : 2;
  int I = Box->currentIndex();
  if (I < 0 || size_t(I) >= FBoxCodes[Level].size()) return {};
  return FBoxCodes[Level][size_t(I)];
}

void TOstraEditProjInfoForm::Save() {
  double Area = NumberOrZero(edtArea), OgArea = NumberOrZero(edtOgArea), UgArea = NumberOrZero(edtUgArea);
  std::string Name = edtProjName->text().toStdString();
  if (FHasRow) {
    TOstraTransaction Transaction(FConnection);
    TOstraQuery Q(FConnection,
                  "update ProjectInfo set ProjectName = ?, floorarea = ?, ogfloorarea = ?, ugfloorarea = ? "
                  "where ProjectInfoID = ?");
    Q.BindText(1, Name);
    Q.BindFloat(2, Area);
    Q.BindFloat(3, OgArea);
    Q.BindFloat(4, UgArea);
    Q.BindText(5, FProjectInfoID);
    Q.Execute();
    Transaction.Commit();
  }
  Ref<IVelaTable> Table = FModel ? FModel->FindTable("BusinessDB", "tb_mcisingleproj") : nullptr;
  if (!Table) return;
  TCodes C1 = SelectedCodes(cbbCategory1), C2 = SelectedCodes(cbbCategory2), C3 = SelectedCodes(cbbCategory3);
  std::string Code1 = C1.Code1;
  std::string Code2 = cbbCategory2->currentIndex() >= 0 ? C2.Code2 : Code1;
  std::string Code3 = cbbCategory3->currentIndex() >= 0 ? C3.Code3 : Code2;
  Ref<IVelaRecord> R = Table->NewRecord();
  R->SetAsString("tenantid", GetUserInfo().TenantID);
  R->SetAsString("categorycode1", Code1);
  R->SetAsString("categorycode2", Code2);
  R->SetAsString("categorycode3", Code3);
  R->SetAsString("name", Name);
  R->SetAsString("province", FProvince);
  R->SetAsString("city", FCity);
  R->SetAsFloat("unitprice", Area > 0.0001 ? FTotalPrice / Area : 0);
  R->SetAsFloat("floorarea", Area);
  R->SetAsFloat("ogfloorarea", OgArea);
  R->SetAsFloat("ugfloorarea", UgArea);
  R->SetAsString("createdate", QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString());
  Table->Append(R);
}
