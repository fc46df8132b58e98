#include "OstraVelaUtils.h"

#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaEngineUtils.h"
#include "VelaMsgBox.h"

namespace {

const char* const SFileNotFound = "文件[%s]不存在";
const char* const SOpenProjectFailed = "打开工程失败，请升级到版本！";

void EndPause(const Ref<IVelaModel>& Model) {
  if (Model && Model->InPauseCommand()) Model->EndPauseCommand();
}

}  // namespace

void TOstraVelaUtils::OpenProject(const std::string& FileName, bool ALogCommand, bool ReadFlag,
                                  bool ASimpleDataIntf, Ref<IVelaModel>& Model, const std::string& Owner,
                                  const std::string& Entry) {
  // Stored names may differ from the disk's in letter case only.
  std::string Path = FileName;
  if (!FileExists(Path)) {
    std::string Dir = ExtractFilePath(FileName);
    Path = FindFileIgnoreCase(Dir.empty() ? "." : Dir, ExtractFileName(FileName));
  }
  LUMEN_ASSERT(!Path.empty() && FileExists(Path), Format(SFileNotFound, FileName.c_str()));
  Ref<IVelaEngine> Engine = VelaEngine();
  Model = Engine->CreateModel(ALogCommand, Engine->GetDefaultKexEngine());
  try {
    // Reading the file is not a command anyone should undo.
    if (ALogCommand) Model->BeginPauseCommand();
    try {
      Engine->CreateModelXMLReader(ASimpleDataIntf)->Read(Path, Model, ReadFlag);
    } catch (...) {
      // The box is carried to the main thread by the message-box unit.
      if (Owner.empty())
        WarningBox(SOpenProjectFailed);
      else
        WarningBox(Owner + "：" + SOpenProjectFailed + (Entry.empty() ? "" : "（文件 " + Entry + "）"));
      Model = nullptr;
    }
  } catch (...) {
    EndPause(Model);
    throw;
  }
  EndPause(Model);
}
