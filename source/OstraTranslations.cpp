#include "OstraTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

QTranslator* InstallQtTranslations() {
  // Every word of the program is Chinese, whatever the system's language:
  // Qt's catalogue follows the program, not the environment.
  static QPointer<QTranslator> Installed;
  if (Installed) return Installed;
  auto* Loaded = new QTranslator(QCoreApplication::instance());
  const QLocale Chinese(QLocale::Chinese, QLocale::China);
  for (const QString& Dir : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                             QCoreApplication::applicationDirPath() + "/translations"}) {
    if (Loaded->load(Chinese, "qtbase", "_", Dir) && QCoreApplication::installTranslator(Loaded)) {
      Installed = Loaded;
      return Loaded;
    }
  }
  delete Loaded;
  return nullptr;
}
