/*
 * Builds a Vela model from the compact definition text, line by line. SplitLine breaks each line
 * into tokens, and TFixtureBuilder dispatches on the first word. The builder keeps the current
 * database, table, nested schema and row columns between lines, so lines must come in order:
 * database, then table, its fields, then rows and row lines. Schema edits run in gmDesign and row
 * data in gmLoad, and the finished model is left in gmRuntime. Any fault throws EVelaFixture
 * naming the line.
 */
#include "VelaFixture.h"

#include <map>
#include <vector>

#include "KexIntf.h"
#include "SysUtils.h"

namespace {

// Quoted marks a token with any quoted part, so a quoted "null" or "#" stays a literal value.
struct TToken {
  std::string Text;
  bool Quoted = false;
};

// Splits one line into tokens; a token may start bare and continue quoted
// (ext:Code="a b").
std::vector<TToken> SplitLine(const std::string& Line, int LineNo) {
  // For example, ext:Code="a b" c gives the quoted token ext:Code=a b and the bare token c; ""
  // gives an empty quoted token.
  std::vector<TToken> Tokens;
  size_t I = 0;
  const size_t N = Line.size();
  while (true) {
    while (I < N && (Line[I] == ' ' || Line[I] == '\t' || Line[I] == '\r')) ++I;
    if (I >= N) break;
    TToken T;
    while (I < N && Line[I] != ' ' && Line[I] != '\t' && Line[I] != '\r') {
      if (Line[I] != '"') {
        T.Text += Line[I++];
        continue;
      }
      T.Quoted = true;
      ++I;
      while (true) {
        if (I >= N) throw EVelaFixture(Format("line %d: unterminated quote", LineNo));
        if (Line[I] == '"') {
          // A doubled quote inside quotes adds one quote character and stays inside the quoted
          // part.
          if (I + 1 < N && Line[I + 1] == '"') {
            T.Text += '"';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        T.Text += Line[I++];
      }
    }
    Tokens.push_back(std::move(T));
  }
  return Tokens;
}

// Maps the plain type words to engine data types; the map is built once, on first use.
const std::map<std::string, TVelaDataType>& DataTypes() {
  static const std::map<std::string, TVelaDataType> M = {
      {"string", dtString}, {"text", dtText},   {"int", dtLongInt}, {"int64", dtInt64},
      {"float", dtDouble},  {"bool", dtBoolean}, {"date", dtDateTime},
  };
  return M;
}

class TFixtureBuilder {
 public:
  explicit TFixtureBuilder(const Ref<IVelaEngine>& Engine) : FModel(Engine->CreateModel(false, nullptr)) {}

  Ref<IVelaModel> Build(const std::string& Text) {
    FModel->SetMode(gmDesign);
    size_t Pos = 0;
    // The test is <= so text after the last newline is read as a line too. Every line is counted,
    // even blank ones, so error numbers match the file.
    while (Pos <= Text.size()) {
      size_t End = Text.find('\n', Pos);
      if (End == std::string::npos) End = Text.size();
      ++FLineNo;
      Line(Text.substr(Pos, End - Pos));
      Pos = End + 1;
    }
    FModel->SetMode(gmRuntime);
    return FModel;
  }

 private:
  [[noreturn]] void Fail(const std::string& Msg) { throw EVelaFixture(Format("line %d: %s", FLineNo, Msg.c_str())); }

  void Line(const std::string& L) {
    std::vector<TToken> T = SplitLine(L, FLineNo);
    // Blank lines and lines whose first token starts with an unquoted # are skipped.
    if (T.empty() || (!T[0].Quoted && !T[0].Text.empty() && T[0].Text[0] == '#')) return;
    const std::string& Word = T[0].Text;
    if (Word == "database") {
      if (T.size() != 2) Fail("database takes one name");
      // FTable is cleared, so a table line must come before fields or rows in the new database.
      FDatabase = FModel->New(T[1].Text, "");
      FModel->Add(FDatabase);
      FTable = nullptr;
    } else if (Word == "table") {
      Table(T);
    } else if (Word == "field") {
      Field(T);
    } else if (Word == "end") {
      if (!FNestedSchema) Fail("end without a nested field");
      FNestedSchema = nullptr;
    } else if (Word == "rows") {
      if (!FTable) Fail("rows outside a table");
      if (FNestedSchema) Fail("rows inside a nested field");
      FColumns.clear();
      // Columns are checked against the table's top-level fields only, so a nested field's fields
      // cannot be row columns.
      for (size_t I = 1; I < T.size(); ++I) {
        if (!FTable->GetTableSchema()->GetFieldSchemas()->Find(T[I].Text)) Fail("no field " + T[I].Text);
        FColumns.push_back(T[I].Text);
      }
      // Rows are appended in gmLoad; a later table or field line switches back to gmDesign.
      FModel->SetMode(gmLoad);
    } else if (Word == "row") {
      Row(T);
    } else {
      Fail("unknown word " + Word);
    }
  }

  void Table(const std::vector<TToken>& T) {
    if (!FDatabase) Fail("table outside a database");
    if (T.size() < 2 || T.size() > 3) Fail("table takes a name and an optional kind");
    TVelaTableKind Kind = tkNormalTable;
    if (T.size() == 3) {
      if (T[2].Text != "prop") Fail("unknown table kind " + T[2].Text);
      Kind = tkPropTable;
    }
    FModel->SetMode(gmDesign);
    FTable = FDatabase->GetTables()->New(Kind);
    const std::string& Full = T[1].Text;
    // The name splits at the first colon: "FBFX:BQItem" gives namespace FBFX and name BQItem.
    const size_t Colon = Full.find(':');
    if (Colon != std::string::npos) {
      FTable->GetTableSchema()->SetNameSpace(Full.substr(0, Colon));
      FTable->SetName(Full.substr(Colon + 1));
    } else {
      FTable->SetName(Full);
    }
    FDatabase->GetTables()->Add(FTable);
    // A new table clears the columns, so its rows need their own rows line.
    FColumns.clear();
    FNestedSchema = nullptr;
  }

  void Field(const std::vector<TToken>& T) {
    if (!FTable) Fail("field outside a table");
    if (T.size() < 3) Fail("field takes a name and a type");
    FModel->SetMode(gmDesign);
    // While a nested field is open, fields go into its schema instead of the table's.
    Ref<IVelaFieldSchemas> Schemas =
        (FNestedSchema ? FNestedSchema : FTable->GetTableSchema())->GetFieldSchemas();
    const std::string& Type = T[2].Text;
    Ref<IVelaFieldSchema> F;
    Ref<IVelaNestedTableFieldSchema> Nested;
    if (Type == "nested") {
      if (FNestedSchema) Fail("a nested field inside a nested field");
      F = Schemas->Add(fkNestedTable);
      if (!Supports(F, Nested)) Fail("the engine gave no nested-table schema");
    } else if (Type == "pk") {
      F = Schemas->Add(fkPrimaryKey);
      // Key fields are always typed as long integers.
      F->SetDataType(dtLongInt);
    } else if (Type.rfind("fk=", 0) == 0) {
      F = Schemas->Add(fkForeignKey);
      F->SetDataType(dtLongInt);
      Ref<IVelaForeignKeyFieldSchema> Fk;
      if (!Supports(F, Fk)) Fail("the engine gave no foreign-key schema");
      // "fk=FBFX:BQItem" sets the master table name to FBFX:BQItem as written.
      Fk->SetMasterTableName(Type.substr(3));
    } else if (Type.rfind("enum=", 0) == 0) {
      F = Schemas->Add(fkEnum);
      Ref<IVelaEnumFieldSchema> Enum;
      if (!Supports(F, Enum)) Fail("the engine gave no enumeration schema");
      Enum->SetEnumNames(Type.substr(5));
    } else {
      auto It = DataTypes().find(Type);
      if (It == DataTypes().end()) Fail("unknown type " + Type);
      F = Schemas->Add(fkNormalData);
      F->SetDataType(It->second);
    }
    F->SetFieldName(T[1].Text);
    for (size_t I = 3; I < T.size(); ++I) Option(F, T[I].Text);
    // The nested schema takes effect only after this field's own options, so the following fields
    // go into it until "end".
    if (Nested) FNestedSchema = Nested->GetNestedTableSchema();
  }

  void Option(const Ref<IVelaFieldSchema>& F, const std::string& O) {
    if (O == "index") {
      F->SetIsIndexField(true);
    } else if (O.rfind("len=", 0) == 0) {
      int Len = 0;
      // The length must parse as an integer from 0 to 65535.
      if (!TryStrToInt(O.substr(4), Len) || Len < 0 || Len > 65535) Fail("bad length " + O);
      F->SetStrLength(Len);
    } else if (O.rfind("display=", 0) == 0) {
      F->SetDisplayName(O.substr(8));
    } else if (O.rfind("ext:", 0) == 0) {
      const size_t Eq = O.find('=');
      // Eq equal to 4 means an empty code, as in "ext:=x".
      if (Eq == std::string::npos || Eq == 4) Fail("ext takes Code=Value");
      Ref<IVelaExtPropDef> D = F->GetExtPropDefs()->Add();
      D->SetCode(O.substr(4, Eq - 4));
      D->SetValue(O.substr(Eq + 1));
    } else if (O.rfind("lookup=", 0) == 0) {
      std::vector<std::string> P;
      std::string Rest = O.substr(7);
      size_t Pos = 0;
      // Splits at semicolons into at most four parts: "Dict;ID;Name;Kind = 1" gives table Dict,
      // result ID, description Name and condition Kind = 1.
      while (true) {
        const size_t Semi = Rest.find(';', Pos);
        P.push_back(Rest.substr(Pos, Semi == std::string::npos ? std::string::npos : Semi - Pos));
        if (Semi == std::string::npos || P.size() == 4) break;
        Pos = Semi + 1;
      }
      if (P.size() < 3) Fail("lookup takes table;result;description[;condition]");
      F->SetLookupKind(lkTable);
      F->SetLookupTableName(P[0]);
      F->SetLookupResult(P[1]);
      F->SetLookupDescription(P[2]);
      if (P.size() == 4) F->SetLookupCondition(P[3]);
    } else {
      Fail("unknown field option " + O);
    }
  }

  void Row(const std::vector<TToken>& T) {
    if (!FTable || FColumns.empty()) Fail("row without rows");
    // Every row must give exactly one value per column of the last rows line.
    if (T.size() - 1 != FColumns.size())
      Fail(Format("row has %d values for %d fields", int(T.size() - 1), int(FColumns.size())));
    Ref<IVelaRecord> R = FTable->NewRecord();
    for (size_t I = 0; I < FColumns.size(); ++I) {
      const TToken& V = T[I + 1];
      // Only an unquoted null makes the field Null; "null" in quotes is stored as text.
      if (!V.Quoted && V.Text == "null") {
        R->GetFieldByName(FColumns[I])->SetIsNull(true);
        continue;
      }
      try {
        // The engine converts the text; its exception is raised again with the field name and line
        // number.
        R->SetAsString(FColumns[I], V.Text);
      } catch (const Exception& E) {
        Fail(FColumns[I] + ": " + E.what());
      }
    }
    FTable->Append(R);
  }

  Ref<IVelaModel> FModel;
  Ref<IVelaDatabase> FDatabase;
  Ref<IVelaTable> FTable;
  // While set, fields go into the nested table of the last nested field.
  Ref<IVelaTableSchema> FNestedSchema;
  // The field names of the last rows line, in the order row values fill them.
  std::vector<std::string> FColumns;
  int FLineNo = 0;
};

}  // namespace

// A fresh builder per call, so no state carries over between definitions.
Ref<IVelaModel> BuildFixtureModel(const Ref<IVelaEngine>& Engine, const std::string& Text) {
  return TFixtureBuilder(Engine).Build(Text);
}

void WriteFixtureModel(const Ref<IVelaEngine>& Engine, const std::string& Text, const std::string& FileName) {
  Ref<IVelaModel> Model = BuildFixtureModel(Engine, Text);
  Engine->CreateModelXMLWriter()->Write(FileName, Model, true, true);
}
