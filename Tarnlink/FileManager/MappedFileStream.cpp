/*
 * Opens a file read-only, maps all of it privately into memory, and serves reads by copying from
 * the mapping at a position the stream keeps; writing and resizing raise EWriteError.
 */
#include "MappedFileStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TMappedFileStream::TMappedFileStream(const std::string& FileName) {
  int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), SysErrorMessage(errno).c_str()));
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    // errno is saved first, because close may change it.
    int E = errno;
    ::close(Fd);
    throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), SysErrorMessage(E).c_str()));
  }
  FSize = St.st_size;
  // mmap rejects a zero length, so an empty file stays unmapped with FMemory null, and Read
  // returns 0 at once because the position is never below a size of 0.
  if (FSize > 0) {
    void* P = ::mmap(nullptr, size_t(FSize), PROT_READ, MAP_PRIVATE, Fd, 0);
    if (P == MAP_FAILED) {
      int E = errno;
      ::close(Fd);
      throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), SysErrorMessage(E).c_str()));
    }
    FMemory = static_cast<const uint8_t*>(P);
  }
  // The mapping keeps the file's pages; the descriptor is no longer needed.
  ::close(Fd);
}

TMappedFileStream::~TMappedFileStream() {
  if (FMemory) ::munmap(const_cast<uint8_t*>(FMemory), size_t(FSize));
}

int64_t TMappedFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition >= FSize) return 0;
  // Example: with size 100, position 90 and Count 30, Read copies 10 bytes and leaves the position
  // at 100.
  int64_t N = Count < FSize - FPosition ? Count : FSize - FPosition;
  std::memcpy(Buffer, FMemory + FPosition, size_t(N));
  FPosition += N;
  return N;
}

int64_t TMappedFileStream::Write(const void*, int64_t) { throw EWriteError("Stream write error"); }

void TMappedFileStream::SetSize(int64_t) { throw EWriteError("Stream write error"); }

int64_t TMappedFileStream::Seek(int64_t Offset, int Origin) {
  int64_t Base = Origin == soCurrent ? FPosition : Origin == soEnd ? FSize : 0;
  // A seek before the start stops at 0; a seek past the end is kept, and Read there returns 0.
  FPosition = Base + Offset < 0 ? 0 : Base + Offset;
  return FPosition;
}
