// Runs a piece of a test on a thread of a small stack, so that work which
// takes a frame per element of a long chain runs out of it and ends the
// program, whatever stack the build or the shell's limit gives the main
// thread.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

namespace small_stack {

constexpr size_t Bytes = 512 * 1024;

// Body's gtest assertions count as the test's; an exception it lets out
// fails the test with its message.
inline void OnASmallStack(const std::function<void()>& Body) {
  struct TRun {
    const std::function<void()>* Body;
    std::string Error;
  } Run{&Body, {}};
  pthread_attr_t Attr;
  ASSERT_EQ(pthread_attr_init(&Attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attr, Bytes), 0);
  pthread_t Thread;
  auto Start = [](void* P) -> void* {
    auto* R = static_cast<TRun*>(P);
    try {
      (*R->Body)();
    } catch (const std::exception& E) {
      R->Error = E.what();
    } catch (...) {
      R->Error = "an exception of no standard type";
    }
    return nullptr;
  };
  const int Created = pthread_create(&Thread, &Attr, Start, &Run);
  pthread_attr_destroy(&Attr);
  ASSERT_EQ(Created, 0);
  pthread_join(Thread, nullptr);
  EXPECT_EQ(Run.Error, "");
}

}  // namespace small_stack
