// One model lives long and takes random writes of every kind; between them
// its calculated fields, filters and table expressions are read, and each
// read must give what a model loaded fresh from the long-lived model's saved
// text gives, under the same null rule and with the same record tags (which
// a file does not hold). Whatever the engine keeps from one read to the next
// (parses, whole-table aggregates, cycle verdicts) is thereby held against
// every road that could leave it stale.
//
// The fresh models of a run of steps are loaded only after that run: a load
// is a data change of the process, which lets go of everything kept, so
// loads between the long-lived model's reads would hide what outlives a
// change it should not outlive.
//
// Environment, for runs beyond the fixed seeds:
//   OSTRA_KEPT_FRESH_SEEDS  seeds to run in place of the fixed ones: "7",
//                           "1-500" or "3,9,12"
//   OSTRA_KEPT_FRESH_STEPS  steps per seed
//   OSTRA_KEPT_FRESH_SKIP   kinds of write left out, comma-separated (the
//                           names in WriteKinds below, e.g. "nullrule")
//   OSTRA_KEPT_FRESH_TRACE  set: every step's writes are printed
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExprFixture.h"
#include "VelaDataTransfer.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace {

// Items in groups with nested parts, rates and a table without a key; the
// calculated fields read whole-table aggregates, each other through filters
// (some on cycles that the data or the null rule makes and unmakes), keyed
// conditions, constants of the model, database and table, tags and
// positions.
const char* StartText() {
  return R"XML(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Const Code="KC" Value="1"/>
  <Database Name="DB">
    <Const Code="KD" Value="10"/>
    <Table Name="Grp">
      <Field Name="GrpID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="Name" Kind="NormalData" DataType="String"/>
      <Field Name="GN" Kind="Calc" DataType="Double" CalcExpr="~Item.N.sum"/>
      <Field Name="GShare" Kind="Calc" DataType="Double" CalcExpr="Item.N[Grp = ?GrpID].sum / Item.N.sum"/>
      <Rows Count="2"><R GrpID="1" Name="a"/><R GrpID="2" Name="b"/></Rows>
    </Table>
    <Table Name="Item">
      <Const Code="KI" Value="2"/>
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="Grp" Kind="ForeignKey" DataType="LongInt" MasterTableName="Grp"/>
      <Field Name="N" Kind="NormalData" DataType="Double"/>
      <Field Name="K" Kind="NormalData" DataType="LongInt"/>
      <Field Name="S" Kind="NormalData" DataType="String"/>
      <Field Name="E" Kind="Expr" DataType="Double"/>
      <Field Name="NE" Kind="NullExprData" DataType="Double" NullExpr="N * 2"/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Parts">
          <Field Name="PartID" Kind="PrimaryKey" DataType="LongInt"/>
          <Field Name="Qty" Kind="NormalData" DataType="Double"/>
          <Field Name="PQ" Kind="Calc" DataType="Double" CalcExpr="Qty / Item.Parts.Qty.sum"/>
        </Table>
      </Field>
      <Field Name="Share" Kind="Calc" DataType="Double" CalcExpr="N / Item.N.sum"/>
      <Field Name="Total" Kind="Calc" DataType="Double" CalcExpr="Item.Share.sum"/>
      <Field Name="Cnt" Kind="Calc" DataType="LongInt" CalcExpr="Item.ID[N &lt;&gt; KD].count"/>
      <Field Name="C" Kind="Calc" DataType="LongInt"
             CalcExpr="IIF(Item.ID[N &lt;&gt; 10].count = Item.ID.count, 1, Item.C.sum)"/>
      <Field Name="Q" Kind="Calc" DataType="LongInt" CalcExpr="IIF(K = Null, 7, Item.Q.sum)"/>
      <Field Name="PartSum" Kind="Calc" DataType="Double" CalcExpr="Item.Parts.Qty.sum"/>
      <Field Name="Weighted" Kind="Calc" DataType="Double" CalcExpr="N * Rate.Factor.max * KC"/>
      <Field Name="Tagged" Kind="Calc" DataType="LongInt"
             CalcExpr="Item.ID[@Tag = 1].count + Item.ID[@Tag = 2].count * 10"/>
      <Field Name="FirstN" Kind="Calc" DataType="Double" CalcExpr="Item.N.first"/>
      <Field Name="SumFn" Kind="Calc" DataType="Double" CalcExpr="Sum(Item.N) + Count(Item.ID)"/>
      <Field Name="GName" Kind="Calc" DataType="String" CalcExpr="Grp.Name"/>
      <Field Name="F0" Kind="Calc" DataType="LongInt" CalcExpr="IIF(N &gt; 50, Item.ID[F1 &gt; 0].count, 7)"/>
      <Field Name="F1" Kind="Calc" DataType="LongInt" CalcExpr="Item.ID[F0 &gt; 0].count"/>
      <Field Name="Keyed" Kind="Calc" DataType="Double" CalcExpr="Item.N[K = KI].sum + Item.N[K = ?K].count"/>
      <Field Name="Txt" Kind="Calc" DataType="String" CalcExpr="S + '/' + Item.S.first"/>
      <Field Name="Pos" Kind="Calc" DataType="LongInt" CalcExpr="@RecNo * 100 + Item.ID[ID &lt; ?ID].count"/>
      <Field Name="Cross" Kind="Calc" DataType="LongInt" CalcExpr="Rate.RateID[G &gt; 0].count"/>
      <Field Name="Head" Kind="Calc" DataType="Double"
             CalcExpr="Item.N[@RecNo &lt; 2].sum * 10 + Item.K[@RecNo = 2].sum"/>
      <Field Name="Others" Kind="Calc" DataType="Double"
             CalcExpr="Loose.V.first * 1000 + Rate.Factor.first * 100 + Grp.GrpID.first * 10 + Loose.V.count"/>
      <Rows Count="5">
        <R ID="1" Grp="1" N="10" K="1" S="a" E="N + 1">
          <N Field="Parts" Count="2"><R PartID="1" Qty="1"/><R PartID="2" Qty="2"/></N>
        </R>
        <R ID="2" Grp="2" N="30" K="2" S="b" NE="3"/>
        <R ID="3" Grp="1" N="60" K="3" E="Item.N.sum"><N Field="Parts" Count="1"><R PartID="1" Qty="4"/></N></R>
        <R ID="4" N="5"/>
        <R ID="5" Grp="2" N="2" K="2" S=""/>
      </Rows>
    </Table>
    <Table Name="Rate">
      <Field Name="RateID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="Factor" Kind="NormalData" DataType="Double"/>
      <Field Name="G" Kind="Calc" DataType="LongInt" CalcExpr="Item.ID[Share &gt; 0.2].count"/>
      <Field Name="Tg" Kind="Calc" DataType="LongInt" CalcExpr="Rate.RateID[@Tag &gt; 0].count + @Tag"/>
      <Rows Count="2"><R RateID="1" Factor="2"/><R RateID="2" Factor="1"/></Rows>
    </Table>
    <Table Name="Loose">
      <Field Name="V" Kind="NormalData" DataType="Double"/>
      <Field Name="LV" Kind="Calc" DataType="Double" CalcExpr="Loose.V.sum + V"/>
      <Rows Count="2"><R V="1"/><R V="2"/></Rows>
    </Table>
  </Database>
</VelaModel>
)XML";
}

// What a transfer appends to the items.
const char* TransferSourceText() {
  return R"XML(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="DB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="N" Kind="NormalData" DataType="Double"/>
      <Field Name="K" Kind="NormalData" DataType="LongInt"/>
      <Field Name="S" Kind="NormalData" DataType="String"/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Parts">
          <Field Name="PartID" Kind="PrimaryKey" DataType="LongInt"/>
          <Field Name="Qty" Kind="NormalData" DataType="Double"/>
        </Table>
      </Field>
      <Rows Count="2">
        <R ID="1" N="10" K="3" S="t"><N Field="Parts" Count="1"><R PartID="1" Qty="3"/></N></R>
        <R ID="2" K="1"/>
      </Rows>
    </Table>
  </Database>
</VelaModel>
)XML";
}

// The texts each calculated field (and the null-expression field) may be
// given; among them some that close a cycle.
struct TFieldTexts {
  const char* Table;  // "Parts": the items' nested table
  const char* Field;
  std::vector<const char*> Texts;
};
const std::vector<TFieldTexts>& FieldTexts() {
  static const std::vector<TFieldTexts> List = {
      {"Item", "Share", {"N / Item.N.sum", "N * 2 / Sum(Item.N)", "N / Item.N[N > 0].sum"}},
      {"Item", "Total", {"Item.Share.sum", "Sum(Item.Share)", "Item.Total.sum + 1", "Item.Share[C = 1].sum"}},
      {"Item", "C",
       {"IIF(Item.ID[N <> 10].count = Item.ID.count, 1, Item.C.sum)", "1",
        "IIF(Item.ID[N = Null].count = 0, 1, Item.C.max)"}},
      {"Item", "Q", {"IIF(K = Null, 7, Item.Q.sum)", "IIF(S = Null, 7, Item.Q.max)", "K"}},
      {"Item", "F0", {"IIF(N > 50, Item.ID[F1 > 0].count, 7)", "IIF(K > 2, Item.ID[F1 > 0].count, 7)", "7"}},
      {"Item", "Weighted", {"N * Rate.Factor.max * KC", "N * Rate.Factor.sum * KC * KI"}},
      {"Item", "Txt", {"S + '/' + Item.S.first", "CastString(Item.ID[S = Null].count) + KD"}},
      {"Item", "Cnt", {"Item.ID[N <> KD].count", "Count(Item.N) - Item.ID[NE > KD].count"}},
      {"Item", "NE", {"N * 2", "Item.N.sum", "Item.NE.max"}},
      {"Rate", "G", {"Item.ID[Share > 0.2].count", "Item.ID[Cross > 0].count", "Item.ID[F0 = 7].count"}},
      {"Parts", "PQ", {"Qty / Item.Parts.Qty.sum", "Qty * KC", "Qty / Item.Parts.PQ.sum"}},
  };
  return List;
}

const std::vector<const char*>& ExprTexts() {
  static const std::vector<const char*> List = {"N + 1",          "Item.N.sum", "Item.ID[N > 5].count", "Item.E.sum",
                                                "K * KC + Share", "",           "N / (K - 2)",          "N +"};
  return List;
}

struct TFilters {
  const char* Table;
  std::vector<const char*> Filters;
};
const std::vector<TFilters>& FilterTexts() {
  static const std::vector<TFilters> List = {
      {"Item",
       {"C = 1", "F0 = 7", "F1 > 0", "Share > 0.1", "Cnt >= 2", "N <> 10", "N > KC", "Tagged > 0", "Total > 0.5",
        "E > 3", "NE > 10", "Q = 7", "K = KI", "GName = 'a'", "Grp.Name = 'a'", "Keyed > 1", "Cross > 0",
        "Txt = 'a/a'", "S <> 'a'", "Pos < 300", "@Tag = 1", "Others > 2000"}},
      {"Rate", {"G > 0", "Tg = 0"}},
      {"Grp", {"GN > 10", "GShare < 0.5"}},
      {"Loose", {"LV > 2"}},
      {"Parts", {"PQ > 0.3", "Qty > KC"}},
  };
  return List;
}

const std::vector<const char*>& TableExprs() {
  static const std::vector<const char*> List = {
      "Item.N.sum",          "Sum(Item.Share)",       "Item.C.sum",          "Item.ID[F0 = 7].count",
      "Rate.G.max",          "Item.Parts.Qty.sum",    "Count(Item.ID)",      "Item.ID[N <> Null].count",
      "Item.Q[Q = 7].count", "Loose.LV.sum",          "Item.E.sum",          "KC + KD",
      "Grp.GN.sum",          "Item.Parts.PQ.sum",     "Average(Item.Total)", "Item.NE.max",
      "Item.Txt.first",      "Item.Keyed[K = 2].sum", "Max(Item.Cross)",     "Item.ID[Q = Null].count"};
  return List;
}

const std::vector<const char*>& RecordExprs() {
  static const std::vector<const char*> List = {"Share * 2 + Item.N.max", "Total - Share",
                                                "Item.N[ID <> ?ID].sum", "IIF(C = 1, F0, Q)",
                                                "Grp.GN + Weighted"};
  return List;
}

// ---------------------------------------------------------------------------

// splitmix64: the same numbers from a seed on every build and library.
class TRandom {
public:
  explicit TRandom(uint64_t Seed) : FState(Seed) {}
  uint64_t Next() {
    uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  int Below(int N) { return N <= 0 ? 0 : int(Next() % uint64_t(N)); }
  bool Chance(int Percent) { return Below(100) < Percent; }
  template <class T>
  const T& Pick(const std::vector<T>& V) {
    return V[size_t(Below(int(V.size())))];
  }

private:
  uint64_t FState;
};

// A record or table of a model by position, the same in the long-lived
// model and in one read from its text: a table by name, a record by its
// index, a nested table by its item's index.
struct TPlace {
  std::string Table;  // "Parts": the nested table of item Item
  int Item = -1;
  int Record = -1;  // -1: the table itself
  std::string Name() const {
    std::string S = Table == "Parts" ? "Item[" + std::to_string(Item) + "].Parts" : Table;
    if (Record >= 0) S += "[" + std::to_string(Record) + "]";
    return S;
  }
};

Ref<IVelaTable> PlaceTable(IVelaModel* M, const TPlace& P) {
  if (P.Table != "Parts") return M->FindTable("", P.Table);
  return M->FindTable("", "Item")->GetRecords(P.Item)->GetAsTable("Parts");
}

Ref<IVelaRecord> PlaceRecord(IVelaModel* M, const TPlace& P) { return PlaceTable(M, P)->GetRecords(P.Record); }

struct TRead {
  enum TKind { Cell, Filter, TableExpr, RecordExpr } Kind;
  TPlace Place;
  std::string Text;  // field, filter or expression
  std::string Name() const {
    switch (Kind) {
      case Cell: return Place.Name() + "." + Text;
      case Filter: return Place.Name() + " filtered by [" + Text + "]";
      case TableExpr: return Place.Name() + " evaluates [" + Text + "]";
      case RecordExpr: return Place.Name() + " evaluates [" + Text + "]";
    }
    return "";
  }
};

// What a read gives as text: the value, "null" or "invalid"; a filter the
// positions it selects; an expression refused its error.
std::string Answer(IVelaModel* M, const TRead& R) {
  try {
    switch (R.Kind) {
      case TRead::Cell: {
        Ref<IVelaField> F = PlaceRecord(M, R.Place)->GetFieldByName(R.Text);
        if (F->GetIsInvalid()) return "invalid";
        if (F->GetIsNull()) return "null";
        return F->GetAsString();
      }
      case TRead::Filter: {
        Ref<IVelaTable> T = PlaceTable(M, R.Place);
        Ref<IVelaRecordList> L = T->CreateRecordList(R.Text);
        std::string S = std::to_string(L->GetCount()) + ":";
        for (int I = 0; I < L->GetCount(); ++I) S += " " + std::to_string(T->IndexOf(L->GetRecords(I)));
        return S;
      }
      case TRead::TableExpr: return ShowData(PlaceTable(M, R.Place)->EvalExpr(R.Text).get());
      case TRead::RecordExpr: return ShowData(PlaceRecord(M, R.Place)->EvalExpr(R.Text).get());
    }
  } catch (const EKexError& E) {
    return "error " + std::to_string(E.GetCode()) + ": " + E.what();
  } catch (const Exception& E) {
    return std::string("raised: ") + E.what();
  }
  return "";
}

// A record's tag by place; the tags of a model, which its text does not hold.
struct TTag {
  TPlace Place;
  int Tag;
};

std::vector<TTag> TagsOf(IVelaModel* M) {
  std::vector<TTag> Tags;
  for (const char* Name : {"Grp", "Item", "Rate", "Loose"}) {
    Ref<IVelaTable> T = M->FindTable("", Name);
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      if (R->GetTag()) Tags.push_back({{Name, -1, I}, R->GetTag()});
      if (std::string(Name) != "Item") continue;
      Ref<IVelaTable> Parts = R->GetAsTable("Parts");
      for (int J = 0; J < Parts->GetRecordCount(); ++J)
        if (int Tag = Parts->GetRecords(J)->GetTag()) Tags.push_back({{"Parts", I, J}, Tag});
    }
  }
  return Tags;
}

// What the long-lived model was after a step, and what its reads gave.
struct TStepRecord {
  int Step = 0;
  std::string Writes;
  std::string Text;
  bool AnsiNulls = false;
  std::vector<TTag> Tags;
  std::vector<TRead> Reads;
  std::vector<std::string> Answers;
};

// The kinds of write; OSTRA_KEPT_FRESH_SKIP names those to leave out.
enum TWriteKind {
  wkCell,
  wkInsert,
  wkDelete,
  wkMove,
  wkSort,
  wkClear,
  wkTag,
  wkTransaction,
  wkBlock,
  wkSQL,
  wkTransfer,
  wkConstant,
  wkText,
  wkNullRule,
  wkRename,
  wkCount
};
const char* const WriteKinds[wkCount] = {"cell",     "insert",   "delete",      "move",    "sort",
                                         "clear",    "tag",      "transaction", "block",   "sql",
                                         "transfer", "constant", "text",        "nullrule", "rename"};
// How often each kind is drawn, in parts of the whole.
const int WriteWeights[wkCount] = {22, 8, 6, 4, 5, 3, 5, 5, 4, 4, 2, 4, 6, 4, 6};

std::string Env(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? V : "";
}

std::vector<uint64_t> SeedsToRun(const std::vector<uint64_t>& Fixed) {
  const std::string Text = Env("OSTRA_KEPT_FRESH_SEEDS");
  if (Text.empty()) return Fixed;
  std::vector<uint64_t> Seeds;
  std::stringstream In(Text);
  std::string Part;
  while (std::getline(In, Part, ',')) {
    const size_t Dash = Part.find('-');
    const uint64_t From = std::stoull(Part.substr(0, Dash));
    const uint64_t To = Dash == std::string::npos ? From : std::stoull(Part.substr(Dash + 1));
    for (uint64_t S = From; S <= To; ++S) Seeds.push_back(S);
  }
  return Seeds;
}

class TKeptAgainstFresh {
public:
  TKeptAgainstFresh(uint64_t Seed, int Steps, const std::set<int>& Skipped)
      : FSeed(Seed), FSteps(Steps), FRandom(Seed * 7919 + 1), FSkipped(Skipped) {}

  // Runs every step, up to the first read that a fresh model reads
  // otherwise, which is reported.
  void Run() {
    FEngine = VelaDefaultEngine()->CreateKexEngine();
    FFreshEngine = VelaDefaultEngine()->CreateKexEngine();
    FModel = Load(StartText(), FEngine);
    FSource = Load(TransferSourceText(), Ref<IKexEngine>());
    std::vector<TStepRecord> Pending;
    for (int Step = 1; Step <= FSteps; ++Step) {
      TStepRecord Rec;
      Rec.Step = Step;
      Rec.Writes = Writes();
      if (!Env("OSTRA_KEPT_FRESH_TRACE").empty())
        std::printf("seed %llu step %d: %s\n", (unsigned long long)FSeed, Step, Rec.Writes.c_str());
      Rec.Reads = ChooseReads(Step);
      for (const TRead& R : Rec.Reads) Rec.Answers.push_back(Answer(FModel.get(), R));
      Rec.Text = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(FModel.get()));
      Rec.AnsiNulls = FEngine->GetAnsiNulls();
      Rec.Tags = TagsOf(FModel.get());
      Pending.push_back(std::move(Rec));
      if (Pending.size() == 40 || Step == FSteps) {
        for (const TStepRecord& P : Pending)
          if (!Check(P)) return;
        Pending.clear();
      }
    }
    if (FInTransaction) FModel->EndTransaction();
  }

private:
  static Ref<IVelaModel> Load(const std::string& Text, const Ref<IKexEngine>& Engine) {
    Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, Engine);
    TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
    M->SetMode(gmRuntime);
    return M;
  }

  bool Check(const TStepRecord& P) {
    FFreshEngine->SetAnsiNulls(P.AnsiNulls);
    Ref<IVelaModel> Fresh = Load(P.Text, FFreshEngine);
    for (const TTag& T : P.Tags) PlaceRecord(Fresh.get(), T.Place)->SetTag(T.Tag);
    // Read in the other order, as what a model computes may not hang on
    // which record was read first.
    std::vector<std::string> Answers(P.Reads.size());
    for (size_t I = P.Reads.size(); I-- > 0;) Answers[I] = Answer(Fresh.get(), P.Reads[I]);
    for (size_t I = 0; I < P.Reads.size(); ++I) {
      if (Answers[I] == P.Answers[I]) continue;
      const std::string Skip = Env("OSTRA_KEPT_FRESH_SKIP");
      ADD_FAILURE() << "seed " << FSeed << ", step " << P.Step << " (OSTRA_KEPT_FRESH_SEEDS=" << FSeed
                    << (Skip.empty() ? "" : " OSTRA_KEPT_FRESH_SKIP=" + Skip) << " replays it): " << P.Reads[I].Name()
                    << " read '" << P.Answers[I] << "' in the long-lived model, '" << Answers[I] << "' in a fresh one\n"
                    << "null rule " << (P.AnsiNulls ? "ANSI" : "plain") << "; writes of the step: " << P.Writes
                    << "\nwrites of the steps before:\n"
                    << Trail(P.Step);
      return false;
    }
    return true;
  }

  // The writes of the steps before Step, the last few of them.
  std::string Trail(int Step) const {
    std::string S;
    for (int I = std::max(1, Step - 24); I < Step; ++I)
      S += "  " + std::to_string(I) + ": " + FWrites[size_t(I - 1)] + "\n";
    return S;
  }

  // ---- writes

  // One to three writes (now and then none); their description.
  std::string Writes() {
    std::string Done;
    int Count = FRandom.Chance(5) ? 0 : FRandom.Chance(80) ? 1 : 2 + FRandom.Below(2);
    if (FEndNext) {
      // The transaction of one write read once ends before any other.
      FEndNext = false;
      Done = TryWrite(wkTransaction);
      Count = 0;
    }
    for (int I = 0; I < Count; ++I) {
      const int Kind = DrawKind();
      if (Kind < 0) break;
      Done += (Done.empty() ? "" : "; ") + TryWrite(TWriteKind(Kind));
    }
    if (Done.empty()) Done = "none";
    FWrites.push_back(Done);
    return Done;
  }

  // A write the engine refuses is a write too: it must leave the model as
  // a fresh one reads it.
  std::string TryWrite(TWriteKind Kind) {
    try {
      return Write(Kind);
    } catch (const Exception& E) {
      return std::string(WriteKinds[Kind]) + " refused: " + E.what();
    }
  }

  int DrawKind() {
    int Total = 0;
    for (int K = 0; K < wkCount; ++K)
      if (!FSkipped.count(K)) Total += WriteWeights[K];
    if (Total == 0) return -1;
    int X = FRandom.Below(Total);
    for (int K = 0; K < wkCount; ++K) {
      if (FSkipped.count(K)) continue;
      if (X < WriteWeights[K]) return K;
      X -= WriteWeights[K];
    }
    return -1;
  }

  Ref<IVelaTable> Items() { return FModel->FindTable("", "Item"); }

  // A top-level table, or a nested one of a random item (none when there
  // are no items).
  TPlace AnyTable() {
    static const std::vector<std::string> Names = {"Item", "Item", "Item", "Grp", "Rate", "Loose", "Parts"};
    TPlace P;
    P.Table = FRandom.Pick(Names);
    if (P.Table == "Parts") {
      const int Count = Items()->GetRecordCount();
      if (Count == 0) P.Table = "Item";
      else P.Item = FRandom.Below(Count);
    }
    return P;
  }

  // A value for a stored field, often one that decides a condition.
  std::string SomeValue(const std::string& Table, const std::string& Field) {
    static const std::vector<std::string> N = {"", "0", "1", "2", "5", "10", "10", "30", "60", "-5"};
    static const std::vector<std::string> K = {"", "1", "2", "2", "3"};
    static const std::vector<std::string> S = {"", "a", "b", "x"};
    static const std::vector<std::string> Grp = {"", "1", "2", "9"};
    static const std::vector<std::string> Small = {"", "1", "2", "2.5", "4"};
    static const std::vector<std::string> NE = {"", "3", "20"};
    if (Table == "Item" && Field == "N") return FRandom.Pick(N);
    if (Table == "Item" && Field == "K") return FRandom.Pick(K);
    if (Field == "S" || Field == "Name") return FRandom.Pick(S);
    if (Field == "Grp") return FRandom.Pick(Grp);
    if (Field == "NE") return FRandom.Pick(NE);
    return FRandom.Pick(Small);
  }

  static std::vector<std::string> StoredFields(const std::string& Table) {
    if (Table == "Item") return {"N", "N", "N", "K", "K", "S", "Grp", "E", "NE"};
    if (Table == "Grp") return {"Name"};
    if (Table == "Rate") return {"Factor"};
    if (Table == "Loose") return {"V"};
    return {"Qty"};
  }

  // Sets a field of a record from its text; "" for Null (a text field
  // takes empty text now and then).
  std::string SetField(const Ref<IVelaRecord>& R, const std::string& Table, const std::string& Field) {
    std::string V = Field == "E" ? FRandom.Pick(ExprTexts()) : SomeValue(Table, Field);
    if (V.empty() && !(Field == "S" && FRandom.Chance(50))) {
      R->GetFieldByName(Now(Table, Field))->SetIsNull(true);
      return Field + " = null";
    }
    R->SetAsString(Now(Table, Field), V);
    return Field + " = '" + V + "'";
  }

  std::string NewRecordInto(const TPlace& P) {
    Ref<IVelaTable> T = PlaceTable(FModel.get(), P);
    Ref<IVelaRecord> R = T->NewRecord();
    std::string What = "insert into " + P.Name();
    for (const std::string& F : StoredFields(P.Table))
      if (FRandom.Chance(60)) What += " " + SetField(R, P.Table, F);
    const int At = FRandom.Chance(50) ? -1 : FRandom.Below(T->GetRecordCount() + 1);
    T->Insert(At, R);
    return What + " at " + std::to_string(At);
  }

  std::string Write(TWriteKind Kind) {
    switch (Kind) {
      case wkCell: {
        TPlace P = AnyTable();
        Ref<IVelaTable> T = PlaceTable(FModel.get(), P);
        if (T->GetRecordCount() == 0) return NewRecordInto(P);
        P.Record = FRandom.Below(T->GetRecordCount());
        return "set " + P.Name() + "." +
               SetField(T->GetRecords(P.Record), P.Table, FRandom.Pick(StoredFields(P.Table)));
      }
      case wkInsert: {
        TPlace P = AnyTable();
        // Items stay between a few and a dozen or so.
        if (P.Table == "Item" && Items()->GetRecordCount() > 12) return Write(wkDelete);
        return NewRecordInto(P);
      }
      case wkDelete: {
        TPlace P = AnyTable();
        Ref<IVelaTable> T = PlaceTable(FModel.get(), P);
        if (T->GetRecordCount() <= (P.Table == "Item" ? 2 : 0)) return NewRecordInto(P);
        P.Record = FRandom.Below(T->GetRecordCount());
        T->Delete(P.Record);
        return "delete " + P.Name();
      }
      case wkMove: {
        TPlace P = AnyTable();
        Ref<IVelaTable> T = PlaceTable(FModel.get(), P);
        if (T->GetRecordCount() < 2) return "move nothing in " + P.Name();
        const int From = FRandom.Below(T->GetRecordCount()), To = FRandom.Below(T->GetRecordCount());
        T->Move(From, To);
        return "move " + P.Name() + " " + std::to_string(From) + " to " + std::to_string(To);
      }
      case wkSort: {
        static const std::vector<std::string> ItemKeys = {"N", "K", "@Tag", "Share", "S", "F0"};
        TPlace P = AnyTable();
        const std::string Key = P.Table == "Item"    ? FRandom.Pick(ItemKeys)
                                : P.Table == "Grp"   ? std::string(FRandom.Chance(50) ? "Name" : "GN")
                                : P.Table == "Rate"  ? std::string(FRandom.Chance(50) ? "Factor" : "G")
                                : P.Table == "Loose" ? std::string(FRandom.Chance(50) ? "V" : "@Tag")
                                                     : std::string(FRandom.Chance(50) ? "Qty" : "PQ");
        PlaceTable(FModel.get(), P)->Sort(Key);
        return "sort " + P.Name() + " by " + Key;
      }
      case wkClear: {
        TPlace P = AnyTable();
        PlaceTable(FModel.get(), P)->Clear();
        std::string What = "clear " + P.Name();
        if (P.Table == "Item")
          for (int I = FRandom.Below(4); I > 0; --I) What += "; " + NewRecordInto(P);
        return What;
      }
      case wkTag: {
        TPlace P = AnyTable();
        Ref<IVelaTable> T = PlaceTable(FModel.get(), P);
        if (T->GetRecordCount() == 0) return "tag nothing in " + P.Name();
        P.Record = FRandom.Below(T->GetRecordCount());
        const int Tag = FRandom.Below(3);
        T->GetRecords(P.Record)->SetTag(Tag);
        return "tag " + P.Name() + " " + std::to_string(Tag);
      }
      case wkTransaction: {
        if (!FInTransaction) {
          FModel->BeginTransaction();
          FInTransaction = true;
          // Now and then a transaction of one write, read before it ends
          // at the next step: what only that write changed is then all
          // the rollback has to take back.
          if (!FRandom.Chance(40)) return "begin transaction";
          // (A sort is taken back otherwise than the others: by the order
          // it found.)
          const int Kind = FRandom.Chance(30) && !FSkipped.count(wkSort) ? int(wkSort) : DrawKind();
          if (Kind < 0 || Kind == wkTransaction) return "begin transaction";
          FEndNext = true;
          return "begin transaction; " + Write(TWriteKind(Kind));
        }
        FInTransaction = false;
        if (FRandom.Chance(60)) {
          FModel->Rollback();
          return "rollback";
        }
        FModel->EndTransaction();
        return "commit";
      }
      case wkBlock: {
        static const std::vector<std::string> Names = {"Item", "Item", "Grp", "Rate", "Loose"};
        const std::string Name = FRandom.Pick(Names);
        Ref<IVelaTableStream> T;
        if (!Supports(FModel->FindTable("", Name), T)) return "no block of " + Name;
        auto& Saved = FBlocks[Name];
        if (!Saved || FRandom.Chance(40)) {
          Saved = std::make_shared<TMemoryStream>();
          T->SaveToStream(*Saved, true, true);
          return "data block of " + Name + " saved";
        }
        Saved->SetPosition(0);
        T->LoadFromStream(*Saved, true);
        return "data block of " + Name + " loaded";
      }
      case wkSQL: {
        static const std::vector<std::string> Updates = {
            "update Item set N = N + 1 where K = 2",
            "update Item set K = K + 1 where Share > 0.2",
            "update Item set N = Total * 10 where ID < 4",
            "update Rate set Factor = Factor + 1",
            "update Item set S = 'b' where C = 1",
            "update Item set N = Null where F0 = 7 and K = 3",
            "update Loose set V = V * 2 where LV < 10",
            "update Item set E = 'N + 2' where K = 1",
            "update Item set N = 10 where Q = 7",
        };
        const std::string& SQL = FRandom.Pick(Updates);
        FModel->ExecuteSQL(SQL, false);
        return SQL;
      }
      case wkTransfer: {
        if (Items()->GetRecordCount() > 12) return Write(wkDelete);
        TVelaDataTransfer Transfer;
        Transfer.Rule = new TVelaDataTransferRule();
        Transfer.OwnsRule = true;
        TVelaSourceTable* S = Transfer.Rule->SourceTables.Add();
        S->TableName = "Item";
        auto* T = static_cast<TVelaTargetTable*>(Transfer.Rule->TargetTables.Add());
        T->TableName = "Item";
        TVelaTableRule* R = Transfer.Rule->TableRules.Add();
        R->SourceTable = S;
        R->TargetTable = T;
        TVelaFieldRule* F = R->RecordRules.Add()->FieldRules.Add();
        F->TargetFieldName = "*";
        F->IsOverrideField = true;
        FSource->FindTable("", "Item")->GetRecords(1)->SetAsString("N", SomeValue("Item", "N"));
        const int Before = Items()->GetRecordCount();
        Transfer.Execute(FSource, FModel, false, true, true);
        return "transfer: items " + std::to_string(Before) + " to " + std::to_string(Items()->GetRecordCount());
      }
      case wkConstant: {
        struct TConst {
          const char* Code;
          std::vector<std::string> Values;
        };
        static const std::vector<TConst> Consts = {
            {"KC", {"1", "2", "-1", "0.5"}}, {"KD", {"10", "5", "60", "'x'"}}, {"KI", {"2", "1", "3"}}};
        const int Which = FRandom.Below(int(Consts.size()) + 1);
        if (Which == int(Consts.size())) {
          // The items' own KC over the model's, and gone again.
          Ref<IVelaConstDefs> L = Items()->GetTableSchema()->GetConstDefs();
          const int At = L->IndexOf("KC");
          if (At >= 0) {
            L->Delete(At);
            return "item constant KC deleted";
          }
          auto K = L->Insert(-1);
          K->SetCode("KC");
          K->SetValue("3");
          return "item constant KC = 3 added";
        }
        const TConst& C = Consts[size_t(Which)];
        Ref<IVelaConstDefs> L = Which == 0   ? FModel->GetConstDefs()
                                : Which == 1 ? FModel->GetDatabases(0)->GetConstDefs()
                                             : Items()->GetTableSchema()->GetConstDefs();
        const std::string V = FRandom.Pick(C.Values);
        L->Find(C.Code)->SetValue(V);
        return std::string("constant ") + C.Code + " = " + V;
      }
      case wkText: {
        const TFieldTexts& F = FRandom.Pick(FieldTexts());
        const std::string Text = FRandom.Pick(F.Texts);
        Ref<IVelaTableSchema> Schema =
            FModel->FindTable("", F.Table == std::string("Parts") ? "Item" : F.Table)->GetTableSchema();
        Ref<IVelaNestedTableFieldSchema> Nested;
        if (F.Table == std::string("Parts") && Supports(Schema->GetFieldSchemas()->Find("Parts"), Nested))
          Schema = Nested->GetNestedTableSchema();
        Ref<IVelaFieldSchema> FS = Schema->GetFieldSchemas()->Find(F.Field);
        Ref<IVelaCalcFieldSchema> Calc;
        Ref<IVelaNullExprDataFieldSchema> Null;
        if (Supports(FS, Calc)) Calc->SetCalcExpr(Text);
        else if (Supports(FS, Null)) Null->SetNullExpr(Text);
        return std::string("text of ") + F.Table + "." + F.Field + " = [" + Text + "]";
      }
      case wkNullRule:
        FEngine->SetAnsiNulls(!FEngine->GetAnsiNulls());
        return FEngine->GetAnsiNulls() ? "null rule ANSI" : "null rule plain";
      case wkRename: {
        // Fields that calculated fields name, renamed and back in turn in
        // design mode: the texts naming them follow, so that no field
        // computes otherwise for a rename. (A fresh model reads the texts
        // as the long-lived one wrote them, so this is checked here.)
        static const std::vector<std::pair<std::string, std::string>> Fields = {
            {"Item", "N"}, {"Item", "K"}, {"Item", "Share"}, {"Item", "F0"},
            {"Rate", "Factor"}, {"Loose", "V"}, {"Grp", "Name"}, {"Parts", "Qty"}};
        if (FInTransaction) return "rename left out in a transaction";
        const auto& [Table, Field] = FRandom.Pick(Fields);
        const std::string From = Now(Table, Field), To = From == Field ? Field + "R" : Field;
        std::vector<std::string> Before;
        for (const TRead& R : CellReads()) Before.push_back(Answer(FModel.get(), R));
        Ref<IVelaTableSchema> Schema = FModel->FindTable("", Table == "Parts" ? "Item" : Table)->GetTableSchema();
        Ref<IVelaNestedTableFieldSchema> Nested;
        if (Table == "Parts" && Supports(Schema->GetFieldSchemas()->Find("Parts"), Nested))
          Schema = Nested->GetNestedTableSchema();
        FModel->SetMode(gmDesign);
        try {
          Schema->GetFieldSchemas()->Find(From)->SetFieldName(To);
        } catch (...) {
          FModel->SetMode(gmRuntime);
          throw;
        }
        FModel->SetMode(gmRuntime);
        FRenamed[Table + "." + Field] = To;
        const std::vector<TRead> After = CellReads();
        for (size_t I = 0; I < After.size() && I < Before.size(); ++I) {
          // An expression field's text is its record's own value, not the
          // schema's: it names fields as it was written. A text set while
          // the field was renamed names it by the test's name, which it
          // comes to mean when the field is renamed back: only what could
          // be computed must stay as it was.
          if (After[I].Text == "E" || Before[I] == "invalid") continue;
          const std::string A = Answer(FModel.get(), After[I]);
          if (A == Before[I]) continue;
          ADD_FAILURE() << "seed " << FSeed << " (OSTRA_KEPT_FRESH_SEEDS=" << FSeed << " replays it): renaming "
                        << Table << "." << From << " to " << To << " turned " << After[I].Name() << " from '"
                        << Before[I] << "' to '" << A << "'";
          break;
        }
        return "rename " + Table + "." + From + " to " + To;
      }
      case wkCount: break;
    }
    return "";
  }

  // ---- reads

  // A random share of the calculated fields of the records in a random
  // order, some filters and expressions; now and then all of them.
  std::vector<TRead> ChooseReads(int Step) {
    std::vector<TRead> All = CellReads();
    const int ItemCount = Items()->GetRecordCount();
    for (const TFilters& F : FilterTexts()) {
      if (std::string(F.Table) == "Parts") {
        for (int I = 0; I < ItemCount; ++I)
          for (const char* Text : F.Filters) All.push_back({TRead::Filter, {"Parts", I}, Text});
        continue;
      }
      for (const char* Text : F.Filters) All.push_back({TRead::Filter, {F.Table}, Text});
    }
    for (const char* Text : TableExprs()) All.push_back({TRead::TableExpr, {"Item"}, Text});
    for (int I = 0; I < ItemCount; ++I)
      for (const char* Text : RecordExprs()) All.push_back({TRead::RecordExpr, {"Item", -1, I}, Text});
    // Shuffled, then a share kept: what is not read now stays kept for a
    // later read.
    for (size_t I = All.size(); I > 1; --I) std::swap(All[I - 1], All[size_t(FRandom.Below(int(I)))]);
    if (Step % 25 != 0) All.resize(std::min(All.size(), size_t(20 + FRandom.Below(40))));
    return All;
  }

  // The calculated fields (and the expression fields) of every record, by
  // the names they have now.
  std::vector<TRead> CellReads() {
    std::vector<TRead> All;
    const auto Cells = [&](const TPlace& Table, std::vector<const char*> Fields) {
      const int Count = PlaceTable(FModel.get(), Table)->GetRecordCount();
      for (int I = 0; I < Count; ++I) {
        TPlace P = Table;
        P.Record = I;
        for (const char* F : Fields) All.push_back({TRead::Cell, P, Now(Table.Table, F)});
      }
    };
    Cells({"Item"}, {"Share", "Total", "Cnt", "C", "Q", "PartSum", "Weighted", "Tagged", "FirstN", "SumFn",
                     "GName", "F0", "F1", "Keyed", "Txt", "Pos", "Cross", "Head", "Others", "E", "NE"});
    Cells({"Grp"}, {"GN", "GShare"});
    Cells({"Rate"}, {"G", "Tg"});
    Cells({"Loose"}, {"LV"});
    const int ItemCount = Items()->GetRecordCount();
    for (int I = 0; I < ItemCount; ++I) Cells({"Parts", I}, {"PQ"});
    return All;
  }

  // A field's name now: renames move it away from the name the test knows
  // it by and back.
  std::string Now(const std::string& Table, const std::string& Field) const {
    const auto At = FRenamed.find(Table + "." + Field);
    return At == FRenamed.end() ? Field : At->second;
  }

  uint64_t FSeed;
  int FSteps;
  std::map<std::string, std::string> FRenamed;
  TRandom FRandom;
  std::set<int> FSkipped;
  Ref<IKexEngine> FEngine, FFreshEngine;
  Ref<IVelaModel> FModel, FSource;
  bool FInTransaction = false, FEndNext = false;
  std::map<std::string, std::shared_ptr<TMemoryStream>> FBlocks;
  std::vector<std::string> FWrites;  // by step, from 1
};

// Every kind of write between reads of what a model keeps, each read
// against a model fresh from the saved text: a kept parse, aggregate or
// cycle verdict that outlives what it was computed from reads otherwise.
TEST(KeptAgainstFresh, EveryReadAfterRandomWritesIsAFreshModelsRead) {
  std::set<int> Skipped;
  std::stringstream SkipText(Env("OSTRA_KEPT_FRESH_SKIP"));
  std::string Name;
  while (std::getline(SkipText, Name, ',')) {
    const auto Kind = std::find(std::begin(WriteKinds), std::end(WriteKinds), Name);
    if (Kind == std::end(WriteKinds)) ADD_FAILURE() << "no kind of write is named " << Name;
    else Skipped.insert(int(Kind - std::begin(WriteKinds)));
  }
  const std::string StepsText = Env("OSTRA_KEPT_FRESH_STEPS");
  const int Steps = StepsText.empty() ? 100 : std::stoi(StepsText);
  for (uint64_t Seed : SeedsToRun({1, 2, 3, 4})) TKeptAgainstFresh(Seed, Steps, Skipped).Run();
}

}  // namespace
