// libFuzzer harness for the grid-setting reader ("*.Kelp" files are outside
// input): every input is a setting file as the program opens it, plain or
// enciphered (under the shipped key). Whatever the bytes, reading may only
// succeed or raise EVelaException; a setting that was read must be written,
// read back and written again to the same text.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes setting files of our own
// writer (plain, enciphered, old formats) into <dir> and stops.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "FuzzWorkDir.h"
#include "LumenCompressUtils.h"
#include "LumenXMLUtils.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaXMLDocCipher.h"

namespace {

const std::string Key = VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17");

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "GridSettingFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

void WriteFile(const std::string& Name, const std::string& Bytes) {
  TMemoryStream M(Bytes);
  M.SaveToFile(Name);
}

std::string Write(TVelaDBGridSetting* S) {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, S);
  return Doc->GetXML();
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  TVelaDBGridSetting S(nullptr);
  S.SetDescription("seed");
  for (int I = 0; I < 3; ++I) S.ColSettings().Add(-1);
  S.ColSettings().Items(1)->SetVisibleCondition("@RowNo > 1");
  S.TitleRows().Items(0)->Cells(1)->SetCaption("Code");
  S.FilterRows().Add(-1)->Cells(2)->SetEditorName("Combo");
  TVelaDBTableSetting* B = S.TableSettings().Add(-1);
  B->SetRefTableName("Bill");
  B->FieldSettings().Items(1)->SetEditFieldName("code");
  B->FieldSettings().Items(2)->GetCellFormat().SetLeftMargin(4);
  for (int K = 0; K < 20; ++K) B->Rules().Add(-1, K);
  B->AddHeaderRow(-1)->Cells(1)->SetValue("=@Level");
  B->AddTotalRow(-1)->Cells(2)->SetValue("=grid.sum(qty)");
  B->GetExtPropDefs()->Add()->SetCode("K");
  TVelaDBGridSettingXMLWriter::SaveToFile(Dir + "/plain.Kelp", &S, false);
  TVelaDBGridSettingXMLWriter::SaveToFile(Dir + "/enciphered.Kelp", &S, true, Key);
  WriteFile(Dir + "/old-1.0.3.Kelp",
            "<?xml version=\"1.0\"?><o:GridSetting Version=\"1.0.3\"><a:Options>1029</a:Options>"
            "<c:ColSettings><o:ColSetting><a:Visible>True</a:Visible></o:ColSetting></c:ColSettings>"
            "<c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell><o:CellFormat><a:IsBold>True</a:IsBold>"
            "</o:CellFormat></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>"
            "<c:TableSettings><o:TableSetting><c:HeaderRows><c:HeaderRowFieldSettings><o:HeaderRowFieldSetting>"
            "<a:Value>=1</a:Value></o:HeaderRowFieldSetting></c:HeaderRowFieldSettings></c:HeaderRows>"
            "</o:TableSetting></c:TableSettings></o:GridSetting>");
  WriteFile(Dir + "/old-2.2.2.Kelp",
            "<?xml version=\"1.0\"?><c:GridSettings><o:GridSetting Version=\"2.2.2\"><c:ColSettings><o:ColSetting>"
            "<a:AutoWrapType>2</a:AutoWrapType></o:ColSetting></c:ColSettings><c:TableSettings><o:TableSetting>"
            "<c:Rules><o:GridRule RuleType=\"grtMerge\"><a:RuleName>m</a:RuleName><a:MergeExpr>ID</a:MergeExpr>"
            "</o:GridRule></c:Rules></o:TableSetting></c:TableSettings></o:GridSetting></c:GridSettings>");
  // The large cases: short texts whose empty rows and columns would ask for
  // gigabytes of cells (plain and enciphered, where they take a few hundred
  // bytes), and a long list of rules.
  auto Repeat = [](const std::string& Piece, int N) {
    std::string R;
    for (int I = 0; I < N; ++I) R += Piece;
    return R;
  };
  auto Setting = [&](const std::string& Body) {
    return "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings>" + Repeat("<o:ColSetting/>", 3000) + "</c:ColSettings>" +
           Body + "</o:GridSetting>";
  };
  const std::string TitleRows = Setting("<c:TitleRows>" + Repeat("<o:TitleRow/>", 3000) + "</c:TitleRows>");
  WriteFile(Dir + "/large-title-rows.Kelp", TitleRows);
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  Doc->SetXML(TitleRows);
  SaveXMLDocumentEnciphered(Doc, Dir + "/large-title-rows-enciphered.Kelp", Key);
  WriteFile(Dir + "/large-bands.Kelp",
            Setting("<c:TableSettings>" + Repeat("<o:TableSetting/>", 3000) + "</c:TableSettings>"));
  std::string Rules;
  for (int I = 0; I < 40000; ++I)
    Rules += std::string("<o:GridRule RuleType=\"") + (I % 2 ? "grtFont" : "grtReadonly") + "\" Enable=\"True\"/>";
  // At the bounds of the text and of the cells the text pays for, and just
  // past them: 640 columns of 255 bands in 2 MiB of text, one byte longer,
  // and one band more, plain and enciphered (letters that do not pack keep
  // the envelope within the packing ratio). The letters of one element pay
  // for the cells: a text of as many elements as 2 MiB holds is what
  // SettingBoundsTest times, while here each seed that reads is read and
  // written twice over. Once unpacked, an enciphered text is read as the
  // same plain one is, so the enciphered one at the bound of the text holds
  // a single band; the cells at their bound are the plain seed's.
  auto AtBounds = [&](int Bands, size_t Size) {
    std::string T = "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings>" +
                    Repeat("<o:ColSetting/>", 640) + "</c:ColSettings><c:TableSettings>" +
                    Repeat("<o:TableSetting/>", Bands) + "</c:TableSettings><q>";
    std::mt19937 Random(3);
    for (int I = 0; I < 40000; ++I) T += char('a' + Random() % 26);
    T += "</q><p>";
    const std::string Tail = "</p></o:GridSetting>";
    return T + std::string(Size - T.size() - Tail.size(), 'p') + Tail;
  };
  auto Envelope = [&](const std::string& Text) {
    return std::string("\0\0\0\1", 4) + std::string(16, 'f') + EncipherVelaBlocks(Key, ZCompressString(Text, zcLevel2));
  };
  const size_t Max = size_t(VelaSettingMaxText);
  WriteFile(Dir + "/at-bounds.Kelp", AtBounds(255, Max));
  WriteFile(Dir + "/at-bounds-text-enciphered.Kelp", Envelope(AtBounds(1, Max)));
  for (const auto& [Name, Text] : {std::pair<std::string, std::string>{"past-bounds-text", AtBounds(255, Max + 1)},
                                   {"past-bounds-cells", AtBounds(256, Max)}}) {
    WriteFile(Dir + "/" + Name + ".Kelp", Text);
    WriteFile(Dir + "/" + Name + "-enciphered.Kelp", Envelope(Text));
  }
  WriteFile(Dir + "/large-rules.Kelp",
            "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings><o:ColSetting/></c:ColSettings>"
            "<c:TableSettings>"
            "<o:TableSetting><c:Rules>" + Rules + "</c:Rules></o:TableSetting></c:TableSettings></o:GridSetting>");
}

// The input as a file in the harness's own folder.
std::string File;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Dir = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Dir);
    std::exit(0);
  }
  File = MakeFuzzWorkDir("gridsettingfuzz") + "/in.Kelp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  WriteFile(File, std::string(reinterpret_cast<const char*>(Data), Size));
  TVelaDBGridSetting S(nullptr);
  try {
    TVelaDBGridSettingXMLReader::LoadFromFile(File, &S, Key);
  } catch (const EVelaException&) {
    return 0;
  } catch (const std::exception& E) {
    Die("foreign exception while reading", E.what());
  }
  std::string First;
  try {
    First = Write(&S);
    TVelaDBGridSetting Again(nullptr);
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    Doc->SetXML(First);
    TVelaDBGridSettingXMLReader::ReadFromXML(Doc, &Again);
    if (Write(&Again) != First) Die("written text does not read back to itself", First);
  } catch (const std::exception& E) {
    Die("a setting that was read does not survive writing", std::string(E.what()) + "\n" + First);
  }
  return 0;
}
