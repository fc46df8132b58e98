// Where each statement object and its named parts stood in the script text,
// kept while a script is parsed so that the later check can report an error
// at the right character; and the text work on free expression texts behind
// the variable visitors (variables and functions used, names rewritten).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LumenHashUtils.h"

class TZestObject;

class TZestMapInfo {
public:
  // The object's own position for an empty name; 0 when unknown.
  int32_t GetPosition(std::string_view Name) const;
  void SetPosition(std::string_view Name, int32_t Position);

private:
  int32_t FPosition = 0;
  std::unique_ptr<TStrKeyHash> FNames;
};

class TZestMapInfos {
public:
  TZestMapInfos();
  ~TZestMapInfos();
  TZestMapInfos(const TZestMapInfos&) = delete;
  TZestMapInfos& operator=(const TZestMapInfos&) = delete;

  void Clear();
  // Replaces any entry the object had.
  TZestMapInfo* Add(const TZestObject* Obj);
  TZestMapInfo* Find(const TZestObject* Obj) const;
  void Remove(const TZestObject* Obj);
  int GetCount() const { return FTable.GetCount(); }

private:
  TObjKeyHash FTable;
};

// Class-level text routines over one expression text. Quoted literals and
// comments are never words, so they are never collected or rewritten.
class TZestVarCodeAnalyzer {
public:
  static void CollectVariables(const std::string& Text, std::vector<std::string>& List);
  // Parses Text with the language's engine; every function the parser asks
  // about is added to Names. Parse errors propagate.
  static void CollectFunctions(const std::string& Text, TStrKeyHash& Names);
  // Map: name to the object whose value replaces it (a key-value item, or a
  // constant definition).
  static std::string RenameWords(const std::string& Text, const TStrKeyHash& Map);
  static std::string ReplaceVariables(const std::string& Text, const TStrKeyStrHash& Map);
};
