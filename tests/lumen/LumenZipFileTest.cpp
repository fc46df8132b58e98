#include "LumenZipFile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include <zlib.h>

#include "Classes.h"
#include "DateUtils.h"
#include "LumenZipEnc.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "ChildPeak.h"
#include "ZipCrafted.h"
#include "ZipLayout.h"

namespace fs = std::filesystem;

namespace {

std::string Le16(uint16_t V) { return {char(V & 0xFF), char(V >> 8)}; }
std::string Le32(uint32_t V) { return Le16(uint16_t(V & 0xFFFF)) + Le16(uint16_t(V >> 16)); }
std::string Le64(uint64_t V) { return Le32(uint32_t(V & 0xFFFFFFFFu)) + Le32(uint32_t(V >> 32)); }

TZipFileEntry* Raw(const Ref<IZipFileEntry>& E) { return dynamic_cast<TZipFileEntry*>(E.get()); }
TZipFile* Raw(const Ref<IZipFile>& Z) { return dynamic_cast<TZipFile*>(Z.get()); }

// Runs a Python script with the given arguments; the exit status.
int Python(const TTempDir& T, const std::string& Script, const std::string& Args = "") {
  std::string File = T / "script.py";
  WriteWholeFile(File, Script);
  return RunCommand("python3 " + File + " " + Args);
}

// An archive built field by field, for layouts no tool writes (names in
// code page 936, descriptors without their signature, records that disagree
// with the data). Data is what is stored; Method, the declared size and the
// CRC follow it unless a case says otherwise.
struct TRawEntry {
  std::string NameBytes;
  std::string Data;
  uint16_t Flags = 0;
  bool DescriptorSignature = true;
  uint16_t Method = 0;
  std::optional<uint32_t> Declared = std::nullopt;
  std::optional<uint32_t> CRC = std::nullopt;
};

std::string BuildRawZip(const std::vector<TRawEntry>& Entries) {
  std::string Out, Central;
  for (const TRawEntry& E : Entries) {
    uint32_t CRC = E.CRC.value_or(CRC32OfString(E.Data));
    bool Desc = E.Flags & 8;
    std::string Fields = Le16(20) + Le16(E.Flags) + Le16(E.Method) + Le16(0x3905) + Le16(0x58A6);
    std::string Sizes =
        Le32(CRC) + Le32(uint32_t(E.Data.size())) + Le32(E.Declared.value_or(uint32_t(E.Data.size())));
    uint32_t Offset = uint32_t(Out.size());
    Out += Le32(0x04034B50) + Fields + (Desc ? std::string(12, '\0') : Sizes) + Le16(uint16_t(E.NameBytes.size())) +
           Le16(0) + E.NameBytes + E.Data;
    if (Desc) Out += (E.DescriptorSignature ? Le32(0x08074B50) : "") + Sizes;
    Central += Le32(0x02014B50) + Le16(20) + Fields + Sizes + Le16(uint16_t(E.NameBytes.size())) + Le16(0) +
               Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(Offset) + E.NameBytes;
  }
  uint32_t CDOffset = uint32_t(Out.size());
  return Out + Central + Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(uint16_t(Entries.size())) +
         Le16(uint16_t(Entries.size())) + Le32(uint32_t(Central.size())) + Le32(CDOffset) + Le16(0);
}

// Raw deflate data of Content. Cut short, the stream lacks its last block
// (flushed as a writer does mid-stream): every byte is there, its end is not.
std::string RawDeflate(const std::string& Content, bool CutShort = false) {
  z_stream Z{};
  EXPECT_EQ(deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string Out(deflateBound(&Z, uLong(Content.size())) + 64, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Content.data()));
  Z.avail_in = uInt(Content.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = uInt(Out.size());
  EXPECT_EQ(deflate(&Z, CutShort ? Z_SYNC_FLUSH : Z_FINISH), CutShort ? Z_OK : Z_STREAM_END);
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// Catches the archive's exception and hands back its message.
std::string ZipError(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZipFileException& E) {
    return E.Message();
  }
  return "(no EZipFileException)";
}

std::vector<std::string> FilesBelow(const std::string& Dir) {
  std::vector<std::string> R;
  if (!fs::exists(Dir)) return R;
  for (auto& E : fs::recursive_directory_iterator(Dir))
    if (!E.is_directory()) R.push_back(fs::relative(E.path(), Dir).string());
  std::sort(R.begin(), R.end());
  return R;
}

// One stored entry "a.txt" holding "hello", dated 2024-05-06 07:08:10,
// written out byte by byte.
const unsigned char HandMade[] = {
    // local header
    0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x39, 0xA6, 0x58, 0x86, 0xA6, 0x10, 0x36,
    0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't',
    'h', 'e', 'l', 'l', 'o',
    // central record
    0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x39, 0xA6, 0x58, 0x86, 0xA6,
    0x10, 0x36, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't',
    // end record
    0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x33, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x00, 0x00};

std::string HandMadeBytes() { return std::string(reinterpret_cast<const char*>(HandMade), sizeof HandMade); }

// Text that deflates well and a binary block larger than the read buffer.
std::string Text() {
  std::string S;
  for (int I = 0; I < 2000; ++I) S += "line " + std::to_string(I) + " of the bill\n";
  return S;
}
std::string Binary(size_t N, unsigned Seed) {
  std::string S(N, '\0');
  uint32_t X = Seed * 2654435761u + 1;
  for (char& C : S) {
    X = X * 1103515245u + 12345u;
    C = char(X >> 24);
  }
  return S;
}

}  // namespace

TEST(LumenZipFile, ReadsTheHandMadeArchive) {
  TMemoryStream S(HandMadeBytes());
  Ref<IZipFile> Z = NewZipFile();
  Z->LoadFromStream(&S);
  ASSERT_EQ(Z->GetCount(), 1);
  Ref<IZipFileEntry> E = Z->GetEntry(0);
  EXPECT_EQ(E->GetName(), "a.txt");
  EXPECT_EQ(E->GetData(), "hello");
  EXPECT_EQ(E->GetCRC32(), 0x3610A686u);
  EXPECT_EQ(E->GetSize(), 5);
  EXPECT_EQ(E->GetCompressedSize(), 5);
  EXPECT_FALSE(E->GetEncrypted());
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", E->GetDateTime()), "2024-05-06 07:08:10");
  EXPECT_EQ(Z->GetHeader(), "");
  EXPECT_EQ(Z->GetComment(), "");
  EXPECT_EQ(dynamic_cast<TZipFile*>(Z.get())->GetEndRecord(), HandMadeBytes().substr(sizeof HandMade - 22));

  // The fixture is a real archive to an independent reader too.
  TTempDir T;
  WriteWholeFile(T / "hand.zip", HandMadeBytes());
  ASSERT_EQ(RunCommand("unzip -p " + (T / "hand.zip") + " a.txt > " + (T / "out.txt")), 0);
  EXPECT_EQ(ReadWholeFile(T / "out.txt"), "hello");
}

TEST(LumenZipFile, WriterProducesTheHandMadeBytes) {
  Ref<IZipFile> Z = NewZipFile();
  Ref<IZipFileEntry> E = Z->AddEntry("a.txt");
  Raw(E)->LocalRecord().Method = 0;
  E->SetDateTime(EncodeDate(2024, 5, 6) + EncodeTime(7, 8, 10, 0));
  E->SetData("hello");
  TMemoryStream S;
  Z->SaveToStream(&S);
  EXPECT_EQ(S.DataString(), HandMadeBytes());
}

TEST(LumenZipFile, OurArchivesAreReadByUnzipAndPython) {
  TTempDir T;
  std::string Big = Binary(70000, 1);
  {
    Ref<IZipFile> Z = NewZipFile();
    Z->AddBuffer("readme.txt", Text().data(), int64_t(Text().size()));
    Ref<IZipFileEntry> Stored = Z->AddEntry("bin\\data.bin");
    Raw(Stored)->LocalRecord().Method = 0;
    Stored->SetData(Big);
    Z->AddEntry("empty.txt");
    Z->AddBuffer("数据/表格.txt", "造价指标", 12);
    Z->AddEntry("folder/")->SetAttributes(0x10);
    Z->SetComment("archive comment");
    Z->SaveToFile(T / "ours.zip");
    EXPECT_LT(Z->GetEntry(0)->GetCompressedSize(), Z->GetEntry(0)->GetSize() / 4);
  }
  ASSERT_EQ(RunCommand("unzip -tq " + (T / "ours.zip") + " > /dev/null"), 0);
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && unzip -q ours.zip -d byunzip"), 0);
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.comment == b"archive comment"
names = [i.filename for i in z.infolist()]
assert names == ["readme.txt", "bin/data.bin", "empty.txt", "数据/表格.txt", "folder/"], names
assert z.getinfo("数据/表格.txt").flag_bits & 0x800
assert not z.getinfo("readme.txt").flag_bits & 0x800
assert z.getinfo("bin/data.bin").compress_type == zipfile.ZIP_STORED
z.extractall(sys.argv[2])
)", (T / "ours.zip") + " " + (T / "bypython")),
            0);
  for (std::string Dir : {T / "byunzip", T / "bypython"}) {
    EXPECT_EQ(ReadWholeFile(Dir + "/readme.txt"), Text()) << Dir;
    EXPECT_EQ(ReadWholeFile(Dir + "/bin/data.bin"), Big) << Dir;
    EXPECT_EQ(ReadWholeFile(Dir + "/empty.txt"), "") << Dir;
    EXPECT_EQ(ReadWholeFile(Dir + "/数据/表格.txt"), "造价指标") << Dir;
    EXPECT_TRUE(fs::is_directory(Dir + "/folder")) << Dir;
  }
  Ref<IZipFile> Back = OpenZipFile(T / "ours.zip");
  ASSERT_EQ(Back->GetCount(), 5);
  EXPECT_EQ(Back->ExtractToString("BIN/DATA.BIN"), Big);
  EXPECT_EQ(Back->GetComment(), "archive comment");
}

TEST(LumenZipFile, ReadsWhatPythonAndZipWrite) {
  TTempDir T;
  WriteWholeFile(T / "a.txt", Text());
  WriteWholeFile(T / "b.bin", Binary(5000, 2));
  fs::create_directories(T / "tree/sub");
  WriteWholeFile(T / "tree/sub/c.txt", "in a folder");
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
text = open(sys.argv[1] + "/a.txt", "rb").read()
binary = open(sys.argv[1] + "/b.bin", "rb").read()
def fill(z):
    z.writestr(zipfile.ZipInfo("stored.bin"), binary, compress_type=zipfile.ZIP_STORED)
    z.writestr("deflated.txt", text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("名称.txt", "中文内容".encode(), compress_type=zipfile.ZIP_DEFLATED)
    z.comment = b"from python"
with zipfile.ZipFile(sys.argv[1] + "/py.zip", "w") as z:
    fill(z)
# Written to a pipe, sizes follow the data in descriptors (flag bit 3).
with zipfile.ZipFile(sys.stdout.buffer, "w") as z:
    fill(z)
)", T.Path() + " | cat > " + (T / "pystream.zip")),
            0);
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && zip -qr zipped.zip a.txt tree && zip -q0 stored.zip b.bin && "
                       "zip -q - a.txt b.bin | cat > zipstream.zip"),
            0);
  for (const char* Name : {"py.zip", "pystream.zip"}) {
    Ref<IZipFile> Z = OpenZipFile(T / Name);
    ASSERT_EQ(Z->GetCount(), 3) << Name;
    EXPECT_EQ(Z->ExtractToString("stored.bin"), Binary(5000, 2)) << Name;
    EXPECT_EQ(Z->ExtractToString("deflated.txt"), Text()) << Name;
    EXPECT_EQ(Z->ExtractToString("名称.txt"), "中文内容") << Name;
    EXPECT_EQ(Z->GetComment(), "from python");
    bool Streamed = std::string(Name) == "pystream.zip";
    for (int I = 0; I < 3; ++I) EXPECT_EQ((Raw(Z->GetEntry(I))->LocalRecord().Flags & 8) != 0, Streamed) << Name;
  }
  Ref<IZipFile> Z = OpenZipFile(T / "zipped.zip");
  EXPECT_EQ(Z->ExtractToString("a.txt"), Text());
  EXPECT_EQ(Z->ExtractToString("tree/sub/c.txt"), "in a folder");
  EXPECT_GE(Z->IndexOf("tree/sub/"), 0);
  EXPECT_EQ(OpenZipFile(T / "stored.zip")->ExtractToString("b.bin"), Binary(5000, 2));
  Ref<IZipFile> S = OpenZipFile(T / "zipstream.zip");
  EXPECT_NE(Raw(S->GetEntry(0))->LocalRecord().Flags & 8, 0);
  EXPECT_EQ(S->ExtractToString("a.txt"), Text());
  EXPECT_EQ(S->ExtractToString("b.bin"), Binary(5000, 2));
  S->ExtractAll(T / "out");
  EXPECT_EQ(ReadWholeFile(T / "out/b.bin"), Binary(5000, 2));
}

namespace {

// The roads an archive is loaded by: a file through its own buffered
// reader, memory, and an unbuffered file stream.
struct TRoad {
  const char* Name;
  std::function<void(const Ref<IZipFile>&, const std::string&)> Load;
};
const TRoad Roads[] = {
    {"file", [](const Ref<IZipFile>& Z, const std::string& F) { Z->LoadFromFile(F); }},
    {"memory",
     [](const Ref<IZipFile>& Z, const std::string& F) {
       TMemoryStream S(ReadWholeFile(F));
       Z->LoadFromStream(&S);
     }},
    {"stream",
     [](const Ref<IZipFile>& Z, const std::string& F) {
       TFileStream S(F, fmOpenRead);
       Z->LoadFromStream(&S);
     }},
};

}  // namespace

// Info-ZIP (`zip -fz`, and input piped into zip) puts 0xFFFFFFFF in a local
// header's sizes and the real ones in its ZIP64 extra block; Python's
// zipfile (force_zip64) writes that block too, beside the real sizes
// (3.11.2, Debian's) or beside 0xFFFFFFFF (later versions). Both shapes are
// made here from whichever Python wrote, so that each is read on every
// machine. Piped into a pipe, the sizes follow the data in a descriptor of
// 8-byte sizes, with zeros or 0xFFFFFFFF in the header. Python's empty
// archive is its end record alone. Each is read on every road as Python
// lists and reads it, and saved again (as read, and written anew) reads back
// the same and passes unzip.
TEST(LumenZipFile, ArchivesWithZip64FieldsOrNoEntriesAreReadAsPythonListsThem) {
  TTempDir T;
  WriteWholeFile(T / "a.txt", Text());
  WriteWholeFile(T / "b.bin", Binary(5000, 7));
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && zip -q -fz fz.zip a.txt b.bin && zip -q0 -fz fz-stored.zip b.bin && "
                       "cat a.txt | zip -q > piped.zip && cat b.bin | zip -q | cat > piped-stream.zip"),
            0);
  ASSERT_EQ(Python(T, R"(
import os, struct, sys, zipfile
os.chdir(sys.argv[1])
text, binary = open("a.txt", "rb").read(), open("b.bin", "rb").read()
def fill(z):
    for name, data, method in (("a.txt", text, zipfile.ZIP_DEFLATED), ("dir/b.bin", binary, zipfile.ZIP_STORED)):
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        with z.open(info, "w", force_zip64=True) as f:
            f.write(data)
with zipfile.ZipFile("py64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    fill(z)
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open("py64-stream.zip", "wb") as f, zipfile.ZipFile(Pipe(f), "w", zipfile.ZIP_DEFLATED) as z:
    fill(z)
# Python's archives in both shapes of local header, whichever this Python
# writes: the header's sizes at 0xFFFFFFFF ("marked"), or the real ones
# (zeros, when they follow in a descriptor), the ZIP64 block kept as written.
for written in ("py64.zip", "py64-stream.zip"):
    data = bytearray(open(written, "rb").read())
    headers = [(i.header_offset, i) for i in zipfile.ZipFile(written).infolist()]
    for shape in ("marked", "sized"):
        out = bytearray(data)
        for at, info in headers:
            assert out[at:at + 4] == b"PK\x03\x04" and b"\x01\x00" in out[at + 30:at + 30 + 60]
            described = out[at + 6] & 8
            sizes = (0xFFFFFFFF, 0xFFFFFFFF) if shape == "marked" else (
                (0, 0) if described else (info.compress_size, info.file_size))
            out[at + 18:at + 26] = struct.pack("<II", *sizes)
        open(written[:-4] + "-" + shape + ".zip", "wb").write(out)
with zipfile.ZipFile("py-empty.zip", "w"):
    pass
with zipfile.ZipFile("py-empty-comment.zip", "w") as z:
    z.comment = b"nothing inside"
# What Python lists and reads: a line per entry, its content beside it.
for archive in sorted(f for f in os.listdir(".") if f.endswith(".zip")):
    with zipfile.ZipFile(archive) as z, open(archive + ".list", "w") as out:
        for n, info in enumerate(z.infolist()):
            out.write(info.filename + "\n")
            open("%s.%d" % (archive, n), "wb").write(z.read(info))
)", T.Path()),
            0);
  const std::vector<std::string> Archives = {
      "fz.zip",           "fz-stored.zip",          "piped.zip",         "piped-stream.zip",
      "py64.zip",         "py64-marked.zip",        "py64-sized.zip",    "py64-stream.zip",
      "py64-stream-marked.zip", "py64-stream-sized.zip", "py-empty.zip", "py-empty-comment.zip"};
  // The archives are of the shapes meant: sizes at their markers, the real
  // ones (or zeros, before a descriptor) beside a ZIP64 block, or no entry.
  for (const char* A : {"fz.zip", "piped.zip", "piped-stream.zip", "py64-marked.zip", "py64-stream-marked.zip"})
    EXPECT_EQ(ReadWholeFile(T / A).substr(18, 8), std::string(8, '\xFF')) << A;
  const std::string Sized = ReadWholeFile(T / "py64-sized.zip");
  EXPECT_EQ(Sized.substr(22, 4), Le32(uint32_t(Text().size())));
  EXPECT_NE(Sized.substr(18, 4), Le32(0xFFFFFFFF));
  EXPECT_EQ(ReadWholeFile(T / "py64-stream-sized.zip").substr(18, 8), std::string(8, '\0'));
  // The first local header's extra field begins with the ZIP64 block.
  for (const char* A : {"py64-marked.zip", "py64-sized.zip", "py64-stream-marked.zip", "py64-stream-sized.zip"})
    EXPECT_EQ(ReadWholeFile(T / A).substr(30 + 5, 2), Le16(1)) << A;
  EXPECT_EQ(ReadWholeFile(T / "py-empty.zip").size(), 22u);
  for (const std::string& A : Archives) {
    const std::string File = T / A;
    std::vector<std::string> Listed;
    std::stringstream List(ReadWholeFile(File + ".list"));
    for (std::string Line; std::getline(List, Line);) Listed.push_back(Line);
    EXPECT_TRUE(IsZipFile(File)) << A;
    for (const TRoad& Road : Roads) {
      SCOPED_TRACE(A + " by " + Road.Name);
      Ref<IZipFile> Z = NewZipFile();
      ASSERT_NO_THROW(Road.Load(Z, File)) << ZipError([&] { Road.Load(NewZipFile(), File); });
      ASSERT_EQ(Z->GetCount(), int(Listed.size()));
      for (int I = 0; I < Z->GetCount(); ++I) {
        EXPECT_EQ(Z->GetEntry(I)->GetName(), Listed[size_t(I)]);
        EXPECT_TRUE(Z->GetEntry(I)->GetData() == ReadWholeFile(File + "." + std::to_string(I))) << I;
      }
    }
    for (bool KeepRead : {true, false}) {
      SCOPED_TRACE(A + (KeepRead ? " saved as read" : " saved anew"));
      Ref<IZipFile> Z = OpenZipFile(File);
      Raw(Z)->SetKeepReadRecords(KeepRead);
      const std::string Out = T / "saved.zip";
      Z->SaveToFile(Out);
      Ref<IZipFile> Back = OpenZipFile(Out);
      ASSERT_EQ(Back->GetCount(), int(Listed.size()));
      for (int I = 0; I < Back->GetCount(); ++I)
        EXPECT_TRUE(Back->GetEntry(I)->GetData() == ReadWholeFile(File + "." + std::to_string(I))) << I;
      if (!Listed.empty()) {
        EXPECT_EQ(RunCommand("unzip -tqq " + Out + " > /dev/null"), 0);
      }
    }
  }
  // Extracted, an empty archive leaves an empty folder.
  OpenZipFile(T / "py-empty.zip")->ExtractAll(T / "out");
  EXPECT_TRUE(fs::is_directory(T / "out"));
  EXPECT_TRUE(FilesBelow(T / "out").empty());
}

namespace {

// One stored entry "a.txt" holding "hello": the local header's sizes, the
// central record's sizes, offset and disk as given (a field at its marker
// 0xFFFFFFFF / 0xFFFF), each record with its extra field.
struct TZip64Layout {
  uint32_t LocalSize = 5, LocalPacked = 5;
  std::string LocalExtra = "";
  uint32_t Size = 5, Packed = 5, Offset = 0;
  uint16_t Disk = 0;
  std::string CentralExtra = "";
};

std::string Zip64Block(const std::string& Values) { return Le16(1) + Le16(uint16_t(Values.size())) + Values; }

std::string BuildZip64Layout(const TZip64Layout& L) {
  const std::string Name = "a.txt", Data = "hello";
  const std::string Common = Le16(45) + Le16(0) + Le16(0) + Le16(0x3905) + Le16(0x58A6) + Le32(CRC32OfString(Data));
  const std::string Local = Le32(0x04034B50) + Common + Le32(L.LocalPacked) + Le32(L.LocalSize) +
                            Le16(uint16_t(Name.size())) + Le16(uint16_t(L.LocalExtra.size())) + Name + L.LocalExtra +
                            Data;
  const std::string Central = Le32(0x02014B50) + Le16(45) + Common + Le32(L.Packed) + Le32(L.Size) +
                              Le16(uint16_t(Name.size())) + Le16(uint16_t(L.CentralExtra.size())) + Le16(0) +
                              Le16(L.Disk) + Le16(0) + Le32(0) + Le32(L.Offset) + Name + L.CentralExtra;
  return Local + Central + Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(1) + Le16(1) +
         Le32(uint32_t(Central.size())) + Le32(uint32_t(Local.size())) + Le16(0);
}

}  // namespace

// A field at its ZIP64 marker takes its value from the record's ZIP64 block,
// which holds only the fields at their markers, in their order; a size or
// offset whose value is not there, or whose value lies beyond the archive's
// bytes, is refused naming the entry, on every road.
TEST(LumenZipFileHostile, FieldsAtTheirZip64MarkerAreReadFromTheBlockOrRefused) {
  TTempDir T;
  const uint32_t M = 0xFFFFFFFF;
  const std::string Missing = "压缩文件记录中的大小或位置缺少 ZIP64 扩展信息（文件 a.txt）";
  struct {
    const char* What;
    TZip64Layout Layout;
    const char* Expected;  // nullptr: reads "hello"
  } Cases[] = {
      {"local sizes in the block", {.LocalSize = M, .LocalPacked = M, .LocalExtra = Zip64Block(Le64(5) + Le64(5))},
       nullptr},
      {"only the local packed size at its marker", {.LocalPacked = M, .LocalExtra = Zip64Block(Le64(5))}, nullptr},
      {"every central field at its marker",
       {.Size = M, .Packed = M, .Offset = M, .Disk = 0xFFFF,
        .CentralExtra = Le16(0x5455) + Le16(1) + "x" + Zip64Block(Le64(5) + Le64(5) + Le64(0) + Le32(0))},
       nullptr},
      {"only the central offset at its marker", {.Offset = M, .CentralExtra = Zip64Block(Le64(0))}, nullptr},
      {"local sizes without a block", {.LocalSize = M, .LocalPacked = M}, Missing.c_str()},
      {"local sizes with a block of one", {.LocalSize = M, .LocalPacked = M, .LocalExtra = Zip64Block(Le64(5))},
       Missing.c_str()},
      {"central size without a block", {.Size = M}, Missing.c_str()},
      {"central offset without a block", {.Offset = M, .CentralExtra = Le16(0x5455) + Le16(0)}, Missing.c_str()},
      // Nobody uses the disk number: every other reader takes the entry.
      {"central disk without its value", {.Offset = M, .Disk = 0xFFFF, .CentralExtra = Zip64Block(Le64(0))},
       nullptr},
      {"central disk at its marker, no block at all", {.Disk = 0xFFFF}, nullptr},
      {"a block running past the extra field",
       {.LocalSize = M, .LocalPacked = M, .LocalExtra = Le16(1) + Le16(16) + Le64(5)}, Missing.c_str()},
      {"a local packed size past the archive",
       {.LocalSize = M, .LocalPacked = M, .LocalExtra = Zip64Block(Le64(5) + Le64(100000))},
       "压缩文件不完整或文件大小超出压缩文件范围（文件 a.txt）"},
      {"a local size of 4 GB",
       {.LocalSize = M, .LocalPacked = M, .LocalExtra = Zip64Block(Le64(uint64_t(1) << 32) + Le64(5))},
       "文件超过 4GB，不支持（文件 a.txt）"},
      {"a central offset past the archive", {.Offset = M, .CentralExtra = Zip64Block(Le64(100000))},
       "压缩文件目录区已损坏，找不到文件头（文件 a.txt）"},
      {"a central offset of 8 GB", {.Offset = M, .CentralExtra = Zip64Block(Le64(uint64_t(1) << 33))},
       "压缩文件目录区已损坏，找不到文件头（文件 a.txt）"},
  };
  for (const auto& C : Cases) {
    const std::string File = T / "in.zip";
    WriteWholeFile(File, BuildZip64Layout(C.Layout));
    for (const TRoad& Road : Roads) {
      SCOPED_TRACE(std::string(C.What) + " by " + Road.Name);
      Ref<IZipFile> Z = NewZipFile();
      if (C.Expected) {
        EXPECT_EQ(ZipError([&] { Road.Load(Z, File); }), C.Expected);
        continue;
      }
      ASSERT_NO_THROW(Road.Load(Z, File)) << ZipError([&] { Road.Load(NewZipFile(), File); });
      ASSERT_EQ(Z->GetCount(), 1);
      EXPECT_EQ(Z->GetEntry(0)->GetData(), "hello");
      EXPECT_EQ(Z->GetEntry(0)->GetSize(), 5);
    }
  }
}

TEST(LumenZipFile, TraditionalCipherWorksBothWays) {
  TTempDir T;
  WriteWholeFile(T / "a.txt", Text());
  WriteWholeFile(T / "b.bin", Binary(3000, 3));
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && zip -q -P secret enc.zip a.txt && zip -q0 -P secret enc.zip b.bin"), 0);
  Ref<IZipFile> Z = OpenZipFile(T / "enc.zip", "secret");
  EXPECT_TRUE(Z->GetEntry(0)->GetEncrypted());
  EXPECT_EQ(Z->ExtractToString("a.txt"), Text());
  EXPECT_EQ(Z->ExtractToString("b.bin"), Binary(3000, 3));

  for (const char* Wrong : {"", "Secret"}) {
    Ref<IZipFile> W = OpenZipFile(T / "enc.zip", Wrong);
    std::string Msg = ZipError([&] { W->ExtractToString("a.txt"); });
    EXPECT_EQ(Msg.rfind("解压密码不正确", 0), 0u) << Msg;
    EXPECT_NE(Msg.find("a.txt"), std::string::npos) << Msg;
  }
  Ref<IZipFile> Asked = OpenZipFile(T / "enc.zip");
  std::vector<std::string> AskedFor;
  Asked->SetOnPassword([&](IZipFileEntry* E, std::string& Password) {
    AskedFor.push_back(E->GetName());
    Password = "secret";
  });
  EXPECT_EQ(Asked->ExtractToString("b.bin"), Binary(3000, 3));
  EXPECT_EQ(AskedFor, std::vector<std::string>{"b.bin"});

  Ref<IZipFile> Ours = NewZipFile("pw2");
  Ours->AddBuffer("t.txt", Text().data(), int64_t(Text().size()));
  Ref<IZipFileEntry> S = Ours->AddEntry("s.bin");
  Raw(S)->LocalRecord().Method = 0;
  S->SetData(Binary(3000, 4));
  EXPECT_TRUE(S->GetEncrypted());
  EXPECT_EQ(S->GetCompressedSize(), 3000 + 12);
  Ours->SaveToFile(T / "ours.zip");
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && unzip -q -P pw2 ours.zip -d byunzip"), 0);
  EXPECT_EQ(ReadWholeFile(T / "byunzip/t.txt"), Text());
  EXPECT_EQ(ReadWholeFile(T / "byunzip/s.bin"), Binary(3000, 4));
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.read("s.bin", pwd=b"pw2") == open(sys.argv[2], "rb").read()
)", (T / "ours.zip") + " " + (T / "byunzip/s.bin")),
            0);
  EXPECT_EQ(OpenZipFile(T / "ours.zip", "pw2")->ExtractToString("s.bin"), Binary(3000, 4));

  EXPECT_EQ(ZipError([] { NewZipFile(std::string(81, 'p')); }), "压缩密码长度超过 80 字符");
  EXPECT_EQ(ZipError([&] { Ours->SetPassword(std::string(81, 'p')); }), "压缩密码长度超过 80 字符");
  Ours->SetPassword(std::string(80, 'p'));
}

TEST(LumenZipFile, PasswordSetAfterAddingLeavesThoseEntriesReadable) {
  Ref<IZipFile> Z = NewZipFile();
  Z->AddBuffer("plain.txt", "plain", 5);
  Z->SetPassword("late");
  Z->AddBuffer("secret.txt", "secret", 6);
  TMemoryStream S;
  Z->SaveToStream(&S);
  S.SetPosition(0);
  Ref<IZipFile> Back = NewZipFile("late");
  Back->LoadFromStream(&S);
  EXPECT_FALSE(Back->GetEntry(0)->GetEncrypted());
  EXPECT_TRUE(Back->GetEntry(1)->GetEncrypted());
  EXPECT_EQ(Back->ExtractToString("plain.txt"), "plain");
  EXPECT_EQ(Back->ExtractToString("secret.txt"), "secret");
}

TEST(LumenZipFile, PreambleAndLeadingBytesBecomeTheHeader) {
  TTempDir T;
  std::string Archive = HandMadeBytes();
  struct {
    std::string Front;
    std::string Header;
    bool Recognised;
  } Cases[] = {
      {"HVD " + Le32(10) + "造价 1.0", "造价 1.0", true},
      {"MZ any stub bytes\x01\x02", "MZ any stub bytes\x01\x02", true},
      // A length reaching past the end is no preamble: the eight bytes are
      // leading bytes like any others. The quick test still says no, since
      // it trusts the length.
      {"HVD " + Le32(1000000), "HVD " + Le32(1000000), false},
  };
  for (auto& C : Cases) {
    WriteWholeFile(T / "in.zip", C.Front + Archive);
    EXPECT_EQ(IsZipFile(T / "in.zip"), C.Recognised);
    Ref<IZipFile> Z = OpenZipFile(T / "in.zip");
    EXPECT_EQ(Z->GetHeader(), C.Header);
    EXPECT_EQ(Z->ExtractToString("a.txt"), "hello");
    Z->SaveToFile(T / "out.zip");
    std::string Saved = ReadWholeFile(T / "out.zip");
    EXPECT_EQ(Saved.substr(0, 8 + C.Header.size()), "HVD " + Le32(uint32_t(C.Header.size())) + C.Header);
    Ref<IZipFile> Again = OpenZipFile(T / "out.zip");
    EXPECT_EQ(Again->GetHeader(), C.Header);
    EXPECT_EQ(Again->ExtractToString("a.txt"), "hello");
  }
}

namespace {

// An archive of no entries as writers of ZIP64 records write it: bytes in
// front, the ZIP64 end record (counting Count entries in Size bytes of
// directory at offset 0) and its locator, then the end record, its fields
// at their markers or 0, and its comment.
std::string EmptyZip64(bool Markers, const std::string& Comment = "", const std::string& Front = "",
                       uint64_t Count = 0, uint64_t Size = 0) {
  const uint16_t Count16 = Markers ? 0xFFFF : 0;
  const uint32_t Field32 = Markers ? 0xFFFFFFFF : 0;
  return Front + Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(Count) + Le64(Count) +
         Le64(Size) + Le64(0) + Le32(0x07064B50) + Le32(0) + Le64(0) + Le32(1) + Le32(0x06054B50) + Le16(Count16) +
         Le16(Count16) + Le16(Count16) + Le16(Count16) + Le32(Field32) + Le32(Field32) +
         Le16(uint16_t(Comment.size())) + Comment;
}

}  // namespace

// An archive of no entries whose end record leaves its counts to a ZIP64
// end record (fields at their markers), or says 0 beside one (bsdtar's),
// is read as empty on every road and recognised, as Python and unzip read
// it; its ZIP64 records are no bytes in front. Such records counting an
// entry that is not there, or markers with no ZIP64 record to go to, are
// refused by all alike.
TEST(LumenZipFile, EmptyArchivesCountedByZip64RecordsAreReadAsEmpty) {
  TTempDir T;
  ASSERT_EQ(RunCommand("bsdtar --format zip --options zip:zip64 -cf " + (T / "bsdtar.zip") + " -T /dev/null"), 0);
  const std::string Bsdtar = ReadWholeFile(T / "bsdtar.zip");
  ASSERT_EQ(Bsdtar.substr(0, 4), "PK\x06\x06");
  const std::string Markers = EmptyZip64(true), Zeros = EmptyZip64(false);
  struct {
    const char* Name;
    std::string Bytes;
    bool Read;
    std::string Header;
    std::string Comment;
  } Cases[] = {
      {"bsdtar", Bsdtar, true, "", ""},
      {"markers", Markers, true, "", ""},
      {"zeros", Zeros, true, "", ""},
      {"markers and a comment", EmptyZip64(true, "nothing inside"), true, "", "nothing inside"},
      {"markers behind a stub", EmptyZip64(true, "", "MZ stub"), true, "MZ stub", ""},
      {"counts at their markers", Markers.substr(0, 76) + Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(0xFFFF) +
                                      Le16(0xFFFF) + Le32(0) + Le32(0) + Le16(0),
       true, "", ""},
      // A local header's signature spelt in a field of the ZIP64 end record
      // is no entry, nor where the archive begins.
      {"a local header's signature in the ZIP64 record", Markers.substr(0, 12) + "PK\x03\x04" + Markers.substr(16),
       true, "", ""},
      {"that signature beside zeros", Zeros.substr(0, 12) + "PK\x03\x04" + Zeros.substr(16), true, "", ""},
      {"an entry counted that is not there", EmptyZip64(true, "", "", 1, 46), false, "", ""},
      {"markers alone", Markers.substr(76), false, "", ""},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = T / "in.zip";
    WriteWholeFile(File, C.Bytes);
    // Python's zipfile and unzip read it as we must (unzip warns of an
    // empty archive with status 1).
    EXPECT_EQ(Python(T, "import sys, zipfile\nassert zipfile.ZipFile(sys.argv[1]).namelist() == []\n", File) == 0,
              C.Read);
    EXPECT_EQ(RunCommand("unzip -l " + File + " > /dev/null 2>&1") <= 1, C.Read);
    if (C.Read) {
      EXPECT_TRUE(IsZipFile(File));
    }
    for (const TRoad& Road : Roads) {
      SCOPED_TRACE(Road.Name);
      Ref<IZipFile> Z = NewZipFile();
      if (!C.Read) {
        EXPECT_THROW(Road.Load(Z, File), EZipFileException);
        continue;
      }
      ASSERT_NO_THROW(Road.Load(Z, File)) << ZipError([&] { Road.Load(NewZipFile(), File); });
      EXPECT_EQ(Z->GetCount(), 0);
      EXPECT_EQ(Z->GetHeader(), C.Header);
      EXPECT_EQ(Z->GetComment(), C.Comment);
    }
  }
}

TEST(LumenZipFile, RecognisesArchivesByTheirFirstBytes) {
  TTempDir T;
  struct {
    std::string Bytes;
    bool Expected;
  } Cases[] = {
      {HandMadeBytes(), true},
      {"HVD " + Le32(3) + "abc" + HandMadeBytes(), true},
      {std::string(60, 'x') + HandMadeBytes(), true},
      {std::string(61, 'x') + HandMadeBytes(), false},
      {"", false},
      {"HVD ", false},
      {"PK", false},
      {"just some text that is not an archive at all", false},
  };
  for (auto& C : Cases) {
    WriteWholeFile(T / "f", C.Bytes);
    EXPECT_EQ(IsZipFile(T / "f"), C.Expected) << C.Bytes.size();
  }
  EXPECT_THROW(IsZipFile(T / "missing"), EFOpenError);
  for (std::string Bytes : {std::string(), std::string("no archive here, only words")}) {
    WriteWholeFile(T / "bad", Bytes);
    EXPECT_EQ(ZipError([&] { OpenZipFile(T / "bad"); }), "压缩文件格式非法，无法读取文件头信息");
  }
}

TEST(LumenZipFile, NamesLookupsAndIndexes) {
  Ref<IZipFile> Z = NewZipFile();
  Z->AddBuffer("Dir/Same.txt", "first", 5);
  Z->AddBuffer("dir/same.TXT", "second", 6);
  EXPECT_EQ(Z->IndexOf("DIR/SAME.txt"), 1);
  EXPECT_EQ(Z->IndexOf("none"), -1);
  EXPECT_EQ(Z->ExtractToString("dir/same.txt"), "second");
  EXPECT_EQ(Z->ExtractToString("none"), "");
  char Buf[8];
  std::memset(Buf, 'z', sizeof Buf);
  Z->ExtractToBuffer("Dir/Same.txt", Buf, sizeof Buf);
  EXPECT_EQ(std::string(Buf, sizeof Buf), std::string("second\0\0", 8));
  Z->ExtractToBuffer("Dir/Same.txt", Buf, 3);
  EXPECT_EQ(std::string(Buf, 3), "sec");
  TMemoryStream Out;
  Z->ExtractToStream("dir/same.txt", &Out);
  EXPECT_EQ(Out.DataString(), "second");

  for (int Bad : {-1, 2}) EXPECT_EQ(ZipError([&] { Z->GetEntry(Bad); }), "访问索引越界");
  Z->Delete(5);
  Z->Delete(-1);
  EXPECT_EQ(Z->GetCount(), 2);
  Ref<IZipFileEntry> Kept = Z->GetEntry(0);
  Z->Delete(0);
  EXPECT_EQ(Z->GetCount(), 1);
  EXPECT_EQ(Kept->GetZipFile(), nullptr);
  Z->Clear();
  EXPECT_EQ(Z->GetCount(), 0);

  EXPECT_THROW(Z->AddStream("x", nullptr), EAssertionFailed);
  EXPECT_THROW(Z->LoadFromStream(nullptr), EAssertionFailed);
  EXPECT_THROW(Z->ExtractToStream("x", nullptr), EAssertionFailed);
  TMemoryStream In(std::string("from a stream"));
  In.SetPosition(5);
  EXPECT_EQ(Z->AddStream("s", &In)->GetData(), "from a stream");
  TMemoryStream Empty;
  EXPECT_EQ(Z->AddStream("e", &Empty)->GetSize(), 0);
}

TEST(LumenZipFile, EntryNamesAndPaths) {
  struct {
    const char* Path;
    const char* Name;
  } Cases[] = {
      {"C:\\a\\b.txt", "a/b.txt"},  {"\\\\server\\share\\dir\\f.txt", "dir/f.txt"},
      {"a\\b", "a/b"},              {"/abs/x.txt", "abs/x.txt"},
      {"rel/x.txt", "rel/x.txt"},   {"d:/x", "x"},
      {"//server/share", ""},
  };
  for (auto& C : Cases) EXPECT_EQ(ToZipEntryName(C.Path), C.Name) << C.Path;
  EXPECT_EQ(ZipEntryNameToPath("a/b\\c"), "a/b/c");
  EXPECT_EQ(NewZipFile()->AddEntry("C:\\Proj\\Bid.Vela")->GetName(), "Proj/Bid.Vela");
}

TEST(LumenZipFile, CodePage936NamesAreReadAndWrittenBackAsUTF8) {
  TTempDir T;
  std::string GBK = UTF8ToCP936("工程/数据.txt");
  ASSERT_FALSE(IsValidUTF8(GBK));
  WriteWholeFile(T / "gbk.zip", BuildRawZip({{GBK, "content"}, {"plain.txt", "p"}}));
  Ref<IZipFile> Z = OpenZipFile(T / "gbk.zip");
  EXPECT_EQ(Z->GetEntry(0)->GetName(), "工程/数据.txt");
  EXPECT_EQ(Z->ExtractToString("工程/数据.txt"), "content");
  Z->SaveToFile(T / "utf8.zip");
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.read("工程/数据.txt") == b"content"
assert z.getinfo("工程/数据.txt").flag_bits & 0x800
assert not z.getinfo("plain.txt").flag_bits & 0x800
)", T / "utf8.zip"),
            0);
}

TEST(LumenZipFile, DescriptorsWithAndWithoutSignatureAreSkipped) {
  std::string Bytes = BuildRawZip({{"one.txt", "first entry", 8, false},
                                      {"two.txt", "second entry", 8, true},
                                      {"three.txt", "third", 0}});
  TMemoryStream S(Bytes);
  Ref<IZipFile> Z = NewZipFile();
  Z->LoadFromStream(&S);
  ASSERT_EQ(Z->GetCount(), 3);
  EXPECT_EQ(Z->ExtractToString("one.txt"), "first entry");
  EXPECT_EQ(Z->ExtractToString("two.txt"), "second entry");
  EXPECT_EQ(Z->ExtractToString("three.txt"), "third");
  EXPECT_EQ(Z->GetEntry(0)->GetSize(), 11);
}

TEST(LumenZipFile, ExtractAllWritesFoldersFilesAndMaskMatches) {
  TTempDir T;
  Ref<IZipFile> Z = NewZipFile();
  Z->AddBuffer("VelaFiles/Bid.Vela", "bid", 3);
  Z->AddBuffer("VelaFiles/Units/u1.vela", "u1", 2);
  Z->AddBuffer("notes.txt", "notes", 5);
  Z->AddEntry("EmptyDir")->SetAttributes(0x10);
  Z->AddEntry("Other/");
  WriteWholeFile(T / "old.txt", "");
  fs::create_directories(T / "out");
  WriteWholeFile(T / "out/notes.txt", "stale content that is longer");
  Z->ExtractAll(T / "out/");
  EXPECT_EQ(FilesBelow(T / "out"),
            (std::vector<std::string>{"VelaFiles/Bid.Vela", "VelaFiles/Units/u1.vela", "notes.txt"}));
  EXPECT_EQ(ReadWholeFile(T / "out/notes.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(T / "out/EmptyDir"));
  EXPECT_TRUE(fs::is_directory(T / "out/Other"));

  Z->ExtractAll(T / "masked", "*.vela");
  EXPECT_EQ(FilesBelow(T / "masked"), (std::vector<std::string>{"VelaFiles/Bid.Vela", "VelaFiles/Units/u1.vela"}));
}

// An archive opened from a file leaves its entries' bytes there until they
// are read; every road that reads them still sees them: after the archive is
// gone, after more entries were added, and when it is saved over its own file.
TEST(LumenZipFile, EntriesOfAnArchiveFileAreReadWhenNeeded) {
  TTempDir T;
  const std::string File = T / "a.zip";
  {
    Ref<IZipFile> Z = NewZipFile();
    Raw(Z->AddEntry("stored.txt"))->LocalRecord().Method = 0;
    Z->GetEntry(0)->SetData("plain");
    Z->AddBuffer("packed.txt", std::string(5000, 'x').data(), 5000);
    Z->SaveToFile(File);
  }
  Ref<IZipFileEntry> Kept;
  {
    Ref<IZipFile> Z = OpenZipFile(File);
    Kept = Z->GetEntry(1);
  }
  EXPECT_EQ(Kept->GetData(), std::string(5000, 'x'));

  Ref<IZipFile> Z = OpenZipFile(File);
  Z->AddBuffer("new.txt", "new", 3);
  Z->SaveToFile(File);
  Z = OpenZipFile(File);
  ASSERT_EQ(Z->GetCount(), 3);
  EXPECT_EQ(Z->ExtractToString("stored.txt"), "plain");
  EXPECT_EQ(Z->ExtractToString("packed.txt"), std::string(5000, 'x'));
  EXPECT_EQ(Z->ExtractToString("new.txt"), "new");
  Z->ExtractAll(T / "out");
  EXPECT_EQ(ReadWholeFile(T / "out/packed.txt"), std::string(5000, 'x'));
  EXPECT_EQ(ReadWholeFile(T / "out/stored.txt"), "plain");
}

TEST(LumenZipFile, ExtractAllRefusesNamesThatLeaveTheFolderOrHoldControlCharacters) {
  TTempDir T;
  std::string Abs = T / "abs-evil.txt";
  const std::string Names[] = {"../evil.txt", Abs,   "C:/evil.txt", "c:evil.txt", "..\\evil.txt",
                               "sub/../../evil.txt", "sub\\..\\..\\evil.txt", "\\evil.txt", "..",
                               // Control characters: no archiver writes them, a terminal shows them as anything.
                               "evil\n.txt", "sub\x01/evil.txt", "evil\x7F"};
  for (const std::string& Bad : Names) {
    Ref<IZipFile> Z = NewZipFile();
    Z->AddBuffer("good.txt", "good", 4);
    Raw(Z->AddBuffer("x", "evil", 4))->SetName(Bad);
    Z->SaveToFile(T / "bad.zip");
    Ref<IZipFile> Loaded = OpenZipFile(T / "bad.zip");
    ASSERT_EQ(Loaded->GetEntry(1)->GetName(), Bad);
    std::string Msg = ZipError([&] { Loaded->ExtractAll(T / "work/out"); });
    EXPECT_NE(Msg.find(Bad), std::string::npos) << Msg;
    EXPECT_EQ(FilesBelow(T / "work"), std::vector<std::string>{}) << Bad;
    EXPECT_FALSE(fs::exists(T / "evil.txt"));
    EXPECT_FALSE(fs::exists(T / "work/evil.txt"));
    EXPECT_FALSE(fs::exists(Abs));
  }
}

TEST(LumenZipFile, ExtractAllNeverWritesThroughLinksInTheTarget) {
  TTempDir T;
  fs::create_directories(T / "outside");
  WriteWholeFile(T / "outside/f.txt", "keep");
  fs::create_directories(T / "out");
  fs::create_directory_symlink(T / "outside", T / "out/link");
  fs::create_symlink(T / "outside/f.txt", T / "out/f.txt");

  Ref<IZipFile> Z = NewZipFile();
  Z->AddBuffer("f.txt", "new", 3);
  Z->ExtractAll(T / "out");
  EXPECT_FALSE(fs::is_symlink(T / "out/f.txt"));
  EXPECT_EQ(ReadWholeFile(T / "out/f.txt"), "new");
  EXPECT_EQ(ReadWholeFile(T / "outside/f.txt"), "keep");

  Z->AddBuffer("link/g.txt", "evil", 4);
  EXPECT_NE(ZipError([&] { Z->ExtractAll(T / "out"); }), "(no EZipFileException)");
  EXPECT_EQ(FilesBelow(T / "outside"), std::vector<std::string>{"f.txt"});
}

TEST(LumenZipFile, UnsupportedMethodsRaiseNamingTheEntry) {
  TTempDir T;
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("ok.txt", b"fine")
    z.writestr("packed.bz2", b"x" * 1000, compress_type=zipfile.ZIP_BZIP2)
    z.writestr("packed.xz", b"y" * 1000, compress_type=zipfile.ZIP_LZMA)
)", T / "methods.zip"),
            0);
  Ref<IZipFile> Z = OpenZipFile(T / "methods.zip");
  EXPECT_EQ(Z->ExtractToString("ok.txt"), "fine");
  EXPECT_EQ(ZipError([&] { Z->ExtractToString("packed.bz2"); }), "未知的压缩方法 12（文件 packed.bz2）");
  EXPECT_EQ(ZipError([&] { Z->ExtractToString("packed.xz"); }), "未知的压缩方法 14（文件 packed.xz）");
  EXPECT_EQ(ZipError([&] { Z->ExtractAll(T / "out"); }), "未知的压缩方法 12（文件 packed.bz2）");
  EXPECT_EQ(FilesBelow(T / "out"), std::vector<std::string>{"ok.txt"});
}

TEST(LumenZipFile, DamagedArchivesRaiseNamingTheEntry) {
  TTempDir T;
  ASSERT_EQ(Python(T, R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("first.bin"), bytes(range(256)) * 8, compress_type=zipfile.ZIP_STORED)
    z.writestr("second.txt", ("row %d\n" * 3000) % tuple(range(3000)), compress_type=zipfile.ZIP_DEFLATED)
)", T / "good.zip"),
            0);
  const std::string Good = ReadWholeFile(T / "good.zip");
  const size_t FirstData = 30 + 9;
  const size_t SecondLocal = FirstData + 2048;
  const size_t SecondData = SecondLocal + 30 + 10;
  const size_t Central = Good.rfind(std::string("PK\x01\x02", 4), Good.rfind(std::string("PK\x01\x02", 4)) - 1);
  const size_t SecondCentral = Good.rfind(std::string("PK\x01\x02", 4));
  ASSERT_EQ(Good.substr(SecondLocal, 4), std::string("PK\x03\x04", 4));

  uint32_t RealSize = 0;
  std::memcpy(&RealSize, Good.data() + SecondCentral + 24, 4);
  ASSERT_EQ(RealSize, 25890u);  // the text of second.txt
  auto Patched = [&](std::vector<std::pair<size_t, std::string>> Patches) {
    std::string B = Good;
    for (auto& [At, Bytes] : Patches) B.replace(At, Bytes.size(), Bytes);
    return B;
  };
  struct {
    const char* What;
    std::string Bytes;
    bool FailsOnLoad;
    const char* Entry;
    const char* Expected;
  } Cases[] = {
      {"stored byte flipped", Patched({{FirstData + 100, "\xFF"}}), false, "first.bin", "文件 first.bin CRC32 检验出错"},
      {"deflate data broken", Patched({{SecondData + 5, std::string(20, '\xEE')}}), false, "second.txt", nullptr},
      {"cut inside the second entry", Good.substr(0, SecondData + 50), true, "second.txt", nullptr},
      {"cut inside the directory", Good.substr(0, Central + 20), true, nullptr, nullptr},
      {"compressed size past the end",
       Patched({{SecondLocal + 18, Le32(0x7FFFFFF0)}, {SecondCentral + 20, Le32(0x7FFFFFF0)}}), true, "second.txt",
       nullptr},
      {"uncompressed size beyond any deflate ratio",
       Patched({{SecondLocal + 22, Le32(0xFFFFFFF0)}, {SecondCentral + 24, Le32(0xFFFFFFF0)}}), true, "second.txt",
       nullptr},
      {"local header offset past the end", Patched({{SecondCentral + 42, Le32(0x7FFFFFF0)}}), true, "second.txt",
       nullptr},
      // The data inflates to one byte more, or one fewer, than recorded.
      {"uncompressed size one short",
       Patched({{SecondLocal + 22, Le32(RealSize - 1)}, {SecondCentral + 24, Le32(RealSize - 1)}}), false,
       "second.txt", nullptr},
      {"uncompressed size one over",
       Patched({{SecondLocal + 22, Le32(RealSize + 1)}, {SecondCentral + 24, Le32(RealSize + 1)}}), false,
       "second.txt", nullptr},
  };
  ASSERT_EQ(Good.substr(Central, 4), std::string("PK\x01\x02", 4));
  for (auto& C : Cases) {
    WriteWholeFile(T / "bad.zip", C.Bytes);
    Ref<IZipFile> Z = NewZipFile();
    std::string Msg = ZipError([&] {
      Z->LoadFromFile(T / "bad.zip");
      Z->ExtractAll(T / "out");
    });
    EXPECT_NE(Msg, "(no EZipFileException)") << C.What;
    if (C.Entry) {
      EXPECT_NE(Msg.find(C.Entry), std::string::npos) << C.What << ": " << Msg;
    }
    if (C.Expected) {
      EXPECT_EQ(Msg, C.Expected) << C.What;
    }
    if (C.FailsOnLoad && C.Entry && std::string(C.Entry) == "second.txt") {
      EXPECT_EQ(Z->GetCount(), 1) << C.What << ": the first entry stays loaded";
    }
    fs::remove_all(T / "out");
  }
}

TEST(LumenZipFile, AddDirectoryAddsTheTreeAndStaysInIt) {
  TTempDir T;
  std::string Root = T / "src";
  fs::create_directories(Root + "/sub/deep");
  fs::create_directories(T / "outside");
  WriteWholeFile(T / "outside/secret.txt", "outside");
  WriteWholeFile(Root + "/a.txt", "a");
  WriteWholeFile(Root + "/sub/b.txt", "b");
  WriteWholeFile(Root + "/sub/deep/c.bin", "c");
  WriteWholeFile(Root + "/.hidden.txt", "h");
  fs::create_symlink(T / "outside/secret.txt", Root + "/out-link.txt");
  fs::create_symlink(Root + "/a.txt", Root + "/in-link.txt");
  fs::create_directory_symlink(T / "outside", Root + "/linkdir");

  auto Names = [](const Ref<IZipFile>& Z) {
    std::vector<std::string> R;
    for (int I = 0; I < Z->GetCount(); ++I) R.push_back(Z->GetEntry(I)->GetName());
    return R;
  };
  Ref<IZipFile> Z = NewZipFile();
  EXPECT_EQ(Z->AddDirectory(Root), 7);
  EXPECT_EQ(Names(Z), (std::vector<std::string>{".hidden.txt", "a.txt", "in-link.txt", "sub/", "sub/b.txt",
                                                "sub/deep/", "sub/deep/c.bin"}));
  EXPECT_EQ(Z->ExtractToString("in-link.txt"), "a");
  EXPECT_EQ(Z->GetEntry(3)->GetAttributes() & 0x10, 0x10u);

  Ref<IZipFile> Top = NewZipFile();
  EXPECT_EQ(Top->AddDirectory(Root + "/sub", Root, false, "*.*", 0x20), 1);
  EXPECT_EQ(Names(Top), std::vector<std::string>{"sub/b.txt"});

  Ref<IZipFile> Masked = NewZipFile();
  Masked->AddDirectory(Root, "", true, "*.txt");
  EXPECT_EQ(Names(Masked), (std::vector<std::string>{".hidden.txt", "a.txt", "in-link.txt"}));

  EXPECT_EQ(ZipError([&] { Z->AddDirectory(T / "none"); }), "目录 " + (T / "none") + " 不存在");
  EXPECT_EQ(Z->AddFile("x", T / "none"), nullptr);
  EXPECT_EQ(Z->AddFile("x", Root), nullptr);
  EXPECT_EQ(Z->AddFile("x", Root + "/a.txt")->GetData(), "a");
}

TEST(LumenZipFile, StreamingCompressionRoundTrips) {
  TTempDir T;
  std::string Big = Text() + Binary(100000, 5) + Text();
  WriteWholeFile(T / "big.bin", Big);
  Ref<IZipFile> Z = NewZipFile();
  Ref<IZipFileEntry> E = Z->AddEntry("big.bin");
  E->CompressFromFile(T / "big.bin");
  EXPECT_EQ(E->GetSize(), int64_t(Big.size()));
  EXPECT_EQ(E->GetCRC32(), CRC32OfString(Big));
  EXPECT_EQ(E->GetData(), Big);
  E->DecompressToFile(T / "back.bin");
  EXPECT_EQ(ReadWholeFile(T / "back.bin"), Big);

  Ref<IZipFileEntry> Stored = Z->AddEntry("stored");
  Raw(Stored)->LocalRecord().Method = 0;
  const std::string NoCompress = "压缩算法只能是 ZLIB，而且不能加密，主要用于超大文件的压缩，节省内存";
  const std::string NoDecompress = "解压缩算法只能是 ZLIB，而且不能加密，主要用于超大文件的压缩，节省内存";
  EXPECT_EQ(ZipError([&] { Stored->CompressFromFile(T / "big.bin"); }), NoCompress);
  EXPECT_EQ(ZipError([&] { Stored->DecompressToFile(T / "x"); }), NoDecompress);
  Ref<IZipFile> Locked = NewZipFile("pw");
  Ref<IZipFileEntry> L = Locked->AddBuffer("l", "locked", 6);
  EXPECT_EQ(ZipError([&] { L->CompressFromFile(T / "big.bin"); }), NoCompress);
  EXPECT_EQ(ZipError([&] { L->DecompressToFile(T / "x"); }), NoDecompress);
}

// Every way of giving an entry new content drops its link to the archive
// file it was read from: the bytes there are the old content's, and read with
// the new size they were saved (or inflated) as the entry's data. Checked on
// each content setter, on archives made here, read from a file (and saved
// over it), read from a stream, and written by Info-ZIP's zip (with and
// without descriptors), with new content smaller and larger than the old;
// every result is read back by us, by unzip and by Python's zipfile.
TEST(LumenZipFile, ReplacedContentIsSavedWhereverTheEntryCameFrom) {
  TTempDir T;
  std::string Old;
  for (int I = 0; I < 200; ++I) Old += "old line " + std::to_string(I) + "\n";
  const std::string First = Text(), Kept = Binary(3000, 12);
  const std::string Smaller = "十个字节", Larger = Binary(40000, 13) + Text();

  struct TSetter {
    const char* Name;
    bool DeflateOnly;
    std::function<void(IZipFileEntry*, const std::string&, const std::string&)> Set;
  } Setters[] = {
      {"SetData", false, [](IZipFileEntry* E, const std::string& C, const std::string&) { E->SetData(C); }},
      {"LoadFromFile", false,
       [](IZipFileEntry* E, const std::string& C, const std::string& Scratch) {
         WriteWholeFile(Scratch, C);
         E->LoadFromFile(Scratch);
       }},
      {"LoadFromStream", false,
       [](IZipFileEntry* E, const std::string& C, const std::string&) {
         TMemoryStream S("ahead" + C);
         S.SetPosition(5);
         E->LoadFromStream(&S);
       }},
      {"CompressFromFile", true,
       [](IZipFileEntry* E, const std::string& C, const std::string& Scratch) {
         WriteWholeFile(Scratch, C);
         E->CompressFromFile(Scratch);
       }},
  };

  auto Build = [&](uint16_t Method) {
    Ref<IZipFile> Z = NewZipFile();
    Z->AddBuffer("first.txt", First.data(), int64_t(First.size()));
    Ref<IZipFileEntry> Target = Z->AddEntry("target");
    Raw(Target)->LocalRecord().Method = Method;
    Target->SetData(Old);
    Ref<IZipFileEntry> K = Z->AddEntry("kept.bin");
    Raw(K)->LocalRecord().Method = 0;
    K->SetData(Kept);
    return Z;
  };
  Build(8)->SaveToFile(T / "ours-8.zip");
  Build(0)->SaveToFile(T / "ours-0.zip");
  fs::create_directories(T / "src");
  WriteWholeFile(T / "src/first.txt", First);
  WriteWholeFile(T / "src/target", Old);
  WriteWholeFile(T / "src/kept.bin", Kept);
  ASSERT_EQ(RunCommand("cd " + (T / "src") + " && zip -q ../infozip.zip first.txt target && zip -q0 ../infozip.zip "
                       "kept.bin && zip -q - first.txt target kept.bin | cat > ../infozip-streamed.zip"),
            0);
  ASSERT_NE(Raw(OpenZipFile(T / "infozip-streamed.zip")->GetEntry(1))->LocalRecord().Flags & 8, 0);

  enum TSource { srFresh, srFile, srStream };
  struct TOrigin {
    const char* Name;
    uint16_t Method;
    TSource Source;
    std::string File;
  } Origins[] = {
      {"fresh, deflated", 8, srFresh, ""},
      {"fresh, stored", 0, srFresh, ""},
      {"our file, deflated", 8, srFile, T / "ours-8.zip"},
      {"our file, stored", 0, srFile, T / "ours-0.zip"},
      {"our stream, deflated", 8, srStream, T / "ours-8.zip"},
      {"our stream, stored", 0, srStream, T / "ours-0.zip"},
      {"Info-ZIP file", 8, srFile, T / "infozip.zip"},
      {"Info-ZIP file with descriptors", 8, srFile, T / "infozip-streamed.zip"},
      {"Info-ZIP stream", 8, srStream, T / "infozip.zip"},
  };

  std::string Manifest;
  int N = 0;
  for (const TOrigin& O : Origins)
    for (const TSetter& S : Setters)
      for (const std::string* New : {&Smaller, &Larger})
        for (bool SameFile : {false, true}) {
          if (S.DeflateOnly && O.Method != 8) continue;
          if (SameFile && O.Source != srFile) continue;
          const std::string Case = std::to_string(++N);
          SCOPED_TRACE(std::string(O.Name) + ", " + S.Name + (New == &Smaller ? ", smaller" : ", larger") +
                       (SameFile ? ", saved over its file" : ""));
          Ref<IZipFile> Z;
          std::string From;
          if (O.Source == srFresh) {
            Z = Build(O.Method);
          } else {
            From = T / ("from-" + Case + ".zip");
            fs::copy_file(O.File, From);
            if (O.Source == srFile) {
              Z = OpenZipFile(From);
            } else {
              TFileStream F(From, fmOpenRead | fmShareDenyWrite);
              Z = NewZipFile();
              Z->LoadFromStream(&F);
            }
          }
          ASSERT_EQ(Z->GetCount(), 3);
          IZipFileEntry* E = Z->GetEntry(Z->IndexOf("target")).get();
          ASSERT_EQ(E->GetData(), Old);
          try {
            S.Set(E, *New, T / ("content-" + Case));
            EXPECT_EQ(E->GetSize(), int64_t(New->size()));
            EXPECT_EQ(E->GetData(), *New);
            const std::string Out = SameFile ? From : T / ("out-" + Case + ".zip");
            Z->SaveToFile(Out);
            Z = nullptr;
            Ref<IZipFile> Back = OpenZipFile(Out);
            ASSERT_EQ(Back->GetCount(), 3);
            EXPECT_EQ(Back->ExtractToString("first.txt"), First);
            EXPECT_EQ(Back->ExtractToString("target"), *New);
            EXPECT_EQ(Back->ExtractToString("kept.bin"), Kept);
            EXPECT_EQ(RunCommand("unzip -tq " + Out + " > /dev/null"), 0);
            EXPECT_EQ(RunCommand("unzip -p " + Out + " target > " + (T / "unzipped")), 0);
            EXPECT_EQ(ReadWholeFile(T / "unzipped"), *New);
            Manifest += Out + "\t" + (New == &Smaller ? "smaller" : "larger") + "\n";
          } catch (const EZipFileException& X) {
            ADD_FAILURE() << X.Message();
          }
        }
  ASSERT_GT(N, 80);
  WriteWholeFile(T / "manifest", Manifest);
  WriteWholeFile(T / "smaller", Smaller);
  WriteWholeFile(T / "larger", Larger);
  WriteWholeFile(T / "first", First);
  WriteWholeFile(T / "kept", Kept);
  EXPECT_EQ(Python(T, R"(
import sys, zipfile
d = sys.argv[1]
want = {n: open(d + "/" + n, "rb").read() for n in ("smaller", "larger", "first", "kept")}
bad = []
for line in open(d + "/manifest"):
    path, new = line.rstrip("\n").split("\t")
    z = zipfile.ZipFile(path)
    if z.testzip() is not None or z.read("target") != want[new] or z.read("first.txt") != want["first"] \
            or z.read("kept.bin") != want["kept"]:
        bad.append(path)
assert not bad, bad
)", T.Path()),
            0);
}

// Archives of other writers, saved again with one entry changed in one way
// or another. Kept as read, every entry nobody touched goes out byte for
// byte as it came (local header, name, flags, extra fields, data,
// descriptor, central record), and a touched one anew, keeping its name's
// bytes while its name stays; a descriptor of a form not known makes its
// entry go out anew too. Not kept, every record is written anew, and
// entries with descriptors still get theirs. Every result is read by unzip,
// Python's zipfile and us, with the content each entry should have.
TEST(LumenZipFile, SavedKeepingWhatWasReadEntriesNobodyTouchedGoOutAsTheyCame) {
  TTempDir T;
  const std::string Keep = Binary(3000, 21), Target = "target " + Text().substr(0, 700), Yss = Text();
  const std::string Gbk = UTF8ToCP936("工程"), GbkTarget = UTF8ToCP936("工程") + "/" + UTF8ToCP936("汇总.DB");
  fs::create_directories(T / ("files/" + Gbk));
  WriteWholeFile(T / "files/Keep.bin", Keep);
  WriteWholeFile(T / "files/target.txt", Target);
  WriteWholeFile(T / "files/Yss.DB", Yss);
  WriteWholeFile(T / ("files/" + GbkTarget), Target);
  const std::string Streamed = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.stdout.buffer, "w")
z.writestr("Keep.bin", open("Keep.bin", "rb").read())
with z.open("target.txt", "w", force_zip64=sys.argv[1] == "zip64") as f:
    f.write(open("target.txt", "rb").read())
z.write("Yss.DB", compress_type=zipfile.ZIP_DEFLATED)
z.close()
)";
  WriteWholeFile(T / "stream.py", Streamed);
  ASSERT_EQ(RunCommand("cd " + (T / "files") + " && zip -q -fd -n .bin:target.txt ../fd.zip Keep.bin target.txt Yss.DB"
                       " && python3 ../stream.py plain | cat > ../stream.zip && python3 ../stream.py zip64 | cat > "
                       "../stream64.zip && zip -q ../gbk.zip Keep.bin '" + GbkTarget + "' Yss.DB"),
            0);
  WriteWholeFile(T / "bare.zip", BuildRawZip({{"Keep.bin", Keep, 8, false},
                                              {"target.txt", Target, 8, false},
                                              {"Yss.DB", Yss, 8, false}}));
  struct TSource {
    const char* Writer;
    std::string File, TargetName;
    // The target's descriptor is one that is copied as it is.
    bool KnownDescriptor;
  } Sources[] = {
      {"zip -fd", T / "fd.zip", "target.txt", true},
      {"Python's streaming writer", T / "stream.zip", "target.txt", true},
      {"Python's streaming writer, a ZIP64 descriptor", T / "stream64.zip", "target.txt", true},
      {"descriptors without signature", T / "bare.zip", "target.txt", true},
      {"zip, code page 936 names", T / "gbk.zip", GbkTarget, true},
  };
  enum TChange { chNone, chData, chAttributes, chDate, chName };
  const char* ChangeNames[] = {"nothing", "content", "attributes", "date", "name"};
  const std::string NewContent = "new content " + Binary(2000, 22);

  std::string Manifest;
  int N = 0;
  for (const TSource& Src : Sources)
    for (TChange Change : {chNone, chData, chAttributes, chDate, chName})
      for (bool KeepRead : {true, false}) {
        if (!KeepRead && Change != chNone) continue;
        SCOPED_TRACE(std::string(Src.Writer) + ", changed: " + ChangeNames[Change] +
                     (KeepRead ? ", kept as read" : ", written anew"));
        const std::vector<ziplayout::TLyingEntry> Was = ziplayout::LyingEntries(ReadWholeFile(Src.File));
        ASSERT_EQ(Was.size(), 3u);
        ASSERT_EQ(Was[1].Name, Src.TargetName);
        Ref<IZipFile> Z = OpenZipFile(Src.File);
        Raw(Z)->SetKeepReadRecords(KeepRead);
        std::vector<std::string> Expected;
        for (int I = 0; I < Z->GetCount(); ++I) Expected.push_back(Z->GetEntry(I)->GetData());
        Ref<IZipFileEntry> E = Z->GetEntry(1);
        switch (Change) {
          case chNone: break;
          case chData: E->SetData(NewContent); Expected[1] = NewContent; break;
          case chAttributes: E->SetAttributes(E->GetAttributes() ^ 0x01); break;
          case chDate: E->SetDateTime(EncodeDate(2020, 2, 3) + EncodeTime(4, 5, 6, 0)); break;
          case chName: Raw(E)->SetName("renamed.txt"); break;
        }
        const std::string Out = T / ("out-" + std::to_string(++N) + ".zip");
        Z->SaveToFile(Out);
        const std::vector<ziplayout::TLyingEntry> Is = ziplayout::LyingEntries(ReadWholeFile(Out));
        ASSERT_EQ(Is.size(), 3u);
        if (KeepRead) {
          for (size_t I = 0; I < 3; ++I) {
            const bool Same = I != 1 || (Change == chNone && Src.KnownDescriptor);
            // Compared whole, not shown: the bytes are binary.
            EXPECT_EQ(Is[I].Span == Was[I].Span, Same) << I;
            if (Same) {
              EXPECT_TRUE(Is[I].Central == Was[I].Central) << I;
            }
            EXPECT_EQ(Is[I].Name, I == 1 && Change == chName ? "renamed.txt" : Was[I].Name) << I;
            EXPECT_EQ(Is[I].Flags & 0x800, Was[I].Flags & 0x800) << I;
          }
        }
        EXPECT_EQ(RunCommand("unzip -tq " + Out + " > /dev/null"), 0);
        Ref<IZipFile> Back = OpenZipFile(Out);
        ASSERT_EQ(Back->GetCount(), 3);
        const std::string Expect = T / ("expect-" + std::to_string(N));
        fs::create_directories(Expect);
        for (int I = 0; I < 3; ++I) {
          EXPECT_TRUE(Back->GetEntry(I)->GetData() == Expected[size_t(I)]) << I;
          WriteWholeFile(Expect + "/" + std::to_string(I), Expected[size_t(I)]);
        }
        Manifest += Out + "\t" + Expect + "\n";
      }
  WriteWholeFile(T / "manifest", Manifest);
  EXPECT_EQ(Python(T, R"(
import sys, zipfile
bad = []
for line in open(sys.argv[1]):
    path, expect = line.rstrip("\n").split("\t")
    z = zipfile.ZipFile(path)
    if z.testzip() is not None or any(z.read(i) != open(expect + "/" + str(n), "rb").read()
                                      for n, i in enumerate(z.infolist())):
        bad.append(path)
assert not bad, bad
)", T / "manifest"),
            0);
}

namespace {

// Archives of more entries than the end record's 16 bits count: 100,011 is
// 34,475 modulo 65,536. Entry I is "e/<I>.txt" holding "entry <I>" (in
// Python's archives every seventh deflated, the others stored).
constexpr int ManyEntries = 100011;
std::string ManyName(int I) { return "e/" + std::to_string(I) + ".txt"; }
std::string ManyContent(int I) { return "entry " + std::to_string(I); }

// Every name in order, and the content of the entries on both sides of
// each multiple of 65,536.
void ExpectManyEntries(const Ref<IZipFile>& Z, int Count) {
  ASSERT_EQ(Z->GetCount(), Count);
  for (int I = 0; I < Count; ++I)
    if (Z->GetEntry(I)->GetName() != ManyName(I)) {
      ADD_FAILURE() << "entry " << I << " is " << Z->GetEntry(I)->GetName();
      return;
    }
  for (int I : {0, 34474, 34475, 65534, 65535, 65536, Count - 1}) {
    if (I < Count) {
      EXPECT_EQ(Z->GetEntry(I)->GetData(), ManyContent(I)) << I;
    }
  }
}

}  // namespace

// The directory holds as many records as its size takes, as Python's
// zipfile walks it: an end record counting them modulo 65,536 (a writer
// without ZIP64) or saying 65,535 (Python's for exactly that many, and the
// mark of a ZIP64 end record for more) loses none of them, through every
// road into the reader. Saved again keeping what was read, the archive
// keeps every entry for Python.
TEST(LumenZipFile, EveryRecordTheDirectoryHoldsIsReadWhateverTheEndRecordCounts) {
  TTempDir T;
  // The archive of 65,535 entries is written, then appended to up to
  // 100,011: the same bytes as written in one go (Python rewrites the whole
  // directory and end records on closing), at half the cost. Written in
  // memory, for a write to a file seeks back to every local header.
  ASSERT_EQ(Python(T, R"(
import io, struct, sys, zipfile
out = sys.argv[1]
def add(z, start, stop):
    for i in range(start, stop):
        z.writestr(zipfile.ZipInfo(f"e/{i}.txt"), f"entry {i}",
                   compress_type=zipfile.ZIP_DEFLATED if i % 7 == 0 else zipfile.ZIP_STORED)
def end_record(data):
    end = data.rfind(b"PK\x05\x06")
    return end, struct.unpack_from("<HH", data, end + 8)
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as z:
    add(z, 0, 65535)
exact = archive.getvalue()
open(out + "/exact.zip", "wb").write(exact)
with zipfile.ZipFile(archive, "a") as z:
    add(z, 65535, 100011)
data = archive.getvalue()
open(out + "/zip64.zip", "wb").write(data)
end, counts = end_record(data)
assert counts == (0xFFFF, 0xFFFF)
assert data[end - 20:end - 16] == b"PK\x06\x07" and data[end - 76:end - 72] == b"PK\x06\x06"
# Without its ZIP64 records the end record counts modulo 65,536.
record = bytearray(data[end:])
struct.pack_into("<HH", record, 8, 100011 % 65536, 100011 % 65536)
open(out + "/wrapped.zip", "wb").write(data[:end - 76] + bytes(record))
names = zipfile.ZipFile(out + "/wrapped.zip").namelist()
assert len(names) == 100011 and names[-1] == "e/100010.txt"
end, counts = end_record(exact)
assert counts == (0xFFFF, 0xFFFF) and exact[end - 20:end - 16] != b"PK\x06\x07"
)", T.Path()),
            0);
  // Through every road into the reader: a file, memory, and a stream that
  // reads ahead of nothing.
  {
    SCOPED_TRACE("zip64.zip from a file");
    ExpectManyEntries(OpenZipFile(T / "zip64.zip"), ManyEntries);
  }
  // Read from the file, and kept to be saved again below.
  Ref<IZipFile> Wrapped = OpenZipFile(T / "wrapped.zip");
  {
    SCOPED_TRACE("wrapped.zip from a file");
    ExpectManyEntries(Wrapped, ManyEntries);
  }
  {
    SCOPED_TRACE("wrapped.zip from memory");
    TMemoryStream S(ReadWholeFile(T / "wrapped.zip"));
    Ref<IZipFile> Z = NewZipFile();
    Z->LoadFromStream(&S);
    ExpectManyEntries(Z, ManyEntries);
  }
  {
    SCOPED_TRACE("exact.zip from a file stream");
    TFileStream S(T / "exact.zip", fmOpenRead);
    Ref<IZipFile> Z = NewZipFile();
    Z->LoadFromStream(&S);
    ExpectManyEntries(Z, 65535);
  }

  Raw(Wrapped)->SetKeepReadRecords(true);
  Wrapped->GetEntry(70000)->SetData("changed");
  Wrapped->SaveToFile(T / "saved.zip");
  EXPECT_EQ(Python(T, R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names == [f"e/{i}.txt" for i in range(100011)], len(names)
assert z.read("e/70000.txt") == b"changed"
assert z.read("e/100010.txt") == b"entry 100010"
)", T / "saved.zip"),
            0);
}

// Past 65,534 entries the end record cannot count them: a ZIP64 end record
// and its locator do, laid out here byte by byte, and Python's zipfile and
// Info-ZIP's unzip read every entry of what we write.
TEST(LumenZipFile, ArchivesOfMoreEntriesThanTheEndRecordCountsAreWrittenWithAZip64EndRecord) {
  TTempDir T;
  // One archive, grown to each count and saved at each.
  Ref<IZipFile> Z = NewZipFile();
  for (const int Count : {65534, 65535, ManyEntries}) {
    SCOPED_TRACE(Count);
    for (int I = Z->GetCount(); I < Count; ++I) {
      Ref<IZipFileEntry> E = Z->AddEntry(ManyName(I));
      Raw(E)->LocalRecord().Method = 0;
      E->SetData(ManyContent(I));
    }
    const std::string File = T / ("ours" + std::to_string(Count) + ".zip");
    TMemoryStream S;
    Z->SaveToStream(&S);
    const std::string Bytes = S.DataString();
    WriteWholeFile(File, Bytes);
    const uint64_t Directory = Bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(Directory, std::string::npos);
    std::string Tail;
    uint64_t DirectoryEnd = Bytes.size() - 22;
    if (Count >= 65535) {
      DirectoryEnd -= 76;
      Tail = std::string("PK\x06\x06", 4) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(Count) +
             Le64(Count) + Le64(DirectoryEnd - Directory) + Le64(Directory) + std::string("PK\x06\x07", 4) +
             Le32(0) + Le64(DirectoryEnd) + Le32(1);
    }
    const uint16_t Counted = uint16_t(std::min(Count, 65535));
    Tail += std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(Counted) + Le16(Counted) +
            Le32(uint32_t(DirectoryEnd - Directory)) + Le32(uint32_t(Directory)) + Le16(0);
    EXPECT_EQ(Bytes.substr(DirectoryEnd), Tail);
    EXPECT_EQ(Raw(Z)->GetEndRecord(), Tail.substr(Tail.size() - 22));
    if (Count == 65534) continue;
    EXPECT_EQ(RunCommand("unzip -tqq " + File), 0);
    EXPECT_EQ(RunCommand("test \"$(unzip -Z1 " + File + " | wc -l)\" = " + std::to_string(Count)), 0);
    ExpectManyEntries(OpenZipFile(File), Count);
  }
  EXPECT_EQ(Python(T, R"(
import sys, zipfile
for count in (65535, 100011):
    z = zipfile.ZipFile(f"{sys.argv[1]}/ours{count}.zip")
    assert z.namelist() == [f"e/{i}.txt" for i in range(count)], count
    assert all(z.read(f"e/{i}.txt") == f"entry {i}".encode() for i in range(0, count, 7)), count
)", T.Path()),
            0);
}

TEST(LumenZipFile, BufferedReaderReadsLikeItsSource) {
  std::string Bytes = Binary(5000, 6);
  TMemoryStream Source(Bytes);
  TBufferedStreamReader R(&Source, 64);
  EXPECT_EQ(R.GetSize(), 5000);
  struct {
    int64_t Pos, Count;
  } Reads[] = {{0, 10}, {5, 100}, {60, 10}, {100, 300}, {4990, 50}, {5000, 1}, {0, 5000}, {-1, 4}, {63, 129}};
  for (auto& Rd : Reads) {
    R.SetPosition(Rd.Pos);
    std::string Buf(size_t(Rd.Count), '\0');
    int64_t N = R.Read(Buf.data(), Rd.Count);
    int64_t Expected = Rd.Pos < 0 ? 0 : std::max<int64_t>(0, std::min<int64_t>(Rd.Count, 5000 - Rd.Pos));
    ASSERT_EQ(N, Expected) << Rd.Pos;
    if (N > 0) {
      EXPECT_EQ(Buf.substr(0, size_t(N)), Bytes.substr(size_t(Rd.Pos), size_t(N))) << Rd.Pos;
    }
  }
  EXPECT_EQ(R.Seek(-10, soEnd), 4990);
  EXPECT_EQ(R.Seek(5, soCurrent), 4995);
  Source.SetPosition(17);
  R.SetPosition(0);
  char C;
  R.Read(&C, 1);
  EXPECT_EQ(R.GetPosition(), 1);
  R.SetSize(3);
  EXPECT_EQ(R.GetSize(), 5000);
  EXPECT_EQ(ZipError([&] { R.Write("x", 1); }), "Internal Error: class can not write.");
}

// ---------------------------------------------------------------- hostile bytes

namespace {

// Stored, deflated, enciphered and descriptor-carrying entries and a folder,
// small enough to cut at every offset.
std::string SmallMixedArchive() {
  Ref<IZipFile> Z = NewZipFile();
  Ref<IZipFileEntry> Stored = Z->AddEntry("stored.txt");
  Raw(Stored)->LocalRecord().Method = 0;
  Stored->SetData("stored bytes");
  std::string Rows;
  for (int I = 0; I < 12; ++I) Rows += "row " + std::to_string(I) + "\n";
  Z->AddBuffer("dir/deflated.txt", Rows.data(), int64_t(Rows.size()));
  Ref<IZipFileEntry> Described = Z->AddEntry("described.txt");
  Raw(Described)->LocalRecord().Flags |= 8;
  Described->SetData(Rows);
  Z->AddEntry("folder/")->SetAttributes(0x10);
  Z->SetPassword("secret");
  Z->AddBuffer("secret.txt", Rows.data(), int64_t(Rows.size()));
  TMemoryStream S;
  Z->SaveToStream(&S);
  return S.DataString();
}

// Loads Bytes and extracts everything below Work/out. Returns what went
// wrong beyond the archive's own exception ("" when nothing did): another
// exception type, or a file anywhere in Work but below out.
std::string LoadAndExtract(const std::string& Bytes, const std::string& Work) {
  std::string Problem;
  try {
    Ref<IZipFile> Z = NewZipFile("secret");
    try {
      TMemoryStream S(Bytes);
      Z->LoadFromStream(&S);
    } catch (const EZipFileException&) {
    }
    for (int I = 0; I < Z->GetCount(); ++I) {
      try {
        Ref<IZipFileEntry> E = Z->GetEntry(I);
        if (int64_t(E->GetData().size()) != E->GetSize()) Problem = "content and size disagree: " + E->GetName();
      } catch (const EZipFileException&) {
      }
    }
    try {
      Z->ExtractAll(Work + "/out");
    } catch (const EZipFileException&) {
    }
  } catch (const std::exception& E) {
    Problem = std::string("unexpected exception: ") + E.what();
  }
  std::error_code Ec;
  for (auto It = fs::recursive_directory_iterator(Work, Ec); !Ec && It != fs::recursive_directory_iterator();
       It.increment(Ec)) {
    if (It->path() == fs::path(Work + "/out")) {
      It.disable_recursion_pending();
      continue;
    }
    Problem = "written outside the target: " + It->path().string();
  }
  fs::remove_all(Work + "/out", Ec);
  return Problem;
}

}  // namespace

TEST(LumenZipFileHostile, EveryTruncationRaisesOnlyTheArchiveException) {
  TTempDir T;
  fs::create_directories(T / "work");
  const std::string Good = SmallMixedArchive();
  ASSERT_EQ(LoadAndExtract(Good, T / "work"), "");
  {
    Ref<IZipFile> Z = NewZipFile("secret");
    TMemoryStream S(Good);
    Z->LoadFromStream(&S);
    ASSERT_EQ(Z->GetCount(), 5);
    ASSERT_TRUE(Z->GetEntry(4)->GetEncrypted());
    ASSERT_NE(Raw(Z->GetEntry(2))->LocalRecord().Flags & 8, 0);
  }
  for (size_t Cut = 0; Cut < Good.size(); ++Cut) {
    std::string Problem = LoadAndExtract(Good.substr(0, Cut), T / "work");
    ASSERT_EQ(Problem, "") << "cut at " << Cut;
  }
}

TEST(LumenZipFileHostile, RandomByteDamageRaisesOnlyTheArchiveException) {
  TTempDir T;
  fs::create_directories(T / "work");
  const std::string Good = SmallMixedArchive();
  // Values that size, offset and count fields go wrong with.
  const uint32_t Telling[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t(Good.size()), 46};
  for (uint32_t Seed = 1; Seed <= 2500; ++Seed) {
    // The generator's raw output is the same everywhere; distributions are not.
    std::mt19937 Gen(Seed);
    std::string Bytes = Good;
    for (uint32_t K = 0, N = 1 + Gen() % 4; K < N; ++K) {
      size_t At = Gen() % Bytes.size();
      switch (Gen() % 3) {
        case 0: Bytes[At] = char(Gen()); break;
        case 1: Bytes[At] = char(Bytes[At] ^ (1 << (Gen() % 8))); break;
        default: {
          std::string V = Le32(Telling[Gen() % std::size(Telling)]);
          Bytes.replace(std::min(At, Bytes.size() - 4), 4, V);
        }
      }
    }
    std::string Problem = LoadAndExtract(Bytes, T / "work");
    ASSERT_EQ(Problem, "") << "seed " << Seed;
  }
}

TEST(LumenZipFileHostile, StoredEntryWhoseRecordedSizeDisagreesIsRefused) {
  TTempDir T;
  for (uint32_t Claimed : {3u, 64524u}) {
    // "hello" stored; both records claim another size, the CRC still fits.
    std::string Bytes = HandMadeBytes();
    Bytes.replace(22, 4, Le32(Claimed));
    Bytes.replace(40 + 24, 4, Le32(Claimed));
    TMemoryStream S(Bytes);
    Ref<IZipFile> Z = NewZipFile();
    Z->LoadFromStream(&S);
    EXPECT_EQ(Z->GetEntry(0)->GetSize(), Claimed);
    const std::string Expected = "文件大小与压缩文件中的记录不符（文件 a.txt）";
    EXPECT_EQ(ZipError([&] { Z->ExtractToString("a.txt"); }), Expected) << Claimed;
    TMemoryStream Out;
    EXPECT_EQ(ZipError([&] { Z->ExtractToStream("a.txt", &Out); }), Expected) << Claimed;
    EXPECT_EQ(ZipError([&] { Z->ExtractAll(T / "out"); }), Expected) << Claimed;
    EXPECT_FALSE(fs::exists(T / "out/a.txt"));
  }
}

// One entry and a directory of 40 records all pointing at it, which holds
// 64 KiB of stored data or a header of 64 KiB (its extra field): read as it
// stands, 68 KB of archive would take 2.6 MB of memory, and a few
// megabytes of records tens of gigabytes.
TEST(LumenZipFileHostile, RecordsSharingOneEntrysBytesAreRefused) {
  const struct {
    const char* What;
    std::string Data, Extra;
  } Cases[] = {{"its data", std::string(65536, 'x'), ""}, {"its header", "", std::string(65535, 'x')}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const uint32_t CRC = CRC32OfString(C.Data), Size = uint32_t(C.Data.size());
    std::string Local = Le32(0x04034B50) + Le16(20) + Le16(0) + Le16(0) + Le32(0) + Le32(CRC) + Le32(Size) +
                        Le32(Size) + Le16(5) + Le16(uint16_t(C.Extra.size())) + "a.bin" + C.Extra + C.Data;
    std::string Central;
    const int Records = 40;
    for (int I = 0; I < Records; ++I) {
      std::string Name = "e" + std::to_string(I) + ".bin";
      Central += Le32(0x02014B50) + Le16(20) + Le16(20) + Le16(0) + Le16(0) + Le32(0) + Le32(CRC) + Le32(Size) +
                 Le32(Size) + Le16(uint16_t(Name.size())) + Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) +
                 Le32(0) + Name;
    }
    std::string Bytes = Local + Central + Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(Records) + Le16(Records) +
                        Le32(uint32_t(Central.size())) + Le32(uint32_t(Local.size())) + Le16(0);
    TMemoryStream S(Bytes);
    Ref<IZipFile> Z = NewZipFile();
    EXPECT_EQ(ZipError([&] { Z->LoadFromStream(&S); }), "压缩文件中的文件数据互相重叠（文件 e1.bin）");
    EXPECT_EQ(Z->GetCount(), 0);
  }
}

// The records the directory holds are the entries; a count that says
// otherwise (modulo 65,536 in the end record, whole in a ZIP64 end record)
// tells of a damaged directory, never of entries to leave out. A ZIP64 end
// record lies between the directory and the end record, which matters
// where bytes were put in front of the archive.
TEST(LumenZipFileHostile, ACountTheDirectoryDisagreesWithIsRefused) {
  std::vector<TRawEntry> Five;
  for (int I = 0; I < 5; ++I) Five.push_back({"f" + std::to_string(I) + ".txt", "content " + std::to_string(I)});
  const std::string Plain = BuildRawZip(Five);
  const size_t End = Plain.size() - 22;
  const uint32_t DirectorySize = uint32_t(End - Plain.find(std::string("PK\x01\x02", 4)));
  auto Counted = [](std::string Bytes, uint16_t Count) {
    return Bytes.replace(Bytes.size() - 22 + 8, 4, Le16(Count) + Le16(Count));
  };
  // A ZIP64 end record and its locator before the end record, which says
  // 65,535 as writers leave it then.
  auto Zip64 = [&](uint64_t Count, uint32_t LocatorDisk, uint64_t Size) {
    const std::string Records = std::string("PK\x06\x06", 4) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) +
                                Le64(Count) + Le64(Count) + Le64(Size) + Le64(End - DirectorySize) +
                                std::string("PK\x06\x07", 4) + Le32(LocatorDisk) + Le64(End) + Le32(1);
    return Counted(Plain.substr(0, End) + Records + Plain.substr(End), 0xFFFF);
  };
  const std::string Damaged = "压缩文件目录区已损坏";
  const struct {
    const char* What;
    std::string Bytes;
    std::string Refused;  // "" when read
  } Cases[] = {
      {"counted as they are", Plain, ""},
      {"counted by a ZIP64 end record", Zip64(5, 0, DirectorySize), ""},
      // Every offset off by the bytes in front: the directory is found
      // right before the end records.
      {"bytes put in front", "bytes put in front" + Plain, ""},
      {"bytes put in front, counted by a ZIP64 end record", "bytes put in front" + Zip64(5, 0, DirectorySize), ""},
      {"counted as fewer", Counted(Plain, 3), Damaged},
      {"counted as more", Counted(Plain, 7), Damaged},
      {"counted as 65,535 with no ZIP64 end record", Counted(Plain, 0xFFFF), Damaged},
      {"a ZIP64 end record counting fewer", Zip64(4, 0, DirectorySize), Damaged},
      {"a ZIP64 end record counting 65,536 more", Zip64(65541, 0, DirectorySize), Damaged},
      {"a ZIP64 locator on another disk", Zip64(5, 1, DirectorySize), "不支持分卷压缩文件"},
      {"a ZIP64 directory of 4 GB", Zip64(5, 0, uint64_t(1) << 32), "不支持 ZIP64 格式的压缩文件"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    TMemoryStream S(C.Bytes);
    Ref<IZipFile> Z = NewZipFile();
    const std::string Message = ZipError([&] { Z->LoadFromStream(&S); });
    if (!C.Refused.empty()) {
      EXPECT_EQ(Message, C.Refused);
      continue;
    }
    EXPECT_EQ(Message, "(no EZipFileException)");
    ASSERT_EQ(Z->GetCount(), 5);
    EXPECT_EQ(Z->ExtractToString("f4.txt"), "content 4");
  }
}

namespace {

// What a reader makes of an archive: the names it lists, or nothing.
struct TVerdict {
  bool Read = false;
  std::vector<std::string> Names;
};

TVerdict OurVerdict(const std::function<void(const Ref<IZipFile>&)>& Load) {
  TVerdict V;
  Ref<IZipFile> Z = NewZipFile();
  try {
    Load(Z);
  } catch (const EZipFileException&) {
    return V;
  }
  V.Read = true;
  for (int I = 0; I < Z->GetCount(); ++I) V.Names.push_back(Z->GetEntry(I)->GetName());
  return V;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> R;
  std::string Line;
  for (char C : Text) {
    if (C != '\n') {
      Line += C;
      continue;
    }
    R.push_back(Line);
    Line.clear();
  }
  return R;
}

// Python's zipfile reads an archive when it opens it and every entry's
// content passes its test; Info-ZIP's unzip when its test finds nothing
// worse than bytes in front of the archive (status 1).
TVerdict PythonVerdict(const TTempDir& T, const std::string& File) {
  const std::string Out = T / "python.txt";
  EXPECT_EQ(Python(T, R"(
import sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    ok = z.testzip() is None
    names = z.namelist()
except Exception:
    ok = False
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("read\n" + "".join(n + "\n" for n in names) if ok else "refused\n")
)", File + " " + Out),
            0);
  const std::vector<std::string> L = Lines(ReadWholeFile(Out));
  TVerdict V;
  V.Read = !L.empty() && L[0] == "read";
  if (V.Read) V.Names.assign(L.begin() + 1, L.end());
  return V;
}

TVerdict UnzipVerdict(const TTempDir& T, const std::string& File) {
  TVerdict V;
  const int Status = RunCommand("unzip -tqq " + File + " > /dev/null 2>&1");
  V.Read = Status == 0 || Status == 1 << 8 || Status == 1;
  if (!V.Read) return V;
  EXPECT_LE(RunCommand("unzip -Z1 " + File + " > " + (T / "unzip.txt") + " 2> /dev/null"), 1);
  V.Names = Lines(ReadWholeFile(T / "unzip.txt"));
  return V;
}

std::string Said(const TVerdict& V) {
  if (!V.Read) return "refused";
  std::string S = "read";
  for (const std::string& N : V.Names) S += " [" + N + "]";
  return S;
}

}  // namespace

// Archives whose end records, directory and local headers tell more than
// one story: a ZIP64 end record spelt in the last record's name (which
// would hide the entries past the ones it claims, and a re-priced project
// would be written back without them), a directory hidden in an entry's
// data that only one reader would list, records sharing or overlapping
// local headers. Each is read as the case says through a file, memory and
// a file stream, and the verdict is held against Python's zipfile and Info-ZIP's unzip:
// what we read, both read alike; what we refuse, one of them refuses too;
// and we never list an entry that a reader of the archive does not. (An
// end record's signature inside the comment of the real one is the only
// case we read and they do not: they take the last signature for the end
// record whatever its comment's length says.)
TEST(LumenZipFileHostile, ArchivesTellingMoreThanOneStoryAreReadAsOtherToolsReadThemOrRefused) {
  TTempDir T;
  for (const zipcrafted::TCrafted& C : zipcrafted::Cases()) {
    SCOPED_TRACE(C.What);
    const std::string File = T / "case.zip";
    WriteWholeFile(File, C.Bytes);
    const TVerdict Expected{!C.Entries.empty(), C.Entries};
    const TVerdict FromFile = OurVerdict([&](const Ref<IZipFile>& Z) { Z->LoadFromFile(File); });
    const TVerdict FromMemory = OurVerdict([&](const Ref<IZipFile>& Z) {
      TMemoryStream S(C.Bytes);
      Z->LoadFromStream(&S);
    });
    const TVerdict FromStream = OurVerdict([&](const Ref<IZipFile>& Z) {
      TFileStream S(File, fmOpenRead);
      Z->LoadFromStream(&S);
    });
    EXPECT_EQ(Said(FromFile), Said(Expected));
    EXPECT_EQ(Said(FromMemory), Said(Expected));
    EXPECT_EQ(Said(FromStream), Said(Expected));
    const TVerdict ByPython = PythonVerdict(T, File), ByUnzip = UnzipVerdict(T, File);
    if (Expected.Read) {
      EXPECT_EQ(Said(ByPython), Said(C.OthersRead ? Expected : TVerdict{}));
      EXPECT_EQ(Said(ByUnzip), Said(C.OthersRead ? Expected : TVerdict{}));
    } else {
      EXPECT_TRUE(!ByPython.Read || !ByUnzip.Read) << "python: " << Said(ByPython) << "; unzip: " << Said(ByUnzip);
    }
  }
}

// A million records all naming one empty entry: 57 MB of directory that,
// read as it stands, took 779 MB and seconds. Refused before the entries
// cost memory, through a file and through memory, in a process of its own
// whose peak is measured; a sound archive of a ZIP64 count beside it shows
// what reading costs.
TEST(LumenZipFileHostile, AMillionRecordsNamingOneHeaderAreRefusedBeforeTheyCostMemory) {
  TTempDir T;
  const std::string Bytes = zipcrafted::SharedHeader(1000000, "");
  WriteWholeFile(T / "shared.zip", Bytes);
  const double ArchiveMiB = double(Bytes.size()) / (1 << 20);
  for (const char* Road : {"file", "memory"}) {
    SCOPED_TRACE(Road);
    const child_peak::TChildRun Run =
        child_peak::Run({ZIP_LOAD_RUN, Road, T / "shared.zip"}, {.KillSeconds = 240, .KillMiB = 4096});
    EXPECT_FALSE(Run.Killed);
    EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
    EXPECT_EQ(Run.Output, "refused: 压缩文件中的文件数据互相重叠（文件 r1.txt）\n");
    EXPECT_TRUE(Run.PeakReported);
    // The directory is read whole (and from memory, the archive is held
    // too): a few times the archive's size, never the entries' cost.
    EXPECT_LT(Run.PeakMiB, 4 * ArchiveMiB + 64) << Run.Seconds << " s";
  }
}

// What the disk refuses is told by the entry's name and the reason in the
// user's words, never by the path of the folder extracted to.
TEST(LumenZipFileHostile, NamesTheDiskRefusesRaiseNamingTheEntry) {
  TTempDir T;
  const std::string Long(300, 'n');
  struct {
    std::vector<std::string> Names;
    std::string Message;
  } Cases[] = {
      // A file where the archive already made a folder of that name.
      {{"a/b.txt", "a"}, "无法解压文件 a：已有同名的文件夹"},
      // A folder where the archive already made a file of that name.
      {{"a", "a/b.txt"}, "无法解压文件 a/b.txt：路径中有同名的文件"},
      {{Long}, "无法解压文件 " + Long + "：文件名太长"},
      {{Long + "/f.txt"}, "无法解压文件 " + Long + "/f.txt：文件名太长"},
      {{Long + "/"}, "无法解压文件 " + Long + "/：文件名太长"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Names.back().substr(0, 20));
    Ref<IZipFile> Z = NewZipFile();
    for (const std::string& N : C.Names) Raw(Z->AddBuffer("x", "data", 4))->SetName(N);
    EXPECT_EQ(ZipError([&] { Z->ExtractAll(T / "out"); }), C.Message);
    fs::remove_all(T / "out");
  }
}

// A write the disk refuses half-way (here the process's file-size limit,
// as a full disk would) is told as the refused name is, with its reason.
TEST(LumenZipFileHostile, AWriteTheDiskRefusesNamesTheEntryAndTheReason) {
  TTempDir T;
  Ref<IZipFile> Z = NewZipFile();
  const std::string Big(65536, 'b');
  Z->AddBuffer("VelaFiles/big.vela", Big.data(), int64_t(Big.size()));
  Z->SaveToFile(T / "z.zip");
  Ref<IZipFile> Read = OpenZipFile(T / "z.zip");
  struct TLimit {
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
    TLimit() {
      getrlimit(RLIMIT_FSIZE, &Old);
      OldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit Small{4096, Old.rlim_max};
      setrlimit(RLIMIT_FSIZE, &Small);
    }
    ~TLimit() {
      setrlimit(RLIMIT_FSIZE, &Old);
      std::signal(SIGXFSZ, OldHandler);
    }
  };
  std::string Msg;
  {
    TLimit Limit;
    Msg = ZipError([&] { Read->ExtractAll(T / "out"); });
  }
  EXPECT_EQ(Msg, "无法解压文件 VelaFiles/big.vela：文件超出了系统允许的大小");
}

TEST(LumenZipFile, DiskErrorTextsAreTheUsersWords) {
  struct {
    int Code;
    const char* Text;
  } const Cases[] = {
      {ENAMETOOLONG, "文件名太长"},    {ENOSPC, "磁盘空间不足"},      {EDQUOT, "超出了磁盘配额"},
      {EACCES, "没有写入的权限"},      {EPERM, "没有写入的权限"},     {EROFS, "磁盘是只读的"},
      {EISDIR, "已有同名的文件夹"},    {ENOTDIR, "路径中有同名的文件"}, {EIO, "磁盘读写出错"},
      {EFBIG, "文件超出了系统允许的大小"}, {EMFILE, "打开的文件太多"}, {0, "无法写入磁盘"},
      {EXDEV, "无法写入磁盘（错误 18）"},
  };
  for (const auto& C : Cases) EXPECT_EQ(DiskErrorText(C.Code), C.Text) << C.Code;
}

TEST(LumenZipFileHostile, ArchiveCutAfterAnEntrysNameNamesTheEntry) {
  TTempDir T;
  WriteWholeFile(T / "a.txt", "first");
  WriteWholeFile(T / "b.txt", "second entry");
  // zip puts extra fields (times, owner) into every local header.
  ASSERT_EQ(RunCommand("cd " + T.Path() + " && zip -q0 z.zip a.txt b.txt"), 0);
  const std::string Good = ReadWholeFile(T / "z.zip");
  const size_t Second = Good.find(std::string("PK\x03\x04", 4), 4);
  ASSERT_NE(Second, std::string::npos);
  const size_t NameEnd = Second + 30 + 5;
  const size_t ExtraLength = uint8_t(Good[Second + 28]) | uint8_t(Good[Second + 29]) << 8;
  ASSERT_GT(ExtraLength, 4u);
  struct {
    const char* Where;
    size_t Cut;
  } Cases[] = {{"inside the extra field", NameEnd + 3}, {"inside the data", NameEnd + ExtraLength + 4}};
  for (auto& C : Cases) {
    TMemoryStream S(Good.substr(0, C.Cut));
    Ref<IZipFile> Z = NewZipFile();
    std::string Msg = ZipError([&] { Z->LoadFromStream(&S); });
    EXPECT_NE(Msg.find("b.txt"), std::string::npos) << C.Where << ": " << Msg;
    EXPECT_EQ(Z->GetCount(), 1) << C.Where;
  }
}

// Every road that hands out an entry's content (into memory, into a stream,
// into a file) judges the data against the size the records declare in the
// same way, stored and deflated alike: the declared size or nothing. The
// CRC a case records is that of what its declared size would take, so that
// only the size tells the fault.
TEST(LumenZipFileHostile, EveryRoadTakesAnEntryOnlyAtItsDeclaredSize) {
  TTempDir T;
  const std::string Content = Text();
  const uint32_t Real = uint32_t(Content.size());
  const std::string SizeFault = "文件大小与压缩文件中的记录不符（文件 e.bin）";
  struct TCase {
    const char* What;
    uint16_t Method;
    std::string Data;
    uint32_t Declared;
    // Messages of the roads through memory and stream, and of streaming to
    // a file; "" when the content is handed out.
    std::string Refused, RefusedToFile;
  } Cases[] = {
      {"stored, as declared", 0, Content, Real, "", ""},
      {"stored, declared smaller", 0, Content, 100, SizeFault, ""},
      {"stored, declared larger", 0, Content, Real + 1, SizeFault, ""},
      {"deflated, as declared", 8, RawDeflate(Content), Real, "", ""},
      {"deflated, declared smaller", 8, RawDeflate(Content), 100, SizeFault, SizeFault},
      {"deflated, declared one byte smaller", 8, RawDeflate(Content), Real - 1, SizeFault, SizeFault},
      {"deflated, declared larger", 8, RawDeflate(Content), Real + 1, SizeFault, SizeFault},
      {"deflated, the stream cut short", 8, RawDeflate(Content, true), Real, "压缩数据已损坏（文件 e.bin）",
       "解压数据到文件出错（文件 e.bin）"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Expected = Content.substr(0, C.Declared);
    WriteWholeFile(T / "e.zip", BuildRawZip({{"e.bin", C.Data, 0, true, C.Method, C.Declared,
                                              CRC32OfString(Expected)}}));
    Ref<IZipFile> Z = OpenZipFile(T / "e.zip");
    TMemoryStream Stream;
    const std::string Memory = ZipError([&] { Z->ExtractToString("e.bin"); });
    const std::string ToStream = ZipError([&] { Z->ExtractToStream("e.bin", &Stream); });
    const std::string ToFolder = ZipError([&] { Z->ExtractAll(T / "out"); });
    const std::string Accepted = "(no EZipFileException)";
    if (C.Refused.empty()) {
      EXPECT_EQ(Memory, Accepted);
      EXPECT_EQ(Z->ExtractToString("e.bin"), Content);
      EXPECT_EQ(Stream.DataString(), Content);
      EXPECT_EQ(ToFolder, Accepted);
      EXPECT_EQ(ReadWholeFile(T / "out/e.bin"), Content);
    } else {
      EXPECT_EQ(Memory, C.Refused);
      EXPECT_EQ(ToStream, C.Refused);
      EXPECT_EQ(Stream.GetSize(), 0);
      EXPECT_EQ(ToFolder, C.Refused);
      EXPECT_FALSE(fs::exists(T / "out/e.bin"));
    }
    if (C.Method == 8) {
      const std::string ToFile = ZipError([&] { Z->GetEntry(0)->DecompressToFile(T / "inflated"); });
      EXPECT_EQ(ToFile, C.RefusedToFile.empty() ? Accepted : C.RefusedToFile);
      // Whatever the end, no more than the declared size reached the disk.
      EXPECT_LE(fs::file_size(T / "inflated"), C.Declared);
      if (C.RefusedToFile.empty()) {
        EXPECT_EQ(ReadWholeFile(T / "inflated"), Content);
      }
    }
    fs::remove_all(T / "out");
    fs::remove(T / "inflated");
  }
}

// A few kilobytes of deflate data that inflate to megabytes, behind records
// that declare 100 bytes: streamed to a file, the entry writes its 100
// bytes, not megabytes, before it is refused.
TEST(LumenZipFileHostile, AnEntryUnderstatingItsSizeWritesNoMoreThanItDeclares) {
  TTempDir T;
  const std::string Zeros(16 << 20, '\0');
  const std::string Packed = RawDeflate(Zeros);
  ASSERT_LT(Packed.size(), 32u << 10);
  WriteWholeFile(T / "bomb.zip", BuildRawZip({{"bomb.bin", Packed, 0, true, 8, 100, CRC32OfString(Zeros.substr(0, 100))}}));
  Ref<IZipFile> Z = OpenZipFile(T / "bomb.zip");
  EXPECT_EQ(ZipError([&] { Z->GetEntry(0)->DecompressToFile(T / "bomb.bin"); }),
            "文件大小与压缩文件中的记录不符（文件 bomb.bin）");
  EXPECT_EQ(fs::file_size(T / "bomb.bin"), 100u);
}
