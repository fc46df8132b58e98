// Hostile expressions each run in a process of their own (HostileExprRun),
// as the growth benchmarks run theirs: a case that overflows the stack or
// runs on without end ends that process, not the tests, and its time and
// peak memory are its own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include "ChildPeak.h"
#include "SysUtils.h"

#ifdef OSTRA_HOSTILE_RUN
namespace {

constexpr double MaxSeconds = 10;
constexpr double MaxPeakMB = 512;
// A case that has not ended after this much processor time is stopped: it
// has failed by then, and the tests go on.
constexpr int CpuLimit = 30;

struct TCase {
  const char* Road;
  const char* Shape;
  int Size;
  const char* Outcome;  // the start of what the run prints after its time
};

void RunCases(const TCase* Begin, const TCase* End) {
  for (const TCase* C = Begin; C != End; ++C) {
    const std::string Name = std::string(C->Road) + " " + C->Shape + " " + std::to_string(C->Size);
    SCOPED_TRACE(Name);
    const child_peak::TChildRun R =
        child_peak::Run({OSTRA_HOSTILE_RUN, C->Road, C->Shape, std::to_string(C->Size)}, {.CpuSeconds = CpuLimit});
    // Each case is reported, whatever the others did.
    if (R.Signal != 0) {
      ADD_FAILURE() << (R.Signal == SIGSEGV   ? "the stack overflowed"
                        : R.Signal == SIGXCPU ? "still running after the processor-time limit"
                                              : "ended on signal " + std::to_string(R.Signal));
      continue;
    }
    const size_t Tab = R.Output.find('\t');
    if (R.ExitCode != 0 || Tab == std::string::npos) {
      ADD_FAILURE() << "ended with " << R.ExitCode << ": " << R.Output;
      continue;
    }
    EXPECT_EQ(R.Output.substr(Tab + 1, std::char_traits<char>::length(C->Outcome)), C->Outcome);
    EXPECT_LT(R.ProcessorSeconds, MaxSeconds);
    EXPECT_LT(R.PeakMiB, MaxPeakMB);
    EXPECT_TRUE(R.PeakReported);
    std::fputs(Format("%-24s %8.3f s %8.1f MB  %s\n", Name.c_str(), R.ProcessorSeconds, R.PeakMiB,
                      R.Output.substr(Tab + 1, R.Output.find_first_of("\r\n", Tab) - Tab - 1).substr(0, 80).c_str())
                   .c_str(),
               stdout);
  }
}

// Conditions of names nested in each other, parentheses inside the
// calculated fields that a field reads: all count toward the one bound of
// nesting. What lies within it is computed; what lies past it is refused
// with the nesting message, or reads as a value that cannot be computed.
TEST(HostileExpr, NestingPastTheBoundIsRefusedOnEveryRoad) {
  const TCase Cases[] = {
      // The model file of 31 KB that overflowed the stack, and its filter.
      {"field", "brackets", 5000, "4 values, 2 invalid"},
      {"filter", "brackets", 5000, "refused: 表达式嵌套过深"},
      // A script's check takes a name with its condition as one name.
      {"check", "brackets", 5000, "checked"},
      // The deepest nesting taken: it has to fit on the stack too.
      {"field", "counts", 250, "6 values, 0 invalid"},
      {"filter", "counts", 250, "2 records"},
      {"filter", "counts", 300, "refused: 表达式嵌套过深"},
      // A file of 2 MB nested within the bound that would cost its text once
      // per level.
      {"field", "wide", 2048, "4 values, 2 invalid"},
      {"filter", "wide", 2048, "refused: 表达式嵌套过深"},
      {"filter", "wide", 1, "2 records"},
      // Forty fields, each reading the next 250 levels down: the first
      // thirty-nine go past the bound together.
      {"field", "chain", 250, "6 values, 78 invalid"},
      {"field", "chain", 4, "84 values, 0 invalid"},
      {"filter", "chain", 5000, "refused: 表达式嵌套过深"},
      {"check", "chain", 5000, "refused:"},
      // Statistics nested in each other's conditions, written as T-SQL.
      {"sql", "brackets", 5000, "refused: 表达式嵌套过深"},
      {"sql", "brackets", 510, "written"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

// A field or a constant read in a condition counts on from the condition's
// nesting: past the bound that way, the condition is refused as one nested
// past it in its own text is, not tested false on every record (a count of
// 0, a filter that selects nothing), nor compared with the constant's text.
TEST(HostileExpr, NestingPastTheBoundThroughWhatAConditionReadsIsRefused) {
  const TCase Cases[] = {
      // G alone is within the bound; in the condition one level is past it.
      {"field", "condfield", 253, "8 values, 0 invalid"},
      {"field", "condfield", 254, "6 values, 2 invalid"},
      {"filter", "condfield", 253, "2 records"},
      {"filter", "condfield", 254, "refused: 表达式嵌套过深"},
      {"field", "condconst", 253, "6 values, 0 invalid"},
      {"field", "condconst", 254, "4 values, 2 invalid"},
      {"filter", "condconst", 253, "2 records"},
      {"filter", "condconst", 254, "refused: 表达式嵌套过深"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

// A field that reads its own table through a filter reaches itself on
// every record: it is a cycle, found once per read rather than by walking
// every order of the records.
TEST(HostileExpr, FieldsReadingThemselvesOverTheirTableEndPromptly) {
  const TCase Cases[] = {
      // The model file of 1.7 KB that ran on for minutes.
      {"field", "self", 12, "24 values, 12 invalid"},
      {"field", "selfif", 12, "24 values, 12 invalid"},
      {"field", "selflist", 12, "24 values, 12 invalid"},
      {"filter", "self", 12, "0 records"},
      {"check", "self", 12, "checked"},
      {"sql", "self", 1, "refused: 条件宏[T]的条件引用了它自身"},
      // Reading a record costs about one read of the field; a filter that
      // reads the field over the table, one read per record it tests.
      {"field", "self", 1000, "2000 values, 1000 invalid"},
      {"field", "selflist", 1000, "2000 values, 1000 invalid"},
      {"filter", "selfif", 50, "0 records"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

// Fields over their own table that read one another: a share of a total
// and their sum computes the total once, not once per share per record;
// fields that count each other through a filter are found on a cycle once,
// and read invalid on every record, a filter over them selecting none.
TEST(HostileExpr, FieldsReadingEachOtherOverTheirTableEndPromptly) {
  const TCase Cases[] = {
      {"field", "share", 3200, "12800 values, 0 invalid"},
      {"filter", "share", 3200, "3200 records"},
      // The same spelt with the function over a total past 2^31.
      {"field", "widesumshare", 3200, "16000 values, 0 invalid"},
      {"filter", "widesumshare", 3200, "3200 records"},
      {"field", "pair", 640, "1280 values, 1280 invalid"},
      {"filter", "pair", 640, "0 records"},
      {"field", "ring", 20, "80 values, 800 invalid"},
      {"filter", "ring", 20, "0 records"},
  };
  RunCases(std::begin(Cases), std::end(Cases));
}

}  // namespace
#endif
