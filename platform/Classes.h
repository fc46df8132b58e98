// The framework's stream classes and pointer list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Interfaces.h"
#include "SysUtils.h"

class EStreamError : public Exception {
public:
  using Exception::Exception;
  // Code: the system's error number (errno) behind the failure, when known.
  EStreamError(std::string Msg, int Code) : Exception(std::move(Msg)), FErrorCode(Code) {}
  // 0 when the failure has no system error behind it.
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode = 0;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};

// Seek origins. Seek takes a plain int so that an unknown origin can be
// passed on and handled as the stream class defines.
enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
  // Bytes actually read or written; fewer only at the end of the data.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
  // Read and write exactly Count bytes: EReadError "Stream read error",
  // EWriteError "Stream write error" (with LastWriteError's number).
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // The system's error number of the last write that failed; 0 while none
  // has, or where no system is behind the stream.
  virtual int LastWriteError() const { return 0; }
  void WriteString(const std::string& Bytes) { WriteBuffer(Bytes.data(), int64_t(Bytes.size())); }
  // Copies Count bytes from Source's position; Count 0 copies all of Source
  // from its beginning. Returns the count copied.
  int64_t CopyFrom(TStream* Source, int64_t Count);
  // The bytes from the current position to the end.
  std::string ReadToEnd();
};

// File open modes.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,
  // Sharing modes are accepted for the callers' sake; POSIX files ignore them.
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
};

// Told while an open waits for a lease's holder to let go: the whole
// seconds waited so far and the most it waits; first after a second, then
// about once a second.
using TLeaseWaitReport = std::function<void(int64_t Waited, int64_t Bound)>;

// open(2) of FileName with Flags that keeps nobody waiting on what is no
// file: a FIFO nobody writes to, or a device that waits for a partner, is
// opened without waiting (the caller tells it by fstat and refuses it).
// A regular file under a lease (a file a server hands out with an
// oplock) is waited for until its holder lets go, at most a little longer
// than the kernel gives a holder (then -1 with errno EWOULDBLOCK), telling
// Report meanwhile.
// The descriptor, without O_NONBLOCK; -1 with errno when it cannot be opened.
// Mode as open(2) takes it with O_CREAT.
int OpenNotWaitingOnPipes(const std::string& FileName, int Flags, unsigned Mode = 0,
                          const TLeaseWaitReport& Report = {});
// What a user reads while an open of FileName waits for a lease's holder.
std::string LeaseWaitText(const std::string& FileName, int64_t Waited, int64_t Bound);
// Why an open of FileName failed when its lease's holder never let go
// (EWOULDBLOCK from OpenNotWaitingOnPipes), and what to do.
std::string LeaseHeldText(const std::string& FileName);

// Seams for tests of what meets a file between two tries to open it.
struct TOpenTestHooks {
  // Before each new try to open a file under a lease.
  void (*BeforeRetry)(const std::string& FileName) = nullptr;
  // When not negative, the longest wait for a lease's holder, in place of
  // the kernel's own bound.
  long BoundMilliseconds = -1;
};
extern TOpenTestHooks GOpenTestHooks;

class TFileStream : public TStream {
public:
  // EFCreateError 'Cannot create file "%s". %s' or EFOpenError
  // 'Cannot open file "%s". %s' when the file cannot be opened.
  TFileStream(const std::string& FileName, uint32_t Mode);
  ~TFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  void SetSize(int64_t NewSize) override;
  const std::string& FileName() const { return FFileName; }
  // The system's error number of the last write that failed (Write then
  // answers fewer bytes); 0 while none has.
  int LastWriteError() const override { return FLastWriteError; }
  // Closes the file now: a failure the system reports only then (a full
  // disk on a network file system) raises EWriteError with its error
  // number. The destructor closes a file left open without a word.
  void Close();

private:
  std::string FFileName;
  int FHandle = -1;
  int FLastWriteError = 0;
};

// A contiguous in-memory stream.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string Bytes) : FData(std::move(Bytes)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t GetSize() override { return int64_t(FData.size()); }
  void SetSize(int64_t NewSize) override;
  // Room for Capacity bytes in all, for a writer that knows how much it
  // will write: the stream then grows without moving what it holds.
  void Reserve(int64_t Capacity);
  const std::string& DataString() const { return FData; }
  const char* Memory() const { return FData.data(); }
  void Clear() {
    FData.clear();
    FPosition = 0;
  }
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

private:
  std::string FData;
  int64_t FPosition = 0;
};

// Ordered list of untyped pointers. A bad index raises EListError
// "List index out of bounds (%d)".
class TList : public TObject {
public:
  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  int IndexOf(const void* Item) const;
  int Remove(const void* Item);
  void Pack();
  void Clear() { FItems.clear(); }
  int Count() const { return int(FItems.size()); }
  void SetCount(int NewCount);
  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* operator[](int Index) const { return Get(Index); }
  std::vector<void*>& List() { return FItems; }
  const std::vector<void*>& List() const { return FItems; }

private:
  void CheckIndex(int Index) const;
  std::vector<void*> FItems;
};
