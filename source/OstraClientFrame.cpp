/*
 * Base for frames shown inside a task frame; it fills its background with the palette's light
 * colour. Activate and AfterCreate do nothing here.
 */
#include "OstraClientFrame.h"

TPellClientFrame::TPellClientFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame)
    : QFrame(Owner), FText(std::move(Text)), FMainFrame(std::move(MainFrame)) {
  setAutoFillBackground(true);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, Pal.color(QPalette::Light));
  setPalette(Pal);
}

void TPellClientFrame::Activate() {}

void TPellClientFrame::AfterCreate() {}
