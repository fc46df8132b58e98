#include "BrantAction.h"
#include "FloorAreaFixture.h"
#include "OstraHttp.h"
#include "OstraProgram.h"
#include "OstraWorkThread.h"
#include "VelaClipboardQt.h"
#include "TestSupport.h"
#include "VelaXMLDocCipher.h"

namespace {

using namespace floorareafixture;

// The program's preparation binds the quantity job's floor-area question to
// the dialog, hands the settings file's grid-setting key over and puts
// copied rows on the system clipboard.
TEST(FloorAreaStartup, PreparationBindsTheDialogTheKeyAndTheClipboard) {
  App();
  TOstraSysUtils::SetProgramDir(OSTRA_PROGRAM_DIR);
  SetEditFloorAreaFunc(nullptr);
  SetVelaClipboard(nullptr);
  PrepareProgram();
  EXPECT_TRUE(HasEditFloorAreaFunc());
  EXPECT_EQ(TOstraEditFloorAreaForm::GetGridCipherKey(), VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17"));
  EXPECT_TRUE(dynamic_cast<TVelaQtClipboard*>(&VelaClipboard()));
  SetEditFloorAreaFunc(nullptr);
  SetVelaClipboard(nullptr);
  TOstraEditFloorAreaForm::SetGridCipherKey("");
  ClosePictureArchive();
  SetHttpsCAFile("");
  BrantServerURL.clear();
  TOstraSysUtils::SetProgramDir("");
}

// The key as the settings file holds it: missing means none, anything but
// 32 hexadecimal digits is refused.
TEST(FloorAreaStartup, GridKeyFromTheSettingsFile) {
  struct {
    const char* Ini;
    const char* Key;  // hex of the key, "" for none, "!" for refused
  } const Cases[] = {
      {"[GridSetting]\r\nCipherKey=00112233445566778899AABBCCDDEEFF\r\n", "00112233445566778899aabbccddeeff"},
      {"[Option]\r\nIsFirstOpen=0\r\n", ""},
      {"[GridSetting]\r\nCipherKey=0011\r\n", "!"},
      {"[GridSetting]\r\nCipherKey=zz112233445566778899AABBCCDDEEFF\r\n", "!"},
  };
  TTempDir Dir;
  TOstraSysUtils::SetProgramDir(Dir.Path());
  EXPECT_EQ(TOstraEditFloorAreaForm::ReadGridCipherKey(), "") << "no settings file";
  std::filesystem::create_directories(Dir / "System");
  for (const auto& C : Cases) {
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), C.Ini);
    if (std::string(C.Key) == "!") {
      EXPECT_THROW(TOstraEditFloorAreaForm::ReadGridCipherKey(), Exception) << C.Ini;
    } else {
      EXPECT_EQ(TOstraEditFloorAreaForm::ReadGridCipherKey(), *C.Key ? VelaCipherKeyFromHex(C.Key) : "") << C.Ini;
    }
  }
  TOstraSysUtils::SetProgramDir("");
}

}  // namespace
