// Qt's own words (file dialogs, message-box buttons, context menus) in the
// program's language.
#pragma once

class QTranslator;

// Loads Qt's Chinese catalogue from Qt's translation folder, or from
// "translations" beside the program, and installs it in the running
// application (once; the application owns it). Null when no catalogue was
// found: the standard dialogs then stay in Qt's own English.
QTranslator* InstallQtTranslations();
