/*
 * Writes the two roads' sample files from fixture definition texts. The pricing sample turns three
 * definitions into models in WorkDir and zips them under "VelaFiles\" with an optional header. The
 * quantity sample chains SampleQuantities, SplitEntries and WriteTarnFile. WriteTarnFile builds
 * the project model and the store in a ".parts" folder beside the output, zips each file found
 * there by its bare file name, and then deletes the folder.
 */
#include "RoadSamples.h"

#include <filesystem>

#include "Classes.h"
#include "LumenZipFile.h"
#include "PathUtils.h"
#include "VelaFixture.h"

namespace roadsamples {

namespace {

std::string ReadText(const std::string& File) {
  TFileStream In(File, fmOpenRead);
  return In.ReadToEnd();
}

}  // namespace

void WritePricingSample(const Ref<IVelaEngine>& Engine, const std::string& FixtureDir, const std::string& WorkDir,
                        const std::string& File, const std::string& Header) {
  std::filesystem::create_directories(std::filesystem::u8path(WorkDir));
  // Each pair is the fixture definition to read and the name the model gets, both in WorkDir and
  // inside the zip.
  const std::pair<const char*, const char*> Models[] = {
      {"Bid.def", "Bid.Vela"}, {"Unit.def", "Sable_3.vela"}, {"UnitInstall.def", "Sable_4.vela"}};
  Ref<IZipFile> Zip = NewZipFile();
  for (const auto& [Def, Name] : Models) {
    std::string Model = PathJoin(WorkDir, Name);
    WriteFixtureModel(Engine, ReadText(PathJoin(FixtureDir, Def)), Model);
    // The model files stay in WorkDir after the zip is saved; removing them is left to the caller.
    Zip->AddFile(std::string("VelaFiles\\") + Name, Model);
  }
  if (!Header.empty()) Zip->SetHeader(Header);
  Zip->SaveToFile(File);
}

std::vector<TQty> SampleQuantities() {
  return {
      {1, -1, "TJ", 2.5, true},    {1, -1, "TJ", 9.9, false},  // the bill quantity wins
      {1, -1, "MBMJ", 10, false},  {2, -1, "tj", 3, true},
      {2, -1, "TJ", 7, true},      // same element and code but for case: dropped
      {3, -1, "TJ", 1.2, true},    {3, -1, "MBMJ", 8, false},  {7, -1, "TJ", 0.5, true},
      {7, 5, "TJ", 0.6, true},     // the beam as attached to room 5
      {4, -1, "TJ", 100, true},    // a part of another element: no row
      {1, -1, "XX", 1, true},      // not in the quantity dictionary
      {6, -1, "TJ", 1, true},      // not drawn
  };
}

TTarnSplitEntries SplitEntries(const std::vector<TQty>& Qtys) {
  TTarnSplitEntries Files;
  int N = 0;
  for (const TQty& Q : Qtys) {
    TTarnReportQtyEntry E;
    // The first key part is the 1-based list position, so the third quantity gets {3, 0} and key
    // order equals list order.
    E.Key = {N + 1, 0};
    E.ElementID = Q.ElementID;
    E.HostElementID = Q.HostElementID;
    E.QtyCode = Q.Code;
    E.Value = Q.Value;
    E.IsBillQty = Q.Bill;
    E.IsHostElement = Q.IsHost;
    // Filler cycles from 0 to 10, so the twelfth quantity (N = 11) gets 0 again.
    E.Filler = N % 11;
    Files[0].push_back(std::move(E));
    ++N;
  }
  return Files;
}

void WriteTarnFile(const Ref<IVelaEngine>& Engine, const std::string& File, const std::string& ProjDef,
                   const TTarnStoreVersion& Version, const TTarnSplitEntries& Entries) {
  std::string Dir = File + ".parts";
  std::filesystem::create_directories(std::filesystem::u8path(Dir));
  // With an empty ProjDef no project model is written, and the zip carries the store without one.
  if (!ProjDef.empty()) WriteFixtureModel(Engine, ProjDef, PathJoin(Dir, "ProjData.vela"));
  WriteTarnStore(PathJoin(Dir, "ProjData.Qty"), Version, Entries);
  Ref<IZipFile> Zip = NewZipFile();
  for (const auto& E : std::filesystem::directory_iterator(std::filesystem::u8path(Dir)))
    Zip->AddFile(E.path().filename().string(), E.path().string());
  Zip->SaveToFile(File);
  std::filesystem::remove_all(std::filesystem::u8path(Dir));
}

void WriteQuantitySample(const Ref<IVelaEngine>& Engine, const std::string& FixtureDir, const std::string& File,
                         const TTarnStoreVersion& Version) {
  WriteTarnFile(Engine, File, ReadText(PathJoin(FixtureDir, "ProjData.def")), Version,
                SplitEntries(SampleQuantities()));
}

}  // namespace roadsamples
