#include "VelaClipbrdRule.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DataModelFixture.h"
#include "TransferModels.h"
#include "VelaException.h"
#include "VelaModelBinStreamBuilder.h"

namespace {

const char* ClipBills =
    R"(<Rows Count="3"><R ID="1" code="A" qty="1" Formula="qty * 2"/><R ID="2" pid="1" code="B" qty="2"/><R ID="3" code="C" qty="3"/></Rows>)";
const char* ClipItems =
    R"(<Rows Count="3"><R ItemID="1" BillID="1" name="a1"><N Field="Parts" Count="2"><R Part="x"/><R Part="y"/></N></R>)"
    R"(<R ItemID="2" BillID="3" name="c1"/><R ItemID="3" BillID="2" name="b1"/></Rows>)";

struct TClipFixture {
  Ref<IVelaModel> Source = ModelFromText(TransferModelFile(ClipBills, ClipItems));
  TVelaClipbrdRule Rule;
  TVelaClipbrdExecuter Exec;

  TClipFixture() {
    SetVelaClipboard(nullptr);
    Exec.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    Rule.GetMainTable()->SetDatabaseName("DB");
    Rule.GetMainTable()->SetTableName("Bill");
    TVelaClipbrdTable* Items = Rule.Tables.Add();
    Items->SetDatabaseName("DB");
    Items->SetTableName("Item");
    Items->SetFilterByMasterFieldNames("BillID");
  }

  void Copy(std::initializer_list<int> Ids, TMemoryStream* Stream = nullptr) {
    Ref<IVelaRecordList> L = NewVelaRecordList();
    for (int Id : Ids) L->Add(Source->TableByName("Bill")->FindByID(Id));
    Exec.CopyToClipbrd(0, L, &Rule, Stream);
  }
};

std::string Bills(const Ref<IVelaModel>& M) {
  std::string S;
  Ref<IVelaTable> T = M->TableByName("Bill");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    S += (I ? " " : "") + std::to_string(R->GetID()) + ":" + R->GetAsString("code") + "/" + R->GetAsString("pid");
  }
  return S;
}

std::string Items(const Ref<IVelaModel>& M) {
  std::string S;
  Ref<IVelaTable> T = M->TableByName("Item");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    S += (I ? " " : "") + R->GetAsString("name") + "/" + R->GetAsString("BillID");
    Ref<IVelaTable> P = R->GetAsTable("Parts");
    if (P && P->GetRecordCount()) {
      S += "[";
      for (int J = 0; J < P->GetRecordCount(); ++J) S += P->GetRecords(J)->GetAsString("Part");
      S += "]";
    }
  }
  return S;
}

TEST(Clipbrd, MastersWithDetailsTravelIntoAnotherModel) {
  TClipFixture F;
  F.Copy({1, 3});
  EXPECT_TRUE(VelaClipboard().HasFormat("Vela_DB_Bill"));
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile(R"(<Rows Count="1"><R ID="1" code="old"/></Rows>)"));
  ASSERT_TRUE(F.Exec.CanPasteToTable(0, Target->TableByName("Bill")));
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1);
  EXPECT_EQ(Bills(Target), "1:old/ 2:A/ 3:C/");
  EXPECT_EQ(Items(Target), "a1/2[xy] c1/3");
  // The expression field travelled as its expression.
  EXPECT_EQ(Target->TableByName("Bill")->GetRecords(1)->GetFieldByName("Formula")->GetExpression(), "qty * 2");
  EXPECT_EQ(F.Exec.PasteTable, nullptr);
  // The pasted model, written as a model file, is the expected one.
  Ref<IVelaModel> Expected = ModelFromText(TransferModelFile(
      R"(<Rows Count="3"><R ID="1" code="old"/><R ID="2" code="A" qty="1" Formula="qty * 2"/><R ID="3" code="C" qty="3"/></Rows>)",
      R"(<Rows Count="2"><R ItemID="1" BillID="2" name="a1"><N Field="Parts" Count="2"><R Part="x"/><R Part="y"/></N></R>)"
      R"(<R ItemID="2" BillID="3" name="c1"/></Rows>)"));
  EXPECT_EQ(ModelText(Target), ModelText(Expected));
}

TEST(Clipbrd, InsertIndexPlacesThePastedMainRecords) {
  TClipFixture F;
  F.Copy({1, 2, 3});
  std::string Rows = R"(<Rows Count="6">)";
  for (int I = 1; I <= 6; ++I) Rows += "<R ID=\"" + std::to_string(I) + "\" code=\"t" + std::to_string(I) + "\"/>";
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile(Rows + "</Rows>"));
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), 5);
  Ref<IVelaTable> T = Target->TableByName("Bill");
  ASSERT_EQ(T->GetRecordCount(), 9);
  EXPECT_EQ(T->GetRecords(5)->GetAsString("code"), "A");
  EXPECT_EQ(T->GetRecords(6)->GetAsString("code"), "B");
  EXPECT_EQ(T->GetRecords(7)->GetAsString("code"), "C");
  EXPECT_EQ(T->GetRecords(6)->GetAsInteger("pid"), T->GetRecords(5)->GetID());
}

// Records of tables without a primary key are numbered afresh in the
// block; whatever refers to them, with or without a key of its own, still
// arrives under the record it was under.
TEST(Clipbrd, DetailsUnderRecordsWithoutKeyArriveUnderTheirOwnMaster) {
  struct {
    int Bill;
    const char* Pasted;
  } const Cases[] = {
      {1, "A|n1<A|n2<A|s1<n1<A|s2<n2<A|t1<n1<A"},
      {4, "B|n-keep<B|s-keep<n-keep<B|t-keep<n-keep<B"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Bill);
    SetVelaClipboard(nullptr);
    Ref<IVelaModel> Source = BuildDataModel(KeylessChainText()), Target = BuildDataModel(KeylessChainText(false));
    Source->SetMode(gmRuntime);
    Target->SetMode(gmRuntime);
    TVelaClipbrdRule Rule;
    Rule.GetMainTable()->SetDatabaseName("DB");
    Rule.GetMainTable()->SetTableName("Bill");
    for (auto [Table, Key] : {std::pair{"Note", "BillID"}, {"Sub", "NoteRef"}, {"Tag", "NoteRef"}}) {
      TVelaClipbrdTable* T = Rule.Tables.Add();
      T->SetDatabaseName("DB");
      T->SetTableName(Table);
      T->SetFilterByMasterFieldNames(Key);
    }
    TVelaClipbrdExecuter Exec;
    Exec.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    Ref<IVelaRecordList> L = NewVelaRecordList();
    L->Add(Source->TableByName("Bill")->FindByID(C.Bill));
    Exec.CopyToClipbrd(0, L, &Rule);
    Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1);
    EXPECT_EQ(RecordPaths(Target), C.Pasted);
  }
}

// Bills A (1) and B (4); notes, memos, subs and leaves have no key (a
// record's ID is its place: n-keep 1, n1 2; s-keep 1, s-cross 2, s-in 3),
// items and units have one. Under A, s-cross names a note and an item of
// B's and the memo m, which names B's note; the leaf l-cross (two levels
// down) names a note and a sub of B's; s-in names A's own. Bills name
// units, a table no rule carries, and hold lines in a nested table that
// name notes (the test gives A its lines).
const char* OutsideRefsText = R"(
database DB
table Unit
field UnitID pk
field txt string
rows UnitID txt
row 1 u1
table Bill
field ID pk
field UnitRef fk=Unit
field txt string
field Lines nested
field NoteRef fk=Note
field txt string
end
rows ID UnitRef txt
row 1 1 A
row 4 null B
table Note
field BillID fk=Bill
field txt string
rows BillID txt
row 4 n-keep
row 1 n1
table Item
field ItemID pk
field BillID fk=Bill
field txt string
rows ItemID BillID txt
row 7 4 i-keep
row 8 1 i1
table Memo
field NoteRef fk=Note
field txt string
rows NoteRef txt
row 1 m
table Sub
field BillID fk=Bill
field NoteRef fk=Note
field ItemRef fk=Item
field MemoRef fk=Memo
field txt string
rows BillID NoteRef ItemRef MemoRef txt
row 4 1 7 null s-keep
row 1 1 7 1 s-cross
row 1 2 8 null s-in
table Leaf
field SubRef fk=Sub
field NoteRef fk=Note
field OtherSub fk=Sub
field txt string
rows SubRef NoteRef OtherSub txt
row 3 1 1 l-cross
)";

// Every record of M, nested ones included.
std::vector<Ref<IVelaRecord>> AllRecords(const Ref<IVelaModel>& M) {
  std::vector<Ref<IVelaRecord>> Out;
  std::function<void(const Ref<IVelaTable>&)> Walk = [&](const Ref<IVelaTable>& T) {
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      Out.push_back(T->GetRecords(I));
      for (int F = 0; F < Out.back()->GetFieldCount(); ++F)
        if (Ref<IVelaTable> Nested = Out.back()->GetFields(F)->GetAsTable()) Walk(Nested);
    }
  };
  Ref<IVelaTables> Tables = M->GetDatabases(0)->GetTables();
  for (int T = 0; T < Tables->GetCount(); ++T) Walk(Tables->GetItems(T));
  return Out;
}

// Each record of M as "txt>master,master..." over its foreign keys in field
// order ("-" for an empty key, "?" for one naming no record), a record not
// in Old and every master not in Old marked "+"; the records in Old (or
// not, with InOld false) sorted and joined with " ".
std::string References(const Ref<IVelaModel>& M, const std::set<IVelaRecord*>& Old, bool InOld) {
  auto Name = [&](const Ref<IVelaRecord>& R) { return (Old.count(R.get()) ? "" : "+") + R->GetAsString("txt"); };
  std::vector<std::string> Out;
  for (const Ref<IVelaRecord>& R : AllRecords(M)) {
    if (Old.count(R.get()) != size_t(InOld)) continue;
    std::string Line = Name(R), Sep = ">";
    for (int F = 0; F < R->GetFieldCount(); ++F) {
      if (R->GetFields(F)->GetFieldKind() != fkForeignKey) continue;
      Ref<IVelaRecord> Master = R->GetMasterRecord(F);
      Line += Sep + (R->GetFields(F)->GetIsNull() ? "-" : Master ? Name(Master) : "?");
      Sep = ",";
    }
    Out.push_back(Line);
  }
  std::sort(Out.begin(), Out.end());
  std::string S;
  for (const std::string& L : Out) S += (S.empty() ? "" : " ") + L;
  return S;
}

// A reference to a record that did not come along never lands on a pasted
// record: pasted into the model it came from it names the record it named
// (while that record is there), pasted into another model it names none,
// whatever records of the same IDs that model has. References to records
// that came along name their pasted copies. The pasted bills' own
// references to records left behind stay empty: where a bill goes is the
// paste's to say.
TEST(Clipbrd, ReferencesOutsideTheCopyNameTheirOwnRecordOrNone) {
  struct {
    const char* Name;
    bool SameModel;
    bool Stream;             // the block goes through a caller's stream
    const char* DeleteFirst;  // a note deleted from the target before the paste
    const char* Pasted;
  } const Cases[] = {
      {"same model", true, false, nullptr,
       "+A>- +i1>+A +l-cross>+s-in,n-keep,s-keep +ln-cross>n-keep +ln-in>+n1 +n1>+A +s-cross>+A,n-keep,i-keep,m "
       "+s-in>+A,+n1,+i1,-"},
      {"same model through a stream", true, true, nullptr,
       "+A>- +i1>+A +l-cross>+s-in,n-keep,s-keep +ln-cross>n-keep +ln-in>+n1 +n1>+A +s-cross>+A,n-keep,i-keep,m "
       "+s-in>+A,+n1,+i1,-"},
      // The memo's note is gone, so the memo the block brings matches none.
      {"same model, the named note deleted", true, false, "n-keep",
       "+A>- +i1>+A +l-cross>+s-in,-,s-keep +ln-cross>- +ln-in>+n1 +m>- +n1>+A +s-cross>+A,-,i-keep,+m "
       "+s-in>+A,+n1,+i1,-"},
      {"another model", false, false, nullptr,
       "+A>- +i1>+A +l-cross>+s-in,-,- +ln-cross>- +ln-in>+n1 +m>- +n1>+A +s-cross>+A,-,-,+m +s-in>+A,+n1,+i1,-"},
      {"another model through a stream", false, true, nullptr,
       "+A>- +i1>+A +l-cross>+s-in,-,- +ln-cross>- +ln-in>+n1 +m>- +n1>+A +s-cross>+A,-,-,+m +s-in>+A,+n1,+i1,-"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetVelaClipboard(nullptr);
    Ref<IVelaModel> Source = BuildDataModel(OutsideRefsText);
    Ref<IVelaModel> Target = C.SameModel ? Source : BuildDataModel(OutsideRefsText);
    Source->SetMode(gmRuntime);
    Target->SetMode(gmRuntime);
    Ref<IVelaTable> Lines = Source->TableByName("Bill")->FindByID(1)->GetAsTable("Lines");
    for (auto [Note, Text] : {std::pair{1, "ln-cross"}, {2, "ln-in"}}) {
      Ref<IVelaRecord> Line = Lines->NewRecord();
      Line->SetAsInteger("NoteRef", Note);
      Line->SetAsString("txt", Text);
      Lines->Append(Line);
    }
    TVelaClipbrdRule Rule;
    Rule.GetMainTable()->SetDatabaseName("DB");
    Rule.GetMainTable()->SetTableName("Bill");
    for (auto [Table, Key] : {std::pair{"Note", "BillID"}, {"Item", "BillID"}, {"Sub", "BillID"}, {"Leaf", "SubRef"},
                              {"Memo", ""}}) {
      TVelaClipbrdTable* T = Rule.Tables.Add();
      T->SetDatabaseName("DB");
      T->SetTableName(Table);
      T->SetFilterByMasterFieldNames(Key);
    }
    // Memos come along as the masters of subs, matched on every field.
    Rule.Tables.Find("DB", "Sub")->SetFilterMasterFieldNames("MemoRef");
    TVelaClipbrdTable* Memos = Rule.Tables.Find("DB", "Memo");
    Memos->TransferMode = 2;
    Memos->Fields.GetItem(0)->IsMatchKey = true;
    Memos->Fields.GetItem(0)->IsOverrideField = false;
    TVelaClipbrdExecuter Exec;
    Exec.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
    Ref<IVelaRecordList> L = NewVelaRecordList();
    L->Add(Source->TableByName("Bill")->FindByID(1));
    TMemoryStream Block;
    Exec.CopyToClipbrd(0, L, &Rule, C.Stream ? &Block : nullptr);
    if (C.DeleteFirst) {
      Ref<IVelaTable> Notes = Target->TableByName("Note");
      for (int I = Notes->GetRecordCount() - 1; I >= 0; --I)
        if (Notes->GetRecords(I)->GetAsString("txt") == C.DeleteFirst) Notes->Delete(I);
    }
    std::set<IVelaRecord*> Old;
    for (const Ref<IVelaRecord>& R : AllRecords(Target)) Old.insert(R.get());
    const std::string Before = References(Target, Old, true);
    Block.SetPosition(0);
    Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, C.Stream ? &Block : nullptr);
    EXPECT_EQ(References(Target, Old, false), C.Pasted);
    EXPECT_EQ(References(Target, Old, true), Before);
  }
}

TEST(Clipbrd, NamedFormatsNeedAMapping) {
  TClipFixture F;
  F.Rule.ClipbrdName = "Rows";
  F.Copy({1});
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
  EXPECT_TRUE(VelaClipboard().HasFormat("Rows"));
  EXPECT_FALSE(F.Exec.CanPasteToTable(0, Target->TableByName("Bill")));
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1);
  EXPECT_EQ(Bills(Target), "");
  F.Exec.OnQueryClipbrdFmtStr = [](TVelaClipbrdExecuter*, int, std::string& Name) {
    if (Name == "Vela_DB_Bill") Name = "Rows";
  };
  ASSERT_TRUE(F.Exec.CanPasteToTable(0, Target->TableByName("Bill")));
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1);
  EXPECT_EQ(Bills(Target), "1:A/");
}

TEST(Clipbrd, CancelledPasteAndBadBlocksLeaveTheTargetAlone) {
  TClipFixture F;
  TMemoryStream Block;
  F.Copy({1, 3}, &Block);
  const std::string Good = Block.DataString();
  const size_t RuleAt = Good.find("<?xml");
  ASSERT_NE(RuleAt, std::string::npos);
  std::string NoTables = Good.substr(0, RuleAt) + "<ClipbrdRule><a:Version>2.0.1</a:Version></ClipbrdRule>";
  std::string OtherMain = Good;
  OtherMain.replace(OtherMain.find("<a:TableName>Bill</a:TableName>"), 31, "<a:TableName>Nope</a:TableName>");
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Cancel;
  } Cases[] = {
      {"cancelled", Good, true},
      {"empty", "", false},
      {"wrong magic", "x" + Good.substr(1), false},
      {"cut in the snapshot", Good.substr(0, RuleAt / 2), false},
      {"cut in the rule", Good.substr(0, RuleAt + 40), false},
      {"rule without tables", NoTables, false},
      {"main table not copied", OtherMain, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ref<IVelaModel> Target = ModelFromText(TransferModelFile(R"(<Rows Count="1"><R ID="1" code="old"/></Rows>)"));
    const std::string Before = ModelText(Target);
    F.Exec.OnBeforePasteFromClipbrd = [&](TVelaClipbrdExecuter*, TVelaClipbrdRule*, const Ref<IVelaModel>&,
                                          bool& Can) { Can = !C.Cancel; };
    TMemoryStream S(C.Bytes);
    try {
      F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, &S);
      EXPECT_TRUE(C.Cancel) << "no error";
    } catch (const Exception& E) {
      EXPECT_FALSE(C.Cancel) << E.what();
    }
    EXPECT_EQ(ModelText(Target), Before);
    EXPECT_EQ(Target->GetMode(), gmRuntime);
    EXPECT_EQ(F.Exec.PasteTable, nullptr);
  }
  // Bytes after the rule's document are accepted.
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
  F.Exec.OnBeforePasteFromClipbrd = nullptr;
  TMemoryStream S(Good + std::string(64, '\0'));
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, &S);
  EXPECT_EQ(Bills(Target), "1:A/ 2:C/");
}

// A block whose cells were changed to values their fields cannot hold is
// refused before the target changes: text that is not UTF-8 would leave a
// model that cannot be saved, a key beyond an int would arrive cut down.
TEST(Clipbrd, CellsTheirFieldsCannotHoldAreRefused) {
  TClipFixture F;
  TMemoryStream Block;
  F.Copy({1, 2}, &Block);
  const std::string Good = Block.DataString();
  auto Patched = [&](const std::string& From, const std::string& To) {
    std::string B = Good;
    const size_t At = B.find(From);
    EXPECT_NE(At, std::string::npos);
    EXPECT_EQ(B.find(From, At + 1), std::string::npos);
    if (At != std::string::npos) B.replace(At, From.size(), To);
    return B;
  };
  auto I64 = [](int64_t V) { return std::string(reinterpret_cast<const char*>(&V), 8); };
  // Record 2: its ID, its key cell and its parent key cell 1.
  const std::string Record2 = I64(2) + "\x01" + I64(2) + "\x01" + I64(1);
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } Cases[] = {
      {"text not UTF-8", Patched(std::string("\x03\x01\0\0\0A", 6), std::string("\x03\x01\0\0\0\xff", 6)), "UTF-8"},
      {"key beyond an int", Patched(Record2, I64(2) + "\x01" + I64(2) + "\x01" + I64((int64_t(1) << 40) + 1)),
       "超出范围"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ref<IVelaModel> Target = ModelFromText(TransferModelFile(R"(<Rows Count="1"><R ID="1" code="old"/></Rows>)"));
    const std::string Before = ModelText(Target);
    TMemoryStream S(C.Bytes);
    try {
      F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, &S);
      ADD_FAILURE() << "pasted";
    } catch (const Exception& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
    EXPECT_EQ(ModelText(Target), Before);
  }
  // The unpatched block pastes.
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
  TMemoryStream S(Good);
  F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, &S);
  EXPECT_EQ(Bills(Target), "1:A/ 2:B/1");
}

// Rows copied to the clipboard always paste: text that the data block could
// not carry never gets into a cell (of a table, a detail or a nested table),
// and every text that does travels byte for byte.
TEST(Clipbrd, EveryTextACellHoldsPastesAsItWas) {
  struct TText {
    const char* Name;
    std::string Bytes;
    bool Held;
  } Texts[] = {
      {"NUL inside", std::string("a\0b", 3), false},
      {"NUL at the end", std::string("清单\0", 7), false},
      {"not UTF-8", "\xb9\xa4\xb3\xcc", false},
      {"overlong", "\xc0\xaf", false},
      {"lone surrogate", "\xed\xa0\x80", false},
      {"Chinese", "分部分项", true},
      {"empty", "", true},
      {"controls and markup", "a\r\nb\t<&>\"\x01", true},
      {"four-byte character", "\xf0\x9f\x98\x80", true},
  };
  for (const TText& Tx : Texts) {
    SCOPED_TRACE(Tx.Name);
    TClipFixture F;
    Ref<IVelaRecord> Bill = F.Source->TableByName("Bill")->FindByID(1);
    Ref<IVelaRecord> Item = F.Source->TableByName("Item")->FindByID(1);
    Ref<IVelaRecord> Part = Item->GetAsTable("Parts")->GetRecords(1);
    struct TCell {
      Ref<IVelaRecord> Record;
      const char* Field;
      std::string Before;
    } Cells[] = {{Bill, "code", "A"}, {Bill, "Memo", ""}, {Item, "name", "a1"}, {Part, "Part", "y"}};
    for (TCell& C : Cells) {
      try {
        C.Record->SetAsString(C.Field, Tx.Bytes);
        EXPECT_TRUE(Tx.Held) << C.Field;
      } catch (const EVelaException& E) {
        EXPECT_FALSE(Tx.Held) << C.Field;
        EXPECT_NE(E.Message().find(std::string("字段[") + C.Field + "]的文本"), std::string::npos) << E.Message();
      }
      EXPECT_EQ(C.Record->GetAsString(C.Field), Tx.Held ? Tx.Bytes : C.Before) << C.Field;
    }
    F.Copy({1});
    Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
    F.Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1);
    ASSERT_EQ(Target->TableByName("Bill")->GetRecordCount(), 1);
    Ref<IVelaRecord> B = Target->TableByName("Bill")->GetRecords(0);
    ASSERT_EQ(Target->TableByName("Item")->GetRecordCount(), 1);
    Ref<IVelaRecord> I = Target->TableByName("Item")->GetRecords(0);
    ASSERT_EQ(I->GetAsTable("Parts")->GetRecordCount(), 2);
    const std::string Want = Tx.Held ? Tx.Bytes : std::string();
    EXPECT_EQ(B->GetAsString("code"), Tx.Held ? Tx.Bytes : "A");
    EXPECT_EQ(B->GetAsString("Memo"), Want);
    EXPECT_EQ(I->GetAsString("name"), Tx.Held ? Tx.Bytes : "a1");
    EXPECT_EQ(I->GetAsTable("Parts")->GetRecords(1)->GetAsString("Part"), Tx.Held ? Tx.Bytes : "y");
    // And the pasted model can be saved.
    EXPECT_NO_THROW(ModelText(Target));
  }
}

TEST(Clipbrd, RuleXMLRoundTrip) {
  TVelaClipbrdRule Rule;
  Rule.ClipbrdName = "Vela_DB_T";
  Rule.GetMainTable()->SetDatabaseName(" DB ");
  Rule.GetMainTable()->SetTableName("Bill");
  Rule.GetMainTable()->TransferMode = 2;
  TVelaClipbrdField* F = Rule.GetMainTable()->Fields.Add();
  F->SetFieldName("&Formula");
  F->IsMatchKey = true;
  TVelaClipbrdTable* I = Rule.Tables.Add();
  I->SetTableName("Item");
  I->SetFilterMasterFieldNames("BillID, Other");
  TMemoryStream S;
  Rule.SaveToStream(S);
  const std::string Text = S.DataString();
  EXPECT_EQ(Text.find("IsImportField"), std::string::npos) << Text;
  S.SetPosition(0);
  TVelaClipbrdRule Back;
  Back.LoadFromStream(S);
  ASSERT_EQ(Back.Tables.GetCount(), 2);
  EXPECT_EQ(Back.ClipbrdName, "Vela_DB_T");
  EXPECT_EQ(Back.GetDatabaseName(), "DB");
  EXPECT_EQ(Back.GetMainTable()->TransferMode, 2);
  EXPECT_TRUE(Back.GetMainTable()->Fields.FindByName("&Formula")->IsMatchKey);
  EXPECT_EQ(Back.Tables.GetItem(1)->FilterMasterFieldNames().size(), 2u);
  // Without a version, ";" separates the name lists too.
  TMemoryStream Old(std::string("<ClipbrdRule><c:ClipbrdTables><o:ClipbrdTable><a:TableName>T</a:TableName>"
                                "<a:FilterMasterFieldNames>A;B</a:FilterMasterFieldNames></o:ClipbrdTable>"
                                "</c:ClipbrdTables></ClipbrdRule>"));
  TVelaClipbrdRule OldRule;
  OldRule.LoadFromStream(Old);
  EXPECT_EQ(OldRule.GetMainTable()->FilterMasterFieldNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(OldRule.GetMainTable()->Fields.GetCount(), 0);
}

TEST(Clipbrd, MimeTypesKeepNamesApart) {
  struct TCase {
    const char* Name;
    const char* Mime;
  } Cases[] = {
      {"Vela_DB_T", "application/x-vela-rows;name=Vela_DB_T"},
      {"Vela_DB_清单", "application/x-vela-rows;name=Vela_DB_%E6%B8%85%E5%8D%95"},
      {"Vela_DB_项目", "application/x-vela-rows;name=Vela_DB_%E9%A1%B9%E7%9B%AE"},
      {"a b;c", "application/x-vela-rows;name=a%20b%3Bc"},
      {"", ""},
  };
  for (const TCase& C : Cases) EXPECT_EQ(VelaClipbrdMimeType(C.Name), C.Mime);
}

}  // namespace
