// libFuzzer harness for the Paradox table reader: every input is a table
// file as a project archive may hold it. Opening may only succeed or raise
// EParadoxError; a table that opened is walked in its stored order and in
// an order of its first two fields, every field of every record read, a
// range and a Locate tried, all without leaving the records.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes tables of our own writer
// into <dir> and stops (seeds for the corpus).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DateUtils.h"
#include "ParadoxTable.h"
#include "ParadoxWriter.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "ParadoxFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  std::vector<TParadoxFieldDef> All = {{"Code", pxfAlpha, 12},  {"Qty", pxfShort, 2},     {"Id", pxfLong, 4},
                                       {"Price", pxfNumber, 8}, {"Cost", pxfCurrency, 8}, {"Used", pxfLogical, 1},
                                       {"Day", pxfDate, 4}};
  std::vector<TParadoxRow> Rows;
  for (int I = 0; I < 70; ++I)
    Rows.push_back({I % 5 ? TParadoxValue("材料" + std::to_string(I)) : TParadoxValue(), I % 7 - 3, I * 11,
                    I * 0.25 - 4, I % 3 ? TParadoxValue(-1.5 * I) : TParadoxValue(), I % 2 == 0,
                    EncodeDate(2020, 1 + I % 12, 1 + I % 28)});
  std::ofstream(Dir + "/all.DB", std::ios::binary) << ParadoxTableBytes("all.DB", All, Rows);
  Rows.resize(2);
  std::ofstream(Dir + "/two.DB", std::ios::binary) << ParadoxTableBytes("two.DB", All, Rows);
  std::ofstream(Dir + "/empty.DB", std::ios::binary) << ParadoxTableBytes("empty.DB", {{"A", pxfAlpha, 1}}, {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TParadoxTable T;
  T.SetTableName("fuzz.DB");
  try {
    T.OpenFromBytes(std::string(reinterpret_cast<const char*>(Data), Size));
  } catch (const EParadoxError&) {
    return 0;
  } catch (const std::exception& E) {
    Die("an exception other than EParadoxError", E.what());
  }
  if (T.GetRecordCount() != T.GetStoredRecordCount()) Die("the full range misses records", "");
  for (int Pass = 0; Pass < 2; ++Pass) {
    if (Pass == 1) {
      std::string Index = T.GetField(0)->GetFieldName();
      if (T.GetFieldCount() > 1) Index += ";" + T.GetField(1)->GetFieldName();
      // Stored names may hold ";" or blanks: then they name no field.
      try {
        T.SetIndexFieldNames(Index);
      } catch (const EParadoxError&) {
        break;
      }
    }
    int Seen = 0;
    for (T.First(); !T.Eof(); T.Next(), ++Seen) {
      for (int F = 0; F < T.GetFieldCount(); ++F) {
        TParadoxField* Field = T.GetField(F);
        try {
          (void)Field->IsNull();
          (void)Field->AsString();
          if (Field->GetDataType() != pxfAlpha) (void)Field->AsFloat();
        } catch (const EParadoxError&) {
        }
      }
      if (Seen > T.GetStoredRecordCount()) Die("the cursor runs past the records", "");
    }
    if (Seen != T.GetStoredRecordCount()) Die("a walk missed records", std::to_string(Seen));
  }
  try {
    T.First();
    std::string Key = T.IsEmpty() ? "x" : T.GetField(0)->AsString();
    T.SetRange({Key});
    for (; !T.Eof(); T.Next()) (void)T.GetField(0)->RawBytes();
    T.CancelRange();
    (void)T.Locate(T.GetField(0)->GetFieldName(), {Key});
  } catch (const EParadoxError&) {
  }
  return 0;
}
