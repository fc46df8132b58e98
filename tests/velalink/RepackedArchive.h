// Project archives whose zip part another writer made: the project's files
// put on the disk and packed by that writer's command, for the converters
// to read as they read their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CobaltProjectFixture.h"
#include "TestSupport.h"

namespace cobalt_fixture {

// Writers of zip archives on this machine that put ZIP64 fields into their
// entries. (`zip -fz` into a pipe writes an end record that no reader
// takes, and input piped into zip makes one entry "-".) Each command runs
// in a folder holding the files, with the archive to write as $1 and the
// files' names after it.
struct TRepacker {
  const char* Name;
  const char* Command;
};
inline const TRepacker Repackers[] = {
    {"zip -fz", "out=$1; shift; zip -q -fz \"$out\" \"$@\""},
    {"Python, force_zip64",
     "python3 -c 'import sys, zipfile\n"
     "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
     "for n in sys.argv[2:]:\n"
     "    with z.open(n, \"w\", force_zip64=True) as f: f.write(open(n, \"rb\").read())\n"
     "z.close()' \"$@\""},
    {"Python, force_zip64 into a pipe",
     "out=$1; shift; python3 -c 'import sys, zipfile\n"
     "class Pipe:\n"
     "    def write(self, b): return sys.stdout.buffer.write(b)\n"
     "    def flush(self): sys.stdout.buffer.flush()\n"
     "z = zipfile.ZipFile(Pipe(), \"w\", zipfile.ZIP_DEFLATED)\n"
     "for n in sys.argv[1:]:\n"
     "    with z.open(n, \"w\", force_zip64=True) as f: f.write(open(n, \"rb\").read())\n"
     "z.close()' \"$@\" | cat > \"$out\""},
};

// The project archive (user data of standard 0, project type 1) of Entries
// packed by Command in a folder below Dir; "" when the command failed.
inline std::string RepackedArchiveBytes(const std::string& Dir,
                                        const std::vector<std::pair<std::string, std::string>>& Entries,
                                        const std::string& Command) {
  const std::string Files = Dir + "/repack", Zip = Dir + "/repacked.zip";
  std::filesystem::remove_all(Files);
  std::filesystem::remove(Zip);
  std::filesystem::create_directories(Files);
  std::string Names;
  for (const auto& [Name, Content] : Entries) {
    WriteWholeFile(Files + "/" + Name, Content);
    Names += " '" + Name + "'";
  }
  std::string Quoted;
  for (char C : Command) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  if (RunCommand("cd '" + Files + "' && sh -c '" + Quoted + "' sh '" + Zip + "'" + Names) != 0) return "";
  std::string Bytes = std::string(CobaltArchiveMagic) + MakeCobaltUserData(0, 1) + ReadWholeFile(Zip);
  std::filesystem::remove_all(Files);
  std::filesystem::remove(Zip);
  return Bytes;
}

}  // namespace cobalt_fixture
