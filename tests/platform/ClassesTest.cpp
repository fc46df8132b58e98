#include "Classes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "LeaseHolder.h"
#include "PathUtils.h"
#include "TestSupport.h"

TEST(Classes, FileStreamReadsWritesAndReportsMissingFiles) {
  TTempDir Dir;
  {
    TFileStream F(Dir / "a.bin", fmCreate);
    F.WriteString("hello world");
    EXPECT_EQ(F.GetSize(), 11);
    F.SetSize(5);
    EXPECT_EQ(F.GetPosition(), 5);
  }
  TFileStream R(Dir / "a.bin", fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(R.ReadToEnd(), "hello");
  char C;
  EXPECT_THROW(R.ReadBuffer(&C, 1), EReadError);
  EXPECT_THROW(TFileStream(Dir / "missing", fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Dir.Path(), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Dir / "no/such/dir/x", fmCreate), EFCreateError);
}

// A file a server hands out under a lease (an oplock) is opened once the
// holder lets go, as any reader of it waits; what is no file, a FIFO
// nobody writes to, is refused at once all the same.
TEST(Classes, FileStreamWaitsForALeaseToBeBrokenButNotForAFifo) {
  struct TCase {
    const char* Name;
    uint32_t Mode;
    int Lease;
  } Cases[] = {
      {"read under a write lease", fmOpenRead | fmShareDenyWrite, F_WRLCK},
      {"read and write under a read lease", fmOpenReadWrite, F_RDLCK},
      {"write under a read lease", fmOpenWrite, F_RDLCK},
  };
  TTempDir Dir;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Dir / "leased.bin";
    WriteWholeFile(File, "held");
    TLeaseHolder Holder(File, C.Lease);
    if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
    {
      TFileStream F(File, C.Mode);
      if ((C.Mode & 3) == fmOpenWrite) {
        F.WriteString("HELD");
      } else {
        EXPECT_EQ(F.ReadToEnd(), "held");
      }
    }
    EXPECT_TRUE(Holder.ToldAndLetGo());
    EXPECT_EQ(ReadWholeFile(File), (C.Mode & 3) == fmOpenWrite ? "HELD" : "held");
  }
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0644), 0);
  for (const uint32_t Mode : {uint32_t(fmOpenRead), uint32_t(fmOpenWrite), uint32_t(fmOpenReadWrite)})
    EXPECT_THROW(TFileStream(Dir / "fifo", Mode), EFOpenError);
}

// A FIFO renamed onto a leased file's name while its holder is asked to let
// go (the holder hears of the open, and so learns when) is refused like any
// FIFO, not waited on until somebody opens its other end.
namespace {
std::string GFifoToPut;
void PutFifoOnName(const std::string& FileName) {
  if (GFifoToPut.empty()) return;
  ASSERT_EQ(::rename(GFifoToPut.c_str(), FileName.c_str()), 0) << std::strerror(errno);
  GFifoToPut.clear();
}
}  // namespace

TEST(Classes, FileStreamRefusesAFifoPutOnALeasedFilesNameMeanwhile) {
  TTempDir Dir;
  for (const uint32_t Mode : {uint32_t(fmOpenRead), uint32_t(fmOpenWrite), uint32_t(fmOpenReadWrite)}) {
    SCOPED_TRACE(Mode);
    const std::string File = Dir / "leased.bin";
    WriteWholeFile(File, "held");
    TLeaseHolder Holder(File, F_WRLCK);
    if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
    GFifoToPut = Dir / "fifo";
    ASSERT_EQ(::mkfifo(GFifoToPut.c_str(), 0644), 0);
    GOpenTestHooks.BeforeRetry = PutFifoOnName;
    // O_RDWR opens a FIFO without waiting but it is no file all the same.
    EXPECT_THROW(TFileStream(File, Mode), EFOpenError);
    GOpenTestHooks.BeforeRetry = nullptr;
    EXPECT_TRUE(GFifoToPut.empty()) << "no second try";
    EXPECT_TRUE(Holder.ToldAndLetGo());
    ::unlink(File.c_str());
  }
}

// An open that waits on a lease's holder says so once the wait lasts
// longer than a moment, naming what it waits for and for how long at most.
TEST(Classes, AWaitOnALeasedFileIsToldEachSecond) {
  TTempDir Dir;
  const std::string File = Dir / "leased.bin";
  WriteWholeFile(File, "held");
  TLeaseHolder Holder(File, F_WRLCK, 1400);
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  std::vector<std::pair<int64_t, int64_t>> Told;
  const int Fd = OpenNotWaitingOnPipes(File, O_RDONLY | O_CLOEXEC, 0,
                                       [&](int64_t Waited, int64_t Bound) { Told.emplace_back(Waited, Bound); });
  ASSERT_GE(Fd, 0) << std::strerror(errno);
  ::close(Fd);
  EXPECT_TRUE(Holder.ToldAndLetGo());
  ASSERT_FALSE(Told.empty());
  EXPECT_EQ(Told.front().first, 1);
  for (size_t I = 0; I < Told.size(); ++I) {
    EXPECT_EQ(Told[I].first, int64_t(I + 1));
    EXPECT_GT(Told[I].second, 2) << "the kernel's time for the holder and a little more";
  }
  const std::string Text = LeaseWaitText(File, 3, 47);
  for (const std::string& Part : {File, std::string("其他程序"), std::string("3 秒"), std::string("47 秒")})
    EXPECT_NE(Text.find(Part), std::string::npos) << Part;
}

// A holder that does not let go within the bound fails the open in the
// user's words, naming the file and saying what to do.
TEST(Classes, FileStreamOnALeaseNeverLetGoFailsInChineseNamingTheFile) {
  TTempDir Dir;
  const std::string File = Dir / "leased.bin";
  WriteWholeFile(File, "held");
  TLeaseHolder Holder(File, F_WRLCK, 5000);
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  GOpenTestHooks.BoundMilliseconds = 300;
  std::string Message;
  int Code = 0;
  try {
    TFileStream S(File, fmOpenRead);
  } catch (const EFOpenError& E) {
    Message = E.Message();
    Code = E.ErrorCode();
  }
  GOpenTestHooks.BoundMilliseconds = -1;
  EXPECT_EQ(Code, EWOULDBLOCK);
  EXPECT_NE(Message.find(File), std::string::npos) << Message;
  EXPECT_NE(Message.find("被其他程序占用"), std::string::npos) << Message;
  EXPECT_NE(Message.find("请关闭"), std::string::npos) << Message;
  EXPECT_EQ(Message.find("Cannot"), std::string::npos) << Message;
}

TEST(Classes, MemoryStreamAndCopyFrom) {
  TMemoryStream A("abcdef");
  A.Seek(2, soBeginning);
  TMemoryStream B;
  EXPECT_EQ(B.CopyFrom(&A, 3), 3);
  EXPECT_EQ(B.DataString(), "cde");
  EXPECT_EQ(B.CopyFrom(&A, 0), 6);  // whole source from its start
  EXPECT_EQ(B.DataString(), "cdeabcdef");
  B.Seek(20, soBeginning);
  B.WriteString("z");
  EXPECT_EQ(B.GetSize(), 21);
  EXPECT_EQ(B.DataString()[15], '\0');
  EXPECT_EQ(B.Seek(0, 7), 21);  // unknown origin leaves the position
}

// Writes at every place against the bytes already there: inside, across
// the end, at the end, past the end (the gap reads as zeros, also where a
// shrunk stream held bytes before).
TEST(Classes, MemoryStreamWritesOverAndBeyondItsBytes) {
  struct TCase {
    const char* What;
    int64_t ShrinkTo;  // -1 keeps the size
    int64_t At;
    const char* Bytes;
    std::string Want;
  } Cases[] = {
      {"inside", -1, 1, "XY", "aXYdef"},
      {"across the end", -1, 4, "XYZ", "abcdXYZ"},
      {"at the end", -1, 6, "XY", "abcdefXY"},
      {"past the end", -1, 8, "X", std::string("abcdef\0\0X", 9)},
      {"past a shrunk end", 2, 4, "X", std::string("ab\0\0X", 5)},
  };
  for (const auto& C : Cases) {
    TMemoryStream S("abcdef");
    if (C.ShrinkTo >= 0) S.SetSize(C.ShrinkTo);
    S.Seek(C.At, soBeginning);
    S.WriteString(C.Bytes);
    EXPECT_EQ(S.DataString(), C.Want) << C.What;
    EXPECT_EQ(S.GetPosition(), C.At + int64_t(std::strlen(C.Bytes))) << C.What;
  }
  // Room reserved changes nothing a reader sees.
  TMemoryStream R;
  R.Reserve(1 << 20);
  R.WriteString("abc");
  EXPECT_EQ(R.GetSize(), 3);
  EXPECT_EQ(R.DataString(), "abc");
}

TEST(Classes, ListIndexErrors) {
  TList L;
  int A = 1, B = 2;
  L.Add(&A);
  L.Add(nullptr);
  L.Add(&B);
  EXPECT_EQ(L.IndexOf(&B), 2);
  L.Move(2, 0);
  EXPECT_EQ(L[0], &B);
  L.Pack();
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Remove(&A), 1);
  EXPECT_EQ(L.Remove(&A), -1);
  EXPECT_THROW(L.Get(5), EListError);
  EXPECT_THROW(L.Exchange(0, 1), EListError);
  L.SetCount(3);
  EXPECT_EQ(L[2], nullptr);
}

TEST(PathUtils, NamesAndMasks) {
  EXPECT_EQ(ExtractFileName("a/b\\c.txt"), "c.txt");
  EXPECT_EQ(ExtractFilePath("a/b/c.txt"), "a/b/");
  EXPECT_EQ(ExtractFileExt("a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("c.tar.gz"), ".gz");
  EXPECT_EQ(ChangeFileExt("a.b/c", ".x"), "a.b/c.x");
  EXPECT_EQ(PathJoin("a/", "/b"), "a/b");
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Match;
  } Cases[] = {
      {"abc.TXT", "*.txt", true}, {"abc", "*.*", true},     {"abc.txt", "a?c.*", true},
      {"abd.txt", "*[c-d].txt", true}, {"abe.txt", "*[!e].txt", false}, {"a.txt", "b*", false},
      {"Bid.Vela", "*.vela", true}, {"x", "", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(MatchesMask(C.Name, C.Mask), C.Match) << C.Name << " " << C.Mask;
}

TEST(PathUtils, ForceDirectories) {
  TTempDir Dir;
  EXPECT_TRUE(ForceDirectories(Dir / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(Dir / "a/b/c"));
  EXPECT_FALSE(FileExists(Dir / "a/b/c"));
}
