/*
 * Provides a stacked widget of named sheets that the program switches itself. Each sheet, and
 * every widget within it, fills its own background: once when the sheet is inserted and again for
 * each child added later. Sheets are found by object name, and a page is made active only when it
 * belongs to this stack.
 */
#include "WizardPage.h"

#include <QChildEvent>

#include "SysUtils.h"

namespace {

// Every control on a sheet fills its own background instead of showing
// the parent's through.
void PaintOwnBackground(QWidget* W) {
  W->setAutoFillBackground(true);
  // The search is recursive, so every nested control is covered, not just direct children.
  for (QWidget* Child : W->findChildren<QWidget*>(Qt::FindChildrenRecursively)) Child->setAutoFillBackground(true);
}

}  // namespace

TTabSheet::TTabSheet(const std::string& Name, QWidget* Parent) : QWidget(Parent) {
  setObjectName(QString::fromStdString(Name));
}

TWizardPage::TWizardPage(QWidget* Parent) : QStackedWidget(Parent) {
  setFrameShape(QFrame::NoFrame);
  setContentsMargins(0, 0, 0, 0);
}

TTabSheet* TWizardPage::AddPage(const std::string& Name, const std::string& Caption) {
  // Made without a parent; addWidget in InsertPage reparents it, and the stack then owns it.
  auto* Sheet = new TTabSheet(Name);
  Sheet->SetCaption(Caption);
  InsertPage(Sheet);
  return Sheet;
}

void TWizardPage::InsertPage(TTabSheet* Sheet) {
  LUMEN_ASSERT(Sheet != nullptr, "TWizardPage.InsertPage: no sheet");
  addWidget(Sheet);
  PaintOwnBackground(Sheet);
}

TTabSheet* TWizardPage::Pages(int Index) const { return qobject_cast<TTabSheet*>(widget(Index)); }

TTabSheet* TWizardPage::FindPage(const std::string& Name) const {
  for (int I = 0; I < count(); ++I)
    if (TTabSheet* S = Pages(I); S && S->GetName() == Name) return S;
  return nullptr;
}

TTabSheet* TWizardPage::GetActivePage() const { return qobject_cast<TTabSheet*>(currentWidget()); }

void TWizardPage::SetActivePage(TTabSheet* Sheet) {
  // A null sheet or one from another stack leaves the current page unchanged.
  if (Sheet && indexOf(Sheet) >= 0) setCurrentWidget(Sheet);
}

void TTabSheet::childEvent(QChildEvent* Event) {
  QWidget::childEvent(Event);
  // Controls put on the sheet later paint their own background too.
  if (Event->type() == QEvent::ChildAdded)
    if (auto* W = qobject_cast<QWidget*>(Event->child())) PaintOwnBackground(W);
}
