// Runs one hostile expression case (HostileExprCases.h) and stops, so that
// the process's time and peak memory are the case's own:
//   HostileExprRun ROAD SHAPE SIZE
// ROAD: field  reads the model file of the shape, then every field of its
//              records;
//       filter reads the model file (without the nested field) and makes
//              a record list of T under the shape's filter;
//       check  parses and checks the script of the shape;
//       sql    writes the shape's statistic as T-SQL: brackets N, a chain
//              of N statistics each in the condition of the one before;
//              self, a statistic in its own condition.
// Prints the seconds taken and the outcome, separated by a tab: for a
// field read "N values, M invalid", for a filter "N records", for a check
// "checked", for T-SQL "written", or "refused: " and the message. Reports
// its peak memory as child_peak asks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ChildPeak.h"
#include "HostileExprCases.h"
#include "SysUtils.h"
#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"
#include "ZestTransfer.h"

namespace {

std::string ReadFields(const std::string& File) {
  auto M = NewModel();
  TVelaModelXMLReader::ReadText(File, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  int Values = 0, Invalid = 0;
  auto T = M->FindTable("", "T");
  for (int R = 0; R < T->GetRecordCount(); ++R) {
    auto Rec = T->GetRecords(R);
    for (int F = 0; F < Rec->GetFieldCount(); ++F) {
      auto Field = Rec->GetFields(F);
      (void)Field->GetAsString();
      if (Field->GetIsInvalid()) ++Invalid;
      else ++Values;
    }
  }
  return std::to_string(Values) + " values, " + std::to_string(Invalid) + " invalid";
}

std::string FilterRecords(const std::string& File, const std::string& Filter) {
  auto M = NewModel();
  TVelaModelXMLReader::ReadText(File, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  return std::to_string(M->FindTable("", "T")->CreateRecordList(Filter)->GetCount()) + " records";
}

std::string CheckScript(const std::string& Text) {
  TZestMapInfos Map;
  auto List = TZestParser::Parse(Text, &Map, 1);
  TZestCheckContext Context;
  List->Check("", &Context, &Map);
  return "checked";
}

std::string WriteSql(const std::string& Shape, int Size) {
  auto M = NewModel();
  auto T = AddTable(AddDatabase(M, "BusinessDB"), "", "T",
                    {{"ID", fkPrimaryKey, dtLongInt}, {"Name", fkNormalData, dtString}});
  M->SetMode(gmRuntime);
  TZestTransferContext C;
  C.Model = M;
  C.MainTable = T->GetTableSchema();
  C.MainAlias = "M";
  if (Shape == "brackets") {
    // Tables the script makes, all of T's kind.
    for (int I = 0; I < Size; ++I) {
      C.ScriptTables["#S" + std::to_string(I)] = T->GetTableSchema();
      C.MacroConditions["#S" + std::to_string(I)] =
          I + 1 < Size ? "#S" + std::to_string(I + 1) + "[Name].Exist" : std::string("Name <> ''");
    }
    (void)TransferExpression("#S0[Name].Count > 0", C, ztmCondition);
  } else {
    C.MacroConditions["T"] = "T[Name].Exist";
    (void)TransferExpression("T[Name].Count > 0", C, ztmCondition);
  }
  return "written";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: HostileExprRun field|filter|check SHAPE SIZE\n", stderr);
    return 2;
  }
  // The script language loads the engine as the program does.
  setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 0);
  const std::string Road = argv[1], Shape = argv[2];
  const int Size = std::atoi(argv[3]);
  // The input is made before the clock starts: what is measured is what
  // the program does with it.
  const std::string Input = Road == "check" ? hostile::Script(Shape, Size)
                            : Road == "sql"   ? std::string()
                                              : hostile::ModelFile(Shape, Size, Road == "field");
  const auto Start = std::chrono::steady_clock::now();
  std::string Outcome;
  try {
    if (Road == "field") Outcome = ReadFields(Input);
    else if (Road == "filter") Outcome = FilterRecords(Input, hostile::Filter(Shape, Size));
    else if (Road == "sql") Outcome = WriteSql(Shape, Size);
    else Outcome = CheckScript(Input);
  } catch (const Exception& E) {
    Outcome = "refused: " + E.Message();
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::fputs(Format("%.3f\t%s\n", Seconds, Outcome.c_str()).c_str(), stdout);
  child_peak::ReportPeak();
  return 0;
}
