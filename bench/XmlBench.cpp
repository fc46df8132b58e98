// Reading and writing a large model-like XML file through the document model,
// side by side with libxml2's tree parser and serialiser on the same file;
// reading also beside libxml2 with its checks relaxed, which checks about as
// little as our reader does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"

#if __has_include(<libxml/parser.h>)
#include <libxml/parser.h>
#include <libxml/tree.h>
#define HAVE_LIBXML2 1
#endif

namespace {

std::filesystem::path GDir;
std::string GFile;

// About 50 MB shaped like a model file: tables of field definitions and many
// record rows with a dozen attributes each, Chinese names and escaped text.
void Generate(const std::string& FileName) {
  std::mt19937 Rnd(12345);
  std::string Out;
  Out.reserve(52u << 20);
  Out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  Out += "<o:Model xmlns:o=\"urn:o\" xmlns:c=\"urn:c\" Name=\"工程造价模型\" Version=\"3.2.1\">\r\n";
  Out += "    <c:Tables>\r\n";
  const char* Units[] = {"m3", "m2", "t", "个", "项"};
  const char* Names[] = {"挖一般土方", "混凝土垫层 C15", "钢筋制作安装 &amp; 运输", "砌筑工程",
                         "Formwork &lt;standard&gt;"};
  int Table = 0;
  while (Out.size() < (50u << 20)) {
    ++Table;
    Out += "        <o:Table Name=\"T" + std::to_string(Table) + "\" Caption=\"清单表" +
           std::to_string(Table) + "\">\r\n";
    Out += "            <c:Fields>\r\n";
    for (int F = 0; F < 12; ++F)
      Out += "                <o:Field Name=\"F" + std::to_string(F) + "\" Caption=\"字段" +
             std::to_string(F) + "\" Type=\"" + std::to_string(F % 7) +
             "\" Size=\"50\" Required=\"False\"/>\r\n";
    Out += "            </c:Fields>\r\n";
    Out += "            <c:Records>\r\n";
    for (int R = 0; R < 2000; ++R) {
      unsigned V = Rnd();
      Out += "                <o:Record ID=\"" + std::to_string(Table * 100000 + R) + "\" Code=\"0101" +
             std::to_string(V % 100000) + "\" Name=\"" + Names[V % 5] + "\" Unit=\"" + Units[V % 5] +
             "\" Quantity=\"" + std::to_string(V % 10000) + ".25\" Price=\"" +
             std::to_string(V % 977) + ".5\" Amount=\"" + std::to_string(V % 123457) +
             ".125\" Level=\"" + std::to_string(V % 4) + "\" Checked=\"" +
             (V & 1 ? "True" : "False") + "\">";
      Out += (V % 3 == 0) ? "备注：按设计图示尺寸以体积计算" : "";
      Out += "</o:Record>\r\n";
    }
    Out += "            </c:Records>\r\n";
    Out += "        </o:Table>\r\n";
  }
  Out += "    </c:Tables>\r\n";
  Out += "</o:Model>\r\n";
  FILE* F = std::fopen(FileName.c_str(), "wb");
  std::fwrite(Out.data(), 1, Out.size(), F);
  std::fclose(F);
}

void BM_ReadDocumentModel(benchmark::State& State) {
  for (auto _ : State) {
    Ref<IXMLDocument> D = LoadXMLDocumentFile(GFile);
    benchmark::DoNotOptimize(D.get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadDocumentModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteDocumentModel(benchmark::State& State) {
  Ref<IXMLDocument> D = LoadXMLDocumentFile(GFile);
  const std::string Out = (GDir / "ostra-out.xml").string();
  for (auto _ : State) D->SaveToFile(Out);
}
BENCHMARK(BM_WriteDocumentModel)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HAVE_LIBXML2
void BM_ReadLibxml2(benchmark::State& State) {
  for (auto _ : State) {
    xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, 0);
    if (!D) State.SkipWithError("libxml2 could not read the file");
    xmlFreeDoc(D);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadLibxml2)->Unit(benchmark::kMillisecond)->UseRealTime();

// libxml2 with its checks relaxed as far as it lets them be, nearer to what
// our reader checks: recover mode (it carries on past faults), no entity
// substitution, no DTD loaded, no error or warning reports.
void BM_ReadLibxml2Relaxed(benchmark::State& State) {
  const int Options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  for (auto _ : State) {
    xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, Options);
    if (!D) State.SkipWithError("libxml2 could not read the file");
    xmlFreeDoc(D);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadLibxml2Relaxed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteLibxml2(benchmark::State& State) {
  xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, 0);
  const std::string Out = (GDir / "libxml2-out.xml").string();
  for (auto _ : State) xmlSaveFile(Out.c_str(), D);
  xmlFreeDoc(D);
}
BENCHMARK(BM_WriteLibxml2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GDir = std::filesystem::temp_directory_path() /
         ("ostra-xmlbench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(GDir);
  GFile = (GDir / "model.xml").string();
  Generate(GFile);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(GDir);
#ifdef HAVE_LIBXML2
  xmlCleanupParser();
#endif
  return 0;
}
