// Measuring cell texts and checking a large tree, each side by side with
// the plain Qt way of doing the same work:
// - TextWidthOf over 1,000,000 UTF-8 cell texts against one QFontMetrics
//   held for the run, converting the same texts to QString;
// - checking and unchecking the root of a 100,000-node tree with
//   Auto3DCheck against a QTreeWidget whose items are Qt::ItemIsAutoTristate.
#include <benchmark/benchmark.h>

#include <QFontMetrics>
#include <QTreeWidget>
#include <random>

#include "LumenControlUtils.h"
#include "LumenPrintUtils.h"
#include "PaintPages.h"
#include "RichTreeView.h"

namespace {

constexpr int TextCount = 1000000;
constexpr int Units = 316;
constexpr int LeavesPerUnit = 315;  // 1 + 316 + 316 * 315 = 99,857 nodes

// Cell texts of 2 to 30 characters, about half Chinese, some mixed.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> All = [] {
    static const char* Chinese[] = {"混", "凝", "土", "钢", "筋", "模", "板", "砌", "块", "墙", "楼", "地", "面",
                                    "装", "饰", "工", "程", "单", "位", "项", "目", "清", "量", "价", "合"};
    static const char Latin[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-()/ ";
    std::mt19937 Rng(20261213);
    std::vector<std::string> V;
    V.reserve(TextCount);
    for (int I = 0; I < TextCount; ++I) {
      const int Len = 2 + int(Rng() % 29);
      const int Kind = int(Rng() % 3);  // 0 Chinese, 1 Latin, 2 mixed
      std::string S;
      for (int C = 0; C < Len; ++C) {
        const bool Han = Kind == 0 || (Kind == 2 && Rng() % 2);
        if (Han)
          S += Chinese[Rng() % std::size(Chinese)];
        else
          S += Latin[Rng() % (sizeof(Latin) - 1)];
      }
      V.push_back(std::move(S));
    }
    return V;
  }();
  return All;
}

void BM_TextWidthOf(benchmark::State& State) {
  const QFont Font = LumenDefaultFont();
  const auto& All = Texts();
  long long Sum = 0;
  for (auto _ : State)
    for (const std::string& T : All) Sum += TextWidthOf(T, &Font);
  benchmark::DoNotOptimize(Sum);
  State.SetItemsProcessed(State.iterations() * TextCount);
}

void BM_QFontMetricsAdvance(benchmark::State& State) {
  const QFont Font = LumenDefaultFont();
  const QFontMetrics Metrics(Font);
  const auto& All = Texts();
  long long Sum = 0;
  for (auto _ : State)
    for (const std::string& T : All)
      Sum += Metrics.horizontalAdvance(QString::fromUtf8(T.data(), qsizetype(T.size())));
  benchmark::DoNotOptimize(Sum);
  State.SetItemsProcessed(State.iterations() * TextCount);
}

void BM_RichTreeCheckRoot(benchmark::State& State) {
  TRichTreeView View;
  View.SetCheckboxes(true);
  View.SetAllowGrayed(true);
  View.SetAuto3DCheck(true);
  View.Items().BeginUpdate();
  TRichTreeNode* Root = View.Items().Add("单项工程");
  for (int U = 0; U < Units; ++U) {
    TRichTreeNode* Unit = View.Items().AddChild(Root, "单位工程");
    for (int L = 0; L < LeavesPerUnit; ++L) View.Items().AddChild(Unit, "清单");
  }
  View.Items().EndUpdate();
  bool Check = true;
  for (auto _ : State) {
    View.SetCheckState(Root, Check ? rcChecked : rcUnchecked);
    Check = !Check;
  }
  if (View.Items().GetFirstNode()->Item(0)->Item(0)->GetCheckState() == rcGrayed) State.SkipWithError("not propagated");
}

void BM_QTreeWidgetAutoTristate(benchmark::State& State) {
  QTreeWidget View;
  View.setUpdatesEnabled(false);
  const Qt::ItemFlags Flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate;
  auto* Root = new QTreeWidgetItem(QStringList(QStringLiteral("单项工程")));
  Root->setFlags(Flags);
  Root->setCheckState(0, Qt::Unchecked);
  for (int U = 0; U < Units; ++U) {
    auto* Unit = new QTreeWidgetItem(Root, QStringList(QStringLiteral("单位工程")));
    Unit->setFlags(Flags);
    Unit->setCheckState(0, Qt::Unchecked);
    for (int L = 0; L < LeavesPerUnit; ++L) {
      auto* Leaf = new QTreeWidgetItem(Unit, QStringList(QStringLiteral("清单")));
      Leaf->setFlags(Flags);
      Leaf->setCheckState(0, Qt::Unchecked);
    }
  }
  View.addTopLevelItem(Root);
  View.setUpdatesEnabled(true);
  bool Check = true;
  for (auto _ : State) {
    Root->setCheckState(0, Check ? Qt::Checked : Qt::Unchecked);
    Check = !Check;
  }
}

// The two sides of each pair run one after the other with the same
// settings; the ratio is printed at the end.
BENCHMARK(BM_TextWidthOf)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QFontMetricsAdvance)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RichTreeCheckRoot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_QTreeWidgetAutoTristate)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  return paintpages::RunSideBySide(
      argc, argv,
      {{"BM_TextWidthOf/iterations:2", "BM_QFontMetricsAdvance/iterations:2", 1.2},
       {"BM_RichTreeCheckRoot/iterations:20", "BM_QTreeWidgetAutoTristate/iterations:20", 1.5}},
      [] {
        // Both measuring sides start with the font's glyph cache warm.
        const QFont Font = LumenDefaultFont();
        const QFontMetrics Warm(Font);
        for (size_t I = 0; I < 20000; ++I) Warm.horizontalAdvance(QString::fromStdString(Texts()[I]));
      });
}
