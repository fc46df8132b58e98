// Loading every picture of the shipped store by name through the picture
// store, side by side with QImage reading the same pictures from files of a
// folder. Both sides decode all 48 pictures in each iteration.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>

#include "LumenZipFile.h"
#include "OstraPictureArchive.h"
#include "OstraUtils.h"
#include "SysUtils.h"

namespace fs = std::filesystem;

namespace {

// Prepare fills GNames. The sums below add up over every run of each benchmark, and main divides
// them by the run counts.
std::vector<std::string> GNames;
std::string GFolder;
double GOursSeconds = 0, GFolderSeconds = 0;
// Processor time as well: on a busy machine the wall clock says more about
// the neighbours than about the two sides.
double GOursCpu = 0, GFolderCpu = 0;
int64_t GOursRuns = 0, GFolderRuns = 0;

// Both benchmarks call Prepare, but Done lets its body run only once. The program folder is set
// before the archive is opened, and the folder is wiped first so that only this store's entries
// are in it.
void Prepare() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  std::string Program = OSTRA_PROGRAM_DIR;
  TOstraSysUtils::SetProgramDir(Program);
  OpenPictureArchive();
  Ref<IZipFile> Zip = GetPictureArchive();
  GFolder = (fs::temp_directory_path() / "ostra-picturebench").string();
  fs::remove_all(GFolder);
  fs::create_directories(GFolder);
  // Every entry is written under its own name, so both sides read the same set of pictures.
  for (int I = 0; I < Zip->GetCount(); ++I) {
    std::string Name = Zip->GetEntry(I)->GetName();
    GNames.push_back(Name);
    Zip->GetEntry(I)->SaveToFile(GFolder + "/" + Name);
  }
}

void BM_LoadPicture(benchmark::State& State) {
  Prepare();
  for (auto _ : State) {
    // Each iteration is also timed here, on the steady clock and in processor time, so that main
    // can print per-iteration averages and their ratios.
    auto T0 = std::chrono::steady_clock::now();
    std::clock_t C0 = std::clock();
    for (const std::string& Name : GNames) {
      TOstraPicture P;
      if (!LoadPicture(Name, P)) State.SkipWithError(("cannot load " + Name).c_str());
      benchmark::DoNotOptimize(P.Size());
    }
    GOursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    GOursCpu += double(std::clock() - C0) / CLOCKS_PER_SEC;
    ++GOursRuns;
  }
  // The item count is iterations × pictures; for example, 100 iterations of 48 names count 4,800.
  State.SetItemsProcessed(State.iterations() * int64_t(GNames.size()));
}

void BM_QImageFromFolder(benchmark::State& State) {
  Prepare();
  for (auto _ : State) {
    auto T0 = std::chrono::steady_clock::now();
    std::clock_t C0 = std::clock();
    for (const std::string& Name : GNames) {
      // QImage decodes from the file path, working out the format by itself, which is the work the
      // picture store is measured against.
      QImage Image(QString::fromStdString(GFolder + "/" + Name));
      if (Image.isNull()) State.SkipWithError(("cannot read " + Name).c_str());
      benchmark::DoNotOptimize(Image.size());
    }
    GFolderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    GFolderCpu += double(std::clock() - C0) / CLOCKS_PER_SEC;
    ++GFolderRuns;
  }
  State.SetItemsProcessed(State.iterations() * int64_t(GNames.size()));
}

BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QImageFromFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is forced, and the QGuiApplication exists before any benchmark runs.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The ratios are printed only when both benchmarks ran, for instance not when a filter picked
  // only one. A store at 12 ms against a folder at 10 ms prints 1.20x.
  if (GOursRuns > 0 && GFolderRuns > 0) {
    double Ours = GOursSeconds / double(GOursRuns), Folder = GFolderSeconds / double(GFolderRuns);
    double OursCpu = GOursCpu / double(GOursRuns), FolderCpu = GFolderCpu / double(GFolderRuns);
    std::fputs(Format("48 pictures: picture store %.2f ms, QImage from a folder %.2f ms, ratio %.2fx (goal at most 1.3x)\n",
                      Ours * 1000, Folder * 1000, Ours / Folder)
                   .c_str(),
               stdout);
    std::fputs(Format("processor time: picture store %.2f ms, QImage from a folder %.2f ms, ratio %.2fx\n",
                      OursCpu * 1000, FolderCpu * 1000, OursCpu / FolderCpu)
                   .c_str(),
               stdout);
  }
  // The archive is closed and the extracted folder removed only after both benchmarks and the
  // report.
  ClosePictureArchive();
  fs::remove_all(GFolder);
  return 0;
}
