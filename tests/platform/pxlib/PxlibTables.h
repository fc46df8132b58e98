// Paradox tables written and read through pxlib, an independent
// implementation of the format, for the tests of our reader and writer. Its
// header defines the field type codes as macros that clash with ours, so
// it is seen by PxlibTables.cpp alone.
#pragma once

#include <string>
#include <vector>

struct TPxlibField {
  std::string Name;  // the stored bytes (code page 936)
  int Type = 0;      // the format's type code
  int Size = 0;
};

struct TPxlibValue {
  bool Null = true;
  double Number = 0;  // numbers; dates as the format's day number; logicals 0 or 1
  std::string Text;   // alpha fields, UTF-8

  static TPxlibValue Blank() { return {}; }
  static TPxlibValue Of(double V) { return {false, V, {}}; }
  static TPxlibValue Of(std::string S) { return {false, 0, std::move(S)}; }
};

using TPxlibRow = std::vector<TPxlibValue>;

// Creates a table without key; alpha values go in as code page 936. A
// password makes pxlib encipher the table.
void PxlibWriteTable(const std::string& FileName, const std::vector<TPxlibField>& Fields,
                     const std::vector<TPxlibRow>& Rows, const char* Password = nullptr);

// Every record in stored order, alpha values as UTF-8. Raises
// std::runtime_error with pxlib's messages when pxlib cannot read the file.
std::vector<TPxlibRow> PxlibReadTable(const std::string& FileName, std::vector<TPxlibField>* Fields = nullptr);

// The stored bytes of every record, as pxlib finds them.
std::vector<std::string> PxlibRecordBytes(const std::string& FileName);
