// Reads one grid-setting file, as the program opens it, in a process of its
// own, so that the test that starts it can tell what the read alone cost.
// Prints "read <columns> <cells>" or "refused <message>", then on a line of
// its own "peak <KB>": the most memory the process held (its own peak
// resident set; what the kernel reports to the parent would include the
// parent's, copied at the fork).
//   SettingReadProbe FILE [KEY-HEX]
#include <cstdio>
#include <cstring>
#include <string>

#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaXMLDocCipher.h"

namespace {

long PeakKB() {
  FILE* F = std::fopen("/proc/self/status", "r");
  if (!F) return -1;
  char Line[256];
  long KB = -1;
  while (std::fgets(Line, sizeof Line, F))
    if (std::strncmp(Line, "VmHWM:", 6) == 0) KB = std::atol(Line + 6);
  std::fclose(F);
  return KB;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string Key = argc > 2 ? VelaCipherKeyFromHex(argv[2]) : std::string();
  {
    TVelaDBGridSetting S(nullptr);
    try {
      TVelaDBGridSettingXMLReader::LoadFromFile(argv[1], &S, Key);
      long long Rows = S.TitleRows().Count() + S.FilterRows().Count();
      for (int B = 0; B < S.TableSettings().Count(); ++B)
        Rows += 1 + S.TableSettings().Items(B)->HeaderRowCount() + S.TableSettings().Items(B)->TotalRowCount();
      std::printf("read %d %lld\n", S.ColSettings().Count(), S.ColSettings().Count() * Rows);
    } catch (const EVelaException& E) {
      std::printf("refused %s\n", E.Message().c_str());
    }
  }
  std::printf("peak %ld\n", PeakKB());
  return 0;
}
