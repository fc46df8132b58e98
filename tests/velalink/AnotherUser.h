// A converter called by a user who is not root: the tests run as root, who
// may replace anyone's file, so the call runs in a child process that has
// taken another user's identity (and with it lost root's rights).
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace another_user {

// Users that exist nowhere but in these tests.
inline constexpr uid_t Caller = 4321, Other = 4322, Third = 4323;

// What AsUser gives when the child could not become the user or did not end
// normally.
inline constexpr int NoResult = INT_MIN;

// Runs Fn in a child process as the user Uid (its group Uid, no other
// groups) and gives what Fn returned.
inline int AsUser(uid_t Uid, const std::function<int()>& Fn) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) return NoResult;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(Uid) != 0 || ::setuid(Uid) != 0) _exit(1);
    const int Result = Fn();
    _exit(::write(Pipe[1], &Result, sizeof Result) == sizeof Result ? 0 : 1);
  }
  ::close(Pipe[1]);
  int Result = NoResult;
  if (Child < 0 || ::read(Pipe[0], &Result, sizeof Result) != sizeof Result) Result = NoResult;
  ::close(Pipe[0]);
  int Status = 0;
  if (Child > 0 && (::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0))
    Result = NoResult;
  return Result;
}

// Gives Path (a file or a folder) to the user Uid with the mode Mode.
inline void Give(const std::string& Path, uid_t Uid, mode_t Mode) {
  if (::lchown(Path.c_str(), Uid, Uid) != 0 || ::chmod(Path.c_str(), Mode) != 0)
    throw std::runtime_error("cannot give " + Path + " to user " + std::to_string(Uid));
}

// Lets every user read Dir (a test's folder, made under whatever umask the
// tests run with) and what it holds, and pass through the tests' folder that
// holds it.
inline void OpenToAll(const std::string& Dir) {
  namespace fs = std::filesystem;
  const fs::path Root = fs::path(Dir).parent_path();
  if ((fs::status(Root).permissions() & fs::perms::others_exec) == fs::perms::none)
    fs::permissions(Root, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(Dir, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
  for (const auto& E : fs::recursive_directory_iterator(Dir)) {
    if (E.is_symlink()) continue;
    fs::perms Add = fs::perms::others_read | fs::perms::group_read;
    if (E.is_directory()) Add |= fs::perms::others_exec | fs::perms::group_exec;
    fs::permissions(E.path(), Add, fs::perm_options::add);
  }
}

}  // namespace another_user
