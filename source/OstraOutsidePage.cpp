/*
 * Hands an address to the desktop's browser and, if none starts, shows the address in a warning
 * instead.
 */
#include "OstraOutsidePage.h"

#include <QDesktopServices>
#include <QUrl>

#include "VelaMsgBox.h"

bool OpenOutsidePage(const std::string& URL) {
  if (QDesktopServices::openUrl(QUrl(QString::fromStdString(URL)))) return true;
  WarningBox("无法打开网页：这台电脑上没有可以启动的浏览器。请打开浏览器，在地址栏中输入以下网址：\n" + URL);
  return false;
}
