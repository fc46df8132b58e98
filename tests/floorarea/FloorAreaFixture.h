// What the floor-area dialog tests share: the program folder the build
// assembled (quantity template, shipped grid setting, picture store), a
// current quantity model made from the template with one file record and
// three floors, a main window stand-in that hands it out, and the local
// indicator server answering the category list.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "BoxLog.h"
#include "BrantAction.h"
#include "OstraEditFloorAreaForm.h"
#include "OstraPictureArchive.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "OstraVelaUtils.h"
#include "TestServer.h"
#include "VelaDBGrid.h"
#include "VelaEngineUtils.h"
#include "WindowShot.h"
#include "WindowWaits.h"

namespace floorareafixture {

inline QApplication* App() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "floorarea_tests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = new QApplication(Argc, Argv);
  return Instance;
}

class TCurrentProject : public TInterfacedObject, public ICurrProjInfo {
public:
  void SetProjectID(const std::string& V) override { ProjectID = V; }
  std::string GetProjectID() override { return ProjectID; }
  void SetFileID(const std::string& V) override { FileID = V; }
  std::string GetFileID() override { return FileID; }
  std::string GetSpareText() override { return ""; }
  Ref<IVelaModel> GetModel() override { return Model; }
  void SetModel(const Ref<IVelaModel>& M) override { Model = M; }
  std::string ProjectID, FileID;
  Ref<IVelaModel> Model;
};

class TMainFormStandIn : public TInterfacedObject, public IOstraMainForm {
public:
  explicit TMainFormStandIn(Ref<IInterface> Frame) : FFrame(std::move(Frame)) {}
  Ref<IInterface> GetSuanliangFrame() override { return FFrame; }

private:
  Ref<IInterface> FFrame;
};

// Every value of every record of a table, as text, in record order.
inline std::vector<std::map<std::string, std::string>> Records(const Ref<IVelaTable>& Table) {
  std::vector<std::map<std::string, std::string>> Rows;
  Ref<IVelaFieldSchemas> Fields = Table->GetTableSchema()->GetFieldSchemas();
  for (int R = 0; R < Table->GetRecordCount(); ++R) {
    std::map<std::string, std::string> Row;
    Ref<IVelaRecord> Rec = Table->GetRecords(R);
    for (int F = 0; F < Fields->GetCount(); ++F) {
      const std::string Name = Fields->GetItems(F)->GetFieldName();
      Row[Name] = Rec->GetIsNull(Name) ? "<null>" : Rec->GetAsString(Name);
    }
    Rows.push_back(Row);
  }
  return Rows;
}

// Where typed keys go: the widget with the focus (the grid's editor once
// open), the grid while its window is not active.
inline QWidget* Typing(QWidget* Grid) {
  QWidget* F = QApplication::focusWidget();
  return F && (F == Grid || Grid->isAncestorOf(F)) ? F : Grid;
}

inline const char* CategoryPath() { return "/brant/qty/qty-proj-category!allQtyProjcategory.do"; }

// Two level-1 entries (ids as numbers, one written as 2.0), the first with
// three level-2 entries.
inline const char* TwoCategories() {
  return R"([{"projcategoryid":1,"name":"居住建筑","subcategory":[)"
         R"({"projcategoryid":11,"name":"住宅"},{"projcategoryid":"12","name":"公寓"},{"projcategoryid":13,"name":"宿舍"}]},)"
         R"({"projcategoryid":2.0,"name":"公共建筑","subcategory":[{"projcategoryid":21,"name":"办公"},{"projcategoryid":22,"name":"商业"}]}])";
}

class FloorAreaTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    TOstraSysUtils::SetProgramDir(OSTRA_PROGRAM_DIR);
    OpenPictureArchive();
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    Project = MakeRef<TCurrentProject>();
    GMainForm = MakeRef<TMainFormStandIn>(Ref<IInterface>(static_cast<ICurrProjInfo*>(Project.get())));
    MakeProject();
    Server.Start();
    BrantServerURL = Server.BaseURL() + "/brant/";
    Server.Script("GET", CategoryPath(), {200, TwoCategories()});
  }
  // A fresh current model: one file record, three floors without areas.
  void MakeProject() {
    Project->Model = nullptr;
    TOstraVelaUtils::OpenProject(TOstraSysUtils::GetTarnTemplateFile(), false, false, false, Project->Model);
    ASSERT_TRUE(Project->Model);
    Files = Project->Model->FindTable("Business", "tb_tarnfile");
    Floors = Project->Model->FindTable("Business", "tb_tarnfloor");
    Ref<IVelaRecord> F = Files->NewRecord();
    F->SetAsString("tarnfileid", "F1");
    F->SetAsString("qtyprojcategoryid", "12");
    F->SetAsString("qtyprojcategoryoneid", "1");
    F->SetAsString("description", "一号楼");
    Files->Append(F);
    struct {
      const char* ID;
      const char* Name;
      double Height;
      int Count;
      double Area;
    } const Rows[] = {{"L1", "首层", 4.5, 1, 0}, {"L2", "标准层", 3, 10, 0}, {"L3", "屋面层", 3.2, 1, 0}};
    int Ord = 0;
    for (const auto& R : Rows) {
      Ref<IVelaRecord> Rec = Floors->NewRecord();
      Rec->SetAsString("tarnfloorid", R.ID);
      Rec->SetAsString("tarnfileid", "F1");
      Rec->SetAsString("description", R.Name);
      Rec->SetAsFloat("height", R.Height);
      Rec->SetAsInteger("stdfloorcount", R.Count);
      Rec->SetAsFloat("floorarea", R.Area);
      Rec->SetAsInteger("ord", ++Ord);
      Floors->Append(Rec);
    }
  }
  void TearDown() override {
    Form.reset();
    Files = Floors = nullptr;
    GMainForm = nullptr;
    Project = nullptr;
    TVelaEngine::Done();
    unsetenv("VelaEngine");
    BrantServerURL.clear();
    ClosePictureArchive();
    TOstraSysUtils::SetProgramDir("");
  }

  // A dialog given the category list the server answers now, as the job
  // hands it over.
  TOstraEditFloorAreaForm* NewForm(bool IsImport = true) {
    Form = TBaseForm::New<TOstraEditFloorAreaForm>();
    Form->Initialize(IsImport, TBrantAction::GetAllQtyProjCategory());
    return Form.get();
  }
  // A fresh dialog as the window system shows and activates it, waited on
  // until its grid has the keys, as it takes them when it opens.
  ::testing::AssertionResult OpenForTheKeys(bool IsImport) {
    NewForm(IsImport);
    if (::testing::AssertionResult Active = ShowActive(Form.get()); !Active) return Active;
    if (!QTest::qWaitFor([&] { return HoldsFocus(Form->dbgFloor); }))
      return ::testing::AssertionFailure() << "the grid did not take the keys";
    return ::testing::AssertionSuccess();
  }
  // Where the keys a user types go: the widget with the focus, the dialog
  // without one.
  QWidget* Keys() const {
    QWidget* F = QApplication::focusWidget();
    return F ? F : static_cast<QWidget*>(Form.get());
  }
  Ref<IVelaTable> CopyFloors() { return Form->FloorModel()->FindTable("Business", "tb_tarnfloor"); }
  // Writes an area into the dialog's copy, as the grid does.
  void SetCopyArea(int Index, double Area) { CopyFloors()->GetRecords(Index)->SetAsFloat("floorarea", Area); }
  static void Pump() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
  }
  // The grid row and column of a floor's area (row of the Index-th floor).
  int AreaCol() { return 4; }
  int FloorRow(int Index) { return Form->dbgFloor->FixedRows() + Index; }

  Ref<TCurrentProject> Project;
  Ref<IVelaTable> Files, Floors;
  TTestServer Server;
  std::unique_ptr<TOstraEditFloorAreaForm> Form;
};

}  // namespace floorareafixture
