// The demo's view-grid pages: a bill of quantities as a tree under a
// merged header band, with bar-grade symbols, units, check boxes, rich
// text, comments, bound lines and a bottom part with totals; and the same
// grid frozen while its rows are rebuilt.
#pragma once

class QTabWidget;
class QWidget;
class TViewGridDemoPages;

class TViewGridDemo {
public:
  explicit TViewGridDemo(QTabWidget* ATabs);
  ~TViewGridDemo();
  TViewGridDemo(const TViewGridDemo&) = delete;
  TViewGridDemo& operator=(const TViewGridDemo&) = delete;
  // Called around the screenshot of a page: the freeze page rebuilds its
  // rows behind the snapshot before it and thaws after it.
  void BeforeShot(QWidget* APage);
  void AfterShot(QWidget* APage);

private:
  TViewGridDemoPages* FPages;
};
