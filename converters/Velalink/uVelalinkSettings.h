// The settings file beside the converter libraries ("Velalink.ini", code
// page 936): [Database] Password, the material library's password,
// [Cobalt2000] Path, the outside software's installation folder, and
// [Turns] WaitMinutes, the longest a call waits for its turn on a file
// before it is refused. Only read; both libraries read it.
// The program's own settings class lives with the application's units,
// which the converter library must not pull in (HTTP, credential store),
// so this reads its keys itself.
#pragma once

#include <chrono>
#include <string>

// Real projects convert or re-price within minutes: half an hour lets a
// call wait out several such calls before it, and still ends a wait for a
// turn that a stopped call, or somebody on purpose, holds for good.
inline constexpr double DefaultTurnWaitMinutes = 30;
// A week: no wait is meant to last longer, and the bound stays far from
// the clock's range.
inline constexpr double MaxTurnWaitMinutes = 7 * 24 * 60;

struct TVelalinkSettings {
  std::string Password;
  std::string InstallationPath;
  // A number of minutes, with a fraction if need be ("0.5"), of at least
  // a second; any other text, or less, gives the default, a larger number
  // the most.
  double TurnWaitMinutes = DefaultTurnWaitMinutes;
  std::chrono::milliseconds TurnWait() const {
    return std::chrono::milliseconds(static_cast<long long>(TurnWaitMinutes * 60000.0));
  }
};

// A missing or unreadable file gives empty settings (and the default wait).
TVelalinkSettings ReadVelalinkSettings(const std::string& FileName);
