#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cerrno>
#include <cstring>

int64_t TStream::GetSize() {
  int64_t Pos = Seek(0, soCurrent);
  int64_t Size = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error", LastWriteError());
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  LUMEN_ASSERT(Source != nullptr, "TStream.CopyFrom: no source");
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  const int64_t Chunk = 61440;
  std::vector<char> Buf(size_t(std::min(Count, Chunk)));
  int64_t Left = Count;
  while (Left > 0) {
    int64_t N = std::min(Left, Chunk);
    Source->ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Left -= N;
  }
  return Count;
}

std::string TStream::ReadToEnd() {
  int64_t Left = GetSize() - GetPosition();
  std::string R;
  if (Left <= 0) return R;
  R.resize(size_t(Left));
  R.resize(size_t(Read(R.data(), Left)));
  return R;
}

namespace {

// How long the kernel gives a lease's holder to let go before it breaks the
// lease itself; its default where the setting cannot be read (no /proc).
// Never taken beyond ten minutes, whatever the setting says.
std::chrono::seconds LeaseBreakTime() {
  long Seconds = 45;
  if (FILE* F = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
    long Read = 0;
    if (std::fscanf(F, "%ld", &Read) == 1 && Read >= 0) Seconds = Read;
    std::fclose(F);
  }
  return std::chrono::seconds(std::min(Seconds, 600L));
}

}  // namespace

TOpenTestHooks GOpenTestHooks;

std::string LeaseWaitText(const std::string& FileName, int64_t Waited, int64_t Bound) {
  return Format("正在等待其他程序释放文件 %s（该文件被其他程序占用），已等待 %lld 秒，最多等待 %lld 秒...",
                FileName.c_str(), (long long)Waited, (long long)Bound);
}

std::string LeaseHeldText(const std::string& FileName) {
  return Format("文件 %s 被其他程序占用，等待其释放的时间已到仍未释放。请关闭通过网络打开该文件的程序，然后重试。",
                FileName.c_str());
}

int OpenNotWaitingOnPipes(const std::string& FileName, int Flags, unsigned Mode, const TLeaseWaitReport& Report) {
  int Fd = ::open(FileName.c_str(), Flags | O_NONBLOCK, mode_t(Mode));
  // Only a lease answers an open so: the kernel has told its holder to let
  // go. The open is tried again until it has, each time without waiting as
  // the first was, for a plain open that waits would wait for good on a
  // FIFO renamed onto the name meanwhile (its holder hears of the open and
  // so learns when). Nobody but the holder is told when a lease goes; the
  // tries end at the latest once the kernel has broken it itself.
  if (Fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN) && !(Flags & O_NONBLOCK)) {
    using namespace std::chrono;
    const auto Start = steady_clock::now();
    const milliseconds Bound = GOpenTestHooks.BoundMilliseconds >= 0
                                   ? milliseconds(GOpenTestHooks.BoundMilliseconds)
                                   : duration_cast<milliseconds>(LeaseBreakTime() + seconds(2));
    const int64_t BoundSeconds = duration_cast<seconds>(Bound + milliseconds(999)).count();
    // A wait of a moment goes unsaid; a longer one says, once a second,
    // what it waits for.
    int64_t Told = 0;
    auto Pause = milliseconds(1);
    for (;;) {
      const auto Waited = steady_clock::now() - Start;
      if (Waited >= Bound) {
        errno = EWOULDBLOCK;
        break;
      }
      if (const int64_t Whole = duration_cast<seconds>(Waited).count(); Report && Whole > Told) {
        Told = Whole;
        Report(Whole, BoundSeconds);
      }
      std::this_thread::sleep_for(Pause);
      Pause = std::min(Pause * 2, milliseconds(50));
      if (GOpenTestHooks.BeforeRetry) GOpenTestHooks.BeforeRetry(FileName);
      Fd = ::open(FileName.c_str(), Flags | O_NONBLOCK, mode_t(Mode));
      if (Fd >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  if (Fd >= 0 && !(Flags & O_NONBLOCK))
    if (const int Status = ::fcntl(Fd, F_GETFL); Status != -1) ::fcntl(Fd, F_SETFL, Status & ~O_NONBLOCK);
  return Fd;
}

TFileStream::TFileStream(const std::string& FileName, uint32_t Mode) : FFileName(FileName) {
  if ((Mode & 0xFF00) == fmCreate) {
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0) {
      const int Code = errno;
      throw EFCreateError(Format("Cannot create file \"%s\". %s", FileName.c_str(), SysErrorMessage(Code).c_str()),
                          Code);
    }
    return;
  }
  int Flags = O_CLOEXEC;
  switch (Mode & 3) {
    case fmOpenWrite: Flags |= O_WRONLY; break;
    case fmOpenReadWrite: Flags |= O_RDWR; break;
    default: Flags |= O_RDONLY; break;
  }
  // A FIFO put at a file's name would keep the caller until somebody
  // writes to it, which may be never. A stream of bytes with no end of its
  // own is no file to read as one.
  FHandle = OpenNotWaitingOnPipes(FileName, Flags);
  if (FHandle >= 0) {
    struct stat St;
    const bool Known = fstat(FHandle, &St) == 0;
    if (Known && (S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode))) {
      ::close(FHandle);
      FHandle = -1;
      throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), "它不是普通文件"));
    }
    if (Known && S_ISDIR(St.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      errno = EISDIR;
    }
  }
  if (FHandle < 0 && errno == EWOULDBLOCK) throw EFOpenError(LeaseHeldText(FileName), EWOULDBLOCK);
  if (FHandle < 0) {
    const int Code = errno;
    throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(), SysErrorMessage(Code).c_str()), Code);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Close() {
  if (FHandle < 0) return;
  const int Handle = FHandle;
  FHandle = -1;
  if (::close(Handle) != 0 && errno != EINTR)
    throw EWriteError(Format("Cannot write file \"%s\". %s", FFileName.c_str(), SysErrorMessage(errno).c_str()),
                      errno);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t N = ::read(FHandle, static_cast<char*>(Buffer) + Done, size_t(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t N = ::write(FHandle, static_cast<const char*>(Buffer) + Done, size_t(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) FLastWriteError = errno;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, int Origin) {
  int Whence = Origin == soCurrent ? SEEK_CUR : Origin == soEnd ? SEEK_END : SEEK_SET;
  off_t R = ::lseek(FHandle, off_t(Offset), Whence);
  return R < 0 ? -1 : int64_t(R);
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, off_t(NewSize)) != 0)
    throw EStreamError(Format("Cannot change the size of \"%s\". %s", FFileName.c_str(),
                              SysErrorMessage(errno).c_str()));
  if (GetPosition() > NewSize) Seek(NewSize, soBeginning);
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t N = std::min<int64_t>(Count, int64_t(FData.size()) - FPosition);
  if (N <= 0) return 0;
  std::memcpy(Buffer, FData.data() + FPosition, size_t(N));
  FPosition += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  const char* P = static_cast<const char*>(Buffer);
  const size_t Pos = size_t(FPosition), N = size_t(Count), Size = FData.size();
  // Bytes past the end are appended, not zeroed first and then copied over:
  // a stream written front to back touches its memory once.
  if (Pos >= Size) {
    if (Pos > Size) FData.append(Pos - Size, '\0');  // a seek past the end leaves zeros
    FData.append(P, N);
  } else {
    const size_t Over = std::min(N, Size - Pos);
    std::memmove(FData.data() + Pos, P, Over);
    if (Over < N) FData.append(P + Over, N - Over);
  }
  FPosition += Count;
  return Count;
}

void TMemoryStream::Reserve(int64_t Capacity) {
  if (Capacity > int64_t(FData.capacity())) FData.reserve(size_t(Capacity));
}

int64_t TMemoryStream::Seek(int64_t Offset, int Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = int64_t(FData.size()) + Offset; break;
    default: break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(size_t(std::max<int64_t>(NewSize, 0)));
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  Clear();
  FData = F.ReadToEnd();
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream F(FileName, fmCreate);
  F.WriteString(FData);
}

void TList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
}

int TList::Add(void* Item) {
  FItems.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  if (Index < 0 || Index > Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int Index) {
  CheckIndex(Index);
  FItems.erase(FItems.begin() + Index);
}

void TList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FItems[size_t(Index1)], FItems[size_t(Index2)]);
}

void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  void* Item = FItems[size_t(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, Item);
}

int TList::IndexOf(const void* Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : int(It - FItems.begin());
}

int TList::Remove(const void* Item) {
  int I = IndexOf(Item);
  if (I >= 0) Delete(I);
  return I;
}

void TList::Pack() { FItems.erase(std::remove(FItems.begin(), FItems.end(), nullptr), FItems.end()); }

void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError(Format("List count out of bounds (%d)", NewCount));
  FItems.resize(size_t(NewCount), nullptr);
}

void* TList::Get(int Index) const {
  CheckIndex(Index);
  return FItems[size_t(Index)];
}

void TList::Put(int Index, void* Item) {
  CheckIndex(Index);
  FItems[size_t(Index)] = Item;
}
