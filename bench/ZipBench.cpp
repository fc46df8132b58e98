// Extracting a container of about 100 MB, side by side with Info-ZIP's
// unzip on the same file. Both run as fresh processes started the same way
// (our side the ZipExtract driver), so neither gains from a warm process;
// BM_ExtractAllInProcess shows the extraction alone for reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "LumenFileUtils.h"
#include "SysUtils.h"
#include "LumenZipFile.h"

namespace fs = std::filesystem;

namespace {

// Work folder for this run, holding the generated container and the extraction folder "out"; it is
// deleted at the end of main.
std::string GWork;
std::string GArchive;
// Mean seconds per extraction, set by each run of BM_ExtractAll and BM_UnzipCommand; main compares
// the two.
double GOursSeconds = 0, GUnzipSeconds = 0;

// Entries of 200 KB to 500 KB: every third stored and incompressible (like
// pictures), the others deflated text-like records (like model files).
void MakeArchive(const std::string& FileName) {
  Ref<IZipFile> Z = NewZipFile();
  uint32_t X = 12345;
  // Fixed seed, so every run builds the same container; Next updates X and returns the new value.
  auto Next = [&X] { return X = X * 1103515245u + 12345u; };
  size_t Total = 0, OnDisk = 0;
  // The loop stops once the compressed sizes reach 100 MB, so the entry count depends on how well
  // the text deflates.
  for (int I = 0; OnDisk < 100u * 1000 * 1000; ++I) {
    // Sizes run from 200000 to 499999 bytes.
    size_t Size = 200000 + Next() % 300000;
    std::string Data;
    Data.reserve(Size);
    bool Stored = I % 3 == 0;
    if (Stored) {
      while (Data.size() < Size) Data += char(Next() >> 24);
    } else {
      // Whole rows are appended, so a text entry may pass Size by part of one row.
      while (Data.size() < Size)
        Data += "<Row Code=\"" + std::to_string(Next() % 100000) + "\" Qty=\"" + std::to_string(Next() % 997) +
                "." + std::to_string(Next() % 100) + "\" Unit=\"m3\"/>\n";
    }
    // Fifty entries per folder: entry49 goes in Part0, entry50 in Part1.
    Ref<IZipFileEntry> E = Z->AddEntry("Files/Part" + std::to_string(I / 50) + "/entry" + std::to_string(I) +
                                       (Stored ? ".bin" : ".xml"));
    // Entries 0, 3, 6 and so on get method 0 (stored) before their data is set.
    if (Stored) dynamic_cast<TZipFileEntry*>(E.get())->LocalRecord().Method = 0;
    E->SetData(Data);
    Total += Data.size();
    OnDisk += size_t(E->GetCompressedSize());
  }
  Z->SaveToFile(FileName);
  std::fputs(Format("container: %d entries, %.1f MB of content, %.1f MB on disk\n", Z->GetCount(), Total / 1e6,
                    double(fs::file_size(FileName)) / 1e6)
                 .c_str(),
             stdout);
}

// Each pass empties the out folder with timing paused, so deletion is never measured. Seconds gets
// the mean wall time, for example 4.0 s over 5 passes gives 0.8 s.
template <class F>
void TimeExtraction(benchmark::State& State, double& Seconds, F Extract) {
  std::string Out = GWork + "/out";
  int N = 0;
  double Sum = 0;
  for (auto _ : State) {
    State.PauseTiming();
    fs::remove_all(Out);
    fs::create_directories(Out);
    State.ResumeTiming();
    auto Start = std::chrono::steady_clock::now();
    Extract(Out);
    Sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    ++N;
  }
  Seconds = Sum / N;
  // Throughput is counted against the archive's size on disk.
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(fs::file_size(GArchive)));
}

void BM_ExtractAll(benchmark::State& State) {
  TimeExtraction(State, GOursSeconds, [](const std::string& Out) {
    // A failed run aborts rather than being reported as a fast one.
    if (std::system((std::string(ZIP_EXTRACT_DRIVER) + " " + GArchive + " " + Out).c_str()) != 0) std::abort();
  });
}

void BM_ExtractAllInProcess(benchmark::State& State) {
  double Seconds = 0;
  // The time includes opening the archive. The mean is not kept.
  TimeExtraction(State, Seconds, [](const std::string& Out) { OpenZipFile(GArchive)->ExtractAll(Out); });
}

void BM_UnzipCommand(benchmark::State& State) {
  TimeExtraction(State, GUnzipSeconds, [](const std::string& Out) {
    // -o overwrites without asking and -q stops the listing.
    if (std::system(("unzip -q -o " + GArchive + " -d " + Out).c_str()) != 0) std::abort();
  });
}

}  // namespace

// Each rival runs twice, alternating. The globals keep the second run's mean.
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractAllInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GWork = (fs::temp_directory_path() / ("ZipBench-" + std::to_string(getpid()))).string();
  fs::create_directories(GWork);
  GArchive = GWork + "/container.zip";
  MakeArchive(GArchive);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // This is zero when unzip was filtered out. For example, 800 ms against 1000 ms prints 0.80x.
  if (GUnzipSeconds > 0)
    std::fputs(Format("ZipExtract (%.1f ms) / unzip (%.1f ms) = %.2fx (goal at most 1.0x)\n", GOursSeconds * 1e3,
                      GUnzipSeconds * 1e3, GOursSeconds / GUnzipSeconds)
                   .c_str(),
               stdout);
  DeleteDirectory(GWork);
  return 0;
}
