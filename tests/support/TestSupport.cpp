/*
 * Helpers for tests: temporary folders, whole-file reads and writes, folder snapshots, counts of
 * written and heap bytes, shell commands, a comma-decimal locale, and recorded upload bodies.
 * Folders for other users all go under one shared root made on first request by OtherUsersRoot and
 * removed when the process exits. Upload bodies get their ids masked, then their date-times, and
 * are written to a file per LC_NUMERIC locale. A run in any other locale compares against the file
 * the C-locale run wrote, so the C run must come first.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "AddressChecker.h"

namespace fs = std::filesystem;

namespace {

// Whether every user may pass through Dir and every folder above it.
bool OthersReach(const fs::path& Dir) {
  // Walks from Dir up to the root. For /tmp/x it checks /tmp/x, /tmp and /. A relative path
  // reaches the empty path, whose stat fails, so it counts as unreachable.
  for (fs::path P = Dir;; P = P.parent_path()) {
    struct stat St {};
    if (::stat(P.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || !(St.st_mode & S_IXOTH)) return false;
    if (P == P.root_path() || P.empty()) return true;
  }
}

// Why gathers one reason per candidate passed over, so a machine with none can say what it tried.
struct TOtherUsersRoot {
  TOtherUsersRoot() {
    // $TMPDIR first; one that others cannot reach (a test's own, inside a
    // checkout of mode 0700) is passed over.
    std::vector<std::string> Candidates;
    if (const char* T = std::getenv("TMPDIR"); T && *T) Candidates.push_back(T);
    Candidates.insert(Candidates.end(), {"/tmp", "/var/tmp"});
    for (const std::string& C : Candidates) {
      const fs::path Dir = fs::absolute(C);
      // The folder must be reachable by others and writable and searchable by this process, or
      // mkdtemp inside it cannot work.
      if (!OthersReach(Dir) || ::access(Dir.c_str(), W_OK | X_OK) != 0) {
        Why += Dir.string() + " lets no other user through or takes no folder; ";
        continue;
      }
      std::string Pattern = (Dir / "ostra-users.XXXXXX").string();
      // mkdtemp makes the folder 0700. 0711 lets others pass through to the test folders without
      // listing them.
      if (!::mkdtemp(Pattern.data()) || ::chmod(Pattern.c_str(), 0711) != 0) {
        Why += Pattern + ": " + std::strerror(errno) + "; ";
        continue;
      }
      Path = Pattern;
      Why.clear();
      return;
    }
    // Path stays empty, which TTempDir(ForOtherUsers) turns into an exception carrying Why.
    Why = "no folder every user may enter: " + Why + "the tests cannot run as other users";
  }
  ~TOtherUsersRoot() {
    std::error_code Ec;
    if (!Path.empty()) fs::remove_all(Path, Ec);
  }
  std::string Path, Why;
};

TOtherUsersRoot& OtherUsersRoot() {
  // Built on the first call only, so the candidates are searched only when a test asks.
  static TOtherUsersRoot Root;
  return Root;
}

std::string MakeTempDirIn(const fs::path& Root) {
  fs::create_directories(Root);
  std::random_device Rd;
  // create_directory returns false for a name that already exists, so a clash just tries another
  // random name, up to 100 times.
  for (int Try = 0; Try < 100; ++Try) {
    fs::path P = Root / ("t" + std::to_string(Rd()));
    if (fs::create_directory(P)) {
      return P.string();
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

}  // namespace

std::string NoPlaceForOtherUsers() { return OtherUsersRoot().Why; }

TTempDir::TTempDir() {
  const char* Base = std::getenv("OSTRA_TEST_TMP");
  // An empty OSTRA_TEST_TMP counts as unset.
  FPath = MakeTempDirIn(Base && *Base ? fs::path(Base) : fs::temp_directory_path());
}

TTempDir::TTempDir(TForOtherUsers) {
  const TOtherUsersRoot& Root = OtherUsersRoot();
  if (Root.Path.empty()) throw std::runtime_error(Root.Why);
  FPath = MakeTempDirIn(Root.Path);
  // Made under the tests' umask, 077 perhaps: other users must pass through.
  fs::permissions(FPath, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  // Permissions may have been taken away by a test; give them back first.
  for (auto It = fs::recursive_directory_iterator(FPath, Ec); !Ec && It != fs::end(It); It.increment(Ec))
    fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
  fs::remove_all(FPath, Ec);
}

std::string ReadWholeFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + FileName);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::map<std::string, std::string> FolderSnapshot(const std::string& Dir) {
  std::map<std::string, std::string> Items;
  // Keys are relative paths in a sorted map, so equal snapshots do not depend on the walk's order.
  // Links to folders are listed, not entered.
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(Dir)) {
    std::string Rel = fs::relative(E.path(), Dir).string();
    if (E.is_symlink())
      Items[Rel] = "link to " + fs::read_symlink(E.path()).string();
    else if (E.is_directory())
      Items[Rel] = "folder";
    else {
      // Size and hash keep a failure's report short; a change that keeps
      // both is out of reach of the faults this looks for.
      std::string Bytes = ReadWholeFile(E.path().string());
      Items[Rel] = std::to_string(Bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(Bytes));
    }
  }
  return Items;
}

void WriteWholeFile(const std::string& FileName, const std::string& Bytes) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw std::runtime_error("cannot write " + FileName);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
}

namespace {

int64_t ProcessBytesWritten() {
  std::ifstream In("/proc/self/io");
  std::string Key;
  int64_t Value = 0;
  // Reads "key: value" pairs and skips every key up to wchar, which counts bytes passed to write
  // calls whether or not they reached a disk.
  while (In >> Key >> Value)
    if (Key == "wchar:") return Value;
  throw std::runtime_error("/proc/self/io tells no count of bytes written");
}

}  // namespace

#if defined(OSTRA_ADDRESS_CHECKER)
// The address checker's runtime answers it (its header is not installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t HeapBytesInUse() {
#if defined(OSTRA_ADDRESS_CHECKER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 M = mallinfo2();
  // Small blocks in use plus blocks obtained by mmap.
  return M.uordblks + M.hblkhd;
#endif
}

int64_t BytesWrittenWhile(const std::function<void()>& Fn) {
  const int64_t Before = ProcessBytesWritten();
  Fn();
  // Any write the process makes while Fn runs counts, not only Fn's own.
  return ProcessBytesWritten() - Before;
}

int RunCommand(const std::string& Command) {
  int R = std::system(Command.c_str());
  // A command ended by a signal, or a failing system call, gives -1.
  return WIFEXITED(R) ? WEXITSTATUS(R) : -1;
}

const char* const kCommaLocale = "de_DE.UTF-8";

TCommaLocale::TCommaLocale() {
  const char* Old = std::setlocale(LC_ALL, nullptr);
  // Saved before switching so the destructor can restore it. With no name, "C" is used.
  FSaved = Old ? Old : "C";
  // On either failure FActive stays false, and the destructor still restores the saved locale.
  if (!std::setlocale(LC_ALL, kCommaLocale)) {
    ADD_FAILURE() << "the locale " << kCommaLocale << " is not installed (scripts/install-deps makes it)";
    return;
  }
  const char* Point = std::localeconv()->decimal_point;
  if (std::strcmp(Point, ",") != 0) {
    ADD_FAILURE() << "the locale " << kCommaLocale << " writes '" << Point << "' as the decimal point";
    return;
  }
  FActive = true;
}

TCommaLocale::~TCommaLocale() { std::setlocale(LC_ALL, FSaved.c_str()); }

namespace {

bool IsUpperHex(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); }

// Ids are 32 upper-case hexadecimal digits; in a percent-encoded body the
// escape before one ("%22") runs into it, so its two digits are skipped.
std::string MaskIds(const std::string& Body, std::vector<std::string>& Seen) {
  std::string Out;
  size_t I = 0;
  while (I < Body.size()) {
    if (!IsUpperHex(Body[I])) {
      Out += Body[I++];
      continue;
    }
    size_t E = I;
    while (E < Body.size() && IsUpperHex(Body[E])) ++E;
    // In "%22" followed by a 32-digit id, the run has 34 hex digits. Start skips the escape's
    // "22", leaving 32. min keeps a run shorter than two digits whole.
    size_t Start = I > 0 && Body[I - 1] == '%' ? std::min(I + 2, E) : I;
    Out.append(Body, I, Start - I);
    // Only runs of exactly 32 digits are masked. Seen spans all of a test's bodies, so an id gets
    // the same 1-based number wherever it reappears.
    if (E - Start == 32) {
      std::string Id = Body.substr(Start, 32);
      size_t N = size_t(std::find(Seen.begin(), Seen.end(), Id) - Seen.begin());
      if (N == Seen.size()) Seen.push_back(Id);
      Out += "<id " + std::to_string(N + 1) + ">";
    } else {
      Out.append(Body, Start, E - Start);
    }
    I = E;
  }
  return Out;
}

// The clock's date-time of a row made now ("2026-12-13 13:53:42", in a form
// body "2026-12-13+13%3A53%3A42") differs between runs too.
std::string MaskNow(const std::string& Body) {
  auto Digits = [&](size_t At, size_t N) {
    if (At + N > Body.size()) return false;
    for (size_t I = At; I < At + N; ++I)
      if (Body[I] < '0' || Body[I] > '9') return false;
    return true;
  };
  auto Colon = [&](size_t At) -> size_t {
    if (Body.compare(At, 1, ":") == 0) return 1;
    return Body.compare(At, 3, "%3A") == 0 ? 3 : 0;
  };
  std::string Out;
  for (size_t I = 0; I < Body.size();) {
    size_t At = I + 10, C1 = 0, C2 = 0;
    // Digits checks bounds before each read. "2026-12-13 13:53:42" gives C1 = C2 = 1 and a match
    // of 10+7+1+1 = 19 characters. "2026-12-13+13%3A53%3A42" gives C1 = C2 = 3 and 23 characters.
    bool Match = Digits(I, 4) && Body[I + 4] == '-' && Digits(I + 5, 2) && Body[I + 7] == '-' && Digits(I + 8, 2) &&
                 At < Body.size() && (Body[At] == '+' || Body[At] == ' ' || Body[At] == 'T') && Digits(At + 1, 2) &&
                 (C1 = Colon(At + 3)) != 0 && Digits(At + 3 + C1, 2) && (C2 = Colon(At + 5 + C1)) != 0 &&
                 Digits(At + 5 + C1 + C2, 2);
    if (Match) {
      Out += "<now>";
      I = At + 7 + C1 + C2;
    } else {
      Out += Body[I++];
    }
  }
  return Out;
}

}  // namespace

void CheckUploadBodiesAgainstCLocale(const std::vector<std::string>& Bodies) {
  const char* Root = std::getenv("OSTRA_UPLOAD_BODIES");
  if (!Root || !*Root) return;
  // The numeric locale's name picks the folder, so C and comma runs write side by side.
  const char* Numeric = std::setlocale(LC_NUMERIC, nullptr);
  std::string Locale = Numeric ? Numeric : "C";
  const ::testing::TestInfo* T = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = std::string(T->test_suite_name()) + "." + T->name();
  // Parameterised test names hold '/', which would otherwise make subfolders.
  for (char& C : Name)
    if (C == '/') C = '_';
  std::vector<std::string> Seen;
  std::string Text;
  // Bodies are joined with a "----" line, masked with one Seen for the whole test.
  for (const std::string& B : Bodies) Text += MaskNow(MaskIds(B, Seen)) + "\n----\n";
  fs::create_directories(fs::path(Root) / Locale);
  WriteWholeFile((fs::path(Root) / Locale / Name).string(), Text);
  // The C-locale run only records; it is the reference for the others.
  if (Locale == "C") return;
  fs::path Reference = fs::path(Root) / "C" / Name;
  // ASSERT_TRUE returns from the function here, so no comparison is attempted without a record.
  ASSERT_TRUE(fs::exists(Reference)) << "no upload bodies of the C-locale run at " << Reference;
  EXPECT_EQ(Text, ReadWholeFile(Reference.string())) << "upload bodies under " << Locale
                                                     << " differ from the C-locale run";
}
