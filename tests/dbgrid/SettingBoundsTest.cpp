// What reading a grid-setting file may cost: a setting at the bounds of its
// text and of its cells is read within 10 s and 512 MB, one just past them
// is refused at once with a message that names the file and the bound, and
// the writer refuses what the reader would refuse. Each file is read in a
// process of its own (SettingReadProbe), whose peak memory is the read's.
#include "AddressChecker.h"
#include "DBGridFixture.h"

#include <random>

#include "ChildPeak.h"
#include "LumenCompressUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaXMLDocCipher.h"

namespace {

const char* const KeyHex = "5a19e3707b2c84d6f0a1963e28bd4c17";

// A read at the bounds takes some 1.2 s and 155 MB optimised, most of it the
// reader's look-ups of the root's options among the half million padding
// elements; under the address checker, which keeps freed memory aside and
// runs unoptimised, some 6 to 10 s and 280 MB. A refusal costs at most the
// document of 2 MiB of text.
#if defined(OSTRA_ADDRESS_CHECKER)
constexpr double ReadSeconds = 30, ReadMB = 768, RefuseSeconds = 15, RefuseMB = 512;
#else
constexpr double ReadSeconds = 10, ReadMB = 512, RefuseSeconds = 5, RefuseMB = 256;
#endif

constexpr size_t MaxText = size_t(VelaSettingMaxText);

// Piece N times, by doubling: half a million pieces one by one cost
// seconds unoptimised under the address checker.
std::string Times(const std::string& Piece, size_t N) {
  std::string S;
  S.reserve(Piece.size() * N);
  if (N == 0) return S;
  S = Piece;
  while (S.size() * 2 <= Piece.size() * N) S += S;
  S.append(S, 0, Piece.size() * N - S.size());
  return S;
}

// Columns empty columns and Bands empty bands (each holds a cell for every
// column, and a band's cell is the costliest kind), then Noise letters that
// do not pack, padded with "<p/>" and blanks to exactly Size bytes.
std::string BandsText(size_t Columns, size_t Bands, size_t Size, size_t Noise = 0) {
  std::string T = "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings>" +
                  Times("<o:ColSetting/>", Columns) + "</c:ColSettings><c:TableSettings>" +
                  Times("<o:TableSetting/>", Bands) + "</c:TableSettings>";
  if (Noise) {
    std::mt19937 Random(11);
    T += "<q>";
    for (size_t I = 0; I < Noise; ++I) T += char('a' + Random() % 26);
    T += "</q>";
  }
  const std::string Tail = "</o:GridSetting>";
  EXPECT_LE(T.size() + Tail.size(), Size);
  T += Times("<p/>", (Size - T.size() - Tail.size()) / 4);
  T += std::string(Size - T.size() - Tail.size(), ' ');
  return T + Tail;
}

std::string Enveloped(const std::string& Text) {
  return std::string("\0\0\0\1", 4) + std::string(16, 'e') +
         EncipherVelaBlocks(VelaCipherKeyFromHex(KeyHex), ZCompressString(Text, zcLevel2));
}

// The probe run on File; a probe that did not end by itself, or did not
// report its peak, is a failure.
child_peak::TChildRun ReadInOwnProcess(const std::string& File) {
  child_peak::TChildRun R = child_peak::Run({SETTING_READ_PROBE, File, KeyHex});
  EXPECT_EQ(R.ExitCode, 0) << "signal " << R.Signal << ": " << R.Output;
  EXPECT_TRUE(R.PeakReported) << R.Output;
  return R;
}

std::string Refusal(const std::string& File, const std::string& Part) {
  return "refused 网格设置文件[" + File + "]过大，不能读取：" + Part + "\n";
}

}  // namespace

// At the bounds: 2 MiB of text that pays for as many cells as it may (640
// columns of 255 bands, the cells past the first 32768 at 16 bytes each),
// plain and unpacked from an envelope; and a byte, a band or a packing past
// them. Bytes are written here once per case, read by the probe.
TEST(SettingBounds, SettingsAtTheBoundsReadWithinTimeAndMemoryAndPastThemAreRefusedAtOnce) {
  const size_t Noise = 40000;  // enough for the envelope to pack under 128 to one
  const std::string AtBounds = BandsText(640, 255, MaxText, Noise);
  struct {
    const char* What;
    std::string Bytes;
    std::string Part;  // empty: read
  } const Cases[] = {
      {"plain at the bounds", AtBounds, ""},
      {"enciphered at the bounds", Enveloped(AtBounds), ""},
      {"plain, a byte too long", BandsText(640, 255, MaxText + 1), "文本有2097153字节，超过上限2097152字节"},
      {"plain, a band too many", BandsText(640, 256, MaxText), "640列 × 256行的单元格超过文本所能容纳的数量"},
      {"enciphered, a byte too long", Enveloped(BandsText(640, 255, MaxText + 1, Noise)),
       "解压后的文本超过上限2097152字节"},
      {"enciphered, a band too many", Enveloped(BandsText(640, 256, MaxText, Noise)),
       "640列 × 256行的单元格超过文本所能容纳的数量"},
      {"enciphered, packed past 128 to one", Enveloped(BandsText(640, 255, MaxText)), "解压后的文本超过压缩数据的128倍"},
      {"longer than any envelope", std::string(4, '\0') + std::string(size_t(VelaCipherMaxFileSize) - 3, 'x'),
       Format("文件有%lld字节，超过上限%lld字节", static_cast<long long>(VelaCipherMaxFileSize) + 1,
              static_cast<long long>(VelaCipherMaxFileSize))},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string File = Dir / "case.Kelp";
    WriteWholeFile(File, C.Bytes);
    const child_peak::TChildRun R = ReadInOwnProcess(File);
    if (C.Part.empty()) {
      EXPECT_EQ(R.Output, "read 640 163200\n");
      EXPECT_LT(R.ProcessorSeconds, ReadSeconds);
      EXPECT_LT(R.PeakMiB, ReadMB);
    } else {
      EXPECT_EQ(R.Output, Refusal(File, C.Part));
      EXPECT_LT(R.ProcessorSeconds, RefuseSeconds);
      EXPECT_LT(R.PeakMiB, RefuseMB);
    }
    std::fputs(Format("[ %s: %.2f s, %.0f MB ]\n", C.What, R.ProcessorSeconds, R.PeakMiB).c_str(), stdout);
  }
}

// The writer saves a setting whose text is at the bound, which then reads,
// and refuses one a byte longer, plain and enciphered alike, leaving no
// file; a setting of more cells than a text within the bound could pay for
// is refused before anything is written, into a file or a document.
TEST_F(GridSettingTest, TheWriterRefusesWhatTheReaderWouldRefuse) {
  Setting->ColSettings().Add(-1);
  const std::string Key = VelaCipherKeyFromHex(KeyHex);
  TTempDir Dir;
  auto TextSize = [&] {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Setting);
    TMemoryStream S;
    Doc->SaveToStream(&S);
    return size_t(S.GetSize());
  };
  // Letters that do not pack, so that the envelope is no smaller than the
  // reader takes for the text it holds.
  std::mt19937 Random(5);
  std::string Letters;
  auto SetLength = [&](size_t N) {
    while (Letters.size() < N) Letters += char('a' + Random() % 26);
    Letters.resize(N);
    Setting->ColSettings().Items(0)->SetExtData(Letters);
  };
  SetLength(1000);
  SetLength(1000 + MaxText - TextSize());
  ASSERT_EQ(TextSize(), MaxText);
  for (bool Encipher : {false, true}) {
    SCOPED_TRACE(Encipher ? "enciphered" : "plain");
    const std::string File = Dir / (Encipher ? "e.Kelp" : "p.Kelp");
    TVelaDBGridSettingXMLWriter::SaveToFile(File, Setting, Encipher, Key);
    const child_peak::TChildRun R = ReadInOwnProcess(File);
    EXPECT_EQ(R.Output, "read 1 1\n");
    EXPECT_LT(R.ProcessorSeconds, ReadSeconds);
    EXPECT_LT(R.PeakMiB, ReadMB);
  }
  SetLength(Letters.size() + 1);
  for (bool Encipher : {false, true}) {
    const std::string File = Dir / (Encipher ? "e2.Kelp" : "p2.Kelp");
    EXPECT_EQ(ErrorMessage<EVelaException>(
                  [&] { TVelaDBGridSettingXMLWriter::SaveToFile(File, Setting, Encipher, Key); }),
              "网格设置文件[" + File + "]过大，不能保存：文本有2097153字节，超过上限2097152字节");
    EXPECT_FALSE(FileExists(File));
  }

  // 641 columns of 256 title rows: more cells than any text within the
  // bound pays for.
  Setting->ColSettings().Items(0)->SetExtData("");
  for (int I = 0; I < 640; ++I) Setting->ColSettings().Add(-1);
  for (int I = 0; I < 255; ++I) Setting->TitleRows().Add(-1);
  const std::string Part = "641列 × 256行的单元格超过上限163840个";
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Setting); }),
            "网格设置过大，不能保存：" + Part);
  EXPECT_EQ(Doc->GetDocumentElement()->GetAttributes()->GetCount(), 0);
  const std::string File = Dir / "cells.Kelp";
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLWriter::SaveToFile(File, Setting, false); }),
            "网格设置文件[" + File + "]过大，不能保存：" + Part);
  EXPECT_FALSE(FileExists(File));
  // And the reader refuses the same through a document.
  Ref<IXMLDocument> Text = NewXMLDocument(true, true);
  Text->SetXML("<o:GridSetting Version=\"2.2.6\"><c:ColSettings>" + Times("<o:ColSetting/>", 641) +
               "</c:ColSettings><c:TitleRows>" + Times("<o:TitleRow/>", 256) + "</c:TitleRows></o:GridSetting>");
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLReader::ReadFromXML(Text, Setting); }),
            "网格设置过大，不能读取：" + Part);
}
