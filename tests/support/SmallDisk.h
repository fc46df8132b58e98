// A small file system that fills up: Run goes on in a child process, in a
// mount namespace of its own where a tmpfs of a few hundred kilobytes lies
// over Folder (as root, or where the user may have such a namespace).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "WithoutProc.h"

using TSmallDisk = TWithoutProc;

// Options: the tmpfs's own (a bound on its files, say).
inline TSmallDisk RunOnSmallDisk(const std::string& Folder, const std::function<int()>& Run,
                                 const std::string& Options = "size=512k") {
  return RunInOwnMounts(
      [&] { return ::mount("none", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options.c_str()) == 0; },
      "with a small tmpfs", Run);
}

// Fills the file system that holds Folder with the file Folder/filler, and
// leaves Room bytes of it free (a multiple of the page size). False when
// it cannot.
inline bool FillLeaving(const std::string& Folder, off_t Room) {
  const std::string Filler = Folder + "/filler";
  const int Fd = ::open(Filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  std::vector<char> Chunk(size_t(64) << 10, 'f');
  off_t Size = 0;
  for (;;) {
    const ssize_t N = ::write(Fd, Chunk.data(), Chunk.size());
    if (N > 0) {
      Size += N;
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    break;
  }
  const bool Left = Size >= Room && ::ftruncate(Fd, Size - Room) == 0;
  return ::close(Fd) == 0 && Left;
}

// Makes empty files in Folder (Folder/empty-N) until the file system that
// holds it has no file left to make (a tmpfs with a bound on its files).
// False when it stops for another reason.
inline bool FillFilesOf(const std::string& Folder) {
  for (int I = 0; I < 100000; ++I) {
    const std::string Name = Folder + "/empty-" + std::to_string(I);
    const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) return errno == ENOSPC;
    ::close(Fd);
  }
  return false;
}
