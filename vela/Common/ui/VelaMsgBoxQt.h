// Qt presenter of the program's message boxes. The shell calls
// InstallQtMessageBoxes once its QApplication exists; from then on every box
// of VelaMsgBox is a QMessageBox shown on the main thread.
#pragma once

#include <memory>

#include "VelaMsgBox.h"

class QMessageBox;
class QWidget;

// The box for a request, built but not shown: caption, text, icon, buttons and
// default button as the request asks.
std::unique_ptr<QMessageBox> BuildMessageBox(const TMessageBoxRequest& Request, QWidget* Parent = nullptr);

// The identifier (IDOK, IDYES, ...) of the button that closed the box; a box
// closed without a button answers as its escape button, else IDCANCEL.
int MessageBoxAnswer(const QMessageBox& Box);

// Shows the request modally and returns the pressed button's identifier. A
// call from another thread is carried to the main thread and waits there for
// the answer, so the main thread must be running its event loop. Without a
// QApplication nothing can be shown and the box answers IDCANCEL.
int ShowQtMessageBox(const TMessageBoxRequest& Request);

// Makes ShowQtMessageBox the presenter of VelaMsgBox.
void InstallQtMessageBoxes();
