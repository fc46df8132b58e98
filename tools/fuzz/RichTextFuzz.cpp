// libFuzzer harness for the rich-text reader of cells. Project data carries
// the text, so any bytes must read without a crash, an exception, runaway
// nesting or output that is no UTF-8.
// With FUZZ_WRITE_SEEDS=<dir> the program writes seeds into <dir> and stops.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RichTextReader.h"
#include "TextCodec.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "RichTextFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

bool SameRuns(const TRichTextDoc& A, const TRichTextDoc& B) {
  if (A.Paragraphs.size() != B.Paragraphs.size()) return false;
  for (size_t I = 0; I < A.Paragraphs.size(); ++I) {
    const auto& X = A.Paragraphs[I].Runs;
    const auto& Y = B.Paragraphs[I].Runs;
    if (X.size() != Y.size()) return false;
    for (size_t K = 0; K < X.size(); ++K)
      if (X[K].Text != Y[K].Text || X[K].Bold != Y[K].Bold || X[K].Italic != Y[K].Italic ||
          X[K].Underline != Y[K].Underline || X[K].HalfPoints != Y[K].HalfPoints || X[K].Color != Y[K].Color)
        return false;
  }
  return true;
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  const char* Seeds[] = {
      ("{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0 SimSun;}}{\\colortbl;\\red255\\green0\\blue0;}"
       "\\f0\\fs18 {\\b \\'d6\\'d0}\\cf1 red\\par next\\line line\\tab x}"),
      "{\\rtf1\\uc1 \\u20013?\\u-24567?{\\*\\generator x;}\\uc0\\u25991 }",
      "{\\rtf1{\\i{\\ul deep{\\b deeper}}}\\plain plain\\'zz\\'4}",
      "plain text\r\nsecond line",
      "{\\rtf1\\u55357?\\u56832? pair}",
  };
  int I = 0;
  for (const char* S : Seeds) std::ofstream(Dir + "/seed-" + std::to_string(I++), std::ios::binary) << S;
  std::string Deep = "{\\rtf1";
  for (int K = 0; K < 5000; ++K) Deep += "{\\b ";
  Deep += "x";
  std::ofstream(Dir + "/seed-deep", std::ios::binary) << Deep;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TRichTextDoc Doc;
  try {
    Doc = ReadRichText(Text);
  } catch (const std::exception& E) {
    Die("an exception left the reader", E.what());
  }
  const std::string Plain = Doc.PlainText();
  // Plain text passes through as it is; read rich text is always UTF-8, at
  // most three bytes per input byte (a code-page byte or an escape).
  if (IsRichText(Text)) {
    if (!IsValidUTF8(Plain)) Die("rich text read as no UTF-8", Text);
    if (Plain.size() > 4 * Size + 16) Die("output grew beyond the input", Text);
  }
  if (!SameRuns(Doc, ReadRichText(Text))) Die("two reads differ", Text);
  return 0;
}
