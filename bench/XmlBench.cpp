// Reading and writing a large model-like XML file through the document model,
// side by side with libxml2's tree parser and serialiser on the same file.
// The reading goal is against expat building a minimal tree (element
// names, attributes, text, children): expat is a well-kept parser that, like
// ours, reads the file and builds what a reader needs, while still checking
// what ours does not (end tags, duplicate attributes, entities); libxml2's
// full tree and libxml2 with its checks relaxed are reported beside it.
// Every read runs the same iterations after an untimed read of its own,
// the repetitions of all of them interleaved, compared by their medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"

#include "BenchRatio.h"

#if __has_include(<expat.h>)
#include <expat.h>
#include <deque>
#include <vector>
#define HAVE_EXPAT 1
#endif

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

#define READ_RUNS \
  Iterations(3)->Repetitions(5)->ComputeStatistics("min", MinOfRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime()
#define READ_NAME(F) #F "/iterations:3/repeats:5/real_time"

void BM_ReadDocumentModel(benchmark::State& State) {
  benchmark::DoNotOptimize(LoadXMLDocumentFile(GFile).get());
  for (auto _ : State) {
    Ref<IXMLDocument> D = LoadXMLDocumentFile(GFile);
    benchmark::DoNotOptimize(D.get());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadDocumentModel)->READ_RUNS;

#ifdef HAVE_EXPAT
// The least tree a reader needs: each element with its name, attributes,
// text and children, nodes kept in one arena.
struct TExpatNode {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::string Text;
  std::vector<TExpatNode*> Children;
  TExpatNode* Parent = nullptr;
};

struct TExpatTree {
  std::deque<TExpatNode> Nodes;
  TExpatNode* Current = nullptr;
  TExpatNode* Root = nullptr;
};

bool ReadWithExpat(const std::string& File, TExpatTree& T) {
  XML_Parser P = XML_ParserCreate("UTF-8");
  XML_SetUserData(P, &T);
  XML_SetElementHandler(
      P,
      [](void* Data, const XML_Char* Name, const XML_Char** Atts) {
        auto& T = *static_cast<TExpatTree*>(Data);
        TExpatNode& N = T.Nodes.emplace_back();
        N.Name = Name;
        for (int I = 0; Atts[I]; I += 2) N.Attributes.emplace_back(Atts[I], Atts[I + 1]);
        N.Parent = T.Current;
        if (T.Current)
          T.Current->Children.push_back(&N);
        else
          T.Root = &N;
        T.Current = &N;
      },
      [](void* Data, const XML_Char*) {
        auto& T = *static_cast<TExpatTree*>(Data);
        T.Current = T.Current->Parent;
      });
  XML_SetCharacterDataHandler(P, [](void* Data, const XML_Char* S, int Len) {
    auto& T = *static_cast<TExpatTree*>(Data);
    if (T.Current) T.Current->Text.append(S, size_t(Len));
  });
  bool Ok = true;
  if (FILE* F = std::fopen(File.c_str(), "rb")) {
    for (;;) {
      void* Buf = XML_GetBuffer(P, 1 << 16);
      const size_t N = std::fread(Buf, 1, 1 << 16, F);
      if (XML_ParseBuffer(P, int(N), N == 0) == XML_STATUS_ERROR) {
        Ok = false;
        break;
      }
      if (N == 0) break;
    }
    std::fclose(F);
  } else {
    Ok = false;
  }
  XML_ParserFree(P);
  return Ok && T.Root;
}

void BM_ReadExpatTree(benchmark::State& State) {
  {
    TExpatTree Warm;
    ReadWithExpat(GFile, Warm);
  }
  for (auto _ : State) {
    TExpatTree T;
    if (!ReadWithExpat(GFile, T)) State.SkipWithError("expat could not read the file");
    benchmark::DoNotOptimize(T.Root);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadExpatTree)->READ_RUNS;
#endif

void BM_WriteDocumentModel(benchmark::State& State) {
  Ref<IXMLDocument> D = LoadXMLDocumentFile(GFile);
  const std::string Out = (GDir / "ostra-out.xml").string();
  for (auto _ : State) D->SaveToFile(Out);
}
BENCHMARK(BM_WriteDocumentModel)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HAVE_LIBXML2
void BM_ReadLibxml2(benchmark::State& State) {
  xmlFreeDoc(xmlReadFile(GFile.c_str(), nullptr, 0));
  for (auto _ : State) {
    xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, 0);
    if (!D) State.SkipWithError("libxml2 could not read the file");
    xmlFreeDoc(D);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadLibxml2)->READ_RUNS;

// libxml2 with its checks relaxed as far as it lets them be, nearer to what
// our reader checks: recover mode (it carries on past faults), no entity
// substitution, no DTD loaded, no error or warning reports.
void BM_ReadLibxml2Relaxed(benchmark::State& State) {
  const int Options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
  xmlFreeDoc(xmlReadFile(GFile.c_str(), nullptr, Options));
  for (auto _ : State) {
    xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, Options);
    if (!D) State.SkipWithError("libxml2 could not read the file");
    xmlFreeDoc(D);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadLibxml2Relaxed)->READ_RUNS;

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
  GDir = std::filesystem::temp_directory_path() /
         ("ostra-xmlbench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(GDir);
  GFile = (GDir / "model.xml").string();
  Generate(GFile);
  RunWithRatios(argc, argv,
                {{READ_NAME(BM_ReadDocumentModel), READ_NAME(BM_ReadExpatTree), 1.0},
                 {READ_NAME(BM_ReadDocumentModel), READ_NAME(BM_ReadLibxml2), 0},
                 {READ_NAME(BM_ReadDocumentModel), READ_NAME(BM_ReadLibxml2Relaxed), 0},
                 {"BM_WriteDocumentModel/real_time", "BM_WriteLibxml2/real_time", 0}},
                true);
  std::filesystem::remove_all(GDir);
#ifdef HAVE_LIBXML2
  xmlCleanupParser();
#endif
  return 0;
}
