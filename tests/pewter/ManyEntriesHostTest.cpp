// A project archive of more entries than its end record's 16 bits count,
// as a writer without ZIP64 leaves it: Python's zipfile writes 100,011
// entries, and its ZIP64 end record is dropped, so that the end record says
// 34,475 while the directory holds 100,011 records. Each call is made in a
// process of its own (ConverterCall), as an outside host makes it. Wherever
// the project's tables lie among the entries, Velalink converts the project
// as it converts the same project alone, and Pewter re-prices it and writes
// it back with every entry, as Python's zipfile reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ChildPeak.h"
#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

// Named: the test programs are built as unity files.
namespace many_entries {

constexpr int Entries = 100011;

// One call of the library folder's converter on Source into an empty
// folder Out: convert, or re-price "水泥" at 2.5.
int Call(bool RePrice, const std::string& Source, const std::string& Out) {
  fs::remove_all(Out);
  fs::create_directories(Out);
  std::vector<std::string> Argv{CONVERTER_CALL, RePrice ? "calculate" : "convert", OSTRA_CONVERTERS_DIR, Source,
                                Out + "/d.vela"};
  if (RePrice) Argv.insert(Argv.end(), {"水泥", "2.5"});
  const child_peak::TChildRun Run = child_peak::Run(Argv, {.MergeErrors = true});
  EXPECT_EQ(Run.Output, "");
  return Run.ExitCode;
}

std::map<std::string, std::string> FilesOf(const std::string& Dir) {
  std::map<std::string, std::string> Files;
  for (const auto& E : fs::directory_iterator(Dir)) Files[E.path().filename().string()] = ReadWholeFile(E.path());
  return Files;
}

// Runs a Python script with the given arguments; the exit status.
int Python(const TTempDir& Dir, const std::string& Script, const std::string& Args) {
  WriteWholeFile(Dir / "script.py", Script);
  return RunCommand("python3 " + (Dir / "script.py") + " " + Args);
}

// The project of Plain (an archive of our writer) among fillers
// "f/<I>.txt" holding "file <I>", 100,011 entries in all, its files first
// or last, written by Python's zipfile with the count wrapped.
void WriteWrapped(const TTempDir& Dir, const std::string& Plain, const std::string& Out, bool TablesFirst) {
  ASSERT_EQ(Python(Dir, R"(
import gc, io, struct, sys, zipfile
gc.disable()
plain, out, head_size, where, total = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
data = open(plain, "rb").read()
project = zipfile.ZipFile(io.BytesIO(data[head_size:]))
tables = [(i.filename, project.read(i)) for i in project.infolist()]
fillers = [(f"f/{i}.txt", f"file {i}".encode()) for i in range(total - len(tables))]
zipped = io.BytesIO()
with zipfile.ZipFile(zipped, "w") as z:
    for name, content in tables + fillers if where == "first" else fillers + tables:
        z.writestr(zipfile.ZipInfo(name), content,
                   compress_type=zipfile.ZIP_STORED if name.startswith("f/") else zipfile.ZIP_DEFLATED)
zipped = zipped.getvalue()
end = zipped.rfind(b"PK\x05\x06")
assert zipped[end - 20:end - 16] == b"PK\x06\x07" and zipped[end - 76:end - 72] == b"PK\x06\x06"
record = bytearray(zipped[end:])
struct.pack_into("<HH", record, 8, total % 65536, total % 65536)
open(out, "wb").write(data[:head_size] + zipped[:end - 76] + bytes(record))
)",
                   Plain + " " + Out + " " + std::to_string(CobaltMagicSize + CobaltUserDataSize) + " " +
                       (TablesFirst ? "first" : "last") + " " + std::to_string(Entries)),
            0);
}

// Converted and re-priced, the project of 100,011 entries gives what the
// project alone gives, and after the re-pricing every entry is back in its
// place with its bytes, the summary as the project alone has it re-priced.
void ExpectEveryEntryTaken(bool TablesFirst) {
  TTempDir Dir;
  const std::string Plain = Dir / "plain.cbx", Alone = Dir / "alone.cbx", Wrapped = Dir / "wrapped.cbx",
                    Source = Dir / "p.cbx";
  CementAndSteel().WriteArchive(Plain);
  WriteWrapped(Dir, Plain, Wrapped, TablesFirst);
  std::map<bool, std::map<std::string, std::string>> Expected;
  for (const bool RePrice : {false, true}) {
    fs::copy_file(Plain, Alone, fs::copy_options::overwrite_existing);
    ASSERT_EQ(Call(RePrice, Alone, Dir / "alone"), 1);
    Expected[RePrice] = FilesOf(Dir / "alone");
  }

  fs::copy_file(Wrapped, Source);
  EXPECT_EQ(Call(false, Source, Dir / "out"), 1);
  EXPECT_EQ(FilesOf(Dir / "out"), Expected[false]);
  EXPECT_TRUE(ReadWholeFile(Source) == ReadWholeFile(Wrapped)) << "the source was rewritten";

  EXPECT_EQ(Call(true, Source, Dir / "out"), 1);
  EXPECT_EQ(FilesOf(Dir / "out"), Expected[true]);
  // Every entry of the new archive is read and its CRC checked; one whose
  // CRC and size are those of the old entry holds the old bytes.
  EXPECT_EQ(Python(Dir, R"(
import gc, io, sys, zipfile
gc.disable()
head_size, total = int(sys.argv[4]), int(sys.argv[5])
before, after, alone = (zipfile.ZipFile(io.BytesIO(open(f, "rb").read()[head_size:])) for f in sys.argv[1:4])
names = before.namelist()
assert len(names) == total, len(names)
assert after.namelist() == names, len(after.namelist())
assert after.testzip() is None, after.testzip()
changed = [a.filename for b, a in zip(before.infolist(), after.infolist())
           if (b.CRC, b.file_size) != (a.CRC, a.file_size)]
assert changed == ["GljTotal.DB"], changed[:5]
assert after.read("GljTotal.DB") == alone.read("GljTotal.DB")
)",
                   Wrapped + " " + Source + " " + Alone + " " + std::to_string(CobaltMagicSize + CobaltUserDataSize) +
                       " " + std::to_string(Entries)),
            0);
}

TEST(ManyEntries, BothConvertersTakeEveryEntryWithTheTablesFirst) { ExpectEveryEntryTaken(true); }

TEST(ManyEntries, BothConvertersTakeEveryEntryWithTheTablesLast) { ExpectEveryEntryTaken(false); }

}  // namespace many_entries
