// What the quantity tests share: a program folder of their own (templates,
// engine and the reader libraries laid out as each test needs), quantity
// files made by our own writers, the test server, and a recording sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BrantAction.h"
#include "LumenZipFile.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "RoadSamples.h"
#include "TarnStoreWriter.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"

namespace quantity {

namespace fs = std::filesystem;

inline std::string BuiltProgramDir() { return OSTRA_PROGRAM_DIR; }
inline std::string EnginePath() { return PathJoin(BuiltProgramDir(), "libVelaEngine.so"); }
inline std::string FixtureText(const std::string& Name) {
  return ReadWholeFile(PathJoin(OSTRA_FIXTURE_DIR, Name));
}

// Records progress; cancels once a given step percentage was reported.
class TStepLog : public TInterfacedObject, public IMainFrame {
public:
  bool IsCancelled() override { return Cancelled; }
  void TaskFinished() override {}
  void CloseSubFrame() override {}
  void StartTask() override {}
  void Cancel() override { Cancelled = true; }
  void ShowTaskStatus() override {}
  void HideTaskStatus() override {}
  void SetBusy(bool) override {}
  void Reserved() override {}
  void AddProgressBase(int) override {}
  void AddStep(const std::string&, int) override {}
  void UpdateStep(const std::string& StepName, int Percent) override {
    Steps.push_back(StepName + ":" + std::to_string(Percent));
    if (Percent == CancelAt) Cancelled = true;
  }
  void ShowFrame(const std::string&, const std::string&) override {}
  std::vector<std::string> Steps;
  bool Cancelled = false;
  int CancelAt = -1;
};

// Quantity stores are defined as the demo's sample files are, so the two
// cannot drift apart.
using roadsamples::SplitEntries;
using roadsamples::TQty;

// A quantity file written with the program folder's engine: the project
// model of ProjDef (none when empty, and then no engine is loaded) and the
// store, zipped.
inline void MakeTarnFile(const std::string& FileName, const std::string& ProjDef, const TTarnStoreVersion& Version,
                         const TTarnSplitEntries& Entries) {
  roadsamples::WriteTarnFile(ProjDef.empty() ? Ref<IVelaEngine>() : VelaEngine(EnginePath()), FileName, ProjDef,
                             Version, Entries);
}

// A program folder with the shipped templates and the engine; the reader
// libraries are put where a test wants them.
class TProgramDir {
public:
  explicit TProgramDir(const std::string& Dir) : FDir(Dir) {
    fs::create_directories(PathJoin(Dir, "System"));
    for (const char* F : {"TarnToOstra.Vela", "ETLResult.Vela", "indexcalc.Vela"})
      fs::copy_file(PathJoin(PathJoin(BuiltProgramDir(), "System"), F), PathJoin(PathJoin(Dir, "System"), F));
    fs::create_symlink(EnginePath(), PathJoin(Dir, "libVelaEngine.so"));
  }
  // Copies a built reader library ("Tarnlink71999") into Tarnlink/<Sub>/.
  void AddLibrary(const std::string& Sub, const std::string& Library, const std::string& AsName = "") {
    std::string To = PathJoin(PathJoin(FDir, "Tarnlink"), Sub);
    fs::create_directories(To);
    std::string From = PathJoin(PathJoin(PathJoin(BuiltProgramDir(), "Tarnlink"), "Tarn9"), "lib" + Library + ".so");
    fs::copy_file(From, PathJoin(To, AsName.empty() ? "lib" + Library + ".so" : AsName),
                  fs::copy_options::overwrite_existing);
  }
  void AddShippedLibraries() {
    for (const char* Sub : {"Tarn9", "Tarn10"})
      for (const char* L : {"Tarnlink71999", "Tarnlink52031"}) AddLibrary(Sub, L);
  }
  const std::string& Dir() const { return FDir; }

private:
  std::string FDir;
};

// The server's side of an upload body: the JSON of "UpdateContent".
inline std::string UploadedJson(const std::string& Body) {
  size_t At = Body.find("UpdateContent=");
  if (At == std::string::npos) return "<none>";
  std::string Raw = Body.substr(At + 14), V;
  for (size_t I = 0; I < Raw.size(); ++I) {
    if (Raw[I] == '+') {
      V += ' ';
    } else if (Raw[I] == '%' && I + 2 < Raw.size()) {
      V += char(std::stoi(Raw.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      V += Raw[I];
    }
  }
  return CP936ToUTF8(V);
}

class QuantityTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VelaEngine", EnginePath().c_str(), 1);
    Program = std::make_unique<TProgramDir>(Temp / "program");
    TOstraSysUtils::SetProgramDir(Program->Dir());
    Server.Start();
    BrantServerURL = Server.BaseURL() + "/brant/";
    Base = Server.BaseURL() + "/brant/";
    GUserInfo = TUserInfo();
    GUserInfo.TenantID = "T1";
  }
  void TearDown() override {
    Server.Stop();
    BrantServerURL.clear();
    GUserInfo = TUserInfo();
    TOstraSysUtils::SetProgramDir("");
  }
  // The per-type rule requests of the extraction.
  void ScriptFilter(int Type, const std::string& QtyCodes, const std::string& PropCodes) {
    std::string T = std::to_string(Type);
    Server.Script("GET", "/brant/qty/qty-model!getSumScope.do?elementtypeid=" + T,
                  {200, "{\"qtycode\":\"" + QtyCodes + "\"}"});
    Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do?elementtypeid=" + T,
                  {200, "{\"propcode\":\"" + PropCodes + "\"}"});
  }
  void ScriptTable(const std::string& Name, const std::string& Json) {
    Server.Script("GET", "/brant/api/read-table!readTable.do?tablename=" + EncodeFormValue(Name), {200, Json});
  }
  std::vector<TRecordedRequest> RequestsTo(const std::string& PathPart) {
    std::vector<TRecordedRequest> Out;
    for (const auto& R : Server.Requests())
      if (R.Target.find(PathPart) != std::string::npos) Out.push_back(R);
    return Out;
  }

  TTempDir Temp;
  std::unique_ptr<TProgramDir> Program;
  TTestServer Server;
  std::string Base;
};

}  // namespace quantity
