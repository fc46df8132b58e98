// Projects of the outside budget software for the tests and the benchmark:
// the Paradox tables of one single project written with our writer, and the
// project archive (stand-in format) holding them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CobaltArchive.h"
#include "CostTableFixture.h"
#include "LumenFileUtils.h"
#include "ParadoxWriter.h"
#include "PathUtils.h"
#include "TextCodec.h"
#include "udmlData.h"

namespace cobalt_fixture {

struct TTableSpec {
  std::vector<TParadoxFieldDef> Fields;
  std::vector<TParadoxRow> Rows;
};

inline std::vector<TParadoxFieldDef> YssFields() {
  std::vector<TParadoxFieldDef> F = {{"InnCode", pxfLong, 4},   {"Parent", pxfLong, 4},   {"Kind", pxfShort, 2},
                                     {"OrderNo", pxfLong, 4},   {"BH", pxfAlpha, 20},     {"Name", pxfAlpha, 60},
                                     {"Unit", pxfAlpha, 10},    {"DeType", pxfAlpha, 10}, {"Mark", pxfAlpha, 10},
                                     {"UserMemo", pxfAlpha, 40}};
  for (const char* N : {"Amount", "Price", "Rgf", "Clf", "Jxf", "Zcf", SYssEquipmentFee, "XsRgf", "XsClf", "XsJxf",
                        "QtClf", "QtJxf", "RgXs", "ClXs", "JxXs", "AmountXs"})
    F.push_back({N, pxfNumber, 8});
  for (const char* N : {"RgXsDetail", "ClXsDetail", "JxXsDetail"}) F.push_back({N, pxfAlpha, 20});
  return F;
}

// A Yss row with the given keys; the other fields blank or 1 for the factors.
inline TParadoxRow YssRow(int InnCode, int Parent, int Kind, int OrderNo, const std::string& BH, double Amount = 1) {
  TParadoxRow R = {InnCode, Parent, Kind, OrderNo, BH, "项目" + BH, "m3", "土建", "", ""};
  R.push_back(Amount);
  for (int I = 0; I < 14; ++I) R.push_back(I >= 11 && I <= 13 ? TParadoxValue(1.0) : TParadoxValue(2.5));
  R.push_back(1.0);
  for (int I = 0; I < 3; ++I) R.push_back(TParadoxValue());
  return R;
}

inline std::vector<TParadoxFieldDef> GlFxFields() {
  return {{"YssInnCode", pxfLong, 4}, {"Code", pxfAlpha, 20}, {"DetailCode", pxfAlpha, 20}};
}
inline std::vector<TParadoxFieldDef> DetailFxFields() {
  return {{"YssInnCode", pxfLong, 4}, {"Code", pxfAlpha, 20}, {"OrigCode", pxfAlpha, 20},
          {"Kind", pxfAlpha, 10},     {"Type", pxfAlpha, 10}, {"Amount", pxfNumber, 8}};
}
inline std::vector<TParadoxFieldDef> GljTotalFields() {
  return {{"Code", pxfAlpha, 20},    {"OrigCode", pxfAlpha, 20}, {"ExtCode", pxfAlpha, 20}, {"Name", pxfAlpha, 50},
          {"SubName", pxfAlpha, 50}, {"Unit", pxfAlpha, 15},     {"Kind", pxfAlpha, 10},    {"SortType", pxfAlpha, 4},
          {"SbKind", pxfShort, 2},   {"ClStyle", pxfShort, 2},   {"Amount", pxfNumber, 8},  {"Price", pxfNumber, 8},
          {"Price93", pxfNumber, 8}, {"JiaGong", pxfNumber, 8},  {"Total", pxfNumber, 8}};
}
inline TParadoxRow GljTotalRow(const std::string& SortType, const std::string& OrigCode, const std::string& ExtCode) {
  return {
      OrigCode + ExtCode, OrigCode, ExtCode, "材料" + OrigCode, "", "kg", "", SortType, 0, 0, 1.0, 2.0, 2.0, 0.0, 2.0};
}

// The tables of a project; every one the data module opens, with a few rows.
struct TProject {
  std::map<std::string, TTableSpec> Tables;
  // Files beside the tables: the format flags and the cost tables.
  std::map<std::string, std::string> Files;

  TProject() {
    Tables["Yss.DB"] = {YssFields(), {YssRow(1, 0, 1, 1, "A"), YssRow(2, 1, 0, 2, "A-1")}};
    Tables["GlFx.DB"] = {GlFxFields(), {{2, "C1", "C1"}}};
    Tables["DetailFX.DB"] = {DetailFxFields(), {{2, "C1", "C1", "", "材料", 3.0}}};
    Tables["GljTotal.DB"] = {GljTotalFields(), {GljTotalRow("2", "C1", "")}};
    Tables["ExtData.db"] = {{{"Kind", pxfLong, 4}, {"Id", pxfLong, 4}}, {{1, 9}}};
    Tables["General.db"] = {
        {{"InnName", pxfAlpha, 20}, {"Name", pxfAlpha, 50}, {"Value", pxfAlpha, 100}, {"Memo", pxfAlpha, 100}},
        {{"PrjName", "工程名称", "测试工程", "说明"}}};
    Tables["Kbf.DB"] = {
        {{"Name", pxfAlpha, 50}, {"Amount", pxfNumber, 8}, {"Price", pxfNumber, 8}, {"Total", pxfNumber, 8}},
        {{"安全文明施工费", 1.0, 100.0, 100.0}}};
    cost_fixture::TCostSpec Cost;
    Cost.Lists.push_back({1, "工程造价", "", "", {{"直接费", "A", "", "", ""}, {"税金", "B", "", "", ""}}});
    Cost.Values.push_back({1, 1, "", cost_fixture::RowValueText({"100", "3.5"})});
    Files["DataInfo.bin"] = cost_fixture::DataInfoBytes({});
    Files["CostTable.ctf"] = cost_fixture::CostTableBytes(Cost);
    std::vector<TParadoxFieldDef> Tax = {{"Name", pxfAlpha, 50},
                                         {"Unit", pxfAlpha, 10},
                                         {"Amount", pxfNumber, 8},
                                         {"Price", pxfNumber, 8},
                                         {"Parent", pxfLong, 4}};
    Tables["PreTax.DB"] = {Tax, {}};
    Tables["AftTax.DB"] = {Tax, {}};
  }

  // Writes the tables into Dir; FileNames maps a table to another spelling.
  void Write(const std::string& Dir, const std::map<std::string, std::string>& FileNames = {}) const {
    ForceDirectories(Dir);
    for (const auto& [Name, Spec] : Tables) {
      auto It = FileNames.find(Name);
      WriteParadoxTable(PathJoin(Dir, It == FileNames.end() ? Name : It->second), Spec.Fields, Spec.Rows);
    }
    for (const auto& [Name, Bytes] : Files) std::ofstream(PathJoin(Dir, Name), std::ios::binary) << Bytes;
  }

  // The project's files as archive entries: each table's file bytes, then
  // the other files.
  std::vector<std::pair<std::string, std::string>> Entries() const {
    std::vector<std::pair<std::string, std::string>> Out;
    for (const auto& [Name, Table] : Tables) Out.push_back({Name, ParadoxTableBytes(Name, Table.Fields, Table.Rows)});
    for (const auto& [Name, Bytes] : Files) Out.push_back({Name, Bytes});
    return Out;
  }

  // The project as an archive of the stand-in format.
  void WriteArchive(const std::string& FileName, int16_t StdType = 0, uint8_t PrjType = 1) const {
    WriteCobaltArchive(FileName, MakeCobaltUserData(StdType, PrjType), Entries());
  }
};

// File names ending in Ext of 248 to 255 bytes, the most a file system
// takes: ASCII letters, and as many CJK characters (three bytes each) as
// fit after none, one or two letters.
inline std::vector<std::string> LongNames(const std::string& Ext) {
  std::vector<std::string> Names;
  for (size_t Length = 248; Length <= 255; ++Length) {
    const size_t Body = Length - Ext.size();
    Names.push_back(std::string(Body, 'n') + Ext);
    std::string Cjk(Body % 3, 'n');
    for (size_t I = 0; I < Body / 3; ++I) Cjk += "价";
    Names.push_back(Cjk + Ext);
  }
  return Names;
}

// The bytes of an archive of the entries (written in Dir and removed
// again), changed by Patch where a case wants them damaged.
inline std::string ArchiveBytes(const std::string& Dir, const std::vector<std::pair<std::string, std::string>>& Entries,
                                const std::function<void(std::string&)>& Patch = {}) {
  const std::string File = Dir + "/archive.tmp";
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), Entries);
  std::ifstream In(File, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  In.close();
  std::remove(File.c_str());
  if (Patch) Patch(Bytes);
  return Bytes;
}

inline std::vector<TParadoxFieldDef> LibraryGljFields() {
  return {{"Code", pxfAlpha, 15}, {"Type", pxfAlpha, 4},  {"Name", pxfAlpha, 50},      {"SubName", pxfAlpha, 50},
          {"Unit", pxfAlpha, 15}, {"Kind", pxfAlpha, 10}, {"IsCustom", pxfLogical, 1}, {"Price", pxfNumber, 8}};
}
inline std::vector<TParadoxFieldDef> LibraryFxFields() {
  return {{"Code", pxfAlpha, 15}, {"FXCode", pxfAlpha, 15}, {"SL", pxfNumber, 8}};
}
// A stored library name (given in UTF-8, as the writer takes texts): a byte
// counting the code page 936 bytes of the text, then the text.
inline std::string LibraryName(const std::string& Utf8) { return std::string(1, char(CP936Length(Utf8))) + Utf8; }

// A material library ("System" and "System93") below Dir, with or without
// materials.
inline void WriteLibrary(const std::string& Dir, bool WithMaterials) {
  for (const char* Sub : {"System", "System93"}) {
    std::string Folder = PathJoin(Dir, Sub);
    ForceDirectories(Folder);
    std::vector<TParadoxRow> Rows;
    if (WithMaterials) Rows.push_back({"C1", "材料", LibraryName("水泥"), "", "kg", "", false, 2.0});
    WriteParadoxTable(PathJoin(Folder, "Glj.DB"), LibraryGljFields(), Rows);
    WriteParadoxTable(PathJoin(Folder, std::string(Sub) == "System" ? "Fx.DB" : "GljFx.DB"), LibraryFxFields(),
                      {{"C1", "C2", 0.5}});
  }
}

// The zip records of an archive's bytes (a project archive or a plain zip),
// for fixtures no writer makes: a small file whose records claim a large
// entry, an entry whose CRC is spoilt. Records are found by signature and
// name, so entry data that happens to hold a signature is passed over.
inline uint16_t RecordWord(const std::string& B, size_t At) {
  return uint16_t(uint8_t(B[At]) | uint8_t(B[At + 1]) << 8);
}
inline uint32_t RecordLong(const std::string& B, size_t At) {
  return uint32_t(RecordWord(B, At)) | uint32_t(RecordWord(B, At + 2)) << 16;
}
inline void SetRecordLong(std::string& B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + size_t(I)] = char((V >> (8 * I)) & 0xFF);
}
// Calls Local(offset of the local header) and Central(offset of the central
// record) for each record of the entry called Name.
inline void ForEachRecordOf(const std::string& B, const std::string& Name, const std::function<void(size_t)>& Local,
                            const std::function<void(size_t)>& Central) {
  for (size_t At = B.find("PK"); At != std::string::npos && At + 46 <= B.size(); At = B.find("PK", At + 1)) {
    if (B.compare(At, 4, "PK\x03\x04") == 0 && RecordWord(B, At + 26) == Name.size() &&
        B.compare(At + 30, Name.size(), Name) == 0)
      Local(At);
    if (B.compare(At, 4, "PK\x01\x02") == 0 && RecordWord(B, At + 28) == Name.size() &&
        B.compare(At + 46, Name.size(), Name) == 0)
      Central(At);
  }
}
// Both records of entry Name declare Size inflated bytes; the stored bytes stay.
inline void DeclareEntrySize(std::string& B, const std::string& Name, uint32_t Size) {
  ForEachRecordOf(B, Name, [&](size_t At) { SetRecordLong(B, At + 22, Size); },
                  [&](size_t At) { SetRecordLong(B, At + 24, Size); });
}
// Both records of entry Name declare a CRC its content does not have.
inline void SpoilEntryCRC(std::string& B, const std::string& Name) {
  ForEachRecordOf(B, Name, [&](size_t At) { SetRecordLong(B, At + 14, ~RecordLong(B, At + 14)); },
                  [&](size_t At) { SetRecordLong(B, At + 16, ~RecordLong(B, At + 16)); });
}
// Entry Name as its local record stores it: the record from its method on
// (CRC, sizes, name) and its stored bytes; "" when there is none.
inline std::string StoredEntry(const std::string& B, const std::string& Name) {
  std::string Stored;
  ForEachRecordOf(B, Name, [&](size_t At) {
    const size_t Data = At + 30 + RecordWord(B, At + 26) + RecordWord(B, At + 28);
    Stored = B.substr(At + 8, 22) + Name + B.substr(Data, RecordLong(B, At + 18));
  }, [](size_t) {});
  return Stored;
}
// Bytes that no compression makes smaller, the same each run.
inline std::string RandomBytes(size_t Size, uint32_t Seed = 7) {
  std::mt19937 Gen(Seed);
  std::string S(Size, '\0');
  for (char& C : S) C = char(Gen() & 0xFF);
  return S;
}
// Applies Change to the bytes of File.
inline void PatchFile(const std::string& File, const std::function<void(std::string&)>& Change) {
  std::string B;
  {
    std::ifstream In(File, std::ios::binary);
    B.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  Change(B);
  std::ofstream(File, std::ios::binary | std::ios::trunc) << B;
}

}  // namespace cobalt_fixture
