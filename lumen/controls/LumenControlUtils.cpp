/*
 * Reports event-handler failures in one error box at a time and builds the controls' default font,
 * registering its face substitutions once before first use.
 */
#include "LumenControlUtils.h"

#include <QStringList>
#include <cstdio>

#include "VelaMsgBox.h"

const char* const ControlErrorCaption = "错误";
const char* const DefaultFontName = "宋体";

namespace {
bool GShowingError = false;
}

void ShowControlException(const std::string& Message) noexcept {
  if (GShowingError) {
    std::fprintf(stderr, "%s\n", Message.c_str());
    return;
  }
  // Set before the box opens, so a nested call while it is up goes to standard error; it is
  // cleared after both the normal and the failing path.
  GShowingError = true;
  try {
    ShowMessageBoxEx(Message, ControlErrorCaption, MB_OK | MB_ICONERROR);
  } catch (...) {
    std::fprintf(stderr, "%s\n", Message.c_str());
  }
  GShowingError = false;
}

void InstallFontSubstitutions() {
  // A function-local static runs the lambda once, so repeated calls add no further substitutions.
  static const bool Installed = [] {
    const QStringList Faces{QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QString::fromUtf8(DefaultFontName), Faces);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), Faces);
    return true;
  }();
  (void)Installed;
}

QFont LumenDefaultFont() {
  InstallFontSubstitutions();
  QFont Font(QString::fromUtf8(DefaultFontName), DefaultFontSize);
  return Font;
}
