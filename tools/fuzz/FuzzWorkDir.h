// The private work folder of a fuzz harness: made under the temporary folder
// when the harness starts, and removed with what it holds when the process
// ends.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new folder Name-XXXXXX; aborts, naming the harness, when none can be
// made. Made once per process.
inline const std::string& MakeFuzzWorkDir(const char* Name) {
  static std::string Dir;
  std::string Pattern = (std::filesystem::temp_directory_path() / (std::string(Name) + "-XXXXXX")).string();
  if (!mkdtemp(Pattern.data())) {
    std::fprintf(stderr, "%s: cannot make the work folder\n%s\n", Name, Pattern.c_str());
    std::abort();
  }
  Dir = Pattern;
  std::atexit([] {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  });
  return Dir;
}
