// libFuzzer harness for the zip reader: every input is an archive as a user
// might open it. Whatever the bytes, loading, reading and extracting may only
// succeed or raise EZipFileException, and extraction may write nowhere but
// below its target folder. Any other exception escapes and ends the run.
// Built with libzip (ZIPFUZZ_LIBZIP), every archive is also listed by it:
// a reading only this reader gives is a finding (see README.md).
//
// With ZIPFUZZ_WRITE_SEEDS=<dir> in the environment the program writes
// archives of our own writer and the crafted hostile ones into <dir> and
// stops (seeds for the corpus).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Classes.h"
#include "FuzzWorkDir.h"
#include "LumenZipFile.h"
#include "TextCodec.h"
#include "ZipCrafted.h"

#ifdef ZIPFUZZ_LIBZIP
#include <zip.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string WorkDir;

void Check(bool Ok, const char* What) {
  if (Ok) return;
  std::fprintf(stderr, "ZipFuzz: %s\n", What);
  std::abort();
}

TZipFileEntry* AsEntry(const Ref<IZipFileEntry>& E) { return dynamic_cast<TZipFileEntry*>(E.get()); }

void WriteSeeds(const std::string& Dir) {
  fs::create_directories(Dir);
  std::string Text;
  for (int I = 0; I < 40; ++I) Text += "row " + std::to_string(I) + " of the bill\n";
  auto Save = [&](const Ref<IZipFile>& Z, const char* Name) { Z->SaveToFile(Dir + "/" + Name); };
  auto Fill = [&](const Ref<IZipFile>& Z) {
    Ref<IZipFileEntry> Stored = Z->AddEntry("stored.txt");
    AsEntry(Stored)->LocalRecord().Method = 0;
    Stored->SetData("stored bytes");
    Z->AddBuffer("dir/deflated.txt", Text.data(), int64_t(Text.size()));
    Ref<IZipFileEntry> Desc = Z->AddEntry("described.txt");
    AsEntry(Desc)->LocalRecord().Flags |= 8;
    Desc->SetData(Text);
    Z->AddEntry("folder/")->SetAttributes(0x10);
  };
  Ref<IZipFile> Plain = NewZipFile();
  Fill(Plain);
  Save(Plain, "ours-plain.zip");
  Ref<IZipFile> Secret = NewZipFile("secret");
  Fill(Secret);
  Save(Secret, "ours-enciphered.zip");
  Ref<IZipFile> Front = NewZipFile();
  Front->SetHeader("造价 1.0");
  Front->SetComment("comment");
  Front->AddBuffer("名称.txt", "中文内容", 12);
  Save(Front, "ours-preamble.zip");
  // The plain archive counted as writers count 65,535 entries or more: a
  // ZIP64 end record (the end record's count, directory size and offset)
  // and its locator, before an end record saying 65,535.
  TMemoryStream S;
  Plain->SaveToStream(&S);
  std::string Bytes = S.DataString();
  const size_t End = Bytes.size() - 22;
  auto Field = [&](size_t At, int Size) {
    uint64_t V = 0;
    for (int I = Size - 1; I >= 0; --I) V = V << 8 | uint8_t(Bytes[At + size_t(I)]);
    return V;
  };
  const uint64_t Count = Field(End + 10, 2);
  std::string Records;
  for (const auto& [Value, Size] : std::initializer_list<std::pair<uint64_t, int>>{
           {0x06064B50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {Count, 8}, {Count, 8},
           {Field(End + 12, 4), 8}, {Field(End + 16, 4), 8}, {0x07064B50, 4}, {0, 4}, {End, 8}, {1, 4}})
    for (int I = 0; I < Size; ++I) Records += char(Value >> (8 * I));
  Bytes.insert(End, Records);
  Bytes.replace(Bytes.size() - 22 + 8, 4, "\xFF\xFF\xFF\xFF");
  TFileStream(Dir + "/ours-zip64-end.zip", fmCreate).WriteString(Bytes);
  // Archives telling more than one story, and records sharing a header
  // (a few hundred: the million of the tests is past the input bound).
  int N = 0;
  for (const zipcrafted::TCrafted& C : zipcrafted::Cases())
    TFileStream(Dir + "/crafted-" + std::to_string(N++) + ".zip", fmCreate).WriteString(C.Bytes);
  TFileStream(Dir + "/crafted-shared-300.zip", fmCreate).WriteString(zipcrafted::SharedHeader(300, ""));
}

// An archive's entries as a reader lists them; Read false: refused.
struct TListing {
  bool Read = false;
  std::vector<std::string> Names;
};

// Names as this reader gives them: UTF-8 kept, anything else read as code
// page 936; a NUL as a space, as libzip gives it.
std::string Comparable(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\0', ' ');
  if (IsValidUTF8(Name)) return Name;
  try {
    return CP936ToUTF8(Name);
  } catch (const ECodecError&) {
    return "(undecodable) " + Name;
  }
}

TListing Ours(const Ref<IZipFile>& Z, bool Loaded) {
  TListing L{Loaded, {}};
  if (Loaded)
    for (int I = 0; I < Z->GetCount(); ++I) L.Names.push_back(Comparable(Z->GetEntry(I)->GetName()));
  return L;
}

#ifdef ZIPFUZZ_LIBZIP
// Flags: ZIP_CHECKCONS has libzip take only an end record whose entries'
// local headers agree with their records. (libzip 1.7 does not hold that
// record to follow its directory under it: bytes between the two pass.)
TListing Libzip(std::string_view Bytes, int Flags = 0) {
  TListing L;
  zip_error_t Error;
  zip_error_init(&Error);
  zip_source_t* Source = zip_source_buffer_create(Bytes.empty() ? nullptr : Bytes.data(), Bytes.size(), 0, &Error);
  if (!Source) {
    zip_error_fini(&Error);
    return L;
  }
  zip_t* Z = zip_open_from_source(Source, ZIP_RDONLY | Flags, &Error);
  if (!Z) {
    zip_source_free(Source);
    zip_error_fini(&Error);
    return L;
  }
  L.Read = true;
  const zip_int64_t Count = zip_get_num_entries(Z, 0);
  for (zip_int64_t I = 0; I < Count; ++I) {
    const char* Name = zip_get_name(Z, zip_uint64_t(I), ZIP_FL_ENC_RAW);
    L.Names.push_back(Comparable(Name ? Name : ""));
  }
  zip_discard(Z);
  zip_error_fini(&Error);
  return L;
}

// How long a second reader is given: less than the fuzzer's -timeout, so
// that a reader that hangs is named here rather than taken for a hang of
// ours. ZIPFUZZ_JUDGE_SECONDS sets it.
int JudgeSeconds() {
  static const int Seconds = [] {
    const char* S = std::getenv("ZIPFUZZ_JUDGE_SECONDS");
    const int N = S ? std::atoi(S) : 0;
    return N > 0 ? N : 5;
  }();
  return Seconds;
}

// Whether a program reads the archive: exits with a status of at most
// MaxStatus, its standard output kept in Out (put away where Out is
// empty). A program that cannot be started, or does not finish in time (it
// is killed then), stops the run naming it: the input waits for its word,
// which a guess could lose either way.
bool Reads(std::vector<std::string> Args, int MaxStatus, const std::string& Out = "") {
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  if (Out.empty())
    posix_spawn_file_actions_adddup2(&Actions, 2, 1);
  else
    posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t Pid = 0;
  const int Error = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) {
    std::fprintf(stderr, "ZipFuzz: cannot run %s: %s\n", Argv[0], std::strerror(Error));
    Check(false, "a second reader gave no word on the archive");
  }
  // The child's end is waited for through a descriptor of it, which poll
  // can bound; without one (an old kernel) the wait is the fuzzer's.
  bool Finished = true;
  const int Fd = int(syscall(SYS_pidfd_open, Pid, 0));
  if (Fd >= 0) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point Deadline = Clock::now() + std::chrono::seconds(JudgeSeconds());
    pollfd Wait{Fd, POLLIN, 0};
    int Ready = 0;
    do {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Ready = poll(&Wait, 1, int(std::max<int64_t>(Left, 0)));
    } while (Ready < 0 && errno == EINTR);
    close(Fd);
    if (Ready == 0) {
      kill(Pid, SIGKILL);
      Finished = false;
    }
  }
  int Status = 0;
  int Waited = 0;
  while ((Waited = waitpid(Pid, &Status, 0)) < 0 && errno == EINTR) {
  }
  if (!Finished) std::fprintf(stderr, "ZipFuzz: %s did not finish within %d s\n", Argv[0], JudgeSeconds());
  Check(Finished && Waited == Pid, "a second reader gave no word on the archive");
  return WIFEXITED(Status) && WEXITSTATUS(Status) <= MaxStatus;
}

// The lines a reader printed into File, which is removed.
std::vector<std::string> TakeLines(const std::string& File) {
  std::vector<std::string> Lines;
  if (FILE* F = std::fopen(File.c_str(), "rb")) {
    std::string Line;
    for (int C; (C = std::fgetc(F)) != EOF;) {
      if (C != '\n') {
        Line += char(C);
        continue;
      }
      Lines.push_back(Line);
      Line.clear();
    }
    if (!Line.empty()) Lines.push_back(Line);
    std::fclose(F);
  }
  std::remove(File.c_str());
  return Lines;
}

std::string FromHex(std::string_view Hex) {
  std::string Bytes;
  auto Digit = [](char C) { return C <= '9' ? C - '0' : C - 'a' + 10; };
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) Bytes += char(Digit(Hex[I]) << 4 | Digit(Hex[I + 1]));
  return Bytes;
}

// What the independent readers make of an archive: Info-ZIP's unzip (its
// test finding nothing worse than a warning, status 1), bsdtar (listing
// from the directory, every local header read) and Python's zipfile (the
// standard library of Debian's python3, every entry's local header opened,
// as libzip's check opens them; a password or a method it lacks aside).
// Python's names are its raw bytes, compared as ours; unzip and bsdtar
// print names in forms of their own (a code page turned into another,
// escapes), so their listings are compared by their number of entries.
// Each is asked once, in that order (Python, the slowest to start, last),
// and only when its word is needed: the harness asks only where it would
// stop otherwise, so the run pays for their processes on few inputs.
class TOthers {
 public:
  explicit TOthers(std::string File) : FFile(std::move(File)) {}
  // Whether one of them, or every one, lists L's entries.
  bool AnyLists(const TListing& L) {
    for (int I = 0; I < Readers; ++I)
      if (Lists(I, L)) return true;
    return false;
  }
  bool AllList(const TListing& L) {
    for (int I = 0; I < Readers; ++I)
      if (!Lists(I, L)) return false;
    return true;
  }
  void Show();

 private:
  enum { Unzip, Bsdtar, Python, Readers };
  static constexpr const char* Who[Readers] = {"unzip", "bsdtar", "python"};
  const TListing& Ask(int I);
  bool Lists(int I, const TListing& L) {
    const TListing& O = Ask(I);
    return O.Read == L.Read && (I == Python ? O.Names == L.Names : O.Names.size() == L.Names.size());
  }
  std::string FFile;
  std::optional<TListing> FSaid[Readers];
};

const TListing& TOthers::Ask(int I) {
  if (FSaid[I]) return *FSaid[I];
  static const char* Script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    try:\n"
      "        z.open(i, pwd=b'secret').close()\n"
      "    except (RuntimeError, NotImplementedError):\n"
      "        pass\n"
      "for i in z.infolist():\n"
      "    print(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437').hex())\n";
  const std::string Out = WorkDir + "/listing";
  TListing L;
  if (I == Unzip) {
    // Its test names each entry it tests on a line of its own.
    L.Read = Reads({"unzip", "-t", "-P", "secret", FFile}, 1, Out);
    for (std::string& Line : TakeLines(Out))
      if (L.Read && Line.rfind("    testing: ", 0) == 0) L.Names.push_back(std::move(Line));
  } else if (I == Bsdtar) {
    L.Read = Reads({"bsdtar", "-tf", FFile}, 0, Out);
    L.Names = TakeLines(Out);
    if (!L.Read) L.Names.clear();
  } else {
    const char* Python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    L.Read = Reads({Python, "-I", "-S", "-c", Script, FFile}, 0, Out);
    for (const std::string& Hex : TakeLines(Out))
      if (L.Read) L.Names.push_back(Comparable(FromHex(Hex)));
  }
  return *(FSaid[I] = std::move(L));
}

void Show(const char* Who, const TListing& L) {
  std::fprintf(stderr, "%s: %s", Who, L.Read ? "read" : "refused");
  for (const std::string& N : L.Names) std::fprintf(stderr, " [%s]", N.c_str());
  std::fprintf(stderr, "\n");
}

void TOthers::Show() {
  for (int I = 0; I < Readers; ++I) ::Show(Who[I], Ask(I));
}

// Where the end records say the directory lies: its end (the end record,
// or the ZIP64 end record that counts it), its size and its offset as
// written; false when there is no end record whose comment fits.
struct TDirectoryPlace {
  uint64_t End = 0, Size = 0, Offset = 0;
};

uint64_t Field(std::string_view B, size_t At, int Size) {
  uint64_t V = 0;
  for (int I = Size - 1; I >= 0; --I) V = V << 8 | uint8_t(B[At + size_t(I)]);
  return V;
}

bool FindDirectory(std::string_view B, TDirectoryPlace& P) {
  if (B.size() < 22) return false;
  for (size_t End = B.size() - 22 + 1, Stop = B.size() > 22 + 0xFFFF ? B.size() - 22 - 0xFFFF : 0; End-- > Stop;) {
    if (B.substr(End, 4) != std::string_view("PK\x05\x06", 4) || End + 22 + Field(B, End + 20, 2) > B.size())
      continue;
    P = {End, Field(B, End + 12, 4), Field(B, End + 16, 4)};
    if (End >= 76 && B.substr(End - 20, 4) == std::string_view("PK\x06\x07", 4) &&
        B.substr(End - 76, 4) == std::string_view("PK\x06\x06", 4))
      P = {End - 76, Field(B, End - 76 + 40, 8), Field(B, End - 76 + 48, 8)};
    return P.Size <= P.End && P.Offset <= P.End - P.Size;
  }
  return false;
}

// The bytes in front of an archive that its end records tell of: where the
// directory lies less where its offset says it lies.
size_t BytesInFront(std::string_view B) {
  TDirectoryPlace P;
  return FindDirectory(B, P) ? size_t(P.End - P.Size - P.Offset) : 0;
}

// Whether libzip takes a text flagged as UTF-8: UTF-8 without control
// characters but tab, line feed and carriage return (a NUL it makes a space).
bool TakenAsUTF8(std::string_view Text) {
  for (char C : Text)
    if (uint8_t(C) < 32 && C != '\t' && C != '\n' && C != '\r' && C != '\0') return false;
  return IsValidUTF8(Text);
}

// The archive with every central record's extra field made one block of a
// kind nobody reads, of the same length (or zeros, when shorter than a
// block's header), the UTF-8 flag cleared where libzip would not take the
// name or comment as UTF-8, and no field at its ZIP64 marker (whose value
// went with the block): libzip refuses an archive whose extra fields do
// not parse or whose flagged texts are no UTF-8 or hold control
// characters, while we read such a name as an unflagged one and walk the
// blocks that fit, and unzip lists such entries too.
std::string Lenient(std::string B) {
  TDirectoryPlace P;
  if (!FindDirectory(B, P)) return B;
  for (size_t At = size_t(P.End - P.Size); At + 46 <= P.End && Field(B, At, 4) == 0x02014B50;) {
    const size_t Name = Field(B, At + 28, 2), Extra = Field(B, At + 30, 2), Comment = Field(B, At + 32, 2);
    const size_t From = At + 46 + Name;
    if (From + Extra > P.End) break;
    if ((Field(B, At + 8, 2) & 0x800) &&
        !(TakenAsUTF8(std::string_view(B).substr(At + 46, Name)) &&
          TakenAsUTF8(std::string_view(B).substr(std::min(B.size(), From + Extra), Comment))))
      B[At + 9] = char(uint8_t(B[At + 9]) & ~0x08);
    // The values of fields at their ZIP64 markers went with the block.
    for (size_t F : {At + 20, At + 24, At + 42})
      if (Field(B, F, 4) == 0xFFFFFFFF) B[F] = char(0xFE);
    if (Field(B, At + 34, 2) == 0xFFFF) B[At + 34] = B[At + 35] = 0;
    std::string Block(Extra, '\0');
    if (Extra >= 4)
      Block = std::string("\x5A\x5A", 2) + char((Extra - 4) & 0xFF) + char((Extra - 4) >> 8) +
              std::string(Extra - 4, '\0');
    B.replace(From, Extra, Block);
    At = From + Extra + Comment;
  }
  return B;
}

// Refusals of ours for faults libzip does not look for, even with its
// consistency check: entries sharing or overlapping their bytes, names in
// no encoding we know, sizes no deflate stream reaches or past 4 GB, an
// entry on a disk of its own. (A directory told of in more than one way is
// no such fault: the harness looks for the stories itself.)
bool RefusalLibzipDoesNotCheck(const std::string& Why) {
  for (const char* Known : {"压缩文件中的文件数据互相重叠", "压缩文件中的文件名编码无法识别", "文件大小超出压缩文件范围",
                            "文件超过 4GB", "不支持分卷压缩文件"})
    if (Why.rfind(Known, 0) == 0) return true;
  return false;
}

// The archive behind our own header ("HVD ", its length, its bytes), which
// we take whenever its length leaves bytes behind it; the other readers know
// no such header and read the bytes it claims as part of the archive.
std::string_view BehindOurHeader(std::string_view B) {
  if (B.size() < 8 || B.substr(0, 4) != "HVD ") return B;
  const uint64_t Length = Field(B, 4, 4);
  return 8 + Length < B.size() ? B.substr(size_t(8 + Length)) : B;
}

// Whether the archive's ZIP64 end record lies elsewhere than right before
// its locator (a record with extensible data behind it, or one named
// anywhere): a second story, as libzip goes where the locator says, while
// Python's zipfile, as we do, looks right before the locator.
bool Zip64EndRecordAwayFromItsLocator(std::string_view B) {
  if (B.size() < 22) return false;
  for (size_t End = B.size() - 22 + 1, Stop = B.size() > 22 + 0xFFFF ? B.size() - 22 - 0xFFFF : 0; End-- > Stop;) {
    if (B.substr(End, 4) != std::string_view("PK\x05\x06", 4) || End + 22 + Field(B, End + 20, 2) > B.size())
      continue;
    return End >= 20 && B.substr(End - 20, 4) == std::string_view("PK\x06\x07", 4) &&
           Field(B, End - 20 + 8, 8) + 56 != End - 20;
  }
  return false;
}

// A directory as an end record tells of it: where the records telling it
// begin (the end record, or the ZIP64 end record before it), its size, its
// offset as written and how many records it holds (Wide: in 64 bits, else
// modulo 65,536 in an end record's 16).
struct TStory {
  uint64_t Place = 0, Size = 0, Offset = 0, Count = 0;
  bool Wide = false;
  // The disks: its own, the directory's, and the entries on its own.
  uint64_t Disk = 0, DirectoryDisk = 0, OnDisk = 0;
  bool operator<(const TStory& O) const {
    return std::tie(Place, Size, Offset, Count, Disk, DirectoryDisk, OnDisk) <
           std::tie(O.Place, O.Size, O.Offset, O.Count, O.Disk, O.DirectoryDisk, O.OnDisk);
  }
};

// The central records lying one after the other from At within Size
// bytes: whether one starts there (or none is told of), how many there are
// and whether they fill the Size bytes.
struct TRecordsFound {
  bool Found = false, Filled = false;
  uint64_t Count = 0;
};

TRecordsFound RecordsAt(std::string_view B, uint64_t At, uint64_t Size) {
  TRecordsFound R;
  if (At > B.size() || Size > B.size() - At) return R;
  uint64_t P = At;
  while (P + 46 <= At + Size && B.substr(size_t(P), 4) == std::string_view("PK\x01\x02", 4)) {
    P += 46 + Field(B, size_t(P) + 28, 2) + Field(B, size_t(P) + 30, 2) + Field(B, size_t(P) + 32, 2);
    ++R.Count;
  }
  R.Found = Size == 0 || R.Count > 0;
  R.Filled = P == At + Size;
  return R;
}

// Whether the harness sees the archive tell more than one story of its
// directory, as the readers may take it. Every end record's signature in
// the last 64 KiB whose record fits (its comment need not: Python and
// unzip take the last signature whatever its comment says) tells of a
// directory: by the ZIP64 end record before it, as Python takes it, and by
// its own fields where they are not left to that record, as unzip takes
// them. The last signature's stories count, and any other whose directory
// is found right before its records or at its offset as written (where
// libzip looks). Two of them that differ are two stories, and so are
// directories found at both places, and a directory found whose records
// fill it in another number than its story counts.
bool TellsTwoStories(std::string_view B) {
  if (B.size() < 22) return false;
  std::set<TStory> Stories;
  bool Last = true;
  for (size_t End = B.size() - 22 + 1, Stop = B.size() > 22 + 0xFFFF ? B.size() - 22 - 0xFFFF : 0; End-- > Stop;) {
    if (B.substr(End, 4) != std::string_view("PK\x05\x06", 4)) continue;
    const TStory Own{End,   Field(B, End + 12, 4), Field(B, End + 16, 4), Field(B, End + 10, 2), false,
                     Field(B, End + 4, 2), Field(B, End + 6, 2), Field(B, End + 8, 2)};
    std::vector<TStory> Told{Own};
    if (End >= 76 && B.substr(End - 20, 4) == std::string_view("PK\x06\x07", 4) &&
        B.substr(End - 76, 4) == std::string_view("PK\x06\x06", 4)) {
      const size_t Z = End - 76;
      const TStory Counted{Z,    Field(B, Z + 40, 8), Field(B, Z + 48, 8), Field(B, Z + 32, 8), true,
                           Field(B, Z + 16, 4), Field(B, Z + 20, 4), Field(B, Z + 24, 8)};
      TStory Mixed = Counted;
      auto Own16 = [](uint64_t Value, uint64_t Else) { return Value == 0xFFFF ? Else : Value; };
      if (Own.Size != 0xFFFFFFFF) Mixed.Size = Own.Size;
      if (Own.Offset != 0xFFFFFFFF) Mixed.Offset = Own.Offset;
      if (Own.Count != 0xFFFF) {
        Mixed.Count = Own.Count;
        Mixed.Wide = false;
      }
      Mixed.Disk = Own16(Own.Disk, Counted.Disk);
      Mixed.DirectoryDisk = Own16(Own.DirectoryDisk, Counted.DirectoryDisk);
      Mixed.OnDisk = Own16(Own.OnDisk, Counted.OnDisk);
      Told = {Counted, Mixed};
    }
    for (const TStory& S : Told) {
      const TRecordsFound Before = S.Size <= S.Place ? RecordsAt(B, S.Place - S.Size, S.Size) : TRecordsFound{};
      const TRecordsFound AsWritten = RecordsAt(B, S.Offset, S.Size);
      if (!Last && !Before.Found && !AsWritten.Found) continue;
      // Records both right before the end records and at the offset as
      // written: those who move offsets by the bytes in front read the one,
      // libzip the other.
      if (Before.Found && AsWritten.Found && S.Place - S.Size != S.Offset) return true;
      Stories.insert(S);
      for (const TRecordsFound& R : {Before, AsWritten})
        if (R.Found && R.Filled && (S.Wide ? R.Count : R.Count & 0xFFFF) != S.Count) return true;
    }
    Last = false;
  }
  return Stories.size() > 1;
}

// Where both read, the lists are one. Where only we read, libzip is asked
// again with plain extra fields and UTF-8 flags (Lenient). Where it still
// refuses, or lists other entries, it is asked again without the bytes the
// end records tell of in front of the archive (it takes offsets as written
// and finds no directory there, or an earlier end record whose offsets
// fit; the other readers move them all alike, as we do), and then must
// list what we list. Unchecked, libzip takes the first end record in its
// window whose directory parses, an empty one inside the bytes before the
// directory too, with or without bytes in front; its checked open refuses
// such a fall-back. So a listing still other than ours is a finding only
// where libzip's checked open reads the archive and lists otherwise too,
// and the independent readers (TOthers) do not all list what we list.
// Where we refuse, libzip's checked open must refuse as well, or every
// independent reader with us, but for the faults libzip does not check
// for (RefusalLibzipDoesNotCheck) and an archive the harness sees telling
// two stories (TellsTwoStories, a ZIP64 end record away from its locator)
// that the readers do not all take as libzip does.
void Compare(std::string_view Bytes, const std::string& File, const Ref<IZipFile>& Z, bool Loaded,
             const std::string& Why) {
  const TListing Mine = Ours(Z, Loaded);
  if (!Mine.Read) {
    // libzip takes an empty file for an archive of no entries; Python and
    // unzip take it for no archive, as we do.
    if (Bytes.empty() || RefusalLibzipDoesNotCheck(Why)) return;
    // libzip takes the offsets as written, where we, Python and unzip move
    // them by the bytes in front: it is asked about the archive we read,
    // the one behind those bytes (and behind our own header), or it checks
    // the headers of another.
    const std::string_view Behind = BehindOurHeader(Bytes);
    const TListing Checked = Libzip(Behind.substr(BytesInFront(Behind)), ZIP_CHECKCONS);
    if (!Checked.Read) return;
    // Where the harness sees no second story, one reader listing what
    // libzip lists makes the refusal a finding; where it sees two, every
    // one of them must.
    TOthers Others(File);
    const bool TwoStories = TellsTwoStories(Bytes) || Zip64EndRecordAwayFromItsLocator(Bytes);
    if (TwoStories ? !Others.AllList(Checked) : !Others.AnyLists(Checked)) return;
    std::fprintf(stderr, "this reader: refused (%s)\n", Why.c_str());
    Show("libzip, checked", Checked);
    Others.Show();
    Check(false, "this reader refuses an archive libzip reads with its consistency check, and another reader reads it");
  }
  TListing Theirs = Libzip(Bytes);
  const std::string Plain = Lenient(std::string(Bytes));
  if (!Theirs.Read && Plain != Bytes) Theirs = Libzip(Plain);
  if (!Theirs.Read || Theirs.Names != Mine.Names)
    if (const size_t Front = BytesInFront(Plain)) {
      TListing Cut = Libzip(std::string_view(Plain).substr(Front));
      if (Cut.Read) Theirs = std::move(Cut);
    }
  if ((Theirs.Read && Theirs.Names == Mine.Names) || (!Theirs.Read && Mine.Names.empty())) return;
  const TListing Checked = Libzip(Plain, ZIP_CHECKCONS);
  if (!Checked.Read || Checked.Names == Mine.Names) return;
  TOthers Others(File);
  if (Others.AllList(Mine)) return;
  Show("this reader", Mine);
  Show("libzip", Theirs);
  Show("libzip, checked", Checked);
  Others.Show();
  Check(false, "this reader lists entries libzip does not, and the other readers do not all list them");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = getenv("ZIPFUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  WorkDir = MakeFuzzWorkDir("zipfuzz");
  // The target lies a few levels down, so that a name climbing out of it
  // lands in the watched tree.
  fs::create_directories(WorkDir + "/a/b");
  return 0;
}

// Reads everything the archive offers, the way the program's callers do.
static void Exercise(const Ref<IZipFile>& Z) {
  for (int I = 0; I < Z->GetCount(); ++I) {
    Ref<IZipFileEntry> E = Z->GetEntry(I);
    (void)E->GetDateTime();
    (void)E->GetSize();
    bool InMemory = false;
    try {
      std::string Data = E->GetData();
      Check(int64_t(Data.size()) == E->GetSize(), "content size differs from the entry's size");
      InMemory = true;
    } catch (const EZipFileException&) {
    }
    try {
      (void)Z->ExtractToString(E->GetName());
    } catch (const EZipFileException&) {
    }
    if (AsEntry(E)->LocalRecord().Method == 8 && !E->GetEncrypted()) {
      const std::string Inflated = WorkDir + "/a/b/inflated";
      bool ToFile = false;
      try {
        E->DecompressToFile(Inflated);
        ToFile = true;
      } catch (const EZipFileException&) {
      }
      // Both roads inflate through one loop: they take or refuse an entry
      // alike, and the file never grows past the declared size.
      Check(InMemory == ToFile, "memory and file roads disagree on an entry");
      std::error_code Ec;
      const auto Written = fs::file_size(Inflated, Ec);
      Check(Ec || int64_t(Written) <= E->GetSize(), "streamed to a file past the entry's size");
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  const std::string File = WorkDir + "/in.zip";
  {
    TFileStream F(File, fmCreate);
    F.WriteString(Bytes);
  }
  (void)IsZipFile(File);

  Ref<IZipFile> Z = NewZipFile("secret");
  bool Loaded = true;
  std::string Why;
  try {
    TMemoryStream S(Bytes);
    Z->LoadFromStream(&S);
  } catch (const EZipFileException& E) {
    Loaded = false;
    Why = E.Message();
  }
  // The file path reads through another buffered reader; both must agree.
  Ref<IZipFile> FromFile = NewZipFile("secret");
  bool FileLoaded = true;
  try {
    FromFile->LoadFromFile(File);
  } catch (const EZipFileException&) {
    FileLoaded = false;
  }
  Check(Loaded == FileLoaded && Z->GetCount() == FromFile->GetCount(), "memory and file loading disagree");
#ifdef ZIPFUZZ_LIBZIP
  Compare(Bytes, File, Z, Loaded, Why);
#endif

  Exercise(Z);
  // Saved keeping what was read, the archive reads back with the same
  // entries; written from a file's entries, whose bytes stay in the file.
  if (FileLoaded) {
    try {
      TZipFile* Keeping = dynamic_cast<TZipFile*>(FromFile.get());
      Keeping->SetKeepReadRecords(true);
      TMemoryStream Saved;
      FromFile->SaveToStream(&Saved);
      Saved.SetPosition(0);
      Ref<IZipFile> Back = NewZipFile("secret");
      Back->LoadFromStream(&Saved);
      Check(Back->GetCount() == FromFile->GetCount(), "a kept archive reads back with other entries");
    } catch (const EZipFileException&) {
    }
  }
  const std::string Out = WorkDir + "/a/b/out";
  try {
    Z->ExtractAll(Out);
  } catch (const EZipFileException&) {
  }
  std::error_code Ec;
  for (auto It = fs::recursive_directory_iterator(WorkDir, Ec); !Ec && It != fs::recursive_directory_iterator();
       It.increment(Ec)) {
    std::string P = It->path().string();
    if (P == Out) {
      It.disable_recursion_pending();
      continue;
    }
    bool Known = P == File || P == WorkDir + "/a" || P == WorkDir + "/a/b" || P == WorkDir + "/a/b/inflated";
    if (!Known) std::fprintf(stderr, "ZipFuzz: written outside the target: %s\n", P.c_str());
    Check(Known, "extraction wrote outside its target folder");
  }
  fs::remove_all(Out, Ec);
  fs::remove(WorkDir + "/a/b/inflated", Ec);
  return 0;
}
