/*
 * Reads the settings file whole, converts it from code page 936 to UTF-8, and then walks it line
 * by line. It keeps the current [section] and picks its keys by case-insensitive match. Lines that
 * are empty, start with ';', or have no '=' are skipped, and a repeated key overwrites what came
 * before.
 */
#include "uVelalinkSettings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "SysUtils.h"
#include "TextCodec.h"

TVelalinkSettings ReadVelalinkSettings(const std::string& FileName) {
  TVelalinkSettings Result;
  std::ifstream In(FileName, std::ios::binary);
  if (!In) return Result;
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  try {
    // A file that is not valid code page 936 gives the defaults, as a missing file does.
    Text = CP936ToUTF8(Text);
  } catch (const ECodecError&) {
    return Result;
  }
  std::string Section;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find_first_of("\r\n", Pos);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Trim(std::string_view(Text).substr(Pos, End - Pos));
    // End + 1 skips only the '\r' of a "\r\n" pair, so the '\n' that follows makes an empty line,
    // which is then skipped.
    Pos = End + 1;
    if (Line.empty() || Line[0] == ';') continue;
    if (Line.front() == '[' && Line.back() == ']') {
      Section = Trim(std::string_view(Line).substr(1, Line.size() - 2));
      continue;
    }
    size_t Eq = Line.find('=');
    if (Eq == std::string::npos) continue;
    std::string Key = Trim(std::string_view(Line).substr(0, Eq));
    std::string Value = Trim(std::string_view(Line).substr(Eq + 1));
    if (SameText(Section, "Database") && SameText(Key, "Password")) Result.Password = Value;
    if (SameText(Section, "Cobalt2000") && SameText(Key, "Path")) Result.InstallationPath = Value;
    if (SameText(Section, "Turns") && SameText(Key, "WaitMinutes")) {
      // For example, "0.01" is 600 ms, which is under a second, so the default of 30 is used.
      // "20000" is capped at 10080.
      double Minutes = 0;
      // A bound under a second could not wait out even a call that is
      // about to end: it is taken for a slip, as 0 is.
      if (TryStrToFloat(Value, Minutes) && Minutes * 60000.0 >= 1000.0)
        Result.TurnWaitMinutes = std::min(Minutes, MaxTurnWaitMinutes);
      else
        Result.TurnWaitMinutes = DefaultTurnWaitMinutes;
    }
  }
  return Result;
}
