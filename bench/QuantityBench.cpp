// The whole quantity road on generated stores: each stage timed once per
// size, and the reader stage beside a bare GetAllQtyRecords call on the
// same store; the road's peak memory beside the size of the unpacked store
// and model. Run with --benchmark_filter to pick a size (the peak of a size
// is cleanest in a process of its own).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BrantAction.h"
#include "DynLib.h"
#include "ETLExecutor.h"
#include "ExtractTarn.h"
#include "LumenZipFile.h"
#include "OstraCalcUtils.h"
#include "OstraUtils.h"
#include "OstraVelaToBrant.h"
#include "PathUtils.h"
#include "TarnStoreWriter.h"
#include "TestServer.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"

namespace fs = std::filesystem;

namespace {

const int CodesPerElement = 20;

std::string Code(int I) { return Format("Q%02d", I); }

// A project of Count / 20 elements of one type on two floors, each with
// twenty quantities.
std::string ProjectDef(int Elements) {
  std::string D =
      "database Business\n"
      "table ProjInfo\nfield description string\nfield projectsize float\nfield date date\nfield EavesHeight float\n"
      "field BQDBID int\nfield NormDBID int\n"
      "field structuretype string\nfield fdtype string\nfield archifeature string\nfield owner string\n"
      "field designingcompany string\nfield contractor string\nfield editinggroup string\nfield editor string\n"
      "field editorcertno string\nfield auditer string\nfield auditercertno string\n"
      "rows description projectsize\nrow \"bench\" 1000\n"
      "table ProjSetting prop\nfield bqcalcrulename string\nfield normcalcrulename string\n"
      "rows bqcalcrulename normcalcrulename\nrow \"r\" \"n\"\n"
      "table Floor\nfield ID pk\nfield floorid int\nfield description string\nfield FirstFloorFlag bool\n"
      "field floorarea float\nfield startfloorno int\nfield StructuralElevation float\nfield Height float\n"
      "field StdFloorCount int\nfield code string\n"
      "rows ID floorid description FirstFloorFlag floorarea startfloorno StructuralElevation\n"
      "row 1 1 \"首层\" True 500 1 0\nrow 2 2 \"第2层\" False 400 2 3\n"
      "table ElementTypeDict\nfield ID pk\nfield code string\nrows ID code\nrow 1 \"Column\"\n"
      "table QtyDict\nfield ID pk\nfield code string\nfield ElementTypeID int\nfield description string\n"
      "field unit string\nrows ID code ElementTypeID description unit\n";
  for (int I = 0; I < CodesPerElement; ++I) D += Format("row %d \"%s\" 1 \"量%02d\" \"m3\"\n", I + 1, Code(I).c_str(), I);
  D += "table Element\nfield ID pk\nfield ElementParamPID int\nfield ElementTypeID int\nfield floorid int\n"
       "field description string\nrows ID ElementParamPID ElementTypeID floorid description\n";
  for (int I = 1; I <= Elements; ++I) D += Format("row %d null 1 %d \"柱%d\"\n", I, 1 + I % 2, I);
  D += "table ElementDrawObj\nfield ElementID int index\nrows ElementID\n";
  for (int I = 1; I <= Elements; ++I) D += Format("row %d\n", I);
  return D;
}

TTarnSplitEntries Entries(int Count) {
  TTarnSplitEntries Files;
  for (int I = 0; I < Count; ++I) {
    TTarnReportQtyEntry E;
    int Element = 1 + I / CodesPerElement;
    E.Key = {Element, I % CodesPerElement};
    E.ElementID = Element;
    E.HostElementID = -1;
    E.QtyCode = Code(I % CodesPerElement);
    E.Value = 1 + (I % 97) * 0.25;
    E.IsBillQty = I % 3 != 0;
    Files[size_t(Element % TarnSplitFileCount)].push_back(std::move(E));
  }
  return Files;
}

// Seconds of this thread's processor time: the machines these run on are
// shared, and wall time there measures the neighbours as much as the road.
struct TCpuClock {
  using time_point = double;
  static double now() {
    timespec T;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
  }
};

double Since(double T) { return TCpuClock::now() - T; }

// The process's peak resident size since the last ResetPeakMemory, in
// bytes; the reset leaves the peak at the present size (Linux).
double PeakMemory() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return double(U.ru_maxrss) * 1024.0;
}
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void ScriptServer(TTestServer& Server) {
  std::string Codes;
  for (int I = 0; I < CodesPerElement; ++I) Codes += (I ? "," : "") + Format("量%02d", I);
  Server.Script("GET", "/brant/qty/qty-model!getSumScope.do", {200, "{\"qtycode\":\"" + Codes + "\"}"});
  Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, "{\"propcode\":\"\"}"});
  auto Table = [&](const std::string& Name, const std::string& Json) {
    Server.Script("GET", "/brant/api/read-table!readTable.do?tablename=" + EncodeFormValue(Name), {200, Json});
  };
  Table("tb_qtytype:tb_qtysumscope:tb_qtysumcondition",
        R"J([{"elementtypeid":"1","description":"混凝土","qtycode":"量00,量01,量02","propcode":"","propvalues":""},)J"
        R"J({"elementtypeid":"1","description":"模板","qtycode":"量03,量04","propcode":"","propvalues":""}])J");
  Table("tb_elementtype:tb_elegroupdetail:tb_elementgroup",
        R"J([{"elementtypeid":"1","description":"柱","elementgroupname":"主体"}])J");
  Table("tb_qtytype:tb_qtysumscope",
        R"J([{"elementtypeid":"1","description":"混凝土"},{"elementtypeid":"1","description":"模板"}])J");
  Table("tb_qtymodel", R"J([{"qtymodelid":"M1","custommodeltype":"汇总表"},{"qtymodelid":"M2","custommodeltype":"钢筋混凝土模板分析表"}])J");
  Table("tb_qtyelement",
        R"J([{"qtymodelid":"M1","qtyelementname":"混凝土","dimname":"工程量分类","denominator":"建筑面积"},)J"
        R"J({"qtymodelid":"M1","qtyelementname":"柱","dimname":"构件类型","otherdim":"楼层名称:首层","denominator":"首层建筑面积"},)J"
        R"J({"qtymodelid":"M2","qtyelementname":"柱","dimname":"构件类型","denominator":"建筑面积"}])J");
  Table("tb_floorqtycode",
        R"J([{"qtymodelid":"M1","ord":1,"qtycaption":"混凝土","qtyindexcaption":"含量","qtytypename":"混凝土"}])J");
  Server.Script("POST", "/brant/api/write-table!write.do", {200, "ok"});
}

void BM_QuantityRoad(benchmark::State& State) {
  int Count = int(State.range(0));
  std::string Root = fs::temp_directory_path() / ("quantity-bench-" + std::to_string(::getpid()));
  fs::create_directories(Root + "/System");
  // Another build's program folder may be named, so that two builds of the
  // road can be compared side by side in one run.
  const char* Other = std::getenv("QUANTITY_BENCH_PROGRAM_DIR");
  std::string Built = Other && *Other ? Other : OSTRA_PROGRAM_DIR;
  for (const char* F : {"TarnToOstra.Vela", "ETLResult.Vela", "indexcalc.Vela"})
    fs::copy_file(Built + "/System/" + F, Root + "/System/" + F, fs::copy_options::overwrite_existing);
  std::string Engine = Built + "/libVelaEngine.so";
  if (!fs::exists(Root + "/libVelaEngine.so")) fs::create_symlink(Engine, Root + "/libVelaEngine.so");
  fs::create_directories(Root + "/Tarnlink/Tarn9");
  for (const char* L : {"libTarnlink71999.so", "libTarnlink52031.so"})
    fs::copy_file(Built + "/Tarnlink/Tarn9/" + L, Root + "/Tarnlink/Tarn9/" + L, fs::copy_options::overwrite_existing);
  setenv("VelaEngine", Engine.c_str(), 1);
  TOstraSysUtils::SetProgramDir(Root);

  // The quantity file.
  std::string Parts = Root + "/parts";
  fs::create_directories(Parts);
  WriteFixtureModel(VelaEngine(Engine), ProjectDef(Count / CodesPerElement), Parts + "/ProjData.vela");
  WriteTarnStore(Parts + "/ProjData.Qty", TarnStoreVersion71999, Entries(Count));
  std::string File = Root + "/bench.Tarn9";
  {
    // Gone before the road runs: its memory is not the road's.
    Ref<IZipFile> Zip = NewZipFile();
    for (const auto& E : fs::directory_iterator(Parts)) Zip->AddFile(E.path().filename().string(), E.path().string());
    Zip->SaveToFile(File);
  }

  TTestServer Server;
  Server.Start();
  BrantServerURL = Server.BaseURL() + "/brant/";
  std::string Base = BrantServerURL;
  ScriptServer(Server);

  for (auto _ : State) {
    // The reader stage through the binding, and a bare call on a library
    // loaded beforehand; each twice, alternating, the better time kept, so
    // that neither gains from the file cache the other warmed.
    double Bare = 1e9, Binding = 1e9;
    for (int Round = 0; Round < 2; ++Round) {
      HMODULE H = LoadLibrary(Root + "/Tarnlink/Tarn9/libTarnlink71999.so");
      reinterpret_cast<TSetTarnMemoryManagerProc>(GetProcAddress(H, TARN_SET_MEMORY_MANAGER_NAME))(TarnGetMem, TarnFreeMem);
      auto Get = reinterpret_cast<TGetAllQtyRecordsProc>(GetProcAddress(H, TARN_GET_ALL_QTY_RECORDS_NAME));
      TTarnQtyRecords R;
      auto T = TCpuClock::now();
      Get((Parts + "/ProjData.Qty").c_str(), R.Data(), nullptr);
      Bare = std::min(Bare, Since(T));
      if (R.Count() != size_t(Count)) State.SkipWithError("the store lost records");
      R.Clear();
      FreeLibrary(H);
      HMODULE Lib = nullptr;
      T = TCpuClock::now();
      LoadQtyRecords(Root, "Tarn9", Parts + "/ProjData.Qty", R, Lib);
      Binding = std::min(Binding, Since(T));
      R.Clear();
      FreeLibrary(Lib);
    }
    // The road's memory: its peak against the unpacked store and model.
    ResetPeakMemory();
    auto T = TCpuClock::now();
    Ref<IVelaModel> Model;
    std::string FileID;
    ExtractTarnFile(File, "导入", nullptr, Model, FileID);
    double ExtractPeak = PeakMemory();
    double Extract = Since(T);
    T = TCpuClock::now();
    Ref<IVelaModel> Etl;
    TETLExcetuor::Execute(Base, Model, "T", "规则", "QP", nullptr, 0, Etl);
    double EtlTime = Since(T);
    T = TCpuClock::now();
    Ref<IVelaModel> Index;
    TOstraIndexCalculator::Calculate("QP", Base, "指标", Etl, nullptr, Index);
    double Calc = Since(T);
    T = TCpuClock::now();
    TUploadIndexcalc::Upload("上传", "QP", false, nullptr, Index);
    TUploadETL::UploadOwnQtyProj(Etl);
    TUploadETL::UploadQtyProj(Etl);
    double Upload = Since(T);
    double Unpacked = 0;
    for (const auto& E : fs::directory_iterator(Parts)) Unpacked += double(fs::file_size(E.path()));
    State.counters["unpacked_mb"] = Unpacked / 1e6;
    State.counters["extract_peak_mb"] = ExtractPeak / 1e6;
    State.counters["road_peak_mb"] = PeakMemory() / 1e6;
    State.counters["peak_per_unpacked"] = PeakMemory() / Unpacked;
    State.counters["reader_bare_s"] = Bare;
    State.counters["reader_binding_s"] = Binding;
    State.counters["extract_s"] = Extract;
    State.counters["etl_s"] = EtlTime;
    State.counters["calc_s"] = Calc;
    State.counters["upload_s"] = Upload;
    State.counters["road_s"] = Extract + EtlTime + Calc + Upload;
    State.counters["qty_rows"] = Model->FindTable("Business", "tb_tarnelementqty")->GetRecordCount();
    State.counters["elementqty_rows"] = Etl->FindTable("Business", "tb_elementqty")->GetRecordCount();
  }
  Server.Stop();
  BrantServerURL.clear();
  fs::remove_all(Root);
}

}  // namespace

BENCHMARK(BM_QuantityRoad)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
