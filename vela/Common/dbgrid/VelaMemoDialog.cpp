/*
 * Builds the modal text editor: a plain-text box filling the dialog above a divider and a
 * right-aligned OK and Cancel row, OK being the default button. ShowMemoDialog makes one dialog
 * per call, fills and configures the box, runs it modally and copies the box's text back only when
 * the dialog is accepted.
 */
#include "VelaMemoDialog.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "LumenControlUtils.h"
#include "LumenGridTypes.h"
#include "LumenGridTypesQt.h"

TMemoDialog::TMemoDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName("MemoDialog");
  setWindowTitle(QString::fromUtf8("编辑"));
  // Adds maximize and system menu buttons to the default frame.
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  resize(492, 286);
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->setSpacing(0);
  memLine = new QPlainTextEdit(this);
  memLine->setObjectName("memLine");
  memLine->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLine->setFont(LumenDefaultFont());
  // Stretch 1 gives the box all the height left over by the divider and the button row.
  Main->addWidget(memLine, 1);
  auto* Bevel = new QFrame(this);
  Bevel->setFrameShape(QFrame::HLine);
  Bevel->setFrameShadow(QFrame::Sunken);
  Main->addWidget(Bevel);
  auto* Bottom = new QHBoxLayout;
  Bottom->setContentsMargins(8, 6, 8, 6);
  Bottom->addStretch(1);
  btnOk = new QPushButton(QString::fromUtf8("确定"), this);
  btnOk->setObjectName("acOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("取消"), this);
  btnCancel->setObjectName("acCancel");
  Bottom->addWidget(btnOk);
  Bottom->addWidget(btnCancel);
  Main->addLayout(Bottom);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Centred on the screen, not on whatever window is active.
  if (QScreen* S = QGuiApplication::primaryScreen()) {
    QRect R(QPoint(0, 0), size());
    R.moveCenter(S->availableGeometry().center());
    move(R.topLeft());
  }
}

bool ShowMemoDialog(const std::string& Caption, std::string& Text, bool ReadOnly) {
  TMemoDialog Dialog;
  // A caption is appended to the same title text the constructor sets.
  if (!Caption.empty()) Dialog.setWindowTitle(QString::fromUtf8("编辑") + QString::fromStdString(Caption));
  Dialog.memLine->setPlainText(QString::fromStdString(Text));
  Dialog.memLine->setReadOnly(ReadOnly);
  if (ReadOnly) {
    QPalette P = Dialog.memLine->palette();
    P.setColor(QPalette::Base, ToQColor(clInfoBk));
    Dialog.memLine->setPalette(P);
  }
  // On cancel or close, Text keeps its old value.
  if (Dialog.exec() != QDialog::Accepted) return false;
  Text = Dialog.memLine->toPlainText().toStdString();
  return true;
}
