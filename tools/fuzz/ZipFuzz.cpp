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
#include <string>
#include <string_view>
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
// MaxStatus, its output put away. A program that cannot be started, or
// does not finish in time (it is killed then), is taken to read it, so that
// a finding waiting for its word is not lost.
bool Reads(std::vector<std::string> Args, int MaxStatus) {
  std::vector<char*> Argv;
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  pid_t Pid = 0;
  const int Error = posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) {
    std::fprintf(stderr, "ZipFuzz: cannot run %s: %s\n", Argv[0], std::strerror(Error));
    return true;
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
  while (waitpid(Pid, &Status, 0) < 0)
    if (errno != EINTR) return true;
  if (!Finished) {
    std::fprintf(stderr, "ZipFuzz: %s did not finish within %d s; taken to read the archive\n", Argv[0],
                 JudgeSeconds());
    return true;
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) <= MaxStatus;
}

// The second reader asked before a refusal of ours that libzip's checked
// open reads is taken for a finding: libzip weighs every end record it
// finds and takes the one whose directory and local headers agree best,
// where Python's zipfile and unzip take the last one, as we do, and refuse
// with us an archive whose last one tells of nothing sound. So the
// refusal is a finding only where Python's zipfile reads it, every entry's
// local header found as libzip's check finds it (a password or a method it
// lacks aside), or unzip tests it sound (status 1: a warning only). They
// are only asked here, where the harness would stop otherwise, so the run
// pays for a process on few inputs.
bool ReadByPythonOrUnzip(const std::string& File) {
  static const char* Script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    try:\n"
      "        z.open(i, pwd=b'secret').close()\n"
      "    except (RuntimeError, NotImplementedError):\n"
      "        pass\n";
  const char* Python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return Reads({Python, "-c", Script, File}, 0) || Reads({"unzip", "-tqq", "-P", "secret", File}, 1);
}

void Show(const char* Who, const TListing& L) {
  std::fprintf(stderr, "%s: %s", Who, L.Read ? "read" : "refused");
  for (const std::string& N : L.Names) std::fprintf(stderr, " [%s]", N.c_str());
  std::fprintf(stderr, "\n");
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
// consistency check: entries sharing or overlapping their bytes, an archive
// telling more than one story of where its directory lies, names in no
// encoding we know, sizes no deflate stream reaches or past 4 GB, an entry
// on a disk of its own.
bool RefusalLibzipDoesNotCheck(const std::string& Why) {
  for (const char* Known : {"压缩文件中的文件数据互相重叠", "压缩文件中的文件名编码无法识别", "文件大小超出压缩文件范围",
                            "文件超过 4GB", "不支持分卷压缩文件"})
    if (Why.rfind(Known, 0) == 0) return true;
  return Why == "压缩文件目录区已损坏";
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
// anywhere): libzip goes where the locator says, while Python's zipfile
// looks right before the locator and refuses such an archive, as we do.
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

// Where both read, the lists are one. Where only we read, libzip is asked
// again with plain extra fields and UTF-8 flags (Lenient). Where it still refuses, or lists
// other entries, it is asked again without the bytes the end records tell
// of in front of the archive (it takes offsets as written and finds no
// directory there, or an earlier end record whose offsets fit; the other
// readers move them all alike, as we do), and then must list what we list.
// Unchecked, libzip takes the first end record in its window whose
// directory parses, an empty one inside the bytes before the directory too,
// with or without bytes in front; its checked open refuses such a
// fall-back. So a listing still other than ours is a
// finding only where libzip's checked open reads the archive and lists
// otherwise too. Where we refuse, libzip's checked open must refuse as well,
// but for the faults it does not check for (RefusalLibzipDoesNotCheck) and
// a ZIP64 end record away from its locator.
void Compare(std::string_view Bytes, const std::string& File, const Ref<IZipFile>& Z, bool Loaded,
             const std::string& Why) {
  const TListing Mine = Ours(Z, Loaded);
  if (!Mine.Read) {
    // libzip takes an empty file for an archive of no entries; Python and
    // unzip take it for no archive, as we do.
    if (Bytes.empty() || RefusalLibzipDoesNotCheck(Why) || Zip64EndRecordAwayFromItsLocator(Bytes)) return;
    // libzip takes the offsets as written, where we, Python and unzip move
    // them by the bytes in front: it is asked about the archive we read,
    // the one behind those bytes (and behind our own header), or it checks
    // the headers of another.
    const std::string_view Behind = BehindOurHeader(Bytes);
    const TListing Checked = Libzip(Behind.substr(BytesInFront(Behind)), ZIP_CHECKCONS);
    if (!Checked.Read || !ReadByPythonOrUnzip(File)) return;
    std::fprintf(stderr, "this reader: refused (%s)\n", Why.c_str());
    Show("libzip, checked", Checked);
    Check(false, "this reader refuses an archive libzip reads with its consistency check, and Python or unzip reads it");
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
  Show("this reader", Mine);
  Show("libzip", Theirs);
  Show("libzip, checked", Checked);
  Check(false, "this reader lists entries libzip does not");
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
