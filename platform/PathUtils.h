// File-name and folder routines of the framework. Paths are built with '/';
// the parsing routines also take '\' as a separator, since stored paths of
// the system's files carry it.
#pragma once

#include <string>
#include <string_view>

constexpr char PathDelim = '/';

inline bool IsPathDelimiter(char C) { return C == '/' || C == '\\'; }
std::string IncludeTrailingPathDelimiter(std::string_view Path);
std::string ExcludeTrailingPathDelimiter(std::string_view Path);
// Folder part with its trailing separator; empty when there is none.
std::string ExtractFilePath(std::string_view FileName);
std::string ExtractFileName(std::string_view FileName);
// Extension with its dot ("" when none).
std::string ExtractFileExt(std::string_view FileName);
std::string ChangeFileExt(std::string_view FileName, std::string_view Ext);
// Joins a folder and a relative name with one separator between them.
std::string PathJoin(std::string_view Dir, std::string_view Name);
// Whether a name from outside (a file's bare name, an extension, an entry
// name's part) may stand as one component of a path we build: not empty, not
// "." or "..", no separator of either kind and no control character.
bool IsSafeFileNameComponent(std::string_view Name);

bool FileExists(const std::string& FileName);  // a file, not a folder
bool DirectoryExists(const std::string& Dir);
// Creates the folder and its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& Dir);
bool DeleteFile(const std::string& FileName);

// File-mask matching: '*' any run, '?' one character, '[a-z]' and '[!a-z]'
// sets; letters match ignoring case. "*.*" matches every name.
bool MatchesMask(std::string_view Name, std::string_view Mask);
