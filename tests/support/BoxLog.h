// A message-box presenter that records the boxes instead of showing them,
// for the tests of every program that shows boxes.
#pragma once

#include <string>
#include <vector>

#include "VelaMsgBox.h"

// Records the boxes shown while it lives and answers OK.
class TBoxLog {
public:
  TBoxLog() {
    FOld = SetMessageBoxPresenter([this](const TMessageBoxRequest& R) {
      Texts.push_back(R.Text);
      return IDOK;
    });
  }
  ~TBoxLog() { SetMessageBoxPresenter(FOld); }
  TBoxLog(const TBoxLog&) = delete;
  TBoxLog& operator=(const TBoxLog&) = delete;
  std::vector<std::string> Texts;

private:
  TMessageBoxPresenter FOld;
};
