#include <filesystem>

#include "FloorAreaFixture.h"
#include "TestSupport.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"

namespace {

using namespace floorareafixture;

std::string ShippedSettingFile() { return std::string(OSTRA_SOURCE_DIR) + "/data/KelpFiles/FloorArea.Kelp"; }

// The shipped file is what the writer writes: read and written back it is
// the same to the byte, plain XML with its declaration.
TEST(FloorAreaSetting, ShippedFileReadsAndWritesBackByteForByte) {
  const std::string Shipped = ReadWholeFile(ShippedSettingFile());
  ASSERT_EQ(Shipped.rfind("<?xml ", 0), 0u);
  EXPECT_NE(Shipped.find("Version=\"2.2.6\""), std::string::npos);
  TVelaDBGridSetting Setting(nullptr);
  TVelaDBGridSettingXMLReader::LoadFromFile(ShippedSettingFile(), &Setting);
  ASSERT_EQ(Setting.TableSettings().Count(), 1);
  EXPECT_EQ(Setting.TableSettings().Items(0)->GetRefTableName(), "tb_tarnfloor");
  EXPECT_EQ(Setting.TableSettings().Items(0)->GetRefDatabaseName(), "Business");
  TTempDir Dir;
  const std::string Out = Dir / "FloorArea.Kelp";
  TVelaDBGridSettingXMLWriter::SaveToFile(Out, &Setting, false);
  EXPECT_EQ(ReadWholeFile(Out), Shipped);
  // The columns fit the dialog's width.
  int Width = 0;
  for (int I = 0; I < Setting.ColSettings().Count(); ++I) Width += Setting.ColSettings().Items(I)->GetDisplayWidth();
  EXPECT_LE(Width, 407 - 18);
  EXPECT_GE(Width, 407 - 40);
}

// In the dialog only the area opens an editor; the row number, name,
// height and standard-floor count refuse.
TEST_F(FloorAreaTest, OnlyTheAreaOpensAnEditor) {
  NewForm();
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_EQ(G->ColCount(), 5);
  for (int Col = 0; Col < 5; ++Col) {
    bool Can = true;
    G->DoQueryEditorMode(Col, u'1', Can, FloorRow(0));
    EXPECT_EQ(Can, Col == AreaCol()) << Col;
  }
  std::string T;
  G->GetCellText(AreaCol(), T, FloorRow(0));
  EXPECT_EQ(T, "0.00");
  G->GetCellText(3, T, FloorRow(1));
  EXPECT_EQ(T, "10");
}

}  // namespace
