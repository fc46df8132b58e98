/*
 * String routines that split and build paths, taking '/' and '\' alike as separators and adding
 * '/', plus thin POSIX wrappers that test, create and delete files and folders, and a
 * case-insensitive file-mask matcher. The splitting routines rest on LastDelimiter, and
 * ForceDirectories builds on ExtractFilePath and DirectoryExists.
 */
#include "PathUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "SysUtils.h"

std::string IncludeTrailingPathDelimiter(std::string_view Path) {
  std::string R(Path);
  if (R.empty() || !IsPathDelimiter(R.back())) R += PathDelim;
  return R;
}

// Keeps at least one character, so "/" stays the root rather than becoming empty.
std::string ExcludeTrailingPathDelimiter(std::string_view Path) {
  std::string R(Path);
  while (R.size() > 1 && IsPathDelimiter(R.back())) R.pop_back();
  return R;
}

// Returns the position of the last separator of either kind, or npos when there is none.
static size_t LastDelimiter(std::string_view S) {
  for (size_t I = S.size(); I > 0; --I)
    if (IsPathDelimiter(S[I - 1])) return I - 1;
  return std::string_view::npos;
}

std::string ExtractFilePath(std::string_view FileName) {
  size_t P = LastDelimiter(FileName);
  return P == std::string_view::npos ? std::string() : std::string(FileName.substr(0, P + 1));
}

std::string ExtractFileName(std::string_view FileName) {
  size_t P = LastDelimiter(FileName);
  return std::string(P == std::string_view::npos ? FileName : FileName.substr(P + 1));
}

std::string ExtractFileExt(std::string_view FileName) {
  std::string Name = ExtractFileName(FileName);
  // Searches only the name part, so "a.d/file" has no extension.
  size_t Dot = Name.rfind('.');
  return Dot == std::string::npos ? std::string() : Name.substr(Dot);
}

std::string ChangeFileExt(std::string_view FileName, std::string_view Ext) {
  size_t Start = LastDelimiter(FileName);
  Start = Start == std::string_view::npos ? 0 : Start + 1;
  // A dot counts only after the last separator: "a.b/c" with ".x" gives "a.b/c.x".
  size_t Dot = FileName.rfind('.');
  std::string Base(Dot != std::string_view::npos && Dot >= Start ? FileName.substr(0, Dot) : FileName);
  return Base + std::string(Ext);
}

std::string PathJoin(std::string_view Dir, std::string_view Name) {
  // Leading separators of Name are dropped, so "/x" joined to "d" gives "d/x", not an absolute
  // path.
  if (Dir.empty()) return std::string(Name);
  while (!Name.empty() && IsPathDelimiter(Name.front())) Name.remove_prefix(1);
  return IncludeTrailingPathDelimiter(Dir) + std::string(Name);
}

bool IsSafeFileNameComponent(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (char C : Name)
    if (IsPathDelimiter(C) || uint8_t(C) < 0x20 || C == 0x7F) return false;
  return true;
}

bool FileExists(const std::string& FileName) {
  struct stat St;
  return stat(FileName.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string& Dir) {
  struct stat St;
  return stat(Dir.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool ForceDirectories(const std::string& Dir) {
  std::string D = ExcludeTrailingPathDelimiter(Dir);
  if (D.empty()) return false;
  if (DirectoryExists(D)) return true;
  std::string Parent = ExcludeTrailingPathDelimiter(ExtractFilePath(D));
  // Parents are created first, recursively; Parent != D ends the climb at a path that cannot be
  // shortened further.
  if (!Parent.empty() && Parent != D && !ForceDirectories(Parent)) return false;
  // EEXIST counts as success only when a folder, not a file, now stands there, as when another
  // process created it meanwhile.
  return ::mkdir(D.c_str(), 0755) == 0 || (errno == EEXIST && DirectoryExists(D));
}

bool DeleteFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0; }

// Backtracking matcher: StarM and StarN remember the last '*' and where in the name its run began.
// On a mismatch that star takes one more name character and matching resumes just after it, so
// "*b" against "abab" retries until the final "b".
static bool MatchHere(std::string_view N, std::string_view M) {
  size_t NI = 0, MI = 0;
  size_t StarM = std::string_view::npos, StarN = 0;
  while (NI < N.size()) {
    if (MI < M.size() && M[MI] == '*') {
      StarM = MI++;
      StarN = NI;
      continue;
    }
    if (MI < M.size()) {
      char C = UpCase(N[NI]);
      if (M[MI] == '?') {
        ++MI;
        ++NI;
        continue;
      }
      if (M[MI] == '[') {
        // Without a closing ']' the '[' only matches a literal '['.
        size_t Close = M.find(']', MI + 1);
        if (Close != std::string_view::npos) {
          size_t P = MI + 1;
          bool Negate = P < Close && M[P] == '!';
          if (Negate) ++P;
          bool In = false;
          for (; P < Close; ++P) {
            char Lo = UpCase(M[P]), Hi = Lo;
            // A range needs a character after '-' before the ']'; otherwise '-' is a plain member
            // of the set.
            if (P + 2 < Close && M[P + 1] == '-') {
              Hi = UpCase(M[P + 2]);
              P += 2;
            }
            if (C >= Lo && C <= Hi) In = true;
          }
          if (In != Negate) {
            MI = Close + 1;
            ++NI;
            continue;
          }
        } else if (C == '[') {
          ++MI;
          ++NI;
          continue;
        }
      } else if (UpCase(M[MI]) == C) {
        ++MI;
        ++NI;
        continue;
      }
    }
    if (StarM == std::string_view::npos) return false;
    MI = StarM + 1;
    NI = ++StarN;
  }
  while (MI < M.size() && M[MI] == '*') ++MI;
  return MI == M.size();
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
  // "*.*" also matches names without a dot, as the system's masks do.
  if (Mask == "*.*" || Mask == "*") return true;
  return MatchHere(Name, Mask);
}
