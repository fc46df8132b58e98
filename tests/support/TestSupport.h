// Helpers shared by the test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Asks TTempDir for a folder that other users reach.
struct TForOtherUsers {};
inline constexpr TForOtherUsers ForOtherUsers{};

// Why the machine offers no folder that every user may enter and the tests
// may write (the system's temp folder, /tmp, /var/tmp); "" when it does.
// Tests whose calls run as other users skip, saying it.
std::string NoPlaceForOtherUsers();

// A fresh folder for one test, removed with everything in it when the
// object goes. Lives under $OSTRA_TEST_TMP when set, else the system's temp;
// ForOtherUsers: in a private folder of this process's under the system's
// temp folder, which every user may pass through (mode 0711) whatever the
// checkout's place (a home of mode 0700 lets nobody else reach the build's
// own temp folder), removed as the process ends.
class TTempDir {
public:
  TTempDir();
  explicit TTempDir(TForOtherUsers);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  // Path of a name inside the folder.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

std::string ReadWholeFile(const std::string& FileName);
void WriteWholeFile(const std::string& FileName, const std::string& Bytes);
// Runs a shell command and returns its exit status.
int RunCommand(const std::string& Command);

// The bytes this process handed to the system to write (to files, pipes,
// anything) while Fn ran, as the kernel counts them: what a road wrote to
// the disk even when it removed its file again. Raises when the count
// cannot be read.
int64_t BytesWrittenWhile(const std::function<void()>& Fn);

// Bytes the process's heap holds in blocks in use (the address checker's
// count under it). What an operation keeps is the difference before and
// after it.
size_t HeapBytesInUse();

// Everything below Dir, by path relative to it: a file's size and hash of
// its bytes, a folder's mark, a link's target (links are not followed). Two
// equal snapshots mean the folder was left byte for byte as it was.
std::map<std::string, std::string> FolderSnapshot(const std::string& Dir);

// The message of the exception of class E that Fn raises, or "" when it
// raises none. Other exceptions pass through.
template <class E, class F>
std::string ErrorMessage(F&& Fn) {
  try {
    Fn();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "";
}

// The comma-decimal locale that number tests switch to. A test that needs it
// fails when it is missing (scripts/install-deps makes it), never skips.
extern const char* const kCommaLocale;

// Switches the whole C locale to kCommaLocale for its lifetime, as
// QCoreApplication does from a German user's environment, and restores the
// previous one afterwards. Records a test failure when the switch does not
// take or does not give a decimal comma; Active() tells callers to stop.
class TCommaLocale {
public:
  TCommaLocale();
  ~TCommaLocale();
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  bool Active() const { return FActive; }

private:
  std::string FSaved;
  bool FActive = false;
};

// Keeps the bodies a road test uploaded, with every generated id replaced by
// its order of first appearance and the clock's date-times masked, under
// $OSTRA_UPLOAD_BODIES/<LC_NUMERIC>/<test>.
// Outside the C locale the bodies must then equal, byte for byte, those the
// C-locale run of the same test kept; a missing C-locale record fails too.
// Does nothing when $OSTRA_UPLOAD_BODIES is not set.
void CheckUploadBodiesAgainstCLocale(const std::vector<std::string>& Bodies);
