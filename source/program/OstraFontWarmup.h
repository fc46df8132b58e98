// Reading the font configuration takes a few milliseconds of every start,
// and the first label the main window sizes waits for it. The program
// starts that reading on a thread of its own as soon as its own changes to
// the environment are made, while the application object and the rest of
// the start run beside it.
//
// The font library reads the environment while it runs, and the C
// library's environment is not safe to change meanwhile: every change of
// the environment in the process (setenv, unsetenv, putenv, clearenv, from
// any library) first waits until the reading has ended. So does the
// toolkit's first call into the font library, which would otherwise read
// the whole set-up a second time.
#pragma once

#include <functional>

// Starts Work (by default the font library's set-up) on its own thread.
// Nothing happens while an earlier start has not been waited for, or when
// the thread cannot be made. Work must not throw.
void StartFontWarmup(std::function<void()> Work = {});

// Returns once the work started last has ended (at once when none runs).
// Safe from any thread, the work's own included.
void WaitFontWarmup();
