// The system's reasons as a box tells them to the user: in Chinese, with
// the system's own English words only in brackets, for errors nobody
// foresaw.
#pragma once

#include <string>

// What errno Err means, in the user's words.
std::string SystemErrorText(int Err);
