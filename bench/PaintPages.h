// What the widget benchmarks share: painting a viewport now, paging a grid
// or a Qt view down with a paint after every page, and a run under a
// QApplication that ends by printing each pair's ratio of real times.
#pragma once

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "LumenControlUtils.h"
#include "LumenGrid.h"
#include "SysUtils.h"

namespace paintpages {

// Paints the viewport synchronously: the offscreen platform skips repaint()
// of an unexposed window, so render into an image. One image, grown to the
// largest viewport seen, serves every paint of the run.
inline void Paint(QAbstractScrollArea& A) {
  static QImage Img;
  const QSize Size = A.viewport()->size();
  if (Img.width() < Size.width() || Img.height() < Size.height())
    Img = QImage(Size.expandedTo(Img.size()), QImage::Format_ARGB32_Premultiplied);
  A.viewport()->render(&Img);
}

// From the first row below the fixed one, Pages page-downs, each painted.
inline void PageDowns(TLumenCustomGrid& G, int Pages) {
  G.SetTopRow(1);
  for (int I = 0; I < Pages; ++I) {
    G.ModifyScrollBar(Qt::Vertical, TScrollCode::PageDown, 0);
    Paint(G);
  }
}

// The same steps for a Qt view: from the top, Pages page steps, each painted.
inline void PageDowns(QAbstractItemView& V, int Pages) {
  V.verticalScrollBar()->setValue(0);
  for (int I = 0; I < Pages; ++I) {
    V.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Paint(V);
  }
}

// The program's benchmarks under a QApplication with the default font, on
// the offscreen platform unless another is set. Prepare runs once the
// application stands, before any benchmark (warming caches, setting fonts).
inline int RunSideBySide(int& argc, char** argv, std::vector<TRatio> Ratios,
                         const std::function<void()>& Prepare = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  QApplication::setFont(LumenDefaultFont());
  if (Prepare) Prepare();
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter(std::move(Ratios));
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace paintpages
