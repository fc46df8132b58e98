/*
 * Tests TVelaDataTransfer, which copies records from a source model into a target model under
 * rules that each test builds in code. TTransferFixture parses both models from text, assembles a
 * TVelaDataTransferRule from source tables, target tables, table rules and field rules, and hands
 * the rule to the transfer before Run calls Execute. Bills and Items flatten the target's tables
 * into short strings, so each expected outcome is a single string comparison. Snapshot serialises
 * only the target's data, so a failed run can be checked against the data it started with.
 */
#include "VelaDataTransfer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <unistd.h>
#include <string>
#include <vector>

#include "TransferModels.h"
#include "VelaModelBinStreamBuilder.h"

namespace {

// Three bills; B (ID 2) has pid 1, so within this one table it hangs under A.
const char* SourceBills =
    R"(<Rows Count="3"><R ID="1" code="A" qty="1"/><R ID="2" pid="1" code="B" qty="2"/><R ID="3" code="C" qty="3"/></Rows>)";
// Items are stored in the order a1, c1, b1, which is the order every expected Items string
// follows. a1 belongs to bill 1 and has parts x and y, c1 belongs to bill 3 and has part z, and b1
// belongs to bill 2 and has no parts.
const char* SourceItems =
    R"(<Rows Count="3"><R ItemID="1" BillID="1" name="a1" price="1"><N Field="Parts" Count="2"><R Part="x"/><R Part="y"/></N></R>)"
    R"(<R ItemID="2" BillID="3" name="c1"><N Field="Parts" Count="1"><R Part="z"/></N></R><R ItemID="3" BillID="2" name="b1"/></Rows>)";

struct TTransferFixture {
  // Every fixture builds the same source, so only the target differs from one test to the next.
  Ref<IVelaModel> Source = ModelFromText(TransferModelFile(SourceBills, SourceItems));
  Ref<IVelaModel> Target;
  // The rule is allocated here and given to Transfer in the constructor, where OwnsRule is set, so
  // the fixture never frees it itself.
  TVelaDataTransferRule* Rule = new TVelaDataTransferRule();
  TVelaDataTransfer Transfer;

  // Both target tables default to empty. The tests only ever pass TargetBills, so the Item target
  // always starts empty.
  explicit TTransferFixture(const std::string& TargetBills = R"(<Rows Count="0"/>)",
                            const std::string& TargetItems = R"(<Rows Count="0"/>)") {
    Target = ModelFromText(TransferModelFile(TargetBills, TargetItems));
    Transfer.Rule = Rule;
    Transfer.OwnsRule = true;
  }

  // Looks up the source table and the target table by name under database "DB" and adds each one
  // if it is missing, so later joins can reuse them. It always adds a new table rule, so joining
  // the same source twice, as QuestionMarkLinksToTheNearestMaster does with Item, gives two rules
  // that share one source table. An empty Wildcard adds no field rule at all, which leaves only
  // the explicit Field calls to map fields.
  TVelaTableRule* Join(const std::string& S, const std::string& T, const std::string& Wildcard = "*") {
    TVelaSourceTable* ST = Rule->FindSourceTable("DB", S);
    if (!ST) {
      ST = Rule->SourceTables.Add();
      ST->TableName = S;
    }
    auto* TT = static_cast<TVelaTargetTable*>(Rule->TargetTables.FindByName("DB", T));
    if (!TT) {
      TT = Rule->TargetTables.Add();
      TT->TableName = T;
    }
    TVelaTableRule* R = Rule->TableRules.Add();
    R->SourceTable = ST;
    R->TargetTable = TT;
    if (!Wildcard.empty()) Field(R, "", Wildcard);
    return R;
  }

  // Every field rule goes into record rule 0, which is created here if the table rule has none. A
  // test that wants a MatchExpr therefore joins with an empty wildcard and adds its record rule
  // before the first Field call, so that this record rule becomes item 0.
  TVelaFieldRule* Field(TVelaTableRule* R, const std::string& Source, const std::string& Target) {
    if (R->RecordRules.GetCount() == 0) R->RecordRules.Add();
    TVelaFieldRule* F = R->RecordRules.GetItem(0)->FieldRules.Add();
    F->SourceExpr = Source;
    F->TargetFieldName = Target;
    // Every rule made through the fixture is marked as an override field.
    F->IsOverrideField = true;
    return F;
  }

  // Snapshot selects the undo the transfer uses. Most tests run with the default of false.
  void Run(bool Snapshot = false) { Transfer.Execute(Source, Target, Snapshot, true, true); }
};

// "ID:code/pid" per Bill record, "ItemID:name/BillID[parts]" per Item record.
std::string Bills(const Ref<IVelaModel>& M) {
  std::string S;
  Ref<IVelaTable> T = M->TableByName("Bill");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    // An empty pid prints as nothing after the slash, so bill 1 with code A and no master reads
    // "1:A/".
    S += (I ? " " : "") + std::to_string(R->GetID()) + ":" + R->GetAsString("code") + "/" + R->GetAsString("pid");
  }
  return S;
}

std::string Items(const Ref<IVelaModel>& M) {
  std::string S;
  Ref<IVelaTable> T = M->TableByName("Item");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    // Each item is written as name/BillID, followed by its Part values in brackets only when the
    // nested Parts table has rows, e.g. "a1/3[xy]".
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

// Only the data is saved. Tests compare this text before and after a run that must leave the
// target unchanged.
std::string Snapshot(const Ref<IVelaModel>& M) {
  TMemoryStream S;
  TVelaModelStreamBuilder::SaveDataToStream(S, M, true);
  return S.DataString();
}

// code is the match key in every case. With the filled target in mode 2, source B matches target
// ID 1 and C matches ID 2, while A matches nothing and is appended as 3. B's pid 1 is then
// translated to A's new ID, which gives "1:B/3". In mode 0 all three bills are appended as 3, 4
// and 5, and B's pid becomes 3.
TEST(DataTransfer, TransModesIntoEmptyAndFilledTargets) {
  const char* Filled = R"(<Rows Count="2"><R ID="1" code="B" qty="9"/><R ID="2" code="C" qty="8"/></Rows>)";
  struct TCase {
    int Mode;
    bool FilledTarget;
    const char* Expected;
  } Cases[] = {
      {0, false, "1:A/ 2:B/1 3:C/"},
      {0, true, "1:B/ 2:C/ 3:A/ 4:B/3 5:C/"},
      {1, false, ""},
      // B's master A matched nothing, so B is left alone; C is overridden.
      {1, true, "1:B/ 2:C/"},
      {2, false, "1:A/ 2:B/1 3:C/"},
      {2, true, "1:B/3 2:C/ 3:A/"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Mode) + (C.FilledTarget ? " filled" : " empty"));
    TTransferFixture F(C.FilledTarget ? Filled : R"(<Rows Count="0"/>)");
    TVelaTableRule* R = F.Join("Bill", "Bill", "*-[pid]");
    R->TargetTable->TransMode = uint8_t(C.Mode);
    F.Field(R, "pid", "pid");
    // Field rule 0 is the wildcard rule that Join added. After it come the pid rule and then the
    // code rule, so only code acts as a key.
    R->RecordRules.GetItem(0)->FieldRules.GetItem(0)->IsMatchKey = false;
    TVelaFieldRule* Key = F.Field(R, "code", "code");
    Key->IsMatchKey = true;
    F.Run();
    EXPECT_EQ(Bills(F.Target), C.Expected);
    // Target B (record 0) keeps its qty of 9 because source B was skipped. Target C (record 1)
    // takes source C's qty of 3.
    if (C.Mode == 1 && C.FilledTarget) {
      EXPECT_DOUBLE_EQ(F.Target->TableByName("Bill")->GetRecords(0)->GetAsFloat("qty"), 9.0);
      EXPECT_DOUBLE_EQ(F.Target->TableByName("Bill")->GetRecords(1)->GetAsFloat("qty"), 3.0);
    }
  }
}

// Source bills 1, 2 and 3 become target 3, 4 and 5. So a1 moves from bill 1 to 3, c1 from 3 to 5,
// b1 from 2 to 4, and B's pid moves from 1 to 3. The Item wildcard copies BillID too, yet its
// value is still translated.
TEST(DataTransfer, KeysFollowTheRecordsMadeInTheRun) {
  // Bills land behind two existing ones, so every key must be translated.
  TTransferFixture F(R"(<Rows Count="2"><R ID="1" code="old1"/><R ID="2" code="old2"/></Rows>)");
  F.Join("Bill", "Bill", "*-[pid]");
  TVelaTableRule* B = F.Rule->TableRules.GetItem(0);
  F.Field(B, "pid", "pid");
  // Cleared so that the items are all written even when their bill has no match in the target; the
  // expected Items string lists all three.
  B->SourceTable->IgnoreDetailRecordWhenNotMatch = false;
  TVelaTableRule* I = F.Join("Item", "Item", "*");
  (void)I;
  // The nested Parts table needs its own join, under its dotted name, for the parts to reach the
  // target.
  F.Join("Item.Parts", "Item.Parts", "*");
  F.Run();
  EXPECT_EQ(Bills(F.Target), "1:old1/ 2:old2/ 3:A/ 4:B/3 5:C/");
  EXPECT_EQ(Items(F.Target), "a1/3[xy] c1/5[z] b1/4");
}

// A detail whose master overrode a target record is left out when the
// master's source table says so, also when no rule of the detail writes the
// key: its source keys decide. a1 follows A (appended); b1 and c1 follow B
// and C, which overrode the target's B and C.
TEST(DataTransfer, DetailsOfOverridingMastersAreLeftOut) {
  // Only the IgnoreDetailRecordWhenOverride flag differs between the two passes.
  for (bool Ignore : {true, false}) {
    SCOPED_TRACE(Ignore ? "ignored" : "kept");
    TTransferFixture F(R"(<Rows Count="2"><R ID="1" code="B" qty="9"/><R ID="2" code="C" qty="8"/></Rows>)");
    TVelaTableRule* B = F.Join("Bill", "Bill", "*-[pid]");
    B->TargetTable->TransMode = 2;
    F.Field(B, "code", "code")->IsMatchKey = true;
    B->SourceTable->IgnoreDetailRecordWhenOverride = Ignore;
    // The wildcard leaves BillID out, so no rule of the detail writes the key, which is the case
    // the comment above describes.
    F.Join("Item", "Item", "*-[BillID]");
    F.Run();
    EXPECT_EQ(Bills(F.Target), "1:B/ 2:C/ 3:A/");
    EXPECT_EQ(Items(F.Target), Ignore ? "a1/" : "a1/ c1/ b1/");
  }
}

// The Item table serves as the source of both rules. Only a1 has a price, so it alone matches
// "price > 0" and becomes bill 1 with code a1. Every Item row also becomes a detail whose BillID
// is "?", so each detail links to the master made most recently from an earlier source row.
TEST(DataTransfer, QuestionMarkLinksToTheNearestMaster) {
  // One flat source table feeds masters (rows with a code) and details.
  TTransferFixture F;
  TVelaTableRule* Masters = F.Join("Item", "Bill", "");
  Masters->RecordRules.Add()->MatchExpr = "price > 0";
  F.Field(Masters, "name", "code");
  TVelaTableRule* Details = F.Join("Item", "Item", "");
  F.Field(Details, "name", "name");
  F.Field(Details, "?", "BillID");
  F.Run();
  EXPECT_EQ(Bills(F.Target), "1:a1/");
  // c1 and b1 follow a1, the nearest source row that made a master.
  EXPECT_EQ(Items(F.Target), "a1/1 c1/1 b1/1");
}

// Both variants veto the first master: bill A when the key is used, and a1 when "?" is used,
// because in that variant every Item row becomes a master, since no MatchExpr is set. So item a1
// must end up with a null BillID, and every other key must name a Bill that was actually inserted.
TEST(DataTransfer, VetoedMasterLinksNoDetail) {
  for (bool Question : {false, true}) {
    SCOPED_TRACE(Question ? "?" : "key");
    TTransferFixture F;
    TVelaTableRule* Masters = Question ? F.Join("Item", "Bill", "") : F.Join("Bill", "Bill", "*-[pid]");
    if (Question) F.Field(Masters, "name", "code");
    // Cleared so that all three details are still written, which the ASSERT on a count of 3 relies
    // on.
    Masters->SourceTable->IgnoreDetailRecordWhenNotMatch = false;
    TVelaTableRule* Details = F.Join("Item", "Item", "");
    F.Field(Details, "name", "name");
    F.Field(Details, Question ? "?" : "BillID", "BillID");
    F.Transfer.OnBeforeInsertRecord = [](TVelaDataTransfer*, const Ref<IVelaRecord>& X, TVelaDataTransferContext,
                                         int&, bool& Can) {
      // X is the record about to be inserted. Setting Can to false keeps it out of the target.
      if (X->GetTable()->GetName() == "Bill" && X->GetAsString("code").substr(0, 1) == "a") Can = false;
      if (X->GetTable()->GetName() == "Bill" && X->GetAsString("code") == "A") Can = false;
    };
    F.Run();
    // Every key names a record of Bill or is null.
    Ref<IVelaTable> Items = F.Target->TableByName("Item");
    ASSERT_EQ(Items->GetRecordCount(), 3);
    for (int I = 0; I < 3; ++I) {
      Ref<IVelaRecord> R = Items->GetRecords(I);
      if (!R->GetIsNull("BillID")) {
        EXPECT_TRUE(F.Target->TableByName("Bill")->FindByID(R->GetAsInteger("BillID")));
      }
    }
    EXPECT_TRUE(Items->GetRecords(0)->GetIsNull("BillID"));
  }
}

TEST(DataTransfer, NumberTextUnderACommaLocale) {
  // Saves the current locale name and restores it at the end. If the query returns null, "C" is
  // restored instead.
  const char* Saved = std::setlocale(LC_ALL, nullptr);
  const std::string Old = Saved ? Saved : "C";
  // If this locale is missing, setlocale returns null and leaves the current locale in place, and
  // the cases then run under that locale.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  struct TCase {
    const char* Text;
    double Expected;
    bool Fails;
  } Cases[] = {
      {"1,234.5", 1234.5, false}, {"\xEF\xBF\xA5" "12", 12, false}, {"$7", 7, false}, {"", 0, false}, {"abc", 0, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    TTransferFixture F;
    // The text is stored in bill 1's code. The rule below matches only that bill and copies its
    // code into the numeric qty field.
    F.Source->TableByName("Bill")->GetRecords(0)->SetAsString("code", C.Text);
    TVelaTableRule* R = F.Join("Bill", "Bill", "");
    R->RecordRules.Add()->MatchExpr = "ID = 1";
    F.Field(R, "code", "qty");
    std::string Error;
    // Error is overwritten on each call, so it holds only the kind of the last error reported.
    F.Transfer.OnError = [&](TVelaDataTransfer*, uint8_t Kind, int, uint8_t&, TVelaDataTransferContext) {
      Error = "kind " + std::to_string(Kind);
    };
    F.Run();
    Ref<IVelaRecord> X = F.Target->TableByName("Bill")->GetRecords(0);
    if (C.Fails) {
      EXPECT_EQ(Error, "kind 5");
      EXPECT_TRUE(X->GetIsNull("qty"));
    } else {
      EXPECT_EQ(Error, "");
      EXPECT_DOUBLE_EQ(X->GetAsFloat("qty"), C.Expected);
    }
  }
  std::setlocale(LC_ALL, Old.c_str());
}

// A whole number beyond an int copied into an int field, or used as a key,
// is an error of its field; cut down to an int it would name record 2.
TEST(DataTransfer, WideNumbersIntoIntFieldsAreRefusedNotWrapped) {
  // 2^32 + 2 = 4294967298. Its low 32 bits give 2, the ID of the target's only record. A double
  // holds this value exactly because it is below 2^53.
  const int64_t Wide = (int64_t(1) << 32) + 2;
  struct TCase {
    const char* Source;
    const char* Target;
  } Cases[] = {{"qty", "ID"}, {"Big", "ID"}, {"Big", "pid"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Source) + " -> " + C.Target);
    TTransferFixture F(R"(<Rows Count="1"><R ID="2" code="t"/></Rows>)");
    std::string Text = TransferModelFile(SourceBills, SourceItems);
    // Adds an Int64 field named Big in front of the Memo field of the model text.
    // std::string::insert throws if Memo is not present.
    Text.insert(Text.find("<Field Name=\"Memo\""), "<Field Name=\"Big\" Kind=\"NormalData\" DataType=\"Int64\"/>");
    // F.Source is replaced; the transfer's rule refers to tables only by name.
    F.Source = ModelFromText(Text);
    Ref<IVelaRecord> First = F.Source->TableByName("Bill")->GetRecords(0);
    First->SetAsFloat("qty", double(Wide));
    First->GetFieldByName("Big")->SetAsVariant(Variant(Wide));
    TVelaTableRule* R = F.Join("Bill", "Bill", "");
    R->RecordRules.Add()->MatchExpr = "ID = 1";
    F.Field(R, C.Source, C.Target);
    std::string Error;
    F.Transfer.OnError = [&](TVelaDataTransfer*, uint8_t Kind, int, uint8_t&, TVelaDataTransferContext) {
      Error += "kind " + std::to_string(Kind) + " ";
    };
    F.Run();
    // Error is appended to, so this expects exactly one error in total.
    EXPECT_EQ(Error, "kind 5 ");
    Ref<IVelaTable> T = F.Target->TableByName("Bill");
    ASSERT_EQ(T->GetRecordCount(), 2);
    Ref<IVelaRecord> X = T->GetRecords(1);
    // The new record must not take ID 2 from the truncated value, and pid must stay null rather
    // than point at record 2.
    EXPECT_NE(X->GetID(), 2);
    EXPECT_TRUE(X->GetIsNull("pid"));
  }
}

TEST(DataTransfer, RollbackRestoresTheTargetInBothUndoModes) {
  // Putting the target in gmLoad makes the transfer undo through a data snapshot. In gmRuntime it
  // uses a transaction.
  for (bool Load : {false, true}) {
    SCOPED_TRACE(Load ? "snapshot" : "transaction");
    TTransferFixture F(R"(<Rows Count="1"><R ID="1" code="keep" qty="1"/></Rows>)");
    if (Load) F.Target->SetMode(gmLoad);
    const std::string Before = Snapshot(F.Target);
    F.Join("Bill", "Bill", "*-[pid]");
    TVelaTableRule* R = F.Join("Item", "Item", "");
    F.Field(R, "name", "name");
    // nosuch is a field that the source does not have, so this expression fails when it is
    // evaluated.
    F.Field(R, "nosuch + 1", "price");
    // Setting the action to 0 makes the run throw EVelaRollbackException, as the EXPECT_THROW
    // below requires.
    F.Transfer.OnError = [](TVelaDataTransfer*, uint8_t, int, uint8_t& A, TVelaDataTransferContext) { A = 0; };
    EXPECT_THROW(F.Run(), EVelaRollbackException);
    // After the rollback the mode and the data must both match what they were before the run.
    EXPECT_EQ(F.Target->GetMode(), Load ? gmLoad : gmRuntime);
    EXPECT_EQ(Snapshot(F.Target), Before);
  }
}

// The target as the transfer sees it, whose undo cannot begin: the data
// snapshot and the transaction both fail.
class TNoUndoModel : public TInterfacedObject, public IVelaModel {
public:
  explicit TNoUndoModel(Ref<IVelaModel> Inner) : M(std::move(Inner)) {}
  // Throwing here makes a snapshot undo fail as soon as it begins.
  int GetDatabaseCount() override { throw EVelaException("no snapshot here", -1); }
  // Throwing here makes a transaction undo fail as soon as it begins.
  void BeginTransaction() override { throw EVelaException("no transaction here", -1); }

  // Every other member only forwards to the wrapped model.
  Ref<IVelaTable> FindTable(const std::string& D, const std::string& T) override { return M->FindTable(D, T); }
  Ref<IVelaTable> TableByName(const std::string& T, const std::string& D) override { return M->TableByName(T, D); }
  Ref<IVelaDatabase> GetDatabases(int I) override { return M->GetDatabases(I); }
  Ref<IVelaDatabase> Find(const std::string& D) override { return M->Find(D); }
  Ref<IVelaDatabase> New(const std::string& A, const std::string& B) override { return M->New(A, B); }
  void Add(const Ref<IVelaDatabase>& D) override { M->Add(D); }
  void Clear() override { M->Clear(); }
  void SetMode(TVelaMode Mode) override { M->SetMode(Mode); }
  TVelaMode GetMode() override { return M->GetMode(); }
  Ref<IKexEngine> GetKexEngine() override { return M->GetKexEngine(); }
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag) override { return M->ExecuteSQL(SQL, Flag); }
  Ref<IVelaModel> CreateSubModel(const Ref<IVelaSubModelInfo>& I, bool A, bool B, bool C) override {
    return M->CreateSubModel(I, A, B, C);
  }
  void SortTableSchemas(std::vector<Ref<IVelaTableSchema>>& S) override { M->SortTableSchemas(S); }
  void BeginLockObservers() override { M->BeginLockObservers(); }
  void EndLockObservers() override { M->EndLockObservers(); }
  bool InLockObserversState() override { return M->InLockObserversState(); }
  void EndTransaction() override { M->EndTransaction(); }
  void Rollback() override { M->Rollback(); }
  void BeginUpdate() override { M->BeginUpdate(); }
  void EndUpdate() override { M->EndUpdate(); }
  void CancelUpdate() override { M->CancelUpdate(); }
  bool InUpdate() override { return M->InUpdate(); }
  void BeginPauseCommand() override { M->BeginPauseCommand(); }
  void EndPauseCommand() override { M->EndPauseCommand(); }
  bool InPauseCommand() override { return M->InPauseCommand(); }
  Ref<IVelaCommand> FetchCommand() override { return M->FetchCommand(); }
  void BatchRemoveRecord(const Ref<IVelaRecordList>& L) override { M->BatchRemoveRecord(L); }
  Ref<IVelaConstDefs> GetConstDefs() override { return M->GetConstDefs(); }
  bool GetReadonly() override { return M->GetReadonly(); }
  std::string GetName() override { return M->GetName(); }
  void SetName(const std::string& V) override { M->SetName(V); }
  std::string GetAliasName() override { return M->GetAliasName(); }
  void SetAliasName(const std::string& V) override { M->SetAliasName(V); }
  std::string GetDisplayName() override { return M->GetDisplayName(); }
  void SetDisplayName(const std::string& V) override { M->SetDisplayName(V); }
  std::string GetBizVersion() override { return M->GetBizVersion(); }
  void SetBizVersion(const std::string& V) override { M->SetBizVersion(V); }
  std::string GetExtData() override { return M->GetExtData(); }
  void SetExtData(const std::string& V) override { M->SetExtData(V); }
  std::string GetRemark() override { return M->GetRemark(); }
  void SetRemark(const std::string& V) override { M->SetRemark(V); }
  std::string GetRequiredTriggerDLLFiles() override { return M->GetRequiredTriggerDLLFiles(); }
  void SetRequiredTriggerDLLFiles(const std::string& V) override { M->SetRequiredTriggerDLLFiles(V); }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { return M->GetExtPropDefs(); }

private:
  // The wrapped target. The test keeps its own reference to it in F.Target, so it can inspect the
  // mode and data after the failed run.
  Ref<IVelaModel> M;
};

// A forced snapshot puts the target into gmLoad before the undo begins; when
// the undo cannot begin, the run fails and the target is left as it was
// found, mode and data.
TEST(DataTransfer, UndoThatCannotBeginLeavesTheTargetsMode) {
  struct TCase {
    const char* Name;
    TVelaMode Start;
    bool ForceSnapshot;
  };
  // Three ways to reach an undo that cannot begin: a snapshot forced from gmRuntime, a snapshot
  // chosen because the target is already in gmLoad, and a transaction from gmRuntime.
  const TCase Cases[] = {
      {"forced snapshot from gmRuntime", gmRuntime, true},
      {"snapshot from gmLoad", gmLoad, false},
      {"transaction", gmRuntime, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTransferFixture F(R"(<Rows Count="1"><R ID="1" code="keep" qty="1"/></Rows>)");
    F.Target->SetMode(C.Start);
    const std::string Before = Snapshot(F.Target);
    F.Join("Bill", "Bill", "*-[pid]");
    // Wrapped forwards everything except the two undo entry points to F.Target, so anything the
    // run changes shows up on F.Target.
    Ref<IVelaModel> Wrapped(MakeRef<TNoUndoModel>(F.Target).get());
    EXPECT_THROW(F.Transfer.Execute(F.Source, Wrapped, C.ForceSnapshot, true, true), EVelaException);
    EXPECT_EQ(F.Target->GetMode(), C.Start);
    EXPECT_EQ(Snapshot(F.Target), Before);
  }
}

TEST(DataTransfer, DeferredExpressionsCannotReachOutside) {
  TTransferFixture F;
  // The Memo text is an expression that would create a file if it were ever carried out.
  F.Source->TableByName("Bill")->GetRecords(0)->SetAsString("Memo", "system('touch /tmp/ostra_pwned') + 1");
  TVelaTableRule* R = F.Join("Bill", "Bill", "");
  R->RecordRules.Add()->MatchExpr = "ID = 1";
  // The source expression &Memo takes Memo's text as the expression, and that expression is stored
  // in the target's Formula field.
  F.Field(R, "&Memo", "Formula");
  int Errors = 0;
  F.Transfer.OnError = [&](TVelaDataTransfer*, uint8_t, int, uint8_t&, TVelaDataTransferContext) { ++Errors; };
  F.Run();
  Ref<IVelaRecord> X = F.Target->TableByName("Bill")->GetRecords(0);
  // The text is the expression, and the expression has nothing that acts.
  EXPECT_TRUE(X->GetFieldByName("Formula")->GetIsInvalid() || X->GetFieldByName("Formula")->GetIsNull() ||
              Errors > 0);
  // The file must not exist after the run. The test also fails if the file was already present
  // before it.
  EXPECT_NE(access("/tmp/ostra_pwned", F_OK), 0);
}

}  // namespace
