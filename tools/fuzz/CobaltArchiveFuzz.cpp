// libFuzzer harness for the project archives of the converters
// (converters/Common/CobaltArchive): each input is an archive file (magic,
// 192 bytes of user data, a zip part). It is opened, its files listed, an
// entry landing on another's file looked for, each file's bound taken
// (EntryBounds: never past its reader's cap, a stored entry's never past its
// packed bytes, its head a beginning of what it reads to), each file read
// within the lesser of its bound and a lowered limit (16 MiB: an input of
// 1 MiB may claim a gigabyte) and extracted into a file, which must hold
// what was read, and the archive rebuilt with nothing changed, which must
// read back with the same files and contents. Only ECobaltArchive (and its
// kinds) may leave.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes archives of the test
// writer into <dir> and stops (seeds for the corpus).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArchiveBombFixture.h"
#include "CobaltProjectFixture.h"
#include "EntryBounds.h"
#include "FuzzWorkDir.h"
#include "ProjectTree.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t Limit = int64_t(16) << 20;

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "CobaltArchiveFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

std::string ReadFile(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteSeeds(const std::string& Dir) {
  using namespace cobalt_fixture;
  fs::create_directories(Dir);
  TProject P;
  const std::vector<std::pair<std::string, std::string>> Entries = P.Entries();
  WriteCobaltArchive(Dir + "/project", MakeCobaltUserData(0, 1), Entries);
  auto Twice = Entries;
  Twice.push_back({"yss.db", "garbage"});
  Twice.push_back({"Sub/../Kbf.DB", "x"});
  WriteCobaltArchive(Dir + "/duplicates", MakeCobaltUserData(0, 1), Twice);
  WriteCobaltArchive(Dir + "/zeros", MakeCobaltUserData(0, 1),
                     {{"Yss.DB", std::string(1 << 20, '\0')}, {"Sub/", ""}, {"Sub/a.txt", "a"}});
  const std::string Unit = ReadFile(Dir + "/project");
  WriteCobaltArchive(Dir + "/multi", MakeCobaltUserData(0, 1),
                     {{"ProjectTree.dat", MakeProjectTreeXML({"R", "项目", "", 0, {}})}, {"u1.cbx", Unit}});
  // Entries claiming far more than they hold, in under a megabyte: a table
  // and zeros deflated, a table stored claiming a gigabyte, and a unit
  // archive holding them stored, deflated.
  using namespace archive_bomb;
  auto With = [&](const std::string& Table, int64_t ZeroMiB, bool Deflated, int64_t Declared) {
    std::vector<TEntry> Out;
    for (const auto& [Name, Bytes] : Entries) {
      TContent C;
      Append(C, Bytes, Name == Table ? ZeroMiB : 0);
      Out.push_back({Name, C, Deflated || Name != Table, Name == Table ? Declared : -1});
    }
    return Out;
  };
  auto Write = [&](const char* Name, const std::vector<TEntry>& E) {
    std::ofstream(Dir + "/" + Name, std::ios::binary) << Flatten(ArchiveContent(E));
  };
  Write("table-zeros", With("Yss.DB", 700, true, -1));
  Write("table-claiming", With("GljTotal.DB", 0, false, int64_t(1) << 30));
  std::vector<TEntry> Stored;
  for (const auto& [Name, Bytes] : Entries) {
    TContent C;
    Append(C, Bytes, Name == "Yss.DB" ? 600 : 0);
    Stored.push_back({Name, C, false});
  }
  TContent Tree;
  Append(Tree, MakeProjectTreeXML({"R", "项目", "", 0, {}}));
  Write("unit-zeros", {{"ProjectTree.dat", Tree}, {"u1.cbx", ArchiveContent(Stored)}});
}

struct TRead {
  bool Ok = false;
  std::string Content;
};

TRead Read(const TCobaltArchive& A, int Index, int64_t Bound = Limit) {
  try {
    return {true, A.ReadEntry(Index, Bound)};
  } catch (const ECobaltArchive&) {
    return {};
  }
}

// The entry's bound, checked against what it reads to.
void CheckBound(const TCobaltArchive& A, const std::string& Name, int Index) {
  const int64_t Bound = EntryInflateLimit(A, Index);
  const TCobaltArchive::TEntrySizes Sizes = A.GetEntrySizes(Index);
  if (Bound < 0 || Bound > CobaltEntryLimit(Name)) Die("a bound past the reader's cap", Name);
  if (Sizes.Stored && Bound > Sizes.Packed) Die("a stored entry bound past its packed bytes", Name);
  bool Refused = false;
  try {
    CheckEntryInflateLimit(A, Index);
  } catch (const ECobaltEntryTooLarge&) {
    Refused = true;
  }
  if (Refused != (Sizes.Size > Bound)) Die("the check disagrees with the bound", Name);
  const std::string Head = A.ReadEntryHead(Index, 128);
  if (Head.size() > 128) Die("a head longer than asked", Name);
  const TRead R = Read(A, Index, std::min(Bound, Limit));
  // A deflate stream may run on past the entry's size; reading stops there.
  const size_t Both = std::min(Head.size(), R.Content.size());
  if (R.Ok && R.Content.compare(0, Both, Head, 0, Both) != 0) Die("a head that does not begin the content", Name);
}

// The harness's own folder, which the archives and what they give are
// written into.
std::string Work;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  Work = MakeFuzzWorkDir("cobaltfuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string File = Work + "/in.cbx";
  std::ofstream(File, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
  try {
    TCobaltArchive A;
    try {
      A.Open(File);
    } catch (const ECobaltArchive&) {
      return 0;
    }
    std::vector<std::pair<std::string, int>> Files;
    try {
      Files = A.GetFiles();
    } catch (const ECobaltArchive&) {
      return 0;
    }
    const std::string Duplicate = A.FindDuplicateName();
    std::vector<TRead> Contents;
    for (const auto& [Name, Index] : Files) {
      const bool Plain = Name != "." && Name != ".." && Name.find_first_of("/\\") == std::string::npos;
      if (Plain && A.FindFile(Name) < 0) Die("a plain file name is not found", Name);
      CheckBound(A, Name, Index);
      Contents.push_back(Read(A, Index));
      const std::string Out = Work + "/out.bin";
      bool Extracted = false;
      try {
        A.ExtractEntry(Index, Out, Limit);
        Extracted = true;
      } catch (const ECobaltArchive&) {
      }
      // Extracting inflates in pieces and wants the deflate stream's end;
      // reading stops at the entry's size. So extracting may refuse what
      // reading takes (an empty stream, one cut after its last byte), never
      // the other way round.
      if (Extracted && !Contents.back().Ok) Die("extracting took what reading refuses", Name);
      if (Extracted && ReadFile(Out) != Contents.back().Content) Die("extracted content differs", Name);
      fs::remove(Out);
    }
    // An archive without files is never rebuilt (nothing in it changes), and
    // one without entries at all would not read back.
    if (Files.empty()) return 0;
    try {
      A.Rebuild(std::vector<std::pair<int, std::string>>{});
    } catch (const ECobaltDuplicateEntry&) {
      if (Duplicate.empty()) Die("a rebuild refused duplicates nobody found", "");
      return 0;
    } catch (const ECobaltArchive&) {
      return 0;
    }
    if (!Duplicate.empty()) Die("a rebuild took two entries of one file", Duplicate);
    TCobaltArchive B;
    B.Open(File);
    const auto Again = B.GetFiles();
    if (Again.size() != Files.size()) Die("the rebuilt archive has other files", "");
    for (size_t I = 0; I < Files.size(); ++I) {
      if (Again[I].first != Files[I].first) Die("a rebuilt file changed its name", Files[I].first);
      const TRead R = Read(B, Again[I].second);
      if (R.Ok != Contents[I].Ok || R.Content != Contents[I].Content) Die("a rebuilt file changed", Files[I].first);
    }
  } catch (const ECobaltArchive& E) {
    Die("an archive failure left where it is handled", E.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& E) {
    Die("an exception other than the archive's", E.what());
  }
  return 0;
}
