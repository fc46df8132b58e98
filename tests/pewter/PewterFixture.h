// Projects with a material summary to re-price, price lists as a host
// hands them over, and the library folder with libPewter.so loaded.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CobaltProjectFixture.h"
#include "ParadoxTable.h"
#include "ProjectTree.h"
#include "TestSupport.h"
#include "VelaEngineUtils.h"
#include "VelalinkHost.h"

namespace pewter_fixture {

using namespace cobalt_fixture;

// GljTotal.DB rows: name, amount, price; Total = amount x price.
struct TMaterial {
  std::string Code, Name;
  double Amount, Price;
};

inline TProject PricedProject(const std::vector<TMaterial>& Materials) {
  TProject P;
  auto& Rows = P.Tables["GljTotal.DB"].Rows;
  Rows.clear();
  for (const TMaterial& M : Materials) {
    TParadoxRow R = GljTotalRow("2", M.Code, "");
    R[3] = M.Name;
    R[10] = M.Amount;
    R[11] = M.Price;
    R[14] = M.Amount * M.Price;
    Rows.push_back(R);
  }
  return P;
}

// The default project: "水泥" 3 x 2 and "Steel" 2 x 10.
inline TProject CementAndSteel() { return PricedProject({{"C1", "水泥", 3, 2}, {"C2", "Steel", 2, 10}}); }

inline std::string ArchiveBytes(const TTempDir& Dir, const TProject& P) {
  return cobalt_fixture::ArchiveBytes(Dir.Path(), P.Entries());
}

// A price list as the host lays it out: names in code page 936.
class TPrices {
public:
  TPrices(std::initializer_list<std::pair<std::string, double>> Items) {
    for (const auto& [Name, Price] : Items) FNames.push_back(UTF8ToCP936(Name));
    size_t I = 0;
    for (const auto& Item : Items) FItems.push_back({FNames[I++].c_str(), Item.second});
    FList = {int32_t(FItems.size()), FItems.data()};
  }
  const TVelaPriceList* List() const { return &FList; }

private:
  std::vector<std::string> FNames;
  std::vector<TVelaPriceItem> FItems;
  TVelaPriceList FList{};
};

// GljTotal.DB of a single project's archive: (name, price, total) per row.
struct TSummaryRow {
  std::string Name;
  double Price, Total;
  bool operator==(const TSummaryRow&) const = default;
};
inline std::ostream& operator<<(std::ostream& Out, const TSummaryRow& R) {
  return Out << R.Name << " " << R.Price << " " << R.Total;
}
inline std::vector<TSummaryRow> SummaryOf(const std::string& ArchiveBytesOrFile, const TTempDir& Dir,
                                          bool IsFile = true) {
  std::string File = ArchiveBytesOrFile;
  if (!IsFile) {
    File = Dir / "summary.tmp";
    WriteWholeFile(File, ArchiveBytesOrFile);
  }
  TCobaltArchive A;
  A.Open(File);
  std::string Out = Dir / "summary.out";
  std::filesystem::remove_all(Out);
  A.ExtractAll(Out);
  TParadoxTable T;
  T.SetTableName(Out + "/GljTotal.DB");
  T.Open();
  std::vector<TSummaryRow> Rows;
  for (T.First(); !T.Eof(); T.Next())
    Rows.push_back({T.FieldByName("Name").AsString(), T.FieldByName("Price").AsFloat(),
                    T.FieldByName("Total").AsFloat()});
  std::filesystem::remove_all(Out);
  return Rows;
}

// An archive's entries (name, content) in order.
inline std::vector<std::pair<std::string, std::string>> EntriesOf(const std::string& File, const TTempDir& Dir) {
  TCobaltArchive A;
  A.Open(File);
  std::string Out = Dir / "entries.out";
  std::filesystem::remove_all(Out);
  A.ExtractAll(Out);
  std::vector<std::pair<std::string, std::string>> Entries;
  for (const std::string& Name : A.GetEntryNames()) Entries.push_back({Name, ReadWholeFile(Out + "/" + Name)});
  std::filesystem::remove_all(Out);
  return Entries;
}

// A converted model, read with the engine of the library folder.
inline Ref<IVelaModel> ReadModel(const std::string& File) {
  Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
  Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(File, Model, false);
  return Model;
}

// The rate and amount of a material code's Resource record in a converted
// model; NaN when there is none.
inline std::pair<double, double> ResourceOf(const std::string& ModelFile, const std::string& Code) {
  Ref<IVelaModel> Model = ReadModel(ModelFile);
  Ref<IVelaTable> Resource = Model->GetDatabases(0)->FindTable("Resource");
  for (int I = 0; I < Resource->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Resource->GetRecords(I);
    if (R->GetAsString("Code") == Code) return {R->GetAsFloat("Rate"), R->GetAsFloat("Amount")};
  }
  return {NAN, NAN};
}

// A ".cby": the tree, then the unit archives (entry name, bytes).
inline std::string WriteCby(const std::string& File, const TProjectTreeSpec& Tree,
                            std::vector<std::pair<std::string, std::string>> Units,
                            const std::string& UserData = MakeCobaltUserData(0, 1)) {
  Units.insert(Units.begin(), {"ProjectTree.dat", MakeProjectTreeXML(Tree)});
  WriteCobaltArchive(File, UserData, Units);
  return File;
}

// Root "R", level 1 "L1", level 2 "L2", and the units below it.
inline TProjectTreeSpec TreeOf(std::vector<TProjectTreeSpec> Units) {
  return {"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, std::move(Units)}}}}};
}

// "m.cby" (units u1: cement and steel, u2: sand) or "p.cbx" (cement and
// steel) in Folder; Scratch lends room to make the units.
inline std::string WriteSource(const TTempDir& Scratch, const std::string& Folder, bool Multi) {
  if (!Multi) {
    CementAndSteel().WriteArchive(Folder + "/p.cbx");
    return Folder + "/p.cbx";
  }
  return WriteCby(Folder + "/m.cby", TreeOf({{"U1", "a", "u1.cbx", 26, {}}, {"U2", "b", "u2.cbx", 1, {}}}),
                  {{"u1.cbx", ArchiveBytes(Scratch, CementAndSteel())},
                   {"u2.cbx", ArchiveBytes(Scratch, PricedProject({{"C9", "砂", 1, 1}}))}});
}

// The summary a re-pricing of cement to 3 gives, read from the file (".cbx")
// or from its unit u1 (".cby").
inline std::vector<TSummaryRow> CementSummary(const std::string& File, const TTempDir& Scratch) {
  if (File.size() > 4 && File.substr(File.size() - 4) == ".cbx") return SummaryOf(File, Scratch);
  for (const auto& [Name, Bytes] : EntriesOf(File, Scratch))
    if (Name == "u1.cbx") return SummaryOf(Bytes, Scratch, false);
  return {};
}
inline const std::vector<TSummaryRow> Repriced{{"水泥", 3, 9}, {"Steel", 10, 20}};

// The library folder as a host loads it: a copy of the assembled folder
// with libPewter.so loaded from it, libVelalink.so found beside it. One per
// process: the first libPewter.so a process loads stays loaded (its
// thread-local text converters pin it), and with it that folder's
// libVelalink.so, which any later libPewter.so would bind to by name.
class TPewterLibrary {
public:
  static TPewterLibrary& Get() {
    static TPewterLibrary Library;
    return Library;
  }
  TCalculateFileFunc Calculate() const { return FCalculate; }
  // The export of the libVelalink.so beside it.
  TExportToVelaFunc Export() const { return FExport; }
  // The copy of the library folder it was loaded from.
  const std::string& Folder() const { return FLib; }

private:
  TPewterLibrary() {
    std::filesystem::copy(OSTRA_CONVERTERS_DIR, FLib, std::filesystem::copy_options::recursive);
    for (const char* Build :
         {"CMakeFiles", "cmake_install.cmake", "libconvcommon.a", "libvelalink_core.a", "libpewter_core.a"})
      std::filesystem::remove_all(FLib + "/" + Build);
    HMODULE Pewter = LoadLibrary(FLib + "/libPewter.so");
    EXPECT_NE(Pewter, nullptr) << GetLastLoadError();
    if (Pewter) FCalculate = reinterpret_cast<TCalculateFileFunc>(GetProcAddress(Pewter, "CalculateFile"));
    EXPECT_NE(FCalculate, nullptr);
    // Its converter is the one beside it, found by name, not the build's.
    void* Beside = dlopen((FLib + "/libVelalink.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(Beside, nullptr) << "libPewter.so did not load the libVelalink.so beside it";
    if (Beside) {
      FExport = reinterpret_cast<TExportToVelaFunc>(dlsym(Beside, "ExportToVela"));
      dlclose(Beside);  // libPewter.so keeps it loaded
    }
  }
  // Calls run as other users read the folder too.
  TTempDir FDir{ForOtherUsers};
  std::string FLib = FDir / "lib";
  TCalculateFileFunc FCalculate = nullptr;
  TExportToVelaFunc FExport = nullptr;
};

// A test's folders: its files and its own temp folder, which holds another
// run's work folder that must survive.
class TPewterHost {
public:
  TPewterHost() { Init(); }
  // For calls run as other users.
  explicit TPewterHost(TForOtherUsers) : Dir(ForOtherUsers) { Init(); }
  ~TPewterHost() { unsetenv("TMPDIR"); }
  int Calculate(const std::string& Source, const std::string& Dest, const TVelaPriceList* Prices,
                velalink_host::TProgressLog* Log = nullptr) {
    TCalculateFileFunc F = TPewterLibrary::Get().Calculate();
    if (!F) return -100;
    return F(Source.c_str(), Dest.c_str(), Prices, Log ? &velalink_host::Progress : nullptr, Log);
  }
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> Left;
    for (const auto& E : std::filesystem::directory_iterator(FTemp)) Left.push_back(E.path().filename().string());
    return Left;
  }

  TTempDir Dir;
  std::string FTemp = Dir / "tmp";

private:
  void Init() {
    TPewterLibrary::Get();  // its folder outside this test's temp folder
    std::filesystem::create_directories(FTemp + "/PrjTemp1234_other");
    setenv("TMPDIR", FTemp.c_str(), 1);
  }
};

}  // namespace pewter_fixture
