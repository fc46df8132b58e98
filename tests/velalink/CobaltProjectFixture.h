// Projects of the outside budget software for the tests and the benchmark:
// the Paradox tables of one single project written with our writer, and the
// project archive (stand-in format) holding them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CobaltArchive.h"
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
  }

  // The project as an archive of the stand-in format.
  void WriteArchive(const std::string& FileName, int16_t StdType = 0, uint8_t PrjType = 1) const {
    std::vector<std::pair<std::string, std::string>> Entries;
    for (const auto& [Name, Spec] : Tables) Entries.push_back({Name, ParadoxTableBytes(Name, Spec.Fields, Spec.Rows)});
    WriteCobaltArchive(FileName, MakeCobaltUserData(StdType, PrjType), Entries);
  }
};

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

}  // namespace cobalt_fixture
