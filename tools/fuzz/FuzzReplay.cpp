// The plain-program stand-in for libFuzzer's driver: a harness linked with
// this file replays the inputs it is given, files or every file below a
// folder, in name order, each once. A harness finding aborts as under the
// fuzzer, so a seed that starts failing fails the run; so does an empty
// replay, which would mean the seeds were never written.
//
//   <Harness> INPUT...                 replay
//   FUZZ_WRITE_SEEDS=<dir> <Harness>   write the harness's own seeds and stop

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Optional, as under libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* Argc, char*** Argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

int main(int Argc, char** Argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&Argc, &Argv);
  std::vector<fs::path> Inputs;
  for (int I = 1; I < Argc; ++I) {
    const fs::path Arg(Argv[I]);
    if (fs::is_directory(Arg)) {
      for (const auto& E : fs::recursive_directory_iterator(Arg))
        if (E.is_regular_file()) Inputs.push_back(E.path());
    } else if (fs::is_regular_file(Arg)) {
      Inputs.push_back(Arg);
    } else {
      std::fprintf(stderr, "%s: no such input\n", Argv[I]);
      return 2;
    }
  }
  std::sort(Inputs.begin(), Inputs.end());
  if (Inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  for (const fs::path& P : Inputs) {
    // Whole, through the stream's buffer: byte by byte, unoptimised, reading
    // the large seeds cost more than replaying some of them.
    std::ifstream In(P, std::ios::binary);
    std::ostringstream Read;
    Read << In.rdbuf();
    const std::string Bytes = Read.str();
    const auto Start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    std::printf("%s: %zu bytes, %lld ms\n", P.string().c_str(), Bytes.size(), static_cast<long long>(Ms));
  }
  std::printf("%zu inputs replayed\n", Inputs.size());
  return 0;
}
