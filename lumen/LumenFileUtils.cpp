/*
 * Path and folder helpers over std::filesystem whose calls take error codes; failures come back as
 * empty strings, false or nothing added. Walks read each folder through SortedEntries, so results
 * come in name order. Symbolic links are never followed into folders: deleting removes a link but
 * not its target. A file search lists a linked file only when its target is a regular file under
 * the searched root. A %name% in a path resolves to the current folder, the executable's folder or
 * an environment variable.
 */
#include "LumenFileUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "DynLib.h"
#include "PathUtils.h"
#include "SysUtils.h"

namespace fs = std::filesystem;

std::string GetExePath() { return IncludeTrailingPathDelimiter(ExtractFilePath(GetExeFileName())); }

std::string ExtractFileNameNoExt(std::string_view FileName) {
  size_t Start = FileName.find_last_of("/\\:");
  std::string_view Name = Start == std::string_view::npos ? FileName : FileName.substr(Start + 1);
  // The extension is cut at the last dot of the name only: "dir/a.tar.gz" gives "a.tar", and
  // "dir/.profile" gives an empty name.
  size_t Dot = Name.rfind('.');
  return std::string(Dot == std::string_view::npos ? Name : Name.substr(0, Dot));
}

bool IsDotOrDotDot(std::string_view Name) { return Name == "." || Name == ".."; }

// Entries of a folder sorted by name, so that walks list files in the same
// order on every machine.
static std::vector<fs::directory_entry> SortedEntries(const fs::path& Dir, std::error_code& Ec) {
  std::vector<fs::directory_entry> Entries;
  // A read error ends the walk; callers check Ec and ignore what was gathered.
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) Entries.push_back(*It);
  std::sort(Entries.begin(), Entries.end(),
            [](const fs::directory_entry& A, const fs::directory_entry& B) { return A.path() < B.path(); });
  return Entries;
}

static bool DeleteTree(const fs::path& Dir) {
  std::error_code Ec;
  bool Result = true;
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code StEc;
    fs::file_status St = It->symlink_status(StEc);
    // symlink_status does not follow links, so a link to a folder is removed as a file and its
    // target is left alone.
    if (!StEc && fs::is_directory(St)) {
      if (!DeleteTree(It->path())) Result = false;
    } else if (!fs::remove(It->path(), StEc) || StEc) {
      Result = false;
    }
  }
  // The folder itself goes only when every entry went; after a failure the remaining entries are
  // still tried, but the result is false.
  if (Ec) return false;
  return Result && fs::remove(Dir, Ec) && !Ec;
}

bool DeleteDirectory(const std::string& Dir) {
  if (Dir.empty()) return false;
  fs::path P(ExcludeTrailingPathDelimiter(Dir));
  std::error_code Ec;
  fs::file_status St = fs::symlink_status(P, Ec);
  // A path that is already gone counts as deleted.
  if (St.type() == fs::file_type::not_found) return true;
  if (Ec) return false;
  // A link named as the folder is removed itself; the tree it points to is
  // not ours to delete.
  if (fs::is_symlink(St)) return fs::remove(P, Ec) && !Ec;
  if (!fs::is_directory(St)) return false;
  return DeleteTree(P);
}

std::string GetPathVarValue(std::string_view Name) {
  if (SameText(Name, "cd")) {
    std::error_code Ec;
    fs::path Cur = fs::current_path(Ec);
    return Ec ? std::string() : Cur.string();
  }
  if (SameText(Name, "exe")) return ExcludeTrailingPathDelimiter(GetExePath());
  if (Name.empty()) return std::string();
  const char* V = std::getenv(std::string(Name).c_str());
  return V ? std::string(V) : std::string();
}

std::string ExpandPathVars(std::string_view Path) {
  // One pass from left to right: text after a substituted value is scanned,
  // the value never is, so a value holding its own marker cannot loop.
  std::string Result;
  size_t I = 0;
  while (I < Path.size()) {
    size_t Open = Path.find('%', I);
    if (Open == std::string_view::npos) break;
    // A % with no closing % ends the scan and the rest is copied as is: "50%" stays "50%".
    // "%HOME%/x" becomes HOME's value followed by "/x", and an unknown name or "%%" becomes empty.
    size_t Close = Path.find('%', Open + 1);
    if (Close == std::string_view::npos) break;
    Result.append(Path.substr(I, Open - I));
    Result += GetPathVarValue(Path.substr(Open + 1, Close - Open - 1));
    I = Close + 1;
  }
  Result.append(Path.substr(std::min(I, Path.size())));
  return Result;
}

// Whether Target, resolved, lies inside Root (both canonical).
static bool LiesInside(const fs::path& Target, const fs::path& Root) {
  auto R = Root.begin(), T = Target.begin();
  // Compared by path component: root /a/b does not contain /a/bc/x, because "b" differs from "bc".
  for (; R != Root.end(); ++R, ++T)
    if (T == Target.end() || *R != *T) return false;
  return true;
}

static void FindFilesIn(std::string_view Mask, const std::string& Dir, const fs::path& Root,
                        std::vector<std::string>* List) {
  std::error_code Ec;
  std::vector<fs::directory_entry> Entries = SortedEntries(Dir, Ec);
  if (Ec) return;
  for (const fs::directory_entry& E : Entries) {
    std::string Name = E.path().filename().string();
    if (!MatchesMask(Name, Mask)) continue;
    fs::file_status St = E.symlink_status(Ec);
    if (Ec) continue;
    if (fs::is_symlink(St)) {
      // A linked file is listed only when what it points to is inside the
      // tree being searched.
      fs::path Target = fs::canonical(E.path(), Ec);
      if (Ec || !fs::is_regular_file(Target, Ec) || !LiesInside(Target, Root)) continue;
    } else if (fs::is_directory(St)) {
      continue;
    }
    List->push_back(Dir + Name);
  }
  // Subfolders are searched after this folder's files, skipping names that begin with a dot; links
  // to folders are not entered, since symlink_status reports them as links.
  for (const fs::directory_entry& E : Entries) {
    std::string Name = E.path().filename().string();
    if (IsDotOrDotDot(Name) || Name[0] == '.') continue;
    fs::file_status St = E.symlink_status(Ec);
    if (Ec || !fs::is_directory(St)) continue;
    FindFilesIn(Mask, Dir + Name + PathDelim, Root, List);
  }
}

void FindFilesRecursive(std::string_view Mask, std::string_view Dir, std::vector<std::string>* List) {
  LUMEN_ASSERT(List != nullptr, "FindFilesRecursive: List is nil");
  // Results are appended to List without clearing it; a root that cannot be resolved adds nothing.
  std::string M = Mask.empty() ? std::string("*.*") : std::string(Mask);
  std::string D = IncludeTrailingPathDelimiter(Dir);
  std::error_code Ec;
  fs::path Root = fs::canonical(D, Ec);
  if (Ec) return;
  FindFilesIn(M, D, Root, List);
}

std::string FindFileIgnoreCase(std::string_view Dir, std::string_view Name) {
  std::string Current = ExcludeTrailingPathDelimiter(Dir);
  size_t I = 0;
  bool Any = false;
  // The <= takes the last segment even with no trailing separator; empty and "." segments are
  // skipped, and ".." fails the whole lookup.
  while (I <= Name.size()) {
    size_t J = Name.find_first_of("/\\", I);
    if (J == std::string_view::npos) J = Name.size();
    std::string_view Segment = Name.substr(I, J - I);
    I = J + 1;
    if (Segment.empty() || Segment == ".") continue;
    if (Segment == "..") return std::string();
    Any = true;
    std::string Exact = PathJoin(Current, Segment);
    std::error_code Ec;
    // An exact spelling wins without listing the folder; symlink_status lets a dangling link count
    // as present.
    if (fs::exists(fs::symlink_status(Exact, Ec))) {
      Current = Exact;
      continue;
    }
    std::string Found;
    // Example: asked for "IMG" where only "Img" and "img" exist, "Img" is chosen, since 'I' sorts
    // before 'i'.
    for (fs::directory_iterator It(Current, Ec), End; !Ec && It != End; It.increment(Ec)) {
      std::string Candidate = It->path().filename().string();
      if (SameText(Candidate, Segment)) {
        // Several spellings may coexist on a case-sensitive disk; take the
        // first in name order so the answer does not depend on the disk.
        if (Found.empty() || Candidate < Found) Found = Candidate;
      }
    }
    if (Found.empty()) return std::string();
    Current = PathJoin(Current, Found);
  }
  // A Name with no real segment, such as "" or "/", gives empty rather than Dir.
  return Any ? Current : std::string();
}
