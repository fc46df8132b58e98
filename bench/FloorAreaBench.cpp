// Opening the floor-area dialog over a project of 2,000 floors (the copy into
// the dialog's model, the grid laid out by the shipped FloorArea.Kelp, the
// first paint of the grid) beside a QTableView over a QStandardItemModel
// filled with the same floors' five texts and painted at the same size.
// The dialog is given an empty category list: it fetches none itself.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdlib>

#include "OstraEditFloorAreaForm.h"
#include "OstraPictureArchive.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "OstraVelaUtils.h"
#include "VelaDBGrid.h"

namespace {

// The floor count the project is filled with; the dialog's grid is expected to report Floors + 1
// rows, so changing this moves that check too.
constexpr int Floors = 2000;

// Project information handed to the dialog: the file ID "F" matches the tarnfileid given to every
// floor record, and Model is the only state kept.
class TCurrentProject : public TInterfacedObject, public ICurrProjInfo {
public:
  void SetProjectID(const std::string&) override {}
  std::string GetProjectID() override { return "P"; }
  void SetFileID(const std::string&) override {}
  std::string GetFileID() override { return "F"; }
  std::string GetSpareText() override { return ""; }
  Ref<IVelaModel> GetModel() override { return Model; }
  void SetModel(const Ref<IVelaModel>& M) override { Model = M; }
  Ref<IVelaModel> Model;
};

class TMainForm : public TInterfacedObject, public IOstraMainForm {
public:
  explicit TMainForm(Ref<IInterface> Frame) : FFrame(std::move(Frame)) {}
  Ref<IInterface> GetSuanliangFrame() override { return FFrame; }
  Ref<IInterface> FFrame;
};

Ref<TCurrentProject>& Project() {
  static Ref<TCurrentProject> P = [] {
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int Argc = 1;
    static char Name[] = "FloorAreaBench";
    static char* Argv[] = {Name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(Argc, Argv);
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    TOstraSysUtils::SetProgramDir(OSTRA_PROGRAM_DIR);
    OpenPictureArchive();
    auto Current = MakeRef<TCurrentProject>();
    TOstraVelaUtils::OpenProject(TOstraSysUtils::GetTarnTemplateFile(), false, false, false, Current->Model);
    Ref<IVelaTable> Files = Current->Model->FindTable("Business", "tb_tarnfile");
    Ref<IVelaRecord> F = Files->NewRecord();
    F->SetAsString("tarnfileid", "F");
    Files->Append(F);
    Ref<IVelaTable> T = Current->Model->FindTable("Business", "tb_tarnfloor");
    for (int I = 0; I < Floors; ++I) {
      Ref<IVelaRecord> R = T->NewRecord();
      R->SetAsString("tarnfloorid", "L" + std::to_string(I));
      R->SetAsString("tarnfileid", "F");
      R->SetAsString("description", std::to_string(I + 1) + "层");
      R->SetAsFloat("height", 3 + (I % 5) * 0.15);
      R->SetAsInteger("stdfloorcount", 1 + I % 3);
      R->SetAsFloat("floorarea", 100 + I);
      T->Append(R);
    }
    // The frame is the project itself, reached through its ICurrProjInfo base, so that this
    // interface's pointer is the one wrapped.
    GMainForm = MakeRef<TMainForm>(Ref<IInterface>(static_cast<ICurrProjInfo*>(Current.get())));
    return Current;
  }();
  return P;
}

// Each iteration times a fresh form through Initialize, the queued events and one render. On a
// row-count mismatch the benchmark reports an error and stops its loop.
void BM_FloorAreaDialog(benchmark::State& State) {
  Project();
  // The same size as the view painted in BM_StandardItemTable, so both sides paint the same area.
  QImage Image(407, 204, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : State) {
    auto Form = TBaseForm::New<TOstraEditFloorAreaForm>();
    Form->Initialize(true, "");
    QApplication::processEvents();
    Form->dbgFloor->render(&Image);
    benchmark::DoNotOptimize(Image.constBits());
    if (Form->dbgFloor->RowCount() != Floors + 1) {
      State.SkipWithError("the grid does not show every floor");
      break;
    }
  }
}
BENCHMARK(BM_FloorAreaDialog)->Unit(benchmark::kMillisecond);

// A new model is filled from the same floor table on each iteration: the row number starts at 1,
// and floats are shown with two decimals.
void BM_StandardItemTable(benchmark::State& State) {
  Ref<IVelaTable> T = Project()->Model->FindTable("Business", "tb_tarnfloor");
  QImage Image(407, 204, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : State) {
    QStandardItemModel Model(0, 5);
    Model.setHorizontalHeaderLabels({"序号", "楼层", "层高(m)", "标准层数", "建筑面积(㎡)"});
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      QList<QStandardItem*> Row{new QStandardItem(QString::number(I + 1)),
                                new QStandardItem(QString::fromStdString(R->GetAsString("description"))),
                                new QStandardItem(QString::number(R->GetAsFloat("height"), 'f', 2)),
                                new QStandardItem(QString::number(R->GetAsInteger("stdfloorcount"))),
                                new QStandardItem(QString::number(R->GetAsFloat("floorarea"), 'f', 2))};
      Model.appendRow(Row);
    }
    // Declared after Model, so the view is destroyed before the model it points at.
    QTableView View;
    View.resize(407, 204);
    View.setModel(&Model);
    QApplication::processEvents();
    View.render(&Image);
    benchmark::DoNotOptimize(Image.constBits());
  }
}
BENCHMARK(BM_StandardItemTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
