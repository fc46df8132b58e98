// The end of a Qt test program: the worker threads of Qt's global thread
// pool (named "Thread (pooled)") are told to end when the application object
// goes, but are not joined; each frees its thread data on its way out. A
// process that ends while one of them is still on that way has the leak
// checker name the data as lost. WaitForPooledThreadsToEnd waits, after the
// application object is gone, until none of them is left, at most Seconds;
// past that it says on stderr how many are left. Where /proc is not mounted
// the threads cannot be seen and it returns at once.
#pragma once

void WaitForPooledThreadsToEnd(double Seconds = 10);
