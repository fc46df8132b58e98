/*
 * Shows a running job's progress: a top panel with a running picture, the progress bar and Cancel,
 * above a list of step lines stacked in the order AddStep adds them. Each UpdateStep works out the
 * bar's position from the progress base that callers raise with AddProgressBase plus the step's
 * weighted share of its percent. It records that position, marks the step's line current (and the
 * line current before it as done), marks the step done at 100, and then signals the change. Cancel
 * asks the main frame to cancel while holding GCancelLock.
 */
#include "OstraTaskStatusFrame.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <mutex>

#include "LumenStrUtils.h"
#include "OstraTypes.h"

namespace {

// The height of each step line; AddStep moves the next line's top down by this much.
constexpr int kLineHeight = 25;
// The width of the right-hand result column; the step's name takes whatever width is left.
constexpr int kRightWidth = 275;
// The framework's sky blue.
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// The selector names the panel by its object name, so the white background and bottom border reach
// the panel only and not its children; the name must be set before this call.
void BottomLine(QFrame* Panel) {
  Panel->setStyleSheet(QString("QFrame#%1 { background: white; border: none; border-bottom: 1px solid #D8D8D8; }")
                           .arg(Panel->objectName()));
}

}  // namespace

// Example: Base 40, Weight 30, Percent 33 gives P 990, and (990 + 99) / 100 = 10, the ceiling of
// 9.9, so the result is 50. With weight 0 or less, the whole percent is added. Multiplying in long
// long keeps Percent x Weight from overflowing an int.
int TaskProgressPosition(int Base, int Weight, int Percent) {
  long long Pos = Base;
  if (Weight <= 0) {
    Pos += Percent;
  } else {
    long long P = (long long)Percent * Weight;
    // Integer division truncates towards zero, which is the ceiling below 0.
    Pos += P >= 0 ? (P + 99) / 100 : P / 100;
  }
  return int(std::clamp<long long>(Pos, 0, 100));
}

TOstraTaskStatusItemFrame::TOstraTaskStatusItemFrame(QWidget* Parent, const std::string& StepName, int Weight)
    : QFrame(Parent), FWeight(Weight) {
  pnlLeft = new QFrame(this);
  pnlLeft->setObjectName("pnlLeft");
  BottomLine(pnlLeft);
  lblTaskItem = new QLabel(QString::fromStdString(StepName), pnlLeft);
  lblTaskItem->setObjectName("lblTaskItem");
  pnlRight = new QFrame(this);
  pnlRight->setObjectName("pnlRight");
  BottomLine(pnlRight);
  imgRightImage = new TOstraImage(pnlRight);
  imgRightImage->setObjectName("imgRightImage");
  imgRightImage->SetAutoSize(true);
  FPictureCache.SetPicture(imgRightImage, "TaskItem_Status_Normal.png");
  // Without a parent the line starts 400 wide; the list widens its lines again when it is resized.
  resize(Parent ? Parent->width() : 400, kLineHeight);
  Layout();
}

void TOstraTaskStatusItemFrame::SetCurrent() {
  QPalette P = lblTaskItem->palette();
  P.setColor(QPalette::WindowText, kSkyBlue);
  lblTaskItem->setPalette(P);
  // The step that runs must not read as waiting.
  FPictureCache.SetPicture(imgRightImage, "TaskItem_Status_Running.png");
}

void TOstraTaskStatusItemFrame::SetDone() { FPictureCache.SetPicture(imgRightImage, "TaskItem_Status_Calculate.png"); }

void TOstraTaskStatusItemFrame::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  Layout();
}

void TOstraTaskStatusItemFrame::Layout() {
  // At a width of 400, the name column gets 125 and the result panel 275; below 275 the result
  // panel takes the whole width.
  int Left = std::max(0, width() - kRightWidth);
  pnlLeft->setGeometry(0, 0, Left, height());
  pnlRight->setGeometry(Left, 0, width() - Left, height());
  // The height is one pixel short so that the label leaves the panel's bottom border visible.
  lblTaskItem->setGeometry(60, 0, std::max(0, Left - 60), height() - 1);
  QSize S = imgRightImage->size();
  // Centres the auto-sized picture in the right panel; a picture larger than the panel is pinned
  // to its top-left corner.
  imgRightImage->move(std::max(0, (pnlRight->width() - S.width()) / 2), std::max(0, (height() - S.height()) / 2));
}

TOstraTaskStatuItemsFrame::TOstraTaskStatuItemsFrame(QWidget* Parent) : QFrame(Parent) {
  setObjectName("TaskItems");
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, Qt::white);
  setPalette(P);
  pnlTitle = new QFrame(this);
  pnlTitle->setObjectName("pnlTitle");
  pnlTitle->setStyleSheet("QFrame#pnlTitle { background: #F1F1F1; border-bottom: 1px solid #D8D8D8; }");
  lblTaskItem = new QLabel("任务条目", pnlTitle);
  lblTaskItem->setObjectName("lblTaskItem");
  lblResult = new QLabel("结果", pnlTitle);
  lblResult->setObjectName("lblResult");
}

void TOstraTaskStatuItemsFrame::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  // This 30-pixel title height is also the top of the first step line (FNextTop starts at 30).
  pnlTitle->setGeometry(0, 0, width(), 30);
  int Left = std::max(0, width() - kRightWidth);
  lblTaskItem->setGeometry(60, 0, std::max(0, Left - 60), 30);
  lblResult->setGeometry(Left + 8, 0, kRightWidth - 8, 30);
  // Only the width changes; each line keeps the top that AddStep gave it.
  for (auto& [Name, Line] : FSteps) Line->resize(width(), kLineHeight);
}

void TOstraTaskStatuItemsFrame::AddStep(const std::string& StepName, int Weight) {
  auto* Line = new TOstraTaskStatusItemFrame(this, StepName, Weight);
  // The index is taken before the line is added, so the first line is named TaskStatusItemFrame0.
  Line->setObjectName(QString("TaskStatusItemFrame%1").arg(FSteps.size()));
  FSteps.emplace_back(StepName, Line);
  Line->setGeometry(0, FNextTop, width(), kLineHeight);
  Line->show();
  FNextTop += kLineHeight;
}

TOstraTaskStatusItemFrame* TOstraTaskStatuItemsFrame::FindStep(const std::string& StepName) const {
  // With duplicate names, the first line added wins.
  for (auto& [Name, Line] : FSteps)
    if (SameText(Name, StepName)) return Line;
  return nullptr;
}

int TOstraTaskStatuItemsFrame::GetStepWeight(const std::string& StepName) const {
  auto* Line = FindStep(StepName);
  return Line ? Line->GetWeight() : 0;
}

// Pending messages are not processed here: the jobs report from their own
// threads through a blocking hand-over, so the window stays live anyway and
// no handler can run inside another.
void TOstraTaskStatuItemsFrame::MarkCurrent(const std::string& StepName) {
  auto* Line = FindStep(StepName);
  if (!Line) return;
  // A repeated report for the same step does not mark that step done.
  if (FCurrent && FCurrent != Line) FCurrent->SetDone();
  Line->SetCurrent();
  FCurrent = Line;
}

void TOstraTaskStatuItemsFrame::MarkCurrentDone() {
  // FCurrent stays set, so the next MarkCurrent for another step sets the done picture a second
  // time.
  if (FCurrent) FCurrent->SetDone();
}

TOstraTaskStatusFrame::TOstraTaskStatusFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame)
    : TPellClientFrame(Owner, std::move(Text), std::move(MainFrame)) {
  setObjectName("TOstraTaskStatusFrame");
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, Qt::white);
  setPalette(P);
  pnlTop = new QFrame(this);
  pnlTop->setObjectName("pnlTop");
  imgRuning = new TOstraImage(pnlTop);
  imgRuning->setObjectName("imgRuning");
  imgRuning->setGeometry(5, 0, 73, 65);
  pbTaskStatus = new QProgressBar(pnlTop);
  pbTaskStatus->setObjectName("pbTaskStatus");
  pbTaskStatus->setRange(0, 100);
  pbTaskStatus->setValue(0);
  pbTaskStatus->setTextVisible(false);
  btnCancel = new QPushButton("取消", pnlTop);
  btnCancel->setObjectName("btnCancel");
  btnCancel->resize(75, 30);
  TaskItems = new TOstraTaskStatuItemsFrame(this);
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    // Without a main frame the click does nothing.
    if (IMainFrame* Frame = GetMainFrame()) {
      std::lock_guard<std::mutex> Lock(GCancelLock);
      Frame->Cancel();
    }
  });
  Layout();
}

void TOstraTaskStatusFrame::AfterCreate() {
  TPellClientFrame::AfterCreate();
  LoadPicture("Scan_Runing.gif", imgRuning->Picture());
  imgRuning->PictureChanged();
  // The base restarts at 0 each time the frame is created.
  FBase = 0;
}

void TOstraTaskStatusFrame::resizeEvent(QResizeEvent* Event) {
  TPellClientFrame::resizeEvent(Event);
  Layout();
}

void TOstraTaskStatusFrame::Layout() {
  pnlTop->setGeometry(0, 0, width(), 66);
  btnCancel->move(std::max(0, width() - 75 - 20), 15);
  // The bar runs from x 100 to 20 pixels left of Cancel and is never narrower than 10.
  pbTaskStatus->setGeometry(100, 21, std::max(10, btnCancel->x() - 20 - 100), 17);
  TaskItems->setGeometry(0, 66, width(), std::max(0, height() - 66));
}

void TOstraTaskStatusFrame::UpdateStep(const std::string& StepName, int Percent) {
  // A name without a line has weight 0, so the bar moves to base + Percent, yet no line is marked.
  int Pos = TaskProgressPosition(FBase, TaskItems->GetStepWeight(StepName), Percent);
  pbTaskStatus->setValue(Pos);
  FPositions.push_back(Pos);
  TaskItems->MarkCurrent(StepName);
  // Only exactly 100 marks the step done; a higher percent moves the bar to 100 but leaves the
  // line running.
  if (Percent == 100) TaskItems->MarkCurrentDone();
  // Nothing is signalled for a step that has no line; the name sent is the label's text.
  if (TOstraTaskStatusItemFrame* Line = TaskItems->FindStep(StepName))
    emit StepChanged(Line->lblTaskItem->text(), Percent);
}
