// Steps that must all run even when one of them raises.
#pragma once

#include <exception>
#include <utility>

// Runs each step whatever the steps before it raised, and raises the first
// error once they have all run: a change that took effect is told to every
// listener, and every change of a batch (a rollback) is made, whatever one
// of them answers.
class TVelaFirstError {
public:
  template <class F>
  void Run(F&& Step) noexcept {
    try {
      Step();
    } catch (...) {
      if (!FError) FError = std::current_exception();
    }
  }
  void Raise() {
    if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
  }

private:
  std::exception_ptr FError;
};
