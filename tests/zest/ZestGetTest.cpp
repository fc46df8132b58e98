// The GET view query: every clause and field form reads, checks and writes
// back to the same text, and wrong ones are told what and where.
#include <gtest/gtest.h>

#include "ZestGet.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Each script must pass Check and print to a fixed point; index 1 carries every GET clause and is
// reused below by index, so reordering this table breaks EveryClauseLandsInItsField and the layout
// test.
const char* const GetScripts[] = {
    "GET a, b FROM T",
    "GET DISTINCT TOP 10 a, Price * Qty AS Total, ~Cat.~Group.Name, b:[Width = 10] FROM T:[Editable = 1] AS t "
    "INTO R DisplayName '清单' PrimaryKeyMinVal 0 NOT CommandEnable NOT ApplyUpdateEnable ORDER BY a desc "
    "FILTER BY MASTER m1, m2 FILTER MASTER m3 Intersection IsPropTable WHERE a > 1",
    "GET * FROM (SELECT a FROM U) NOT ApplyUpdateEnable",
    "GET a FROM #tmp NOT ApplyUpdateEnable",
    "GET a FROM ($M1) AS x",
    "GET t.* - [a, b] FROM T AS t2",
};

class ZestGetPrint : public ::testing::TestWithParam<const char*> {};

// Each entry holds a case name, the script, the expected message and a fragment of the script, all
// handed whole to ExpectScriptError; the names must stay unique and made only of letters, digits
// and underscores, since gtest uses them as test names.
const TErrorCase ErrorCases[] = {
    {"NegativePrimaryKeyMinVal", "GET a FROM T PrimaryKeyMinVal -1", "非法PrimaryKeyMinVal值[-1]，必须>=0", "-1"},
    {"PrimaryKeyMinValNotANumber", "GET a FROM T PrimaryKeyMinVal x", "非法PrimaryKeyMinVal值[x]", "x"},
    {"WildcardWithAs", "GET * AS x FROM T", "非法语句[* AS x]，通配符*的字段不能带AS子句", "x"},
    {"FieldPropsWithoutBrackets", "GET a:[ FROM T", "非法语句[a]，扩展属性必须用[]括起来", "a"},
    {"SecondWhere", "GET a FROM T WHERE a > 1 WHERE b > 1", "Where子句已存在", "b > 1"},
    {"SecondDistinct", "GET DISTINCT DISTINCT a FROM T", "Distinct标识符已存在", "DISTINCT a"},
    {"BadAlias", "GET a FROM T AS 1x", "[1x]错误，表别名只能由字母/下划线开头", "1x"},
    {"IntoATemporaryTable", "GET a FROM T INTO #r", "[#r]错误，表名只能包含字母/数字/下划线", "#r"},
};

class ZestGetErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

// Check gets an empty first argument, a null second and the position map filled by parsing.
// Reparsing the printed text must give that same text back, and so must a clone, so any field the
// printer writes must also be copied by Clone.
TEST_P(ZestGetPrint, ChecksAndIsAFixedPoint) {
  auto P = ParseScript(GetParam());
  EXPECT_NO_THROW(P->List->Check("", nullptr, &P->Map));
  const std::string Once = P->List->GetText();
  EXPECT_EQ(RoundTrip(Once), Once);
  EXPECT_EQ(P->List->Clone()->GetText(), Once);
}

INSTANTIATE_TEST_SUITE_P(Table, ZestGetPrint, ::testing::ValuesIn(GetScripts));

TEST_P(ZestGetErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

// The lambda names each instance after its case, so a failure reports the case name and not a
// numeric index.
INSTANTIATE_TEST_SUITE_P(Table, ZestGetErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

// Parses the full form in GetScripts[1] and checks that each clause fills its own field. Top and
// DisplayName keep their source text, quotes included. The AS alias becomes the field name
// "Total", and the relation path ~Cat.~Group.Name reduces to "Name" for both FieldName and
// PathName.
TEST(ZestGetObjects, EveryClauseLandsInItsField) {
  auto P = ParseScript(GetScripts[1]);
  // A null result means the first statement is not a GET; the ASSERT stops the test before any
  // field is read through G.
  auto* G = dynamic_cast<TZestGetTableStatement*>(P->List->Items(0));
  ASSERT_NE(G, nullptr);
  EXPECT_TRUE(G->Distinct);
  EXPECT_EQ(G->Top, "10");
  EXPECT_EQ(G->FromTableName, "T");
  EXPECT_EQ(G->ExtProps->Count(), 1);
  EXPECT_EQ(G->AliasName, "t");
  EXPECT_EQ(G->ResultTableName, "R");
  EXPECT_EQ(G->DisplayName, "'清单'");
  EXPECT_EQ(G->GetPrimaryKeyMinVal(), 0);
  EXPECT_FALSE(G->CommandEnable);
  EXPECT_FALSE(G->ApplyUpdateEnable);
  EXPECT_EQ(G->OrderBys->Count(), 1);
  EXPECT_EQ(G->FilterByMaster->Count(), 2);
  EXPECT_EQ(G->FilterMaster->Count(), 1);
  EXPECT_TRUE(G->Intersection);
  EXPECT_TRUE(G->IsPropTable);
  EXPECT_EQ(G->Where->GetExprText(), "a > 1");
  ASSERT_EQ(G->Fields->Count(), 4);
  EXPECT_EQ(G->Fields->Fields(1)->FieldName, "Total");
  EXPECT_EQ(G->Fields->Fields(2)->FieldName, "Name");
  EXPECT_EQ(G->Fields->Fields(2)->PathName, "Name");
  EXPECT_EQ(static_cast<TZestGetTableField*>(G->Fields->Items(3))->ExtProps->Count(), 1);
  // The setter refuses a negative minimum with the same exception type the parser raises for
  // PrimaryKeyMinVal -1.
  EXPECT_THROW(G->SetPrimaryKeyMinVal(-1), EZestException);
}

// A sub-select and a #temporary table are the two sources without a plain table name, and both
// must still write the cleared flag back.
TEST(ZestGetObjects, ClearedApplyUpdateIsWrittenForEverySource) {
  for (const char* Script : {"GET * FROM (SELECT a FROM U) NOT ApplyUpdateEnable", "GET a FROM #tmp NOT ApplyUpdateEnable"}) {
    const std::string Once = RoundTrip(Script);
    EXPECT_NE(Once.find("NOT ApplyUpdateEnable"), std::string::npos) << Once;
  }
}
TEST(ZestGetObjects, EveryClauseIsWrittenOnItsLineWithThePropertiesBehindTheTable) {
  // Each clause goes on its own CRLF line and each field on its own line indented two spaces. The
  // writer orders clauses itself, so INTO R comes before AS t although the script has them the
  // other way round. Spaces around = in properties are dropped, desc becomes Desc, and a final
  // semicolon is added.
  EXPECT_EQ(RoundTrip(GetScripts[1]),
            "GET DISTINCT TOP 10\r\n  a,\r\n  Price * Qty AS Total,\r\n  ~Cat.~Group.Name,\r\n  b:[Width=10]\r\n"
            "FROM T:[Editable=1]\r\nINTO R\r\nAS t\r\nDisplayName '清单'\r\nPrimaryKeyMinVal 0\r\n"
            "NOT CommandEnable\r\nNOT ApplyUpdateEnable\r\nORDER BY a Desc\r\nFILTER BY MASTER m1, m2\r\n"
            "FILTER MASTER m3\r\nIntersection\r\nIsPropTable\r\nWHERE a > 1;");
  EXPECT_EQ(RoundTrip("GET a FROM T AS t:[k = 1]"), "GET a FROM T:[k=1] AS t;")
      << "properties behind AS read and move behind the table";
}
