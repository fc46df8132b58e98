// What reading a hostile grid-setting file costs as the file doubles up to
// the bounds of a setting (2 MiB of text) and one byte past them: time (the
// least of three reads) and peak memory of each read, each in a fresh
// process (so that one read's peak is not another's), and the ratio to the
// read of half the size. Cells are bands' (field settings), the costliest
// kind.
//
// Shapes, each the most a file of that size may ask for:
//   plain-nodes   columns times bands that a count of elements and
//                 attributes would pay for, padded with "<p/>": refused.
//   plain-bytes   as many cells as the bytes of the text pay for, padded
//                 with "<p/>": the most a plain file is granted.
//   enc-packed    plain-nodes, packed as tight as zlib packs it and
//                 enciphered: refused by the packing ratio.
//   enc-bytes     plain-bytes at the most the loader unpacks from a file of
//                 that size (128 times), mostly "<p/>" and a little text
//                 that does not pack: the most an enciphered file is granted.
// Sizes are those of the file. Every read the reader accepts should take at
// most 10 s and 512 MB. Run as
//   GridSettingGrowthBench [shape [bytes...]]
// with no arguments for every shape over its doublings;
//   GridSettingGrowthBench make SHAPE BYTES FILE   writes one such file,
//   GridSettingGrowthBench load FILE               reads it (for time -v).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/ChildPeak.h"
#include "LumenCompressUtils.h"
#include "SysUtils.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaXMLDocCipher.h"

namespace {

const std::string Key = VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17");
constexpr size_t Columns = 1000;
constexpr size_t FreeCells = 1u << 15;

std::string Repeat(const std::string& Piece, size_t N) {
  std::string S;
  S.reserve(Piece.size() * N);
  for (size_t I = 0; I < N; ++I) S += Piece;
  return S;
}

// A setting of Columns columns and Rows bands, padded with "<p/>" and
// Noise bytes of text that does not pack to Size bytes.
std::string SettingText(size_t Rows, size_t Size, size_t Noise = 0) {
  std::string T = "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings>" +
                  Repeat("<o:ColSetting/>", Columns) + "</c:ColSettings><c:TableSettings>" +
                  Repeat("<o:TableSetting/>", Rows) + "</c:TableSettings>";
  if (Noise) {
    std::mt19937 Random(7);
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string N = "<q>";
    for (size_t I = 0; I < Noise; ++I) N += Letters[Random() % 62];
    T += N + "</q>";
  }
  const std::string Tail = "</o:GridSetting>";
  if (T.size() + Tail.size() < Size) {
    T += Repeat("<p/>", (Size - T.size() - Tail.size()) / 4);
    T += std::string(Size - T.size() - Tail.size(), ' ');
  }
  return T + Tail;
}

std::string Envelope(const std::string& Text, TZCompressionLevel Level) {
  return std::string("\0\0\0\1", 4) + std::string(16, 'g') + EncipherVelaBlocks(Key, ZCompressString(Text, Level));
}

// The file of a shape, and the length of its text.
std::string MakeFile(const std::string& Shape, size_t Size, size_t& TextSize) {
  std::string Text;
  if (Shape == "plain-nodes" || Shape == "enc-packed") {
    // The text a file of Size bytes holds; enciphered, zlib packs "<p/>"
    // some thousand to one.
    const size_t TextBytes = Shape == "plain-nodes" ? Size : Size * 1000;
    Text = SettingText(8 * (TextBytes / 4) / Columns, TextBytes);
    TextSize = Text.size();
    return Shape == "plain-nodes" ? Text : Envelope(Text, zcLevel9);
  }
  if (Shape == "plain-bytes") {
    Text = SettingText((FreeCells + Size / 16) / Columns, Size);
    TextSize = Text.size();
    return Text;
  }
  // enc-bytes: about 1 byte in 110 of the text does not pack, which brings
  // the whole to just under 128 to one.
  const size_t TextBytes = Size * 128;
  for (size_t Noise = TextBytes / 110;; Noise += Noise / 10) {
    Text = SettingText((FreeCells + TextBytes / 16) / Columns, TextBytes, Noise);
    std::string File = Envelope(Text, zcLevel9);
    if (Text.size() <= 128 * (File.size() - 20)) {
      TextSize = Text.size();
      return File;
    }
  }
}

int Load(const char* File) {
  TVelaDBGridSetting S(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  std::string Outcome;
  try {
    TVelaDBGridSettingXMLReader::LoadFromFile(File, &S, Key);
    size_t Rows = size_t(S.TableSettings().Count());
    Outcome = "read " + std::to_string(S.ColSettings().Count()) + " x " + std::to_string(Rows) + " cells";
  } catch (const Exception& E) {
    Outcome = "refused: " + E.Message();
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::fputs(Format("%.3f\t%s\n", Seconds, Outcome.c_str()).c_str(), stdout);
  std::fflush(stdout);
  child_peak::ReportPeak();
  return 0;
}

struct TResult {
  double Seconds = 0;
  double PeakMB = 0;
  std::string Outcome;
};

// One read in a process of its own (ChildPeak.h): the peak is then the
// read's own, not a copy of this process's memory.
TResult Measure(const std::string& Self, const std::string& File) {
  const child_peak::TChildRun Run = child_peak::Run({Self, "load", File});
  const std::string& Out = Run.Output;
  TResult R;
  R.PeakMB = Run.PeakMiB;
  const size_t Tab = Out.find('\t');
  R.Seconds = StrToFloatDef(Out.substr(0, Tab), 0);
  R.Outcome = Tab == std::string::npos ? "crashed" : Out.substr(Tab + 1, Out.size() - Tab - 2);
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "load") return Load(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "make") {
    size_t TextSize = 0;
    TMemoryStream M(MakeFile(argv[2], size_t(std::atoll(argv[3])), TextSize));
    M.SaveToFile(argv[4]);
    return 0;
  }
  const std::string Self = std::filesystem::canonical("/proc/self/exe").string();
  struct TShape {
    std::string Name;
    std::vector<size_t> Sizes;
  };
  std::vector<TShape> Shapes;
  if (argc >= 2) {
    TShape S{argv[1], {}};
    for (int I = 2; I < argc; ++I) S.Sizes.push_back(size_t(std::atoll(argv[I])));
    Shapes.push_back(S);
  } else {
    const size_t Max = size_t(VelaSettingMaxText);
    const std::vector<size_t> Plain = {Max / 16, Max / 8, Max / 4, Max / 2, Max, Max + 1};
    const std::vector<size_t> Enciphered = {Max / 2048, Max / 1024, Max / 512, Max / 256, Max / 128, Max / 128 + 1};
    Shapes = {{"plain-nodes", Plain}, {"plain-bytes", Plain}, {"enc-packed", Enciphered}, {"enc-bytes", Enciphered}};
  }
  const std::string File = (std::filesystem::temp_directory_path() /
                            ("grid-setting-growth-" + std::to_string(getpid()) + ".Kelp")).string();
  std::printf("%-12s %10s %11s %8s %9s %7s %7s  %s\n", "shape", "file B", "text B", "s", "peak MB", "x time",
              "x peak", "outcome");
  for (const TShape& S : Shapes) {
    TResult Last;
    for (size_t Size : S.Sizes) {
      size_t TextSize = 0;
      {
        const std::string Bytes = MakeFile(S.Name, Size, TextSize);
        TMemoryStream M(Bytes);
        M.SaveToFile(File);
        Size = Bytes.size();
      }
      // The least time of three reads: the machine may be shared.
      TResult R = Measure(Self, File);
      for (int Again = 0; Again < 2; ++Again) {
        const TResult More = Measure(Self, File);
        R.Seconds = std::min(R.Seconds, More.Seconds);
        R.PeakMB = std::max(R.PeakMB, More.PeakMB);
      }
      std::fputs(Format("%-12s %10zu %11zu %8.3f %9.1f %7s %7s  %s\n", S.Name.c_str(), Size, TextSize, R.Seconds,
                        R.PeakMB, Last.PeakMB > 0 ? Format("%.3f", R.Seconds / Last.Seconds).c_str() : "",
                        Last.PeakMB > 0 ? Format("%.3f", R.PeakMB / Last.PeakMB).c_str() : "", R.Outcome.c_str())
                     .c_str(),
                 stdout);
      std::fflush(stdout);
      Last = R;
    }
  }
  std::filesystem::remove(File);
  return 0;
}
