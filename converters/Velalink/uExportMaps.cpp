/*
 * Turns the source's type codes, sort words and names into the model's ids through fixed tables
 * and substring tests, each falling back to a default id, or none, when nothing matches.
 */
#include "uExportMaps.h"

namespace {

bool Has(const std::string& S, const char* Part) { return S.find(Part) != std::string::npos; }

}  // namespace

int GetMapPrjType(uint32_t APrjType) {
  static const int Map[] = {4, 6, 13, 5, 7, 3, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  // Codes outside 1..15, including 0, give 1; code 3 gives Map[2], which is 13.
  return APrjType >= 1 && APrjType <= 15 ? Map[APrjType - 1] : 1;
}

int GetMapDeType(const std::string& ADeType) {
  static const struct {
    const char* Word;
    int Id;
  } Map[] = {{"土建", 1},  {"市政", 4},  {"房修", 6},  {"水利", 13}, {"园林", 5},  {"人防", 7},
             {"安装", 3},  {"公用", 14}, {"冶金", 15}, {"给水", 16}, {"轨道", 17}, {"智能", 18},
             {"市养", 19}, {"水养", 20}, {"路养", 21}, {"市护", 22}};
  for (const auto& M : Map)
    if (ADeType == M.Word) return M.Id;
  return 1;
}

int GetKind(const std::string& ASortType, int ASbKind, int AClStyle) {
  if (ASortType == "1") return 1;
  if (ASortType == "3") return 3;
  // A nonzero ASbKind wins over AClStyle: sort "2" with ASbKind 0 and AClStyle 1 gives 5.
  if (ASortType == "2") return ASbKind != 0 ? 4 : AClStyle != 0 ? 5 : 2;
  return 2;
}

int GetKindByType(const std::string& AType) {
  if (AType == "人工") return 1;
  if (AType == "机械") return 3;
  return 2;
}

int GetJpKind(const std::string& AName, const std::string& AKind) {
  if (!Has(AKind, "*")) return 5;
  const bool Ready = Has(AName, "商品");
  // Tested before the paste words, so a name holding both gets 0 or 1; "商品" picks 1 over 0, or 3
  // over 2.
  if (Has(AName, "混凝土") || Has(AName, "砼")) return Ready ? 1 : 0;
  if (!Has(AName, "浆") && !Has(AName, "胶泥") && !Has(AName, "底料")) return 4;
  return Ready ? 3 : 2;
}

std::optional<int> GetRowKind(const std::string& AName) {
  static const struct {
    const char* Word;
    int Id;
  } Map[] = {{"人工费", 100}, {"材料费", 200}, {"机械费", 300}, {"生活型设备", 400},
             {"主材费", 500}, {"规费", 800},   {"税金", 900}};
  // Matching is by substring in table order, so a name holding both "人工费" and "规费" gets 100.
  for (const auto& M : Map)
    if (Has(AName, M.Word)) return M.Id;
  return std::nullopt;
}
