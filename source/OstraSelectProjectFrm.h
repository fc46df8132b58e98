// The pricing job's select-project dialog: the project tree of every opened
// pricing file with check boxes; the ticks go into the nodes' Checked flags,
// which the extraction reads.
#pragma once

#include <vector>

#include "BaseForm.h"
#include "PellClientFram.h"

class TRichTreeNode;
class TRichTreeView;
class TSableFileManager;
class TStructNode;

class TOstraSelectProjectFrm : public TBaseForm {
public:
  // Managers are lent: the job owns them.
  explicit TOstraSelectProjectFrm(const std::vector<TSableFileManager*>& Managers, QWidget* Parent = nullptr);
  ~TOstraSelectProjectFrm() override;

  // Shows the dialog modally; true when it closed with OK and some visible
  // unit project of any manager is checked. Sink is not used.
  static bool Execute(const std::vector<TSableFileManager*>& Managers, IMainFrame* Sink, QWidget* Parent = nullptr);
  // Whether a visible unit project of the managers is checked.
  bool AnyUnitChecked() const;

  QFrame* pnlBody = nullptr;
  TOstraImage* imgTop = nullptr;
  TRichTreeView* tvProjectList = nullptr;
  TOstraImage* imgBotton = nullptr;
  TOstraImage* imgOK = nullptr;
  TOstraImage* imgCancel = nullptr;

protected:
  void InitLook() override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void FillTree();
  void AddChildren(TRichTreeNode* Parent, TStructNode* Node);
  void StateChanged(TRichTreeNode* Node);
  // Shows Node and its ancestors ticked, partly ticked or unticked as the
  // nodes below them are.
  void ShowStatesFrom(TRichTreeNode* Node);
  void OkClick();
  std::vector<TSableFileManager*> FManagers;
  // Inside the handling of a node's change, passing it on to the nodes below.
  int FCascading = 0;
};
