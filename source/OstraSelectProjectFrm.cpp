#include "OstraSelectProjectFrm.h"

#include <QKeyEvent>

#include "DataCommon.h"
#include "PathUtils.h"
#include "RichTreeView.h"
#include "VelaMsgBox.h"

namespace {

// A unit whose model the file does not hold, or cannot be read: nothing of
// it can be extracted, so it is shown unticked, cannot be ticked and never
// counts as chosen.
bool WithoutData(const TStructNode* N) { return N && N->NodeType == 2 && !N->Model; }

std::string WithoutDataReason(const TStructNode* N) {
  return FileExists(N->ModelFile) ? "数据已损坏" : "文件中没有它的数据";
}

}  // namespace

TOstraSelectProjectFrm::TOstraSelectProjectFrm(const std::vector<TSableFileManager*>& Managers, QWidget* Parent)
    : TBaseForm(Parent), FManagers(Managers) {
  setObjectName("OstraSelectProjectFrm");
  setWindowTitle("选择计价工程");
  SetClientSize(451, 340);
  // Below the title strip: the top strip, the tree, the bottom strip with
  // the buttons.
  const int Width = pnlClient->width();
  imgTop = new TOstraImage(pnlClient);
  imgTop->setObjectName("imgTop");
  imgTop->setGeometry(0, 32, Width, 8);
  tvProjectList = new TRichTreeView(pnlClient);
  tvProjectList->setObjectName("tvProjectList");
  tvProjectList->setGeometry(0, 40, Width, pnlClient->height() - 40 - 43);
  tvProjectList->setFrameShape(QFrame::NoFrame);
  tvProjectList->SetReadOnly(true);
  tvProjectList->SetRowSelect(true);
  tvProjectList->SetCheckboxes(true);
  // A file, project or section shows whether its units are all, partly or
  // not at all ticked; this dialog keeps the states itself (below), so that
  // a unit without data stays unticked and out of its parent's count.
  tvProjectList->SetAllowGrayed(true);
  imgBotton = new TOstraImage(pnlClient);
  imgBotton->setObjectName("imgBotton");
  imgBotton->setGeometry(0, pnlClient->height() - 43, Width, 43);
  // The buttons stand on the bottom strip, centred in its height, as in the
  // other dialogs; above it they would cover the tree's last rows.
  const int ButtonTop = imgBotton->y() + (imgBotton->height() - 30) / 2;
  imgOK = new TOstraImage(pnlClient);
  imgOK->setObjectName("imgOK");
  imgOK->setGeometry(273, ButtonTop, 80, 30);
  imgCancel = new TOstraImage(pnlClient);
  imgCancel->setObjectName("imgCancel");
  imgCancel->setGeometry(360, ButtonTop, 80, 30);
  imgOK->raise();
  imgCancel->raise();

  imgOK->OnMouseEnter = [this] { SetPicture(imgOK, "Confirm_Enter.png"); };
  imgOK->OnMouseLeave = [this] { SetPicture(imgOK, "Confirm_Normal.png"); };
  imgOK->OnClick = [this] { OkClick(); };
  imgCancel->OnMouseEnter = [this] { SetPicture(imgCancel, "Cancel_Enter.png"); };
  imgCancel->OnMouseLeave = [this] { SetPicture(imgCancel, "Cancel_Normal.png"); };
  imgCancel->OnClick = [this] { reject(); };
  tvProjectList->OnStateChanged = [this](TRichTreeView*, TRichTreeNode* Node) { StateChanged(Node); };
  tvProjectList->OnStateChanging = [](TRichTreeView*, TRichTreeNode* Node, bool& Allow) {
    // A file node carries its manager, every other node its tree node.
    if (Node->GetParent() && WithoutData(static_cast<TStructNode*>(Node->Data))) Allow = false;
  };
  FillTree();
}

TOstraSelectProjectFrm::~TOstraSelectProjectFrm() {
  // The tree's handler refers to this dialog's managers: no event after now.
  tvProjectList->OnStateChanged = nullptr;
  tvProjectList->OnStateChanging = nullptr;
}

bool TOstraSelectProjectFrm::Execute(const std::vector<TSableFileManager*>& Managers, IMainFrame*, QWidget* Parent) {
  auto Form = TBaseForm::New<TOstraSelectProjectFrm>(Managers, Parent);
  return Form->exec() == QDialog::Accepted && Form->AnyUnitChecked();
}

bool TOstraSelectProjectFrm::AnyUnitChecked() const {
  for (TSableFileManager* M : FManagers)
    for (int I = 0; I < M->GetNodeCount(); ++I)
      if (TStructNode* N = M->GetNode(I); N && N->NodeType == 2 && N->Checked && N->Visible && !WithoutData(N))
        return true;
  return false;
}

void TOstraSelectProjectFrm::OkClick() {
  // Closed with nothing to import, the job would end without a word and
  // the user would not know why.
  if (!AnyUnitChecked()) {
    HintBox("没有勾选要导入的单位工程，请至少勾选一个单位工程");
    return;
  }
  accept();
}

void TOstraSelectProjectFrm::InitLook() {
  TBaseForm::InitLook();
  SetTitleText("选择计价工程");
  SetPicture(imgOK, "Confirm_Normal.png");
  SetPicture(imgCancel, "Cancel_Normal.png");
  SetPicture(imTitle, "top_bg.png");
  SetPicture(imgBotton, "BottonBg.png");
  HideTitleButtons();
}

void TOstraSelectProjectFrm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  TBaseForm::keyPressEvent(Event);
}

void TOstraSelectProjectFrm::FillTree() {
  tvProjectList->Items().Clear();
  for (TSableFileManager* M : FManagers) {
    // The name alone: a deep folder would run past the dialog's width.
    TRichTreeNode* File = tvProjectList->Items().Add(ExtractFileName(M->GetFileName()), M);
    for (int I = 0; I < M->GetNodeCount(); ++I) {
      TStructNode* N = M->GetNode(I);
      if (!N || N->ParentID != -1) continue;
      TRichTreeNode* Child = tvProjectList->Items().AddChild(File, N->NodeName, N);
      AddChildren(Child, N);
      // Checking an already checked node fires nothing in the tree: the
      // handling runs here, so that the new child is checked too.
      if (tvProjectList->IsChecked(File))
        StateChanged(File);
      else
        tvProjectList->SetCheckState(File, rcChecked);
    }
    File->setExpanded(true);
  }
}

void TOstraSelectProjectFrm::AddChildren(TRichTreeNode* Parent, TStructNode* Node) {
  for (int I = 0; I < Node->GetChildCount(); ++I) {
    TStructNode* C = Node->GetChild(I);
    if (!C || !C->Visible) continue;
    TRichTreeNode* Child = tvProjectList->Items().AddChild(Parent, C->NodeName, C);
    if (WithoutData(C)) {
      const std::string Reason = WithoutDataReason(C);
      Child->SetText(C->NodeName + "（" + Reason + "，不能导入）");
      Child->setForeground(0, QColor(Qt::gray));
      Child->setToolTip(0, QString::fromStdString("单位工程“" + C->NodeName + "”" + Reason + "，它不会导入指标"));
      Child->SetCheckState(rcUnchecked);
      C->Checked = false;
    }
    AddChildren(Child, C);
  }
  Parent->setExpanded(true);
}

void TOstraSelectProjectFrm::StateChanged(TRichTreeNode* Node) {
  // The tree's own cycle takes a ticked node to partly ticked; a user's
  // click on a ticked node means to untick it and all below.
  if (Node->GetCheckState() == rcGrayed && FCascading == 0) Node->SetCheckState(rcUnchecked);
  bool Checked = tvProjectList->IsChecked(Node);
  ++FCascading;
  for (int I = 0; I < Node->Count(); ++I) tvProjectList->SetCheckState(Node->Item(I), Checked ? rcChecked : rcUnchecked);
  --FCascading;
  if (!Node->GetParent()) {
    // A file node: every node of its file, shown or not.
    auto* M = static_cast<TSableFileManager*>(Node->Data);
    for (int I = 0; I < M->GetNodeCount(); ++I)
      if (TStructNode* N = M->GetNode(I)) N->Checked = Checked && !WithoutData(N);
  } else {
    auto* N = static_cast<TStructNode*>(Node->Data);
    for (int I = 0; I < N->GetChildCount(); ++I)
      if (TStructNode* C = N->GetChild(I)) C->Checked = Checked && !WithoutData(C);
    N->Checked = Checked && !WithoutData(N);
  }
  if (FCascading == 0) ShowStatesFrom(Node);
}

void TOstraSelectProjectFrm::ShowStatesFrom(TRichTreeNode* Node) {
  // Node itself too: a section ticked whose units all lack data has nothing
  // ticked below it.
  for (TRichTreeNode* P = Node; P; P = P->GetParent()) {
    if (P->Count() == 0) continue;
    bool AnyChecked = false, AnyUnchecked = false;
    for (int I = 0; I < P->Count(); ++I) {
      TRichTreeNode* C = P->Item(I);
      // A unit without data can never be ticked: it does not count.
      if (WithoutData(static_cast<TStructNode*>(C->Data))) continue;
      switch (C->GetCheckState()) {
        case rcChecked: AnyChecked = true; break;
        case rcGrayed: AnyChecked = AnyUnchecked = true; break;
        default: AnyUnchecked = true; break;
      }
    }
    const TRichCheckState State = AnyChecked ? (AnyUnchecked ? rcGrayed : rcChecked) : rcUnchecked;
    P->SetCheckState(State);
    if (P->GetParent()) static_cast<TStructNode*>(P->Data)->Checked = State != rcUnchecked;
  }
}
