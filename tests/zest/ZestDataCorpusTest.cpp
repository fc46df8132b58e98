// One script holding every data, definition, loop, cursor, rule, field
// change, sub-model and rename statement form: it parses, checks with the
// engine, and its written text reads back to the same text.
#include <gtest/gtest.h>

#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Statements are separated by LF, and the two macro bodies are split over lines. The script is
// checked with an empty folder and no context, so it names no USES or INCLUDE file.
const char* const Corpus =
    "DECLARE @n, @i: Integer = 0;\n"
    "DECLARE @t: Table(Name: String(20), Qty: Float DEFAULT (0));\n"
    "DECLARE FUNCTION Rows: Table(Name: String, Qty: Float);\n"
    "SELECT DISTINCT TOP @n Name, Price * Qty AS Total FROM Items i WHERE Price > 0 GROUP BY Name "
    "HAVING Sum(Qty) > 1 ORDER BY Total desc, Name;\n"
    "SELECT a FROM T UNION SELECT a FROM U UNION ALL SELECT a FROM V;\n"
    "SELECT a FROM T t INNER JOIN U u ON t.a = u.a LEFT OUTER JOIN V ON V.a = t.a RIGHT JOIN W w ON 1 = 1 "
    "FULL JOIN X ON 1 = 1 CROSS JOIN Y y JOIN (SELECT b FROM Z) z ON z.b = t.a;\n"
    "SELECT a FROM (SELECT a FROM U) s;\n"
    "SELECT @n := 1, @i := Count(a) FROM T;\n"
    "SELECT @n, b FROM T;\n"
    "SELECT * INTO #tmp FROM ($M1) WHERE a > 1;\n"
    "SELECT ColumnNumberOne, ColumnNumberTwo, ColumnNumberThree, ColumnNumberFour, ColumnNumberFive, "
    "ColumnNumberSix, ColumnNumberSeven FROM SomeRatherLongTableName WHERE ColumnNumberOne > 100;\n"
    "INSERT INTO T (a, b) VALUES (1, 'x');\n"
    "INSERT INTO T (a, b) SELECT a, b FROM U WHERE a > 1;\n"
    "UPDATE T SET a = Where + 1, b = 2 WHERE a > 2;\n"
    "DELETE FROM T WHERE a = 1;\n"
    "DELETE FROM T;\n"
    "CREATE DATABASE d (Name = a, FileName = 'a.mdf', Size = 5, MaxSize = 100, FileGrowth = 0, "
    "IsPrimaryFile = True), (Name = l, FileGrowth = 0%, IsLogFile = True);\n"
    "DROP DATABASE d;\n"
    "CREATE TABLE #t (a: Integer IDENTITY PRIMARY KEY, b: String(20) NOT NULL DEFAULT 'x' UNIQUE, "
    "c: Decimal(4) CHECK (c > 0) INDEX DESC, d: Integer REFERENCES M DELETE CASCADE UPDATE CASCADE CLUSTERED, "
    "e: Int64 IDENTITY(100, 5) INDEX ASC, f: Float DEFAULT (-1));\n"
    "DECLARE MACRO M(@s: Integer)\nBEGIN\n  CREATE TABLE T (b: Int64 IDENTITY(@s, 2))\nEND;\n"
    "DROP TABLE T, #t;\n"
    "CREATE INDEX ix ON T (a desc, b) CLUSTERED INCLUDE (c) UNIQUE;\n"
    "DROP INDEX T.ix, ix2;\n"
    "DECLARE VIEW v (a, b);\n"
    "CREATE VIEW v2 (a) AS SELECT a FROM T;\n"
    "DROP VIEW v, v2;\n"
    "WHILE @i < 10 DO @i := @i + 1;\n"
    "WHILE @i < 10 DO\nBEGIN\n  // 计数\n  @i := @i + 1;\n  BREAK;\nEND;\n"
    "FOR @i := 1 TO 10 DO @n := @n + @i;\n"
    "FOR @i := 10 DOWNTO 1 DO BEGIN @n := 1; CONTINUE; END;\n"
    "DECLARE CURSOR c FOR SELECT a FROM T;\n"
    "OPEN c;\n"
    "FETCH FROM c INTO @n, @i;\n"
    "CLOSE c;\n"
    "DEALLOCATE c;\n"
    "CREATE PROCEDURE P BEGIN WHILE @i < 1 DO BEGIN EXIT; END; END;\n"
    "CREATE INSERT RULE r1 ON T AS a > 1 MESSAGE '错误';\n"
    "CREATE DELETE RULE r2 ON T AS EXISTS(a > 1) MESSAGE 'x';\n"
    "CREATE MODIFY RULE r3 ON (SELECT a FROM T) AS SELECT a FROM U FIELDS a MESSAGE 'm';\n"
    "CREATE CONSTRAINT RULE r4 ON T AS NOT EXISTS(SELECT a FROM U WHERE U.a = T.a) FIELDS a, b MESSAGE 'x';\n"
    "CREATE FIELD a: Integer, b: String(10) NOT NULL ON T;\n"
    "DROP FIELD a, b ON T;\n"
    "ALTER FIELD a AS b: String(20) ON T;\n"
    "ALTER FIELD b: String(20) DEFAULT ('y') ON T;\n"
    "DECLARE SUBMODEL S1(p1, p2) BEGIN @n := 1; SELECT a FROM T; END;\n"
    "GET DISTINCT TOP 10 a, Price * Qty AS Total, ~Cat.~Group.Name, b:[Width = 10] FROM T:[Editable = 1] AS t "
    "INTO R DisplayName 'x' PrimaryKeyMinVal 0 NOT CommandEnable NOT ApplyUpdateEnable ORDER BY a desc "
    "FILTER BY MASTER m1, m2 FILTER MASTER m3 Intersection IsPropTable WHERE a > 1;\n"
    "GET * FROM (SELECT a FROM U) NOT ApplyUpdateEnable;\n"
    "GET a FROM #tmp NOT ApplyUpdateEnable;\n"
    "RENAME TABLE a TO b;\n"
    "RENAME FIELD a TO b ON t;\n";

}  // namespace

TEST(ZestDataCorpus, ChecksAndTheWrittenTextIsAFixedPoint) {
  auto P = ParseScript(Corpus);
  // An empty folder and a null context: the check must pass with nothing loaded from files.
  EXPECT_NO_THROW(P->List->Check("", nullptr, &P->Map));
  // From here on Once, not Corpus, is the reference, since Corpus is not in the written layout.
  const std::string Once = P->List->GetText();
  EXPECT_EQ(RoundTrip(Once), Once);
  auto Again = ParseScript(Once);
  EXPECT_NO_THROW(Again->List->Check("", nullptr, &Again->Map));
  // Equal counts keep the index loop at the end within both lists.
  EXPECT_EQ(Again->List->Count(), P->List->Count());
  // A clone written directly must give the same text as the list it came from.
  EXPECT_EQ(P->List->Clone()->GetText(), Once);
  for (int32_t I = 0; I < P->List->Count(); ++I)
    EXPECT_EQ(Again->List->Statements(I)->Kind(), P->List->Statements(I)->Kind()) << I;
}

// The parentheses of DEFAULT and CHECK, the file growth of 0 and the EXISTS
// forms are where write-back used to drift; each survives two rounds.
TEST(ZestDataCorpus, WriteBackDoesNotDrift) {
  // Once is Corpus after one read and write, and each piece is looked for in the form the writer
  // gives it. For example, the source DEFAULT 'x' gains parentheses, T:[Editable = 1] loses its
  // inner spaces, and the MODIFY rule's AS SELECT starts on a new line.
  const std::string Once = RoundTrip(Corpus);
  for (const char* Piece : {"DEFAULT ('x')", "CHECK (c > 0)", "DEFAULT (-1)", "FileGrowth = 0,", "FileGrowth = 0%",
                            "AS EXISTS(a > 1)", "AS NOT EXISTS(", "\r\nAS SELECT a FROM U",
                            "U) NOT ApplyUpdateEnable", "#tmp NOT ApplyUpdateEnable", "FROM T:[Editable=1]"})
    EXPECT_NE(Once.find(Piece), std::string::npos) << Piece;
  // The sources DEFAULT (0) and DEFAULT (-1) already carry parentheses, so the writer must not
  // wrap them a second time. No "((" may appear anywhere in the written text.
  EXPECT_EQ(Once.find("(("), std::string::npos);
}
