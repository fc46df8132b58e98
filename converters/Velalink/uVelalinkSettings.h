// The settings file beside the converter library ("Velalink.ini", code page
// 936): [Database] Password, the material library's password, and
// [Cobalt2000] Path, the outside software's installation folder. Only read.
// The program's own settings class lives with the application's units,
// which the converter library must not pull in (HTTP, credential store),
// so this reads the two keys itself.
#pragma once

#include <string>

struct TVelalinkSettings {
  std::string Password;
  std::string InstallationPath;
};

// A missing or unreadable file gives empty settings.
TVelalinkSettings ReadVelalinkSettings(const std::string& FileName);
