#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  const char* Base = std::getenv("OSTRA_TEST_TMP");
  fs::path Root = Base && *Base ? fs::path(Base) : fs::temp_directory_path();
  fs::create_directories(Root);
  std::random_device Rd;
  for (int Try = 0; Try < 100; ++Try) {
    fs::path P = Root / ("t" + std::to_string(Rd()));
    if (fs::create_directory(P)) {
      FPath = P.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code Ec;
  // Permissions may have been taken away by a test; give them back first.
  for (auto It = fs::recursive_directory_iterator(FPath, Ec); !Ec && It != fs::end(It); It.increment(Ec))
    fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
  fs::remove_all(FPath, Ec);
}

std::string ReadWholeFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + FileName);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::map<std::string, std::string> FolderSnapshot(const std::string& Dir) {
  std::map<std::string, std::string> Items;
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(Dir)) {
    std::string Rel = fs::relative(E.path(), Dir).string();
    if (E.is_symlink())
      Items[Rel] = "link to " + fs::read_symlink(E.path()).string();
    else if (E.is_directory())
      Items[Rel] = "folder";
    else {
      // Size and hash keep a failure's report short; a change that keeps
      // both is out of reach of the faults this looks for.
      std::string Bytes = ReadWholeFile(E.path().string());
      Items[Rel] = std::to_string(Bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(Bytes));
    }
  }
  return Items;
}

void WriteWholeFile(const std::string& FileName, const std::string& Bytes) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw std::runtime_error("cannot write " + FileName);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
}

int RunCommand(const std::string& Command) {
  int R = std::system(Command.c_str());
  return WIFEXITED(R) ? WEXITSTATUS(R) : -1;
}
