#include "SourceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int OpenSourceFile(const std::string& From, struct stat& St, std::error_code& Ec, const TLeaseWaitReport& Report) {
  // What is no plain file is not even opened where it can be told first:
  // a device may act on being opened.
  struct stat Named {};
  if (::stat(From.c_str(), &Named) == 0 && !S_ISREG(Named.st_mode)) {
    Ec = std::make_error_code(std::errc::not_supported);
    return -1;
  }
  const int Fd = OpenNotWaitingOnPipes(From, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0, Report);
  if (Fd < 0) {
    Ec.assign(errno, std::generic_category());
    return -1;
  }
  if (::fstat(Fd, &St) != 0)
    Ec.assign(errno, std::generic_category());
  else if (!S_ISREG(St.st_mode))
    Ec = std::make_error_code(std::errc::not_supported);
  else
    return Fd;
  ::close(Fd);
  return -1;
}
