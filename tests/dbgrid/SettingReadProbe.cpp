// Reads one grid-setting file, as the program opens it, in a process of its
// own, so that the test that starts it can tell what the read alone cost.
// Prints "read <columns> <cells>" or "refused <message>", and reports its
// peak memory as child_peak asks.
//   SettingReadProbe FILE [KEY-HEX]
#include <cstdio>
#include <string>

#include "ChildPeak.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaXMLDocCipher.h"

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
  child_peak::ReportPeak();
  return 0;
}
