// File-system routines shared by the whole program: the program folder,
// folder deletion and search, path variables and bare file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The folder of the running program, with a trailing separator: the anchor
// of every shipped file.
std::string GetExePath();
// The file name of a path (after the last separator or ':') without its last
// extension; ".profile" gives "".
std::string ExtractFileNameNoExt(std::string_view FileName);
bool IsDotOrDotDot(std::string_view Name);
// Deletes the folder with everything in it. A symbolic link met on the way is
// removed as a link; what it points to is never touched. True when the
// folder is gone (or was never there).
bool DeleteDirectory(const std::string& Dir);
// "cd": the current folder; "exe": the program folder without a trailing
// separator; any other name: that environment variable ("" when unset).
std::string GetPathVarValue(std::string_view Name);
// Replaces every %name% by GetPathVarValue(name). A substituted value is not
// searched for further markers, so a value holding percent signs stays as it is.
std::string ExpandPathVars(std::string_view Path);
// Appends to List the files of Dir matching Mask ("*.*" when empty), then
// those of its subfolders, depth first; folders whose name starts with '.'
// (hidden) are not entered, nor are folders reached through links.
void FindFilesRecursive(std::string_view Mask, std::string_view Dir, std::vector<std::string>* List);
// The path of the entry of Dir named Name, ignoring ASCII letter case, or ""
// when there is none. Name may hold several segments ("System/BrantInfo.ini");
// each is matched the same way. An exact match wins over other spellings.
std::string FindFileIgnoreCase(std::string_view Dir, std::string_view Name);
