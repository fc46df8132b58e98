// libFuzzer harness for the quantity-store reader: the reading road of the
// reader libraries' export, over a store whose one split file is the input.
// The other split files come from a store of our own writer. Whatever the
// bytes, the read may only succeed or fail with the reader's Exception (an
// assertion failure counts as a finding), and the export must report the
// same outcome with the same records.
//
// The first byte picks the split file (bits 0-2) and the store version
// (bit 3: 52031, else 71999). With bit 4 clear the rest is the file; with it
// set the rest is a list of patches to the writer's file, three bytes each
// (a 16-bit offset and the byte to put there), or four with bit 5 set (a
// 24-bit offset), which reaches the trees and blocks deep inside with small
// inputs. Whole files may be large: a store whose many entries share one
// long chain only shows its cost from a few hundred KB on, so the seeds
// include such stores of 64 KB and 1 MB.
// With FUZZ_WRITE_SEEDS=<dir> the program writes seeds into <dir> and stops.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzWorkDir.h"
#include "TarnDornQtyManager.h"
#include "TarnStoreWriter.h"
#include "TarnlinkIntf.h"

extern "C" void SetTarnMemoryManager(TTarnGetMemProc GetMem, TTarnFreeMemProc FreeMem);
extern "C" int GetAllQtyRecords(const char* AFileName, TTarnQtyRecordDynArray* Records, char** AErrorText);

namespace fs = std::filesystem;

namespace {

const TTarnStoreVersion* GVersion = &TarnStoreVersion71999;
std::string WorkDir;

[[noreturn]] void Die(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "TarnFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

std::string ReadFile(const std::string& Name) {
  // Whole, through the stream's buffer: byte by byte, unoptimised, the
  // reading took most of the seed writing's time.
  std::ifstream F(Name, std::ios::binary);
  std::ostringstream S;
  S << F.rdbuf();
  return S.str();
}

// The writer's files are as long as their allocation; the reader needs them
// only up to the used end, which keeps the seeds small.
std::string UsedPart(const std::string& Bytes) {
  if (Bytes.size() < TarnFileHeaderSize) return Bytes;
  uint32_t UsedEnd = GetU32(reinterpret_cast<const uint8_t*>(Bytes.data()) + 12);
  return Bytes.substr(0, std::min<size_t>(UsedEnd, Bytes.size()));
}

void MakeStore(const std::string& Dir, const TTarnStoreVersion& Version) {
  fs::create_directories(Dir);
  WriteTarnStore(Dir + "/ProjData.Qty", Version, SampleReportQtyEntries(40, true));
  for (int I = 0; I < TarnSplitFileCount; ++I) {
    std::string Name = TarnSplitFileName(Dir + "/ProjData.Qty", I);
    std::string Used = UsedPart(ReadFile(Name));
    std::ofstream(Name, std::ios::binary | std::ios::trunc) << Used;
  }
}

void WriteSeeds(const std::string& Dir) {
  fs::create_directories(Dir);
  for (int V = 0; V < 2; ++V) {
    const TTarnStoreVersion& Version = V ? TarnStoreVersion52031 : TarnStoreVersion71999;
    std::string Store = WorkDir + "/seed" + std::to_string(V);
    MakeStore(Store, Version);
    for (int I = 0; I < 2; ++I) {
      std::string Bytes = ReadFile(TarnSplitFileName(Store + "/ProjData.Qty", I));
      std::ofstream(Dir + "/v" + std::to_string(Version.Version) + "-" + std::to_string(I), std::ios::binary)
          << char(I | V << 3) << Bytes;
      // One patch per header field and per page head, each left as it was.
      std::string Patches;
      for (size_t At : {size_t(8), size_t(12), size_t(16), size_t(4096), size_t(8192), size_t(12288), size_t(16384)})
        if (At < Bytes.size()) Patches += {char(At & 255), char(At >> 8), Bytes[At]};
      std::ofstream(Dir + "/p" + std::to_string(Version.Version) + "-" + std::to_string(I), std::ios::binary)
          << char(I | V << 3 | 16) << Patches;
    }
    // Entries sharing one long chain: a leaf's worth and a megabyte's worth.
    for (auto [Chain, Entries] : {std::pair{8, 254}, std::pair{120, 30000}}) {
      std::string Name = WorkDir + "/chain" + std::to_string(V) + "_ 0.Qty";
      WriteSharedChainSplitFile(Name, Version, Chain, Entries);
      std::ofstream(Dir + "/c" + std::to_string(Version.Version) + "-" + std::to_string(Entries), std::ios::binary)
          << char(V << 3) << UsedPart(ReadFile(Name));
    }
  }
}

}  // namespace

// What the version folder of a reader library defines.
const TTarnStoreVersion& TarnlinkStoreVersion() { return *GVersion; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WorkDir = MakeFuzzWorkDir("tarnfuzz");
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  MakeStore(WorkDir + "/71999", TarnStoreVersion71999);
  MakeStore(WorkDir + "/52031", TarnStoreVersion52031);
  SetTarnMemoryManager([](size_t Size) { return std::malloc(Size); }, [](void* P) { std::free(P); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const int Index = Data[0] & 7;
  GVersion = (Data[0] & 8) ? &TarnStoreVersion52031 : &TarnStoreVersion71999;
  const std::string Store = WorkDir + "/" + std::to_string(GVersion->Version) + "/ProjData.Qty";
  const std::string Name = TarnSplitFileName(Store, Index);
  const std::string Saved = ReadFile(Name);
  std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  if (Data[0] & 16) {
    std::string Patched = Saved;
    const size_t Step = (Data[0] & 32) ? 4 : 3;
    for (size_t I = 0; I + Step <= Bytes.size(); I += Step) {
      size_t At = uint8_t(Bytes[I]) | size_t(uint8_t(Bytes[I + 1])) << 8;
      if (Step == 4) At |= size_t(uint8_t(Bytes[I + 2])) << 16;
      if (At < Patched.size()) Patched[At] = Bytes[I + Step - 1];
    }
    Bytes = std::move(Patched);
  }
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Bytes;

  bool Read = true;
  size_t Count = 0;
  std::string Error;
  try {
    TTarnDornQtyManager M(*GVersion);
    M.Open(Store);
    M.ReadAllReportQtyRecords([&](const TTarnEntReportQtyRecord&) { ++Count; });
  } catch (const EAssertionFailed& E) {
    Die("assertion failed", E.what());
  } catch (const Exception& E) {
    Read = false;
    Error = E.what();
  }

  TTarnQtyRecordDynArray Records{};
  char* Text = nullptr;
  int Result = GetAllQtyRecords(Store.c_str(), &Records, &Text);
  if (Result == tqrOk) {
    if (!Read) Die("the export read a store the reader refused", Error);
    if (Records.Count != Count) Die("the export's record count differs from the reader's");
    for (size_t I = 0; I < Records.Count; ++I) std::free(Records.Items[I].QtyCode);
    std::free(Records.Items);
  } else {
    if (Result != tqrFailed || !Text) Die("the export failed without its text");
    if (Read) Die("the export refused a store the reader read", Text);
    std::free(Text);
  }
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Saved;
  return 0;
}
