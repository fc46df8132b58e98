// Rows moved between engine models by a transfer rule, beside SQLite doing
// the same copy in SQL, and the binary model snapshot beside the model file.
// (a) 10,000 masters and 90,000 details (8 fields each) transferred into an
//     empty model of the same schema with undo on (an engine transaction):
//     new keys from the target's counters and every detail's foreign key
//     translated; against SQLite copying the same rows with INSERT ...
//     SELECT into empty tables of the same shape (keys shifted by an
//     offset, the foreign-key index kept up) in one transaction.
// (b) the transferred model saved as a snapshot and loaded into a new
//     model, against writing its model file and reading it into a new
//     model; both in memory, so that both sides do the same work and no
//     disk.
// Each side five times, alternating, after an untimed round of each (the
// process's first touch of its memory is no side's cost), on this thread's
// processor time (the machines these run on are shared); medians and their
// ratios as counters and as goal lines.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaDataTransfer.h"
#include "VelaDataTransferRule.h"
#include "VelaEngineRoot.h"
#include "VelaModelBinStreamBuilder.h"

namespace {

constexpr int Masters = 10000, DetailsPerMaster = 9, Rounds = 5;
std::vector<std::string> GLines;
// Source keys start far from the target's counters, so that every key is
// new in the target and every foreign key must be translated.
constexpr int MasterBase = 1000000, DetailBase = 2000000;

double CpuNow() {
  timespec T;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

std::string Escaped(const std::string& S) {
  std::string R;
  for (char C : S) R += C == '"' ? std::string("&quot;") : C == '&' ? std::string("&amp;") : std::string(1, C);
  return R;
}

std::string ModelFile(bool WithRows) {
  std::string T = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="DB">
    <Table Name="Master">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="code" Kind="NormalData" DataType="String"/>
      <Field Name="name" Kind="NormalData" DataType="String"/>
      <Field Name="unit" Kind="NormalData" DataType="String"/>
      <Field Name="qty" Kind="NormalData" DataType="Double"/>
      <Field Name="price" Kind="NormalData" DataType="Double"/>
      <Field Name="amount" Kind="NormalData" DataType="Double"/>
      <Field Name="note" Kind="NormalData" DataType="String"/>
)";
  if (WithRows) {
    T += "      <Rows Count=\"" + std::to_string(Masters) + "\">\n";
    for (int I = 0; I < Masters; ++I)
      T += "<R ID=\"" + std::to_string(MasterBase + I) + "\" code=\"01010" + std::to_string(I) + "\" name=\"" +
           Escaped("清单项目 " + std::to_string(I)) + "\" unit=\"m3\" qty=\"" + std::to_string(I % 97) +
           ".5\" price=\"" + std::to_string(I % 13 + 1) + ".25\" amount=\"" + std::to_string(I * 3) +
           "\" note=\"a note of some length for row " + std::to_string(I) + "\"/>\n";
    T += "      </Rows>\n";
  } else {
    T += "      <Rows Count=\"0\"/>\n";
  }
  T += R"(    </Table>
    <Table Name="Detail">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="MasterID" Kind="ForeignKey" DataType="LongInt" MasterTableName="Master"/>
      <Field Name="code" Kind="NormalData" DataType="String"/>
      <Field Name="name" Kind="NormalData" DataType="String"/>
      <Field Name="unit" Kind="NormalData" DataType="String"/>
      <Field Name="qty" Kind="NormalData" DataType="Double"/>
      <Field Name="price" Kind="NormalData" DataType="Double"/>
      <Field Name="note" Kind="NormalData" DataType="String"/>
)";
  if (WithRows) {
    T += "      <Rows Count=\"" + std::to_string(Masters * DetailsPerMaster) + "\">\n";
    for (int I = 0; I < Masters * DetailsPerMaster; ++I)
      T += "<R ID=\"" + std::to_string(DetailBase + I) + "\" MasterID=\"" +
           std::to_string(MasterBase + I / DetailsPerMaster) + "\" code=\"D" + std::to_string(I) + "\" name=\"" +
           Escaped("人工 " + std::to_string(I % 50)) + "\" unit=\"工日\" qty=\"" + std::to_string(I % 7) +
           ".75\" price=\"" + std::to_string(I % 31) + "\" note=\"detail\"/>\n";
    T += "      </Rows>\n";
  } else {
    T += "      <Rows Count=\"0\"/>\n";
  }
  T += "    </Table>\n  </Database>\n</VelaModel>\n";
  return T;
}

Ref<IVelaModel> ReadModel(const std::string& Text) {
  auto M = VelaDefaultEngine()->CreateModel(false, Ref<IKexEngine>());
  TMemoryStream S(Text);
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(S, M, false);
  M->SetMode(gmRuntime);
  return M;
}

// Both tables, every field by the wildcard.
void AddRules(TVelaDataTransferRule& Rule) {
  for (const char* Name : {"Master", "Detail"}) {
    auto* S = static_cast<TVelaSourceTable*>(Rule.SourceTables.Add());
    S->DatabaseName = "DB";
    S->TableName = Name;
    auto* T = static_cast<TVelaTargetTable*>(Rule.TargetTables.Add());
    T->DatabaseName = "DB";
    T->TableName = Name;
    TVelaTableRule* R = Rule.TableRules.Add();
    R->SourceTable = S;
    R->TargetTable = T;
    TVelaFieldRule* F = R->RecordRules.Add()->FieldRules.Add();
    F->TargetFieldName = "*";
    F->IsOverrideField = true;
  }
}

void Exec(sqlite3* Db, const char* Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
    std::string E = Error ? Error : "?";
    sqlite3_free(Error);
    throw std::runtime_error(E);
  }
}

// The same rows in SQLite: the source tables filled from the engine model.
void FillSQLite(sqlite3* Db, const Ref<IVelaModel>& Source) {
  Exec(Db,
       "CREATE TABLE sm(id INTEGER PRIMARY KEY, code TEXT, name TEXT, unit TEXT, qty REAL, price REAL, amount REAL, "
       "note TEXT);"
       "CREATE TABLE sd(id INTEGER PRIMARY KEY, masterid INTEGER, code TEXT, name TEXT, unit TEXT, qty REAL, "
       "price REAL, note TEXT);"
       "CREATE INDEX sd_master ON sd(masterid);");
  Exec(Db, "BEGIN");
  for (const char* Table : {"Master", "Detail"}) {
    Ref<IVelaTable> T = Source->TableByName(Table);
    const bool IsMaster = std::string(Table) == "Master";
    sqlite3_stmt* St = nullptr;
    sqlite3_prepare_v2(Db, IsMaster ? "INSERT INTO sm VALUES(?,?,?,?,?,?,?,?)" : "INSERT INTO sd VALUES(?,?,?,?,?,?,?,?)",
                       -1, &St, nullptr);
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      for (int F = 0; F < 8; ++F) {
        Ref<IVelaField> Field = R->GetFields(F);
        TVelaDataType Type = Field->GetFieldSchema()->GetDataType();
        if (Type == dtLongInt)
          sqlite3_bind_int64(St, F + 1, Field->GetAsInteger());
        else if (Type == dtDouble)
          sqlite3_bind_double(St, F + 1, Field->GetAsFloat());
        else
          sqlite3_bind_text(St, F + 1, Field->GetAsString().c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_step(St);
      sqlite3_reset(St);
    }
    sqlite3_finalize(St);
  }
  Exec(Db, "COMMIT");
}

void FreshSQLiteTargets(sqlite3* Db) {
  Exec(Db,
       "DROP TABLE IF EXISTS tm; DROP TABLE IF EXISTS td;"
       "CREATE TABLE tm(id INTEGER PRIMARY KEY, code TEXT, name TEXT, unit TEXT, qty REAL, price REAL, amount REAL, "
       "note TEXT);"
       "CREATE TABLE td(id INTEGER PRIMARY KEY, masterid INTEGER, code TEXT, name TEXT, unit TEXT, qty REAL, "
       "price REAL, note TEXT);"
       "CREATE INDEX td_master ON td(masterid);");
}

int64_t Count(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* St = nullptr;
  sqlite3_prepare_v2(Db, Sql, -1, &St, nullptr);
  int64_t N = sqlite3_step(St) == SQLITE_ROW ? sqlite3_column_int64(St, 0) : -1;
  sqlite3_finalize(St);
  return N;
}

void BM_DataTransfer(benchmark::State& State) {
  const Ref<IVelaModel> Source = ReadModel(ModelFile(true));
  const std::string EmptyFile = ModelFile(false);
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  FillSQLite(Db, Source);

  for (auto _ : State) {
    std::vector<double> Transfer, Sql, Snap, File;
    Ref<IVelaModel> Target;
    // Each side's model loaded in the round before, freed (outside the
    // clock) just before that side runs again: so each side starts on the
    // memory its own last run gave back. Freed right after their runs, the
    // model file side always ran on the memory the snapshot side had just
    // given back, and the snapshot side on memory the transfer had taken.
    Ref<IVelaModel> SnapLoaded, FileLoaded;
    // Round 0 warms both sides up and is left out.
    for (int Round = 0; Round <= Rounds; ++Round) {
      // (a) the transfer.
      Target = nullptr;
      Target = ReadModel(EmptyFile);
      {
        TVelaDataTransfer X;
        X.Rule = new TVelaDataTransferRule();
        X.OwnsRule = true;
        AddRules(*X.Rule);
        double T = CpuNow();
        X.Execute(Source, Target, false, true, true);
        Transfer.push_back(CpuNow() - T);
      }
      FreshSQLiteTargets(Db);
      double T = CpuNow();
      Exec(Db, "BEGIN");
      Exec(Db, ("INSERT INTO tm SELECT id - " + std::to_string(MasterBase - 1) +
                ", code, name, unit, qty, price, amount, note FROM sm ORDER BY id")
                   .c_str());
      Exec(Db, ("INSERT INTO td SELECT id - " + std::to_string(DetailBase - 1) + ", masterid - " +
                std::to_string(MasterBase - 1) + ", code, name, unit, qty, price, note FROM sd ORDER BY id")
                   .c_str());
      Exec(Db, "COMMIT");
      Sql.push_back(CpuNow() - T);

      // (b) snapshot against model file, of the transferred model.
      // Save and load only: each loaded model is freed outside the clock.
      {
        SnapLoaded = nullptr;
        auto M = VelaDefaultEngine()->CreateModel(false, Ref<IKexEngine>());
        T = CpuNow();
        {
          TMemoryStream S;
          TVelaModelStreamBuilder::SaveToStream(S, Target, false);
          S.SetPosition(0);
          TVelaModelStreamBuilder::LoadFromStream(S, M, false, true);
        }
        Snap.push_back(CpuNow() - T);
        if (M->TableByName("Detail")->GetRecordCount() != Masters * DetailsPerMaster)
          State.SkipWithError("the snapshot lost rows");
        SnapLoaded = M;
      }
      {
        FileLoaded = nullptr;
        auto M = VelaDefaultEngine()->CreateModel(false, Ref<IKexEngine>());
        T = CpuNow();
        {
          TMemoryStream S;
          VelaDefaultEngine()->CreateModelXMLWriter()->Write(S, Target, false, false);
          S.SetPosition(0);
          VelaDefaultEngine()->CreateModelXMLReader(false)->Read(S, M, false);
        }
        File.push_back(CpuNow() - T);
        if (M->TableByName("Detail")->GetRecordCount() != Masters * DetailsPerMaster)
          State.SkipWithError("the model file lost rows");
        FileLoaded = M;
      }
    }
    // Both sides made the same rows: counts, and every detail's key names
    // a master of the target.
    Ref<IVelaTable> TM = Target->TableByName("Master"), TD = Target->TableByName("Detail");
    if (TM->GetRecordCount() != Masters || TD->GetRecordCount() != Masters * DetailsPerMaster ||
        Count(Db, "SELECT count(*) FROM td JOIN tm ON tm.id = td.masterid") != Masters * DetailsPerMaster)
      State.SkipWithError("the copies differ in size");
    for (int I = 0; I < TD->GetRecordCount(); I += 997) {
      Ref<IVelaRecord> D = TD->GetRecords(I);
      Ref<IVelaRecord> M = TM->FindByID(D->GetAsInteger("MasterID"));
      if (!M || M->GetRecNo() != I / DetailsPerMaster || D->GetID() >= DetailBase)
        State.SkipWithError("a detail's key does not name its master");
    }
    for (auto* V : {&Transfer, &Sql, &Snap, &File}) V->erase(V->begin());
    GLines.push_back(Format("transfer (%.1f ms) / SQLite INSERT ... SELECT (%.1f ms) = %.2fx (goal at most 3.0x)\n",
                            Median(Transfer) * 1e3, Median(Sql) * 1e3, Median(Transfer) / Median(Sql)));
    GLines.push_back(Format("snapshot save and load (%.1f ms) / model file write and read (%.1f ms) = %.2fx (goal at "
                            "most 0.5x)\n",
                            Median(Snap) * 1e3, Median(File) * 1e3, Median(Snap) / Median(File)));
    State.counters["transfer_ms"] = Median(Transfer) * 1e3;
    State.counters["sqlite_ms"] = Median(Sql) * 1e3;
    State.counters["transfer_per_sqlite"] = Median(Transfer) / Median(Sql);
    State.counters["snapshot_ms"] = Median(Snap) * 1e3;
    State.counters["modelfile_ms"] = Median(File) * 1e3;
    State.counters["snapshot_per_modelfile"] = Median(Snap) / Median(File);
  }
  sqlite3_close(Db);
}

}  // namespace

BENCHMARK(BM_DataTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunWithRatios(argc, argv, {}, false, &GLines); }
