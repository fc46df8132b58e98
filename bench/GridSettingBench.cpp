// Two costs of the grid setting, each beside a baseline doing the same work
// without it.
//
// Rules: FindRule for three kinds over the 100,000 cells of a real table
// (10,000 records, 10 columns) with ten rules, each with a record and a field
// condition; beside the same twenty conditions compiled once as plain
// expression parsers of the same engine, walked in the same order and fed
// the same values by the same callbacks, names bound to the same types. What the ratio shows is the cost of
// the setting's parsers, kind index and matching around the engine.
//
// Reader: reading a setting of 2,000 columns and 4 bands from its XML text
// into a new setting, beside parsing the same text into the XML document
// alone (which the reader also does first).
#include <benchmark/benchmark.h>

#include <QObject>

#include <string>
#include <vector>

#include "LumenXMLUtils.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingXML.h"
#include "VelaEngineRoot.h"
#include "VelaUtils.h"

namespace {

constexpr int Records = 10000;
constexpr int Columns = 10;

struct TRuleDef {
  TVelaGridRuleType Kind;
  const char* Record;
  const char* Field;
};

// Ten rules of three kinds; most cells pass over several before a match.
const TRuleDef RuleDefs[] = {
    {grtFont, "qty > 900", "FieldName = 'qty'"},
    {grtFont, "cnt = 3", "IsNull = False"},
    {grtFont, "flag", "ColNo > 5"},
    {grtFont, "qty < 10", "FieldName <> ''"},
    {grtBackColor, "cnt > 7", "DataType = 7"},
    {grtBackColor, "code = 'x17'", "FieldName = 'code'"},
    {grtBackColor, "qty >= 0", "ColNo = 2"},
    {grtReadonly, "flag and cnt > 5", "Readonly"},
    {grtReadonly, "qty > 500", "FieldName = 'cnt'"},
    {grtReadonly, "not flag", "ColNo < 3"},
};
const TVelaGridRuleType Kinds[] = {grtFont, grtBackColor, grtReadonly};
const char* const FieldNames[] = {"ID", "qty", "code", "cnt", "flag"};

Ref<IVelaModel> BuildModel() {
  Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, nullptr);
  auto D = M->New("DB", "");
  M->Add(D);
  auto T = D->GetTables()->New(tkNormalTable);
  T->SetName("Bill");
  D->GetTables()->Add(T);
  auto S = T->GetTableSchema()->GetFieldSchemas();
  struct {
    const char* Name;
    TVelaFieldKind Kind;
    TVelaDataType Type;
  } const Fields[] = {{"ID", fkPrimaryKey, dtLongInt},
                      {"qty", fkNormalData, dtDouble},
                      {"code", fkNormalData, dtString},
                      {"cnt", fkNormalData, dtLongInt},
                      {"flag", fkNormalData, dtBoolean}};
  for (const auto& F : Fields) {
    auto FS = S->Add(F.Kind);
    FS->SetFieldName(F.Name);
    FS->SetDataType(F.Type);
  }
  M->SetMode(gmRuntime);
  for (int I = 0; I < Records; ++I) {
    auto R = T->NewRecord();
    R->SetAsInteger("ID", I + 1);
    R->SetAsFloat("qty", (I * 37) % 1000);
    R->SetAsString("code", "x" + std::to_string(I % 100));
    R->SetAsInteger("cnt", I % 10);
    R->SetAsBoolean("flag", I % 3 == 0);
    T->Append(R);
  }
  return M;
}

// The grid's value for a field variable of the record under evaluation.
void RecordValue(IVelaRecord* Record, IKexVarNode* Node) {
  const int Tag = Node->GetTag();
  // Field-condition variables (1000 on) are the setting's own; the grid's
  // read-only question about them is answered by the field here.
  if (Tag < 0 || Tag >= 1000 || !Record) return;
  Ref<IVelaField> F = Record->GetFields(Tag);
  switch (Tag) {
    case 1: Node->GetData()->SetAsFloat(F->GetAsFloat()); break;
    case 2: Node->GetData()->SetAsString(F->GetAsString()); break;
    case 4: Node->GetData()->SetAsBoolean(F->GetAsBoolean()); break;
    default: Node->GetData()->SetAsInteger(F->GetAsInteger()); break;
  }
}

struct TRuleWorld {
  Ref<IVelaModel> Model = BuildModel();
  Ref<IVelaTable> Table = Model->FindTable("", "Bill");
  QObject Form;
  TVelaDBGridSetting* Setting = new TVelaDBGridSetting(&Form);
  std::vector<Ref<IVelaRecord>> Rows;

  TRuleWorld() {
    SetVelaDBKexEngine([] { return VelaDefaultKexEngine(); });
    for (int C = 0; C < Columns; ++C) Setting->ColSettings().Add(-1);
    TVelaDBTableSetting* B = Setting->TableSettings().Add(-1);
    B->SetRefTableName("Bill");
    B->SetView(Ref<IVelaView>(Table.get()));
    for (int C = 0; C < Columns; ++C) B->FieldSettings().Items(C)->SetEditFieldName(FieldNames[C % 5]);
    for (const TRuleDef& D : RuleDefs) {
      TVelaDBGridRule* R = B->Rules().Add(-1, D.Kind);
      R->SetRecordCondition(D.Record);
      R->SetFieldCondition(D.Field);
    }
    Setting->SetDesignState(false);
    for (int I = 0; I < Table->GetRecordCount(); ++I) Rows.push_back(Table->GetRecords(I));
  }
};

TRuleWorld& World() {
  static TRuleWorld* W = new TRuleWorld();
  return *W;
}

void BM_FindRule(benchmark::State& State) {
  TRuleWorld& W = World();
  TVelaDBTableSetting* B = W.Setting->TableSettings().Items(0);
  IVelaRecord* Current = nullptr;
  TVelaDBGridQueryValueEvent Callback = [&](int, int, TLumenInterfaceList*, IVelaRecord*, IKexVarNode* Node) {
    RecordValue(Current, Node);
  };
  std::vector<Ref<IVelaField>> Fields(Columns);
  for (auto _ : State) {
    int Found = 0;
    for (const Ref<IVelaRecord>& R : W.Rows) {
      Current = R.get();
      for (int C = 0; C < Columns; ++C) {
        Ref<IVelaField> F = R->GetFields(C % 5);
        for (TVelaGridRuleType K : Kinds)
          Found += B->Rules().FindRule(K, B->FieldSettings().Items(C), {}, 0, C, R.get(), F, Callback, nullptr) ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(Found);
  }
  State.SetItemsProcessed(State.iterations() * Records * Columns);
}

// The baseline: the same conditions as plain parsers, each name bound once
// to the same tags, fed the same values.
struct TPlainRule {
  TVelaGridRuleType Kind;
  Ref<IKexParser> Record;
  Ref<IKexParser> Field;
};

void BM_PlainParsers(benchmark::State& State) {
  TRuleWorld& W = World();
  Ref<IKexEngine> Engine = W.Table->GetKexEngine();
  Ref<IVelaFieldSchemas> Schemas = W.Table->GetTableSchema()->GetFieldSchemas();
  const char* const FieldVars[] = {"FieldName", "DataType", "ColNo", "IsNull", "Readonly"};
  std::vector<TPlainRule> Rules;
  for (const TRuleDef& D : RuleDefs) {
    TPlainRule P{D.Kind, Engine->CreateParser(), Engine->CreateParser()};
    P.Record->SetExpression(D.Record, {}, {}, nullptr, nullptr, [&](void*, IKexVarNode* N) {
      // The types the setting binds fields to: the provider forms.
      const int I = Schemas->IndexOf(N->GetVarCode());
      N->SetDataType(uint8_t(VelaDataTypeToKexDataType(Schemas->GetItems(I)->GetDataType()) + 20));
      N->SetTag(I);
    });
    P.Field->SetExpression(D.Field, {}, {}, nullptr, nullptr, [&](void*, IKexVarNode* N) {
      for (int I = 0; I < 5; ++I)
        if (SameText(N->GetVarCode(), FieldVars[I])) {
          N->SetDataType(I == 0 ? edtString : I < 3 ? edtInteger : edtBoolean);
          N->SetTag(I);
        }
    });
    Rules.push_back(P);
  }
  IVelaRecord* Current = nullptr;
  IVelaField* Field = nullptr;
  int Col = 0;
  for (TPlainRule& P : Rules) {
    P.Record->SetOnQueryVarValue([&](void*, IKexVarNode* N) { RecordValue(Current, N); }, nullptr);
    P.Field->SetOnQueryVarValue(
        [&](void*, IKexVarNode* N) {
          Ref<IKexData> D = N->GetData();
          switch (N->GetTag()) {
            case 0: D->SetAsString(Field->GetFieldName()); break;
            case 1: D->SetAsInteger(int(Field->GetDataType())); break;
            case 2: D->SetAsInteger(Col); break;
            case 3: D->SetAsBoolean(Field->GetIsNull()); break;
            default: D->SetAsBoolean(Field->GetReadonly()); break;
          }
        },
        nullptr);
  }
  auto True = [](const Ref<IKexData>& R) { return !R->GetIsInvalid() && !R->GetIsNull() && R->GetAsBoolean(); };
  for (auto _ : State) {
    int Found = 0;
    for (const Ref<IVelaRecord>& R : W.Rows) {
      Current = R.get();
      for (Col = 0; Col < Columns; ++Col) {
        Ref<IVelaField> F = R->GetFields(Col % 5);
        Field = F.get();
        for (TVelaGridRuleType K : Kinds) {
          for (TPlainRule& P : Rules) {
            if (P.Kind != K) continue;
            P.Record->Evaluate();
            if (!True(P.Record->GetResult())) continue;
            P.Field->Evaluate();
            if (!True(P.Field->GetResult())) continue;
            ++Found;
            break;
          }
        }
      }
    }
    benchmark::DoNotOptimize(Found);
  }
  State.SetItemsProcessed(State.iterations() * Records * Columns);
}

// --- the reader

const std::string& LargeSettingText() {
  static const std::string Text = [] {
    TVelaDBGridSetting S(nullptr);
    for (int C = 0; C < 2000; ++C) {
      TVelaDBColSetting* Col = S.ColSettings().Add(-1);
      Col->SetDisplayWidth(60 + C % 40);
      Col->SetIdentity("C" + std::to_string(C));
    }
    S.TitleRows().SetCount(2);
    for (int C = 0; C < 2000; ++C) {
      S.TitleRows().Items(0)->Cells(C)->SetCaption("组" + std::to_string(C / 10));
      S.TitleRows().Items(1)->Cells(C)->SetCaption("列" + std::to_string(C));
    }
    for (int B = 0; B < 4; ++B) {
      TVelaDBTableSetting* Band = S.TableSettings().Add(-1);
      Band->SetRefTableName("T" + std::to_string(B));
      for (int C = 0; C < 2000; ++C) {
        TVelaDBFieldSetting* F = Band->FieldSettings().Items(C);
        F->SetEditFieldName("F" + std::to_string(C));
        if (C % 7 == 0) F->GetCellFormat().SetFontStyle(1);
      }
      for (int K = 0; K < 20; ++K) Band->Rules().Add(-1, K)->SetRecordCondition("F1 > " + std::to_string(K));
      TVelaDBTotalRowFieldSettings* T = Band->AddTotalRow(-1);
      for (int C = 0; C < 2000; C += 5) T->Cells(C)->SetValue("=grid.sum(F" + std::to_string(C) + ")");
    }
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    TVelaDBGridSettingXMLWriter::WriteToXML(Doc, &S);
    return Doc->GetXML();
  }();
  return Text;
}

void BM_ReadSetting(benchmark::State& State) {
  const std::string& Text = LargeSettingText();
  for (auto _ : State) {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    Doc->SetXML(Text);
    TVelaDBGridSetting S(nullptr);
    TVelaDBGridSettingXMLReader::ReadFromXML(Doc, &S);
    benchmark::DoNotOptimize(S.ColSettings().Count());
  }
  State.SetBytesProcessed(State.iterations() * int64_t(Text.size()));
}

void BM_ParseDocumentOnly(benchmark::State& State) {
  const std::string& Text = LargeSettingText();
  for (auto _ : State) {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    Doc->SetXML(Text);
    benchmark::DoNotOptimize(Doc->GetDocumentElement().get());
  }
  State.SetBytesProcessed(State.iterations() * int64_t(Text.size()));
}

}  // namespace

BENCHMARK(BM_FindRule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParsers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDocumentOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
