// The program folder of a pricing-road test: the local database made from
// its schema script, the shipped templates made from their definitions, the
// engine library found through its environment variable, and pricing files
// built by code (our model writer and our zip writer).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LumenZipFile.h"
#include "OstraSQLite.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "PellClientFram.h"
#include "RoadSamples.h"
#include "TestSupport.h"
#include "VelaEngineRoot.h"
#include "VelaEngineUtils.h"
#include "VelaException.h"
#include "VelaFixture.h"

namespace sablefixture {

inline std::string Source(const std::string& Rel) { return ReadWholeFile(std::string(OSTRA_SOURCE_DIR) + "/" + Rel); }

// Writes a model file from a definition with the engine's own code.
inline void WriteModel(const std::string& Definition, const std::string& File) {
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  WriteFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Definition, File);
}

inline Ref<IVelaModel> BuildModel(const std::string& Definition) {
  return BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Definition);
}

// A zip of (entry name, file) pairs; Header non-empty puts the preamble in front.
inline void WriteZip(const std::string& File, const std::vector<std::pair<std::string, std::string>>& Entries,
                     const std::string& Header = "") {
  Ref<IZipFile> Zip = NewZipFile();
  for (const auto& [Name, Path] : Entries) Zip->AddFile(Name, Path);
  if (!Header.empty()) Zip->SetHeader(Header);
  Zip->SaveToFile(File);
}

// Records the progress a step reports.
class TStepLog : public TInterfacedObject, public IMainFrame {
public:
  bool IsCancelled() override { return false; }
  void TaskFinished() override {}
  void CloseSubFrame() override {}
  void StartTask() override {}
  void Cancel() override {}
  void ShowTaskStatus() override {}
  void HideTaskStatus() override {}
  void SetBusy(bool) override {}
  void Reserved() override {}
  void AddProgressBase(int) override {}
  void AddStep(const std::string&, int) override {}
  void UpdateStep(const std::string&, int Percent) override { Steps.push_back(Percent); }
  void ShowFrame(const std::string&, const std::string&) override {}
  std::vector<int> Steps;
};

// The program folder: SableFiles with the database and the templates.
class TProgramDir {
public:
  TProgramDir() {
    TOstraSysUtils::SetProgramDir(Dir.Path());
    std::filesystem::create_directories(Dir / "SableFiles");
    WriteWholeFile(Database(), "");
    {
      TOstraConnection C(Database());
      C.ExecSQL(Source("data/SableFiles/SableToOstra.sql"));
    }
    for (const char* T : {"BQInfo", "BQItemMapping", "IndexCalc"})
      WriteModel(Source(std::string("data/SableFiles/") + T + ".def"), Dir / (std::string("SableFiles/") + T + ".Vela"));
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
  }
  ~TProgramDir() {
    TVelaEngine::Done();
    unsetenv("VelaEngine");
    TOstraSysUtils::SetProgramDir("");
  }
  std::string Database() const { return Dir / "SableFiles/SableToOstra.db3"; }
  std::string operator/(const std::string& Name) const { return Dir / Name; }
  TTempDir Dir;
};

// The multi-unit fixture file: Bid.Vela and the models of units 3 and 4
// (the demo's sample pricing file).
inline std::string WriteProjectFile(const TProgramDir& P, const std::string& Name, const std::string& Header = "") {
  std::string File = P / Name;
  roadsamples::WritePricingSample(Ref<IVelaEngine>(VelaDefaultEngine()),
                                  std::string(OSTRA_SOURCE_DIR) + "/tests/fixtures/models", P / "src", File, Header);
  return File;
}

// The expression language arrives in the engine library separately; until
// then opening a model through the library cannot work.
#define SKIP_WITHOUT_EXPRESSION_ENGINE(Statement)                                           \
  try {                                                                                     \
    Statement;                                                                              \
  } catch (const EVelaException& E) {                                                       \
    if (std::string(E.what()).find("not implemented") != std::string::npos) GTEST_SKIP() << E.what(); \
    throw;                                                                                  \
  }

// Rows of a local query as "a|b|c" lines, Null as "~"; reals in their
// shortest form.
inline std::vector<std::string> Rows(TOstraConnection& C, const std::string& SQL) {
  TOstraQuery Q(C, SQL);
  Q.Open();
  std::vector<std::string> Out;
  while (Q.Next()) {
    std::string Line;
    for (int I = 0; I < Q.ColumnCount(); ++I) {
      if (I) Line += "|";
      Line += Q.IsNullOf(I) ? "~" : Q.AsTextOf(I);
    }
    Out.push_back(Line);
  }
  return Out;
}

}  // namespace sablefixture
