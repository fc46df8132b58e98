// Writes tables of the public Paradox .DB format: the fixtures of the tests
// and the tables a converter hands back to the outside budget software. The
// files are plain data tables (no key, no index file, no password), file
// version 9, blocks of 2 KB, alpha fields in code page 936.
#pragma once

#include <string>
#include <vector>

#include "ParadoxTable.h"

// One value to store: blank, a number (also dates as TDateTime, logicals as
// 0 and 1) or a UTF-8 text for alpha fields.
struct TParadoxValue {
  bool Null = true;
  double Number = 0;
  std::string Text;

  TParadoxValue() = default;
  TParadoxValue(double V) : Null(false), Number(V) {}
  TParadoxValue(int V) : Null(false), Number(V) {}
  TParadoxValue(bool V) : Null(false), Number(V ? 1 : 0) {}
  TParadoxValue(const char* V) : Null(false), Text(V) {}
  TParadoxValue(std::string V) : Null(false), Text(std::move(V)) {}
};

using TParadoxRow = std::vector<TParadoxValue>;

// The file's bytes. Raises EParadoxError for a definition the format cannot
// hold (no fields, a bad size, a text too long for its field, a row of the
// wrong width, a number out of its type's range).
std::string ParadoxTableBytes(const std::string& TableName, const std::vector<TParadoxFieldDef>& Fields,
                              const std::vector<TParadoxRow>& Rows);

// Writes the table; its stored table name is the file name.
void WriteParadoxTable(const std::string& FileName, const std::vector<TParadoxFieldDef>& Fields,
                       const std::vector<TParadoxRow>& Rows);
