/*
 * Tests the extended-property definition list, the record list and the delimited string list.
 * Definition lists parse and print a "code=value | ..." text form, are edited by index with range
 * checks, keep an optional case-insensitive index that edits drop, call change hooks around each
 * edit and save to and load from XML. The record list is exercised with records whose only
 * meaningful member is their ID.
 */
#include "VelaClasses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LumenXMLUtils.h"
#include "VelaException.h"

using ::testing::ElementsAre;

namespace {

// Returns the message of the EVelaException F throws, storing its code when asked, or "(none)" if
// F returns normally; other exception types pass through.
std::string ErrorOf(const std::function<void()>& F, int* Code = nullptr) {
  try {
    F();
  } catch (const EVelaException& E) {
    if (Code) *Code = E.GetCode();
    return E.Message();
  }
  return "(none)";
}

// Counts the change hooks, as an owner that reacts to edits would.
class TCountingDefs : public TVelaExtPropDefs {
public:
  void Changing() override { ++Changings; }
  void Changed() override { ++Changeds; }
  int Changings = 0;
  int Changeds = 0;
};

std::vector<std::string> Codes(TVelaExtPropDefs& Defs) {
  std::vector<std::string> Result;
  for (int I = 0; I < Defs.GetCount(); ++I) Result.push_back(Defs.GetItem(I)->GetCode());
  return Result;
}

// Pieces are split on "|", trimmed and split at their first "="; a piece with no "=" gets an empty
// value. The text form is rebuilt with " | " between items and "=" after every code.
TEST(ExtPropDefs, TextFormRoundTrip) {
  auto Defs = MakeRef<TVelaExtPropDefs>();
  Defs->SetAsString(" a = 1 |b=x=y| c ");
  ASSERT_EQ(Defs->GetCount(), 3);
  EXPECT_EQ(Defs->GetItems(0)->GetCode(), "a");
  EXPECT_EQ(Defs->GetItems(0)->GetValue(), "1");
  EXPECT_EQ(Defs->GetItems(1)->GetValue(), "x=y");  // split at the first "="
  EXPECT_EQ(Defs->GetItems(2)->GetCode(), "c");
  EXPECT_EQ(Defs->GetItems(2)->GetValue(), "");
  EXPECT_EQ(Defs->GetAsString(), "a=1 | b=x=y | c=");

  // A "|" inside quotes or brackets stays in its value.
  Defs->SetAsString("f='a|b' | g=[x|y] | 名称=金额");
  EXPECT_THAT(Codes(*Defs), ElementsAre("f", "g", "名称"));
  EXPECT_EQ(Defs->GetItems(0)->GetValue(), "'a|b'");
  EXPECT_EQ(Defs->GetItems(1)->GetValue(), "[x|y]");
  EXPECT_EQ(Defs->GetItems(2)->GetValue(), "金额");

  Defs->SetAsString("");
  EXPECT_EQ(Defs->GetCount(), 0);
  EXPECT_EQ(Defs->GetAsString(), "");
}

TEST(ExtPropDefs, InsertDeleteMoveAndRange) {
  auto Defs = MakeRef<TVelaExtPropDefs>();
  Defs->Add()->SetCode("a");
  Defs->Add()->SetCode("c");
  Defs->Insert(1)->SetCode("b");
  Defs->Insert(99)->SetCode("d");   // outside the range: appended
  Defs->Insert(-5)->SetCode("e");
  EXPECT_THAT(Codes(*Defs), ElementsAre("a", "b", "c", "d", "e"));
  // Move(0, 4) lifts a out and puts it at index 4; Move(2, 2) changes nothing; Delete(1) then
  // drops c and Remove("A") finds a ignoring case, leaving b d e.
  Defs->Move(0, 4);
  EXPECT_THAT(Codes(*Defs), ElementsAre("b", "c", "d", "e", "a"));
  Defs->Move(2, 2);
  Defs->Delete(1);
  Defs->Remove("A");
  EXPECT_THAT(Codes(*Defs), ElementsAre("b", "d", "e"));

  // With three items, index 3 and -1 are both out of range; every refused call throws the same
  // message with code -1 and leaves the list as it was.
  int Code = 0;
  for (auto F : std::vector<std::function<void()>>{
           [&] { Defs->Delete(3); }, [&] { Defs->Delete(-1); }, [&] { Defs->Remove("missing"); },
           [&] { Defs->Move(0, 3); }, [&] { Defs->Move(-1, 0); }, [&] { Defs->GetItem(3); },
           [&] { Defs->GetItems(-1); }}) {
    Code = 0;
    EXPECT_EQ(ErrorOf(F, &Code), "下标访问越界");
    EXPECT_EQ(Code, -1);
  }
  EXPECT_THAT(Codes(*Defs), ElementsAre("b", "d", "e"));
  Defs->Clear();
  EXPECT_EQ(Defs->GetCount(), 0);
}

TEST(ExtPropDefs, CodesAndValuesAreTrimmedAndBounded) {
  auto Defs = MakeRef<TVelaExtPropDefs>();
  auto Def = Defs->Add();
  Def->SetCode("  Unit ");
  // Tabs, CR and LF are trimmed as well as blanks.
  Def->SetValue("\t m2 \r\n");
  EXPECT_EQ(Def->GetCode(), "Unit");
  EXPECT_EQ(Def->GetValue(), "m2");
  // Length is checked after trimming, so 255 letters plus two blanks pass; 256 letters are refused
  // with code 27 and the old code stays.
  Def->SetCode(std::string(255, 'x') + "  ");
  int Code = 0;
  EXPECT_EQ(ErrorOf([&] { Def->SetCode(std::string(256, 'x')); }, &Code), "字符串长度必须<=255");
  EXPECT_EQ(Code, 27);
  EXPECT_EQ(Def->GetCode(), std::string(255, 'x'));
  Def->SetTag(9);
  EXPECT_EQ(Def->GetTag(), 9);
}

TEST(ExtPropDefs, IndexFindsIgnoringCaseAndRefusesBadCodes) {
  auto Defs = MakeRef<TVelaExtPropDefs>();
  Defs->SetAsString("Unit=m2 | Price=3");
  EXPECT_FALSE(Defs->HasIndex());
  EXPECT_EQ(Defs->IndexOf("PRICE"), 1);  // linear search
  EXPECT_FALSE(Defs->HasIndex());        // IndexOf never builds the index
  // CheckIndex builds the index on demand; lookups ignore case with or without it.
  Defs->CheckIndex();
  ASSERT_TRUE(Defs->HasIndex());
  EXPECT_EQ(Defs->IndexOf("unit"), 0);
  EXPECT_EQ(Defs->IndexOf("none"), -1);
  EXPECT_EQ(Defs->Find("price")->GetValue(), "3");
  EXPECT_EQ(Defs->GetExtPropByName("none"), nullptr);

  // A changed code drops the index, so lookups never see stale codes.
  Defs->GetItems(0)->SetCode("Measure");
  EXPECT_FALSE(Defs->HasIndex());
  Defs->CheckIndex();
  EXPECT_EQ(Defs->IndexOf("measure"), 0);
  EXPECT_EQ(Defs->IndexOf("unit"), -1);
  // Moving an item also drops the index, and IndexOf still finds the moved code at its new
  // position.
  Defs->Move(0, 1);
  EXPECT_FALSE(Defs->HasIndex());
  EXPECT_EQ(Defs->IndexOf("measure"), 1);

  // Codes differing only in case pass until the index is checked.
  Defs->Add()->SetAsString("PRICE=4");
  int Code = 0;
  EXPECT_EQ(ErrorOf([&] { Defs->CheckIndex(); }, &Code), "扩展属性代码[PRICE]重复");
  EXPECT_EQ(Code, -1);
  EXPECT_FALSE(Defs->HasIndex());
  EXPECT_EQ(Defs->GetCount(), 3);

  Defs->Delete(2);
  Defs->Add();
  // BuildIndex refuses the empty code of the new item and likewise leaves no index behind.
  EXPECT_EQ(ErrorOf([&] { Defs->BuildIndex(); }, &Code), "扩展属性代码不能为空");
  EXPECT_EQ(Code, -1);
  EXPECT_FALSE(Defs->HasIndex());
}

TEST(ExtPropDefs, ChangeHooksBracketEveryChange) {
  auto Defs = MakeRef<TCountingDefs>();
  auto Def = Defs->Add();             // 1
  Def->SetCode("a");                  // 2
  Def->SetValue("b");                 // 3
  Defs->Add();                        // 4
  Defs->Move(0, 1);                   // 5
  Defs->Move(1, 1);                   // nothing moves
  Defs->Delete(0);                    // 6
  Defs->Clear();                      // 7
  // Seven edits give seven brackets: each Add, code or value change, real move, Delete and Clear
  // calls Changing and Changed once, and Clear counts once.
  EXPECT_EQ(Defs->Changings, 7);
  EXPECT_EQ(Defs->Changeds, 7);
}

TEST(ExtPropDefs, ItemOutlivesItsList) {
  Ref<IVelaExtPropDef> Kept;
  {
    auto Defs = MakeRef<TCountingDefs>();
    Defs->SetAsString("a=1 | b=2");
    Kept = Defs->GetItems(1);
    Defs->Delete(1);
    // A deleted item no longer notifies or edits its former list.
    const int Before = Defs->Changings;
    Kept->SetCode("z");
    EXPECT_EQ(Defs->Changings, Before);
    EXPECT_THAT(Codes(*Defs), ElementsAre("a"));
    // Kept now holds a live item; its own reference keeps it usable after Defs goes out of scope.
    Kept = Defs->GetItems(0);
  }
  Kept->SetValue("still usable");
  EXPECT_EQ(Kept->GetAsString(), "a=still usable");
}

TEST(ExtPropDefs, XmlForm) {
  auto Doc = NewXMLDocument(false, false);
  auto Root = Doc->CreateElement("o:Defs");
  auto Defs = MakeRef<TVelaExtPropDefs>();
  Defs->SetAsString("Unit=m2 | Empty | 名称=<金额> & 'x'");
  // One child element per item; the empty value of Empty is left out of the XML.
  Defs->SaveToXML(Root);
  auto Children = Root->GetChildNodes();
  ASSERT_EQ(Children->GetCount(), 3);
  EXPECT_EQ(Children->GetNode(0)->GetName(), "o:ExtPropDef");
  EXPECT_FALSE(Children->GetNode(1)->HasAttribute("Value"));  // an empty value is not written

  auto Doc2 = NewXMLDocument(false, false);
  Doc2->SetXML(Doc->GetXML());
  auto Loaded = MakeRef<TVelaExtPropDefs>();
  Loaded->SetAsString("old=1");
  // Loading replaces the old item, restores the absent Value as empty, and the <, & and '
  // characters come back intact through the XML text.
  Loaded->LoadFromXML(Doc2->GetDocumentElement());
  EXPECT_EQ(Loaded->GetAsString(), "Unit=m2 | Empty= | 名称=<金额> & 'x'");
  EXPECT_TRUE(Loaded->HasIndex());  // loading validates the codes
}

TEST(ExtPropDefs, XmlLoadReadsAnyChildAndRefusesDuplicates) {
  auto Doc = NewXMLDocument(false, false);
  Doc->SetXML("<r><x Code=\" a \" Value=\"1\"/><!-- c --><y Code=\"b\"/></r>");
  auto Defs = MakeRef<TVelaExtPropDefs>();
  // Element names do not matter, the comment node is skipped and Code is trimmed like any code.
  Defs->LoadFromXML(Doc->GetDocumentElement());
  EXPECT_EQ(Defs->GetAsString(), "a=1 | b=");

  Doc->SetXML("<r><x Code=\"a\"/><x Code=\"A\"/></r>");
  // Codes equal except for case, or an item with no Code, make the load throw.
  EXPECT_EQ(ErrorOf([&] { Defs->LoadFromXML(Doc->GetDocumentElement()); }), "扩展属性代码[A]重复");
  Doc->SetXML("<r><x Value=\"1\"/></r>");
  EXPECT_EQ(ErrorOf([&] { Defs->LoadFromXML(Doc->GetDocumentElement()); }), "扩展属性代码不能为空");
}

// ---------------------------------------------------------------------------
// Record list, with stand-in records: only identity matters to the list.

class TStubRecord : public TInterfacedObject, public IVelaRecord {
public:
  // Reference counting goes to TInterfacedObject so the list's references keep the record alive;
  // apart from EvalExpr, which throws, every other member returns an empty value or does nothing,
  // leaving the ID as the record's only identity.
  explicit TStubRecord(int ID) : FID(ID) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  int GetID() override { return FID; }
  int GetRecNo() override { return -1; }
  Ref<IVelaTable> GetTable() override { return nullptr; }
  int GetTag() override { return 0; }
  void SetTag(int) override {}
  bool IsAlone() override { return true; }
  bool IsRoot(const std::string&) override { return true; }
  bool IsLeaf(const std::string&) override { return true; }
  int Level(const std::string&) override { return 0; }
  Ref<IVelaRecord> GetMasterRecord(int) override { return nullptr; }
  int GetFieldCount() override { return 0; }
  Ref<IVelaField> GetFields(int) override { return nullptr; }
  Ref<IVelaField> FindField(const std::string&) override { return nullptr; }
  Ref<IVelaField> GetFieldByName(const std::string&) override { return nullptr; }
  std::string GetAsString(const std::string&) override { return {}; }
  int GetAsInteger(const std::string&) override { return 0; }
  double GetAsFloat(const std::string&) override { return 0; }
  bool GetAsBoolean(const std::string&) override { return false; }
  void SetAsString(const std::string&, const std::string&) override {}
  void SetAsInteger(const std::string&, int) override {}
  void SetAsFloat(const std::string&, double) override {}
  void SetAsBoolean(const std::string&, bool) override {}
  bool GetIsNull(const std::string&) override { return true; }
  Variant GetValue(const std::string&) override { return {}; }
  Variant GetValueOf(int) override { return {}; }
  int GetAsIntegerOf(int) override { return 0; }
  bool GetIsNullOf(int) override { return true; }
  void SetAsStringOf(int, const std::string&) override {}
  void SetAsIntegerOf(int, int) override {}
  void SetAsFloatOf(int, double) override {}
  Ref<IVelaTable> GetAsTable(const std::string&) override { return nullptr; }
  void Assign(const Ref<IVelaRecord>&) override {}
  Ref<IKexData> EvalExpr(const std::string&) override { throw Exception("not used by the list"); }
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string&) override { return nullptr; }
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string&) override { return nullptr; }

private:
  int FID;
};

std::vector<int> Ids(const Ref<IVelaRecordList>& L) {
  std::vector<int> Result;
  for (const auto& R : L->GetRecordArray()) Result.push_back(R->GetID());
  return Result;
}

TEST(RecordList, KeepsRecordsInOrderAndAlive) {
  Ref<IVelaRecordList> L = NewVelaRecordList();
  Ref<IVelaRecord> R1 = MakeRef<TStubRecord>(1);
  // Add returns the new index; Insert with -1 appends and returns 2, and Insert at 0 shifts the
  // rest up.
  EXPECT_EQ(L->Add(R1), 0);
  EXPECT_EQ(L->Add(MakeRef<TStubRecord>(2)), 1);  // the list's reference keeps it alive
  EXPECT_EQ(L->Insert(-1, MakeRef<TStubRecord>(3)), 2);
  EXPECT_EQ(L->Insert(0, MakeRef<TStubRecord>(0)), 0);
  EXPECT_THAT(Ids(L), ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(L->IndexOf(R1), 1);
  // Move(0, 3) takes record 0 to the end, giving 1 2 3 0; removing R1 and deleting index 0 then
  // leave 3 0.
  L->Move(0, 3);
  EXPECT_THAT(Ids(L), ElementsAre(1, 2, 3, 0));
  L->Remove(R1);
  EXPECT_EQ(L->IndexOf(R1), -1);
  L->Delete(0);
  EXPECT_THAT(Ids(L), ElementsAre(3, 0));
  EXPECT_EQ(L->GetCount(), 2);
  EXPECT_EQ(L->GetRecords(1)->GetID(), 0);
  // Out-of-range reads throw EAssertionFailed here, not the EVelaException the definition list
  // throws.
  EXPECT_THROW(L->GetRecords(2), EAssertionFailed);
  EXPECT_THROW(L->GetRecords(-1), EAssertionFailed);
  L->Clear();
  EXPECT_EQ(L->GetCount(), 0);
  Ref<IVelaRecordList> Q;
  EXPECT_TRUE(Supports<IVelaRecordList>(L, Q));
}

// ---------------------------------------------------------------------------
// Delimited strings

TEST(DelimiterStrings, SplitTrimAndSkip) {
  // Trim and Skip together drop the blank item and the empty one after the last ';'; without them
  // those items and the blanks inside items stay. Quotes hide the delimiter and a doubled quote
  // stands for one; GetText joins with "; " and writes items back unquoted.
  struct Case {
    const char* Text;
    bool Trim;
    bool Skip;
    std::vector<std::string> Items;
    const char* Joined;
  } Cases[] = {
      {"a; ;b ;", true, true, {"a", "b"}, "a; b"},
      {"a; ;b ;", false, false, {"a", " ", "b ", ""}, "a;  ; b ; "},
      {"a b;c", false, false, {"a b", "c"}, "a b; c"},  // blanks do not split
      {";a", false, false, {"", "a"}, "; a"},
      {"\"x;y\";z", false, false, {"x;y", "z"}, "x;y; z"},
      {"\"say \"\"hi\"\"\"", false, false, {"say \"hi\""}, "say \"hi\""},
      {"", true, true, {}, ""},
      {"金额;数量", true, true, {"金额", "数量"}, "金额; 数量"},
  };
  for (const auto& C : Cases) {
    TVelaDelimiterStrings S(';', C.Trim, C.Skip);
    S.SetText(C.Text);
    EXPECT_EQ(S.GetItems(), C.Items) << C.Text;
    EXPECT_EQ(S.GetCount(), int(C.Items.size())) << C.Text;
    EXPECT_EQ(S.GetText(), C.Joined) << C.Text;
  }
  // SetText replaces the earlier items rather than adding to them.
  TVelaDelimiterStrings Again(',', true, false);
  Again.SetText("a,b");
  Again.SetText("c");
  EXPECT_EQ(Again.GetText(), "c");
}

}  // namespace
