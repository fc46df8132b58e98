/*
 * Saves a model, with its databases, tables, schemas and rows, as one UTF-8 XML document, and
 * reads such a document back into an empty model. TWriter walks model, databases, tables, fields
 * and records depth first and appends escaped text to Out; when it has a stream, it hands the text
 * over in chunks of about a megabyte. TReader is a small hand-written XML scanner over a view of
 * the whole text. Next yields start and end tags with their attributes, and one method per element
 * checks names, counts, duplicates and nesting while it builds schema objects and records. Every
 * read error carries a line and column, and ReadText then clears the model so that no partly read
 * model remains.
 */
#include "VelaModelXML.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Classes.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaModel.h"
#include "VelaTable.h"
#include "VelaException.h"
#include "VelaValues.h"

namespace {

// ---------------------------------------------------------------------------
// Names of enumerations in the file.

const char* const KindNames[] = {"PrimaryKey", "ForeignKey", "NormalData", "Enum",
                                 "Expr",       "Calc",       "NullExprData", "NestedTable"};
// Each table maps an enumeration's value to its name by position. The writer indexes it with the
// value, and NameIndex turns a name back into that index, which is cast straight to the
// enumeration, so each table's order must follow its enumeration's declaration.
const char* const DataTypeNames[] = {"String", "Boolean", "LongInt", "ShortInt", "Byte",  "SmallInt", "Word",
                                     "Double", "Decimal", "DateTime", "Text",    "Blob",  "Table",    "Int64"};
const char* const TableKindNames[] = {"Normal", "Prop", "Nested", "Temp"};
const char* const LookupKindNames[] = {"None", "Table", "List", "SQL"};
const char* const RelationshipNames[] = {"OneToMany", "OneToOne"};

// Gives the position of Text in Names, ignoring letter case (SameText), or -1 when it is absent;
// for example "int64" in DataTypeNames gives 13.
template <size_t N>
int NameIndex(const char* const (&Names)[N], std::string_view Text) {
  for (size_t I = 0; I < N; ++I)
    if (SameText(Names[I], Text)) return int(I);
  return -1;
}

// The depth limit for nested tables. The writer (Table) and the reader (FieldElement, Row) both
// check it, so deeply nested input ends in an error and not in recursion without bound.
constexpr int MaxNesting = 32;

// ---------------------------------------------------------------------------
// Base64 for blob values.

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 with '=' padding. Each three bytes become four characters; a tail of one byte
// gives two characters and "==", and a tail of two bytes gives three characters and "=".
void Base64Append(std::string& Out, std::string_view In) {
  size_t I = 0;
  // The test I + 2 < size takes whole groups only: for 5 bytes the loop reads bytes 0 to 2 and
  // leaves I = 3, with two bytes for the tail.
  for (; I + 2 < In.size(); I += 3) {
    uint32_t V = uint32_t(uint8_t(In[I])) << 16 | uint32_t(uint8_t(In[I + 1])) << 8 | uint8_t(In[I + 2]);
    Out += B64[V >> 18];
    Out += B64[(V >> 12) & 63];
    Out += B64[(V >> 6) & 63];
    Out += B64[V & 63];
  }
  if (I < In.size()) {
    uint32_t V = uint32_t(uint8_t(In[I])) << 16;
    if (I + 1 < In.size()) V |= uint32_t(uint8_t(In[I + 1])) << 8;
    Out += B64[V >> 18];
    Out += B64[(V >> 12) & 63];
    // The third character carries data only when the tail holds two bytes; with one byte it is
    // padding.
    Out += I + 1 < In.size() ? B64[(V >> 6) & 63] : '=';
    Out += '=';
  }
}

// Accepts only padded Base64 whose length is a multiple of four, with no white space. It returns
// false on any other character, on a '=' outside the last two places of the last group, and on a
// data character after a '='. Each group adds 3 - Pad bytes to Out, which is cleared first.
bool Base64Decode(std::string_view In, std::string& Out) {
  if (In.size() % 4) return false;
  Out.clear();
  auto Val = [](char C) -> int {
    if (C >= 'A' && C <= 'Z') return C - 'A';
    if (C >= 'a' && C <= 'z') return C - 'a' + 26;
    if (C >= '0' && C <= '9') return C - '0' + 52;
    if (C == '+') return 62;
    if (C == '/') return 63;
    return -1;
  };
  for (size_t I = 0; I < In.size(); I += 4) {
    int V[4];
    int Pad = 0;
    for (int J = 0; J < 4; ++J) {
      char C = In[I + size_t(J)];
      // Padding is allowed only in the final group at J = 2 or 3. Pad counts it, so the check at
      // 263 refuses a data character that follows a '=', as in "QQ=Q".
      if (C == '=' && I + 4 == In.size() && J >= 2) {
        V[J] = 0;
        ++Pad;
        continue;
      }
      if (Pad) return false;
      V[J] = Val(C);
      if (V[J] < 0) return false;
    }
    uint32_t W = uint32_t(V[0]) << 18 | uint32_t(V[1]) << 12 | uint32_t(V[2]) << 6 | uint32_t(V[3]);
    Out += char(W >> 16);
    // "QQ==" has Pad 2 and yields only the first byte; "QUI=" has Pad 1 and yields two.
    if (Pad < 2) Out += char((W >> 8) & 255);
    if (Pad < 1) Out += char(W & 255);
  }
  return true;
}

// Encodes one code point as one to four UTF-8 bytes, chosen by its range; for example 0xE9 gives
// 0xC3 0xA9. There is no range check here: the only caller, Value, has already limited Cp to
// 1..0x10FFFF and excluded surrogates.
void AppendUTF8(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out += char(Cp);
  } else if (Cp < 0x800) {
    Out += char(0xC0 | (Cp >> 6));
    Out += char(0x80 | (Cp & 63));
  } else if (Cp < 0x10000) {
    Out += char(0xE0 | (Cp >> 12));
    Out += char(0x80 | ((Cp >> 6) & 63));
    Out += char(0x80 | (Cp & 63));
  } else {
    Out += char(0xF0 | (Cp >> 18));
    Out += char(0x80 | ((Cp >> 12) & 63));
    Out += char(0x80 | ((Cp >> 6) & 63));
    Out += char(0x80 | (Cp & 63));
  }
}

// Names written as attribute names: letters (any non-ASCII too), digits,
// '_', '-', '.', not starting with a digit, '-' or '.'.
bool IsXMLName(std::string_view N) {
  // Rows write each field's value as an attribute named after the field, so both the writer
  // (Field) and the reader (FieldElement) refuse a field name that fails this test. An empty name
  // fails at once.
  if (N.empty()) return false;
  for (size_t I = 0; I < N.size(); ++I) {
    unsigned char C = uint8_t(N[I]);
    bool Letter = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C >= 0x80;
    bool Other = (C >= '0' && C <= '9') || C == '-' || C == '.';
    if (!Letter && !(I > 0 && Other)) return false;
  }
  return true;
}

// ===========================================================================
// Writer.

class TWriter {
public:
  // The text built so far. Without a Sink it is the whole document that WriteText returns; with a
  // Sink it holds at most about one chunk between flushes.
  std::string Out;
  // With a sink the text goes out in pieces of about a megabyte (no copy of
  // the whole file in memory); without one it all stays in Out.
  TStream* Sink = nullptr;

  // The single entry point. It writes the root's attributes, the model's ext props and constants,
  // then each database, and flushes the rest at the end.
  void Model(TVelaModel* M) {
    if (Sink) {
      // Row checks the size only before it starts a row, so Out can grow past ChunkSize by the
      // text of one row; the extra 64 KB covers the usual overshoot without a reallocation.
      Out.reserve(ChunkSize + (64 << 10));
    } else {
      // One allocation for the usual file: about 14 bytes per stored value.
      size_t Cells = 0;
      // The estimate allows one cell more than the field count per record. For example, 1000
      // records of 9 fields give 10000 cells, and so 65536 + 140000 bytes reserved.
      M->ForEachTable([&](TVelaTable* T) { Cells += T->Records().size() * size_t(T->Schema()->Fields()->Count() + 1); });
      Out.reserve((1 << 16) + Cells * 14);
    }
    // FormatVersion "1" is the only version that the reader's ModelElement accepts.
    Out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelaModel FormatVersion=\"1\"";
    Attr("Name", M->FName);
    Attr("AliasName", M->FAliasName);
    Attr("DisplayName", M->FDisplayName);
    Attr("BizVersion", M->FBizVersion);
    Attr("ExtData", M->FExtData);
    Attr("Remark", M->FRemark);
    Attr("RequiredTriggerDLLFiles", M->FRequiredTriggerDLLFiles);
    Out += ">\n";
    ExtProps(M->ExtProps(), 1);
    Consts(M->Consts(), 1);
    for (auto& D : M->Databases()) Database(D.get());
    Out += "</VelaModel>\n";
    Flush();
  }

  // Hands Out to the stream and empties it, keeping its capacity for the next chunk. Without a
  // sink it does nothing, because Out is then the result.
  void Flush() {
    if (!Sink) return;
    Sink->WriteString(Out);
    Out.clear();
  }

private:
  static constexpr size_t ChunkSize = 1 << 20;

  // Two spaces per level. This is only for layout: the reader skips white space between elements.
  void Indent(int Level) { Out.append(size_t(Level) * 2, ' '); }

  // Bytes that an attribute value cannot hold as they are.
  static bool NeedsEscape(unsigned char C) { return C < 0x20 || C == '&' || C == '<' || C == '>' || C == '"'; }

  // A first scan looks for a byte that needs escaping. Text without one is appended in a single
  // piece; otherwise the runs between escaped bytes are copied as they are. Bytes from 0x80 up
  // pass through, since the text is UTF-8.
  void Escaped(std::string_view V) {
    size_t I = 0;
    while (I < V.size() && !NeedsEscape(uint8_t(V[I]))) ++I;
    if (I == V.size()) {
      Out.append(V.data(), V.size());
      return;
    }
    size_t Start = 0;
    for (; I < V.size(); ++I) {
      unsigned char C = uint8_t(V[I]);
      const char* Rep = nullptr;
      char Buf[8];
      if (C == '&') Rep = "&amp;";
      else if (C == '<') Rep = "&lt;";
      else if (C == '>') Rep = "&gt;";
      else if (C == '"') Rep = "&quot;";
      else if (C == 0) {
        // A NUL cannot go out raw or as "&#0;", because the reader refuses both forms, so the
        // write fails instead.
        throw EVelaException("文本中的 NUL 字符不能写入模型文件", -1);
      } else if (C < 0x20) {
        // Other control bytes go out as decimal references; for example a tab (9) becomes "&#9;".
        // The reader turns a raw tab, CR or newline in an attribute into a space, but a reference
        // back into the byte itself, so this keeps such bytes intact.
        std::snprintf(Buf, sizeof Buf, "&#%d;", int(C));
        Rep = Buf;
      } else continue;
      Out.append(V.data() + Start, I - Start);
      Out += Rep;
      Start = I + 1;
    }
    Out.append(V.data() + Start, V.size() - Start);
  }

  // Leaves an empty value out altogether. An absent attribute leaves the reader's object as it was
  // created.
  void Attr(const char* Name, std::string_view Value) {
    if (Value.empty()) return;
    Out += ' ';
    Out += Name;
    Out += "=\"";
    Escaped(Value);
    Out += '"';
  }
  // Writes the attribute even when it is empty. It is used for attributes the reader requires,
  // such as Code, Name, Kind and DataType.
  void AttrAlways(const char* Name, std::string_view Value) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    Escaped(Value);
    Out += '"';
  }
  // Bool and Int write an attribute only when its value differs from Default. The reader does not
  // set an absent attribute, so each Default here has to equal the value a new object starts with,
  // or the value would change on a round trip.
  void Bool(const char* Name, bool Value, bool Default) {
    if (Value != Default) AttrAlways(Name, Value ? "True" : "False");
  }
  void Int(const char* Name, int64_t Value, int64_t Default) {
    if (Value != Default) AttrAlways(Name, IntToStr(Value));
  }

  // One self-closing ExtProp element per definition, kept in list order. Code is always written,
  // and the reader refuses a blank one.
  void ExtProps(TVelaExtPropDefs* L, int Level) {
    for (int I = 0; I < L->GetCount(); ++I) {
      auto D = L->GetItems(I);
      Indent(Level);
      Out += "<ExtProp";
      AttrAlways("Code", D->GetCode());
      Attr("Value", D->GetValue());
      Out += "/>\n";
    }
  }

  void Consts(TVelaConstDefs* L, int Level) {
    for (auto& C : L->Items()) {
      Indent(Level);
      Out += "<Const";
      AttrAlways("Code", C->FCode);
      Attr("Description", C->FDescription);
      Attr("Value", C->FValue);
      Out += "/>\n";
    }
  }

  // Writes a database's attributes, then its ext props, constants, scripts and tables. The reader
  // accepts these children in any order but keeps each list's order.
  void Database(TVelaDatabase* D) {
    Indent(1);
    Out += "<Database";
    AttrAlways("Name", D->FName);
    Attr("AliasName", D->FAliasName);
    Attr("DisplayName", D->FDisplayName);
    Attr("ExtData", D->FExtData);
    Attr("Remark", D->FRemark);
    Bool("LogCommand", D->FLogCommand, false);
    Out += ">\n";
    ExtProps(D->ExtProps(), 2);
    Consts(D->Consts(), 2);
    for (auto& S : D->Scripts()->Items()) {
      Indent(2);
      Out += "<Script";
      AttrAlways("Name", S->FName);
      Attr("Text", S->FScriptText);
      Out += "/>\n";
    }
    // Database tables pass their TVelaTable so that their rows are written; the schemas of nested
    // fields come through Field with T null.
    for (auto& T : D->Tables()->Items()) Table(T.get(), T->Schema(), 2, 0);
    Indent(1);
    Out += "</Database>\n";
  }

  void Table(TVelaTable* T, TVelaTableSchema* S, int Level, int Depth) {
    // Depth counts the nested schemas above this one, and a chain deeper than MaxNesting stops the
    // write.
    if (Depth > MaxNesting) throw EVelaException("嵌套表层数过多", -1);
    Indent(Level);
    Out += "<Table";
    // Kind is written only for a table that is not normal; a Table with no Kind reads back as
    // normal.
    if (S->FTableKind != tkNormalTable) AttrAlways("Kind", TableKindNames[S->FTableKind]);
    AttrAlways("Name", S->FName);
    Attr("NameSpace", S->FNameSpace);
    Attr("AliasName", S->FAliasName);
    Attr("DisplayName", S->FDisplayName);
    Attr("Catalog", S->FCatalog);
    Attr("Remark", S->FRemark);
    Attr("ExtData", S->FExtData);
    Attr("KeyValueMacroFriendTableNames", S->FKeyValueMacroFriendTableNames);
    // The default of 1 must match the value a new schema starts with, because the reader leaves
    // the field unset when the attribute is absent.
    Int("PrimaryKeyMinVal", S->FPrimaryKeyMinVal, 1);
    Bool("RowRefEnable", S->FRowRefEnable, false);
    Bool("CommandEnable", S->FCommandEnable, false);
    Bool("ApplyUpdateEnabled", S->FApplyUpdateEnabled, true);
    Out += ">\n";
    ExtProps(S->ExtProps(), Level + 1);
    for (int I = 0; I < S->Fields()->Count(); ++I) {
      TVelaFieldSchema* F = S->Fields()->Item(I);
      // A rename can give a field the name of another (letter case aside),
      // which the reader refuses as a repeated field.
      if (S->Fields()->IndexOf(F->FFieldName) != I)
        throw EVelaException(Format("字段名[%s]重复，不能写入模型文件", F->FFieldName.c_str()), -1);
      Field(F, Level + 1, Depth);
    }
    for (auto& M : S->Macros()->Items()) {
      Indent(Level + 1);
      Out += "<Macro";
      AttrAlways("Code", M->FCode);
      Attr("AliasCode", M->FAliasCode);
      Attr("Description", M->FDescription);
      Attr("ValueExpr", M->FValueExpr);
      Attr("ExtData", M->FExtData);
      Attr("Remark", M->FRemark);
      Out += "/>\n";
    }
    // The KeyValueMacro element is written only when at least one of its three names is set.
    TVelaKeyValueMacroDef* K = S->KeyValueMacro();
    if (!K->FCodeFieldName.empty() || !K->FDescriptionFieldName.empty() || !K->FValueFieldName.empty()) {
      Indent(Level + 1);
      Out += "<KeyValueMacro";
      Attr("CodeFieldName", K->FCodeFieldName);
      Attr("DescriptionFieldName", K->FDescriptionFieldName);
      Attr("ValueFieldName", K->FValueFieldName);
      Out += "/>\n";
    }
    Consts(S->Consts(), Level + 1);
    // The position in this array is the rule index passed to Rules(R). The reader's TableBody maps
    // the four tag names back to the same 0 to 3.
    const char* RuleNames[] = {"InsertRule", "DeleteRule", "MoveRule", "ModifyRule"};
    for (int R = 0; R < 4; ++R)
      for (auto& D : S->Rules(R)->Items()) {
        Indent(Level + 1);
        Out += '<';
        Out += RuleNames[R];
        AttrAlways("Name", D->FName);
        Attr("Constraint", D->FConstraint);
        Attr("ConstraintErrMsg", D->FConstraintErrMsg);
        Attr("Remark", D->FRemark);
        Out += "/>\n";
      }
    for (auto& D : S->ReadonlyRules()->Items()) {
      Indent(Level + 1);
      Out += "<ReadonlyRule";
      AttrAlways("Name", D->FName);
      Attr("RecordConstraint", D->FRecordConstraint);
      Attr("FieldConstraint", D->FFieldConstraint);
      Attr("ConstraintErrMsg", D->FConstraintErrMsg);
      Attr("Remark", D->FRemark);
      Out += "/>\n";
    }
    // Only a database table carries rows. Count goes first so that the reader can reserve room and
    // then check that the number of rows agrees.
    if (T) {
      Indent(Level + 1);
      Out += "<Rows Count=\"";
      Out += IntToStr(T->GetRecordCount());
      Out += "\">\n";
      for (auto& R : T->Records()) Row(R.get(), S, Level + 2, Depth);
      Indent(Level + 1);
      Out += "</Rows>\n";
    }
    Indent(Level);
    Out += "</Table>\n";
  }

  void Field(TVelaFieldSchema* F, int Level, int Depth) {
    // The field name becomes an attribute name on every R element, so a name that fails IsXMLName
    // could not be read back.
    if (!IsXMLName(F->FFieldName))
      throw EVelaException(Format("字段名[%s]不能写入模型文件", F->FFieldName.c_str()), -1);
    Indent(Level);
    Out += "<Field";
    AttrAlways("Name", F->FFieldName);
    // KindNames and DataTypeNames are indexed directly by the enumeration's value.
    AttrAlways("Kind", KindNames[F->FFieldKind]);
    AttrAlways("DataType", DataTypeNames[F->FDataType]);
    Attr("AliasName", F->FAliasName);
    Attr("DisplayName", F->FDisplayName);
    Attr("Hint", F->FHint);
    Attr("Remark", F->FRemark);
    Attr("ExtData", F->FExtData);
    Bool("ApplyUpdateEnabled", F->FApplyUpdateEnabled, true);
    Int("Precision", F->FPrecision, 0);
    Bool("IgnoreZero", F->FIgnoreZero, false);
    Bool("IsUniCode", F->FIsUniCode, false);
    Int("StrLength", F->FStrLength, 0);
    Bool("TrimSpace", F->FTrimSpace, false);
    Bool("CaseSensitive", F->FCaseSensitive, false);
    Bool("Required", F->FRequired, false);
    if (F->FLookupKind != lkNone) AttrAlways("LookupKind", LookupKindNames[F->FLookupKind]);
    Attr("LookupList", F->FLookupList);
    Attr("LookupSQL", F->FLookupSQL);
    Attr("LookupTableName", F->FLookupTableName);
    Attr("LookupDescription", F->FLookupDescription);
    Attr("LookupResult", F->FLookupResult);
    Attr("LookupCondition", F->FLookupCondition);
    Attr("LookupNullStr", F->FLookupNullStr);
    Attr("ReadonlyExpr", F->FReadonlyExpr);
    Attr("DefaultExpr", F->FDefaultExpr);
    Attr("RequiredErrMsg", F->FRequiredErrMsg);
    Bool("IsUnique", F->FIsUnique, false);
    Attr("IsUniqueErrMsg", F->FIsUniqueErrMsg);
    Bool("IsIndexField", F->FIsIndexField, false);
    Attr("Constraint", F->FConstraint);
    Attr("ConstraintErrMsg", F->FConstraintErrMsg);
    Attr("MasterTableName", F->FMasterTableName);
    Bool("Aggregate", F->FAggregate, false);
    // Relationship is written only when it differs from OneToMany, which the reader assumes when
    // the attribute is absent.
    if (F->FRelationship != mdrOneToMany) AttrAlways("Relationship", RelationshipNames[F->FRelationship]);
    Attr("EnumNames", F->FEnumNames);
    Bool("CalcResultApplyUpdateEnabled", F->FCalcResultApplyUpdateEnabled, false);
    Attr("CalcExpr", F->FCalcExpr);
    Attr("NullExpr", F->FNullExpr);
    // A nested field's schema goes inside its Field element as a Table with no rows, one level
    // deeper.
    bool Nested = F->FFieldKind == fkNestedTable && F->FNestedSchema;
    // A field with no ext props and no nested schema is closed at once with "/>".
    if (F->ExtProps()->GetCount() == 0 && !Nested) {
      Out += "/>\n";
      return;
    }
    Out += ">\n";
    ExtProps(F->ExtProps(), Level + 1);
    if (Nested) Table(nullptr, F->FNestedSchema.get(), Level + 1, Depth + 1);
    Indent(Level);
    Out += "</Field>\n";
  }

  // Writes one non-null cell without quotes, in the forms WrittenCell reads exactly: decimal
  // integers, True or False, exact float and date text, Base64 for blobs, and escaped text for the
  // rest. Expression fields count as text here, as they do in ParseValue.
  void Value(TVelaFieldSchema* F, const TVelaCell& C) {
    TVelaDataType T = F->FFieldKind == fkExpr ? dtText : F->FDataType;
    // The reader takes what CellFitsType takes (text is checked below): a
    // cell of another kind than its field's goes out as the value it
    // converts to, one that does not convert is not written, so that no
    // file of ours fails to read back.
    if ((C.index() != 3 || StorageOf(T) != TVelaStorage::Text) && !CellFitsType(T, C)) {
      TVelaCell Settled = C;
      if (!VelaSettleCell(T, Settled))
        throw EVelaException(Format("模型文件不能写入：字段[%s]的值[%s]不是 %s 类型", F->FFieldName.c_str(),
                                    CellToString(OwnCellType(C), C).c_str(), DataTypeNames[T]),
                             -1);
      Value(F, Settled);
      return;
    }
    // Alternative 1 holds an int64 (Int), 2 a double (Float) and 3 text (Text), matching the
    // accessors used in each case.
    switch (C.index()) {
      case 1:
        if (T == dtBoolean) {
          Out += C.Int() ? "True" : "False";
        } else {
          char Buf[24];
          // to_chars gives no leading zeros and a sign only for negatives, which is the form
          // WrittenCell accepts without general conversion.
          auto R = std::to_chars(Buf, Buf + sizeof Buf, C.Int());
          Out.append(Buf, R.ptr);
        }
        break;
      case 2:
        if (T == dtDateTime) {
          Out += DateTimeToExactStr(C.Float());
        } else {
          char Buf[FloatExactCharsMax];
          Out.append(Buf, FloatToExactChars(Buf, C.Float()));
        }
        break;
      case 3: {
        // Room is storage that Text may place its view in, so S is valid only while Room lives,
        // within this case.
        TVelaTextRoom Room;
        if (T == dtBlob)
          Base64Append(Out, C.Text(Room));
        else {
          std::string_view S = C.Text(Room);
          // TextCellFault returns a reason the text cannot be stored as T, or null when it can.
          if (const char* Fault = TextCellFault(T, S))
            throw EVelaException(Format("字段[%s]的文本%s", F->FFieldName.c_str(), Fault), -1);
          Escaped(S);
        }
        break;
      }
    }
  }

  // A row's fields by kind, once per table: a row walks only the fields
  // that can have a value, not every calculated one.
  struct TRowFields {
    // Held lists, in field order, the fields that are neither calculated nor nested tables; Nested
    // lists the nested-table fields.
    std::vector<int> Held, Nested;
    // Each entry is the text that opens an attribute, built once so a row appends it with no
    // further formatting.
    std::vector<std::string> HeldOpen;  // ' Name="' of each held field
  };
  // Keyed by schema pointer for the life of one TWriter, so each nested schema has an entry of its
  // own.
  std::unordered_map<TVelaTableSchema*, TRowFields> RowFields;
  // try_emplace builds an entry only the first time a schema is met; later rows reuse it.
  const TRowFields& RowFieldsOf(TVelaTableSchema* S) {
    auto [It, New] = RowFields.try_emplace(S);
    if (New) {
      TVelaFieldSchemas* L = S->Fields();
      for (int I = 0; I < L->Count(); ++I) {
        TVelaFieldKind K = L->Item(I)->FFieldKind;
        if (K == fkNestedTable)
          It->second.Nested.push_back(I);
        else if (K != fkCalc) {
          It->second.Held.push_back(I);
          It->second.HeldOpen.push_back(" " + L->Item(I)->FFieldName + "=\"");
        }
      }
    }
    return It->second;
  }

  // Writes one record as an R element, with one attribute per non-null held value, then an N child
  // for each non-empty nested table. A record with no such child closes with "/>".
  void Row(TVelaRecord* R, TVelaTableSchema* S, int Level, int Depth) {
    // A chunk is cut only before a row starts; nested rows count too, so a parent row's text may
    // span two chunks.
    if (Sink && Out.size() >= ChunkSize) Flush();
    Indent(Level);
    Out += "<R";
    TVelaFieldSchemas* L = S->Fields();
    const TRowFields& RF = RowFieldsOf(S);
    const bool HasNested = !RF.Nested.empty();
    const size_t Cells = R->CellCount();
    for (size_t K = 0; K < RF.Held.size(); ++K) {
      const int I = RF.Held[K];
      // The fields past the record's cells are Null: the row ends here.
      if ((R->BySlot() ? K : size_t(I)) >= Cells) break;
      const TVelaCell& C = R->Cell(I);
      // A Null value is left out, and the reader gives a record only the cells named in its
      // attributes.
      if (CellIsNull(C)) continue;
      Out += RF.HeldOpen[K];
      Value(L->Item(I), C);
      Out += '"';
    }
    if (HasNested) {
      bool Opened = false;
      for (int I : RF.Nested) {
        TVelaFieldSchema* F = L->Item(I);
        TVelaTable* N = R->Nested(I);
        // An empty or absent nested table writes nothing; the reader then leaves that nested table
        // empty.
        if (!N || N->GetRecordCount() == 0) continue;
        // The start tag stays open for attributes until the first non-empty nested table, which
        // turns it into an element with content.
        if (!Opened) Out += ">\n";
        Opened = true;
        Indent(Level + 1);
        Out += "<N Field=\"";
        Escaped(F->FFieldName);
        Out += "\" Count=\"";
        Out += IntToStr(N->GetRecordCount());
        Out += "\">\n";
        // The nested rows follow the nested field's own schema, one level deeper and two spaces
        // further in.
        for (auto& Sub : N->Records()) Row(Sub.get(), F->FNestedSchema.get(), Level + 2, Depth + 1);
        Indent(Level + 1);
        Out += "</N>\n";
      }
      if (Opened) {
        Indent(Level);
        Out += "</R>\n";
        return;
      }
    }
    Out += "/>\n";
  }
};

// ===========================================================================
// Reader.

class TReader {
public:
  // Keeps only a view: Text must outlive the reader, because Tag, every attribute's Name and Raw,
  // and the plain values all point into it.
  TReader(std::string_view Text, TVelaModel* Model) : T(Text), M(Model) {}

  void Run() {
    // A UTF-8 byte order mark is skipped; the rest must be one declaration, the root and nothing
    // but comments or space.
    if (T.size() >= 3 && std::memcmp(T.data(), "\xEF\xBB\xBF", 3) == 0) P = 3;
    // The whole text is checked once up front. Later code slices bytes and copies them into names
    // and cells, and references add only valid code points, so all the text the reader keeps is
    // valid UTF-8.
    size_t Bad = FindInvalidUTF8(T);
    if (Bad != std::string_view::npos) Fail(Bad, "文本不是有效的 UTF-8");
    Prolog();
    if (Next() != tkStart || Tag != "VelaModel") Fail(TokPos, "根元素必须是 VelaModel");
    ModelElement();
    SkipMisc();
    if (P < T.size()) Fail(P, "根元素之后还有内容");
  }

private:
  enum TToken { tkStart, tkEnd, tkEOF };
  struct TAttr {
    std::string_view Name;
    std::string_view Raw;
    // The byte offset of the attribute's name, used to place error messages.
    size_t Pos;
    bool Plain;  // no reference or white space to replace
  };

  std::string_view T;
  TVelaModel* M;
  // The scanning position in T.
  size_t P = 0;
  // Where the last token began, for errors that concern a whole element.
  size_t TokPos = 0;
  // The name of the last start or end tag. Each call of Next replaces it.
  std::string_view Tag;
  bool Empty = false;  // "<x/>"
  // The attributes of the last start tag; Next clears them for each new start tag.
  std::vector<TAttr> Attrs;
  // The buffer that Value returns views into when it must rewrite a value.
  std::string Scratch;

  // --- errors --------------------------------------------------------------

  [[noreturn]] void Fail(size_t Pos, const std::string& Msg) {
    int Line = 1, Col = 1;
    for (size_t I = 0; I < Pos && I < T.size(); ++I) {
      if (T[I] == '\n') {
        ++Line;
        Col = 1;
      } else {
        ++Col;
      }
    }
    throw EVelaException(Format("模型文件格式错误：%s（第 %d 行，第 %d 列）", Msg.c_str(), Line, Col), -1);
  }

  // --- scanning ------------------------------------------------------------

  static bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

  void SkipSpace() {
    while (P < T.size() && IsSpace(T[P])) ++P;
  }

  // Moves past the next End. If there is none, it fails at From, the start of the construct,
  // naming it by What.
  void SkipUntil(std::string_view End, size_t From, const char* What) {
    size_t E = T.find(End, P);
    if (E == std::string_view::npos) Fail(From, Format("%s没有结束", What));
    P = E + End.size();
  }

  // Comments and white space between elements.
  void SkipMisc() {
    // Any number of comments, with white space around them, may come between elements.
    for (;;) {
      SkipSpace();
      if (T.compare(P, 4, "<!--") == 0) {
        size_t At = P;
        P += 4;
        SkipUntil("-->", At, "注释");
      } else {
        return;
      }
    }
  }

  void Prolog() {
    SkipSpace();
    // The declaration is optional and only its encoding is checked: when present it must be quoted
    // with ' or " and equal UTF-8 in any letter case. Version and standalone are ignored.
    if (T.compare(P, 5, "<?xml") == 0) {
      size_t At = P;
      size_t E = T.find("?>", P);
      if (E == std::string_view::npos) Fail(At, "XML 声明没有结束");
      std::string Decl(T.substr(P, E - P));
      size_t Enc = Decl.find("encoding");
      if (Enc != std::string::npos) {
        size_t Q = Decl.find_first_of("\"'", Enc);
        // Q2 is the matching closing quote. When either quote is missing, Q2 stays npos and the
        // check below fails.
        size_t Q2 = Q == std::string::npos ? Q : Decl.find(Decl[Q], Q + 1);
        if (Q2 == std::string::npos || !(SameText(Decl.substr(Q + 1, Q2 - Q - 1), "UTF-8")))
          Fail(At, "只支持 UTF-8 编码");
      }
      P = E + 2;
    }
    SkipMisc();
    // A document type declaration is refused, so the only entities a value can hold are the five
    // predefined ones.
    if (T.compare(P, 2, "<!") == 0) Fail(P, "不支持文档类型声明");
  }

  // Returns the next start or end tag after skipping comments and space. Text between elements is
  // refused, because all data lives in attributes, and an end tag may hold nothing but its name
  // and optional space.
  TToken Next() {
    SkipMisc();
    TokPos = P;
    if (P >= T.size()) return tkEOF;
    if (T[P] != '<') Fail(P, "元素之间不能有文本");
    ++P;
    if (P < T.size() && T[P] == '/') {
      ++P;
      Tag = Name();
      SkipSpace();
      if (P >= T.size() || T[P] != '>') Fail(P, "结束标记缺少 '>'");
      ++P;
      return tkEnd;
    }
    // Comments have already been skipped, so a '!' here begins CDATA or a declaration and a '?'
    // begins a processing instruction; both are refused.
    if (P < T.size() && (T[P] == '!' || T[P] == '?')) Fail(TokPos, "不支持的标记");
    Tag = Name();
    Attrs.clear();
    for (;;) {
      // Before marks the position ahead of the space, so an attribute that directly follows the
      // tag name or the previous value's quote is refused.
      size_t Before = P;
      SkipSpace();
      if (P >= T.size()) Fail(TokPos, "开始标记没有结束");
      if (T[P] == '/') {
        if (P + 1 >= T.size() || T[P + 1] != '>') Fail(P, "缺少 '>'");
        P += 2;
        Empty = true;
        return tkStart;
      }
      if (T[P] == '>') {
        ++P;
        Empty = false;
        return tkStart;
      }
      if (Before == P) Fail(P, "属性之前缺少空白");
      TAttr A;
      A.Pos = P;
      A.Name = Name();
      SkipSpace();
      if (P >= T.size() || T[P] != '=') Fail(P, "属性缺少 '='");
      ++P;
      SkipSpace();
      if (P >= T.size() || (T[P] != '"' && T[P] != '\'')) Fail(P, "属性值缺少引号");
      char Q = T[P++];
      size_t Start = P;
      bool Plain = true;
      while (P < T.size() && T[P] != Q) {
        char C = T[P];
        if (C == '<') Fail(P, "属性值中不能有 '<'");
        // A NUL could be neither written back nor given as a reference.
        if (C == '\0') Fail(P, "属性值中不能有 NUL 字符");
        // Any of these bytes makes Value copy and rewrite the value; otherwise the raw slice is
        // the value as it stands.
        if (C == '&' || C == '\t' || C == '\n' || C == '\r') Plain = false;
        ++P;
      }
      // An unclosed value is reported at its opening quote.
      if (P >= T.size()) Fail(Start - 1, "属性值没有结束");
      A.Raw = T.substr(Start, P - Start);
      A.Plain = Plain;
      ++P;
      Attrs.push_back(A);
    }
  }

  // A name runs up to the first delimiter, so any other byte, including non-ASCII ones, belongs to
  // it. An empty name fails.
  std::string_view Name() {
    size_t Start = P;
    while (P < T.size()) {
      char C = T[P];
      if (IsSpace(C) || C == '=' || C == '/' || C == '>' || C == '<' || C == '"' || C == '\'' || C == '&') break;
      ++P;
    }
    if (P == Start) Fail(Start, "缺少名称");
    return T.substr(Start, P - Start);
  }

  // The attribute's value with references replaced and white space
  // normalised as XML defines it.
  std::string_view Value(const TAttr& A) {
    // The result points either into Raw or into Scratch. Scratch is overwritten by the next call,
    // so callers copy the result (as ForAttrs does) or use it at once.
    if (A.Plain) return A.Raw;
    Scratch.clear();
    std::string_view R = A.Raw;
    for (size_t I = 0; I < R.size(); ++I) {
      char C = R[I];
      // A CR LF pair becomes one space, and so does a lone CR, as XML's end-of-line handling
      // followed by attribute normalisation gives.
      if (C == '\r') {
        if (I + 1 < R.size() && R[I + 1] == '\n') ++I;
        Scratch += ' ';
      } else if (C == '\t' || C == '\n') {
        Scratch += ' ';
      } else if (C == '&') {
        size_t E = R.find(';', I);
        // The search for ';' gives up beyond 12 bytes; the longest valid reference, "&#x10FFFF;",
        // spans 9.
        if (E == std::string_view::npos || E - I > 12) Fail(A.Pos, "无效的字符引用");
        std::string_view Ref = R.substr(I + 1, E - I - 1);
        if (Ref == "amp") Scratch += '&';
        else if (Ref == "lt") Scratch += '<';
        else if (Ref == "gt") Scratch += '>';
        else if (Ref == "quot") Scratch += '"';
        else if (Ref == "apos") Scratch += '\'';
        else if (Ref.size() > 1 && Ref[0] == '#') {
          uint32_t Cp = 0;
          // Only a lowercase 'x' marks hexadecimal, as XML defines.
          bool Hex = Ref[1] == 'x';
          std::string_view Digits = Ref.substr(Hex ? 2 : 1);
          auto Res = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Cp, Hex ? 16 : 10);
          // This refuses empty digits, trailing characters, overflow, zero, values past 0x10FFFF
          // and surrogates. For example "&#x41;" gives 'A' and "&#0;" fails.
          if (Digits.empty() || Res.ec != std::errc() || Res.ptr != Digits.data() + Digits.size() || Cp == 0 ||
              Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
            Fail(A.Pos, "无效的字符引用");
          AppendUTF8(Scratch, Cp);
        } else {
          Fail(A.Pos, "无效的实体引用");
        }
        // Jumps to the ';' so that the loop goes on just after the reference.
        I = E;
      } else {
        Scratch += C;
      }
    }
    return Scratch;
  }

  // Nothing is left to read after a self-closing element. Otherwise the very next token must be
  // its end tag, so elements read through here can have no children.
  void EndOf(std::string_view Name) {
    if (Empty) return;
    if (Next() != tkEnd || Tag != Name) Fail(TokPos, Format("缺少 </%.*s>", int(Name.size()), Name.data()));
  }

  // --- attribute sets of schema elements ----------------------------------

  // Hands every attribute to Set, which answers false for a name it does
  // not know; each name may appear once.
  template <class F>
  void ForAttrs(F&& Set) {
    // Each name is compared with the earlier ones on the same element. Row elements do not come
    // here; they check repeats by field index in Seen.
    for (size_t I = 0; I < Attrs.size(); ++I) {
      for (size_t J = 0; J < I; ++J)
        if (Attrs[J].Name == Attrs[I].Name) Fail(Attrs[I].Pos, Format("属性[%.*s]重复", int(Attrs[I].Name.size()), Attrs[I].Name.data()));
      // Copied because Value may return a view into Scratch, which the next attribute's Value
      // would overwrite.
      std::string V(Value(Attrs[I]));
      if (!Set(Attrs[I].Name, V, Attrs[I].Pos))
        Fail(Attrs[I].Pos, Format("未知的属性[%.*s]", int(Attrs[I].Name.size()), Attrs[I].Name.data()));
    }
  }

  // Only the exact, case-sensitive words the writer uses are accepted; anything else fails at Pos.
  bool ToBool(const std::string& V, size_t Pos) {
    if (V == "True") return true;
    if (V == "False") return false;
    Fail(Pos, Format("[%s]不是布尔值", V.c_str()));
  }

  // The whole value must be a decimal integer in [Min, Max]; from_chars allows a leading '-' but
  // no '+' and no blanks. For example "300" fails for Precision, whose range is 0 to 255.
  int64_t ToInt(const std::string& V, size_t Pos, int64_t Min, int64_t Max) {
    int64_t R;
    auto Res = std::from_chars(V.data(), V.data() + V.size(), R);
    if (V.empty() || Res.ec != std::errc() || Res.ptr != V.data() + V.size() || R < Min || R > Max)
      Fail(Pos, Format("[%s]不是 %lld 到 %lld 之间的整数", V.c_str(), static_cast<long long>(Min),
                       static_cast<long long>(Max)));
    return R;
  }

  // --- elements ------------------------------------------------------------

  void ModelElement() {
    // FormatVersion must be present and must be "1".
    bool Version = false;
    ForAttrs([&](std::string_view N, const std::string& V, size_t Pos) {
      if (N == "FormatVersion") {
        if (V != "1") Fail(Pos, Format("不支持的格式版本[%s]", V.c_str()));
        Version = true;
      } else if (N == "Name") M->FName = V;
      else if (N == "AliasName") M->FAliasName = V;
      else if (N == "DisplayName") M->FDisplayName = V;
      else if (N == "BizVersion") M->FBizVersion = V;
      else if (N == "ExtData") M->FExtData = V;
      else if (N == "Remark") M->FRemark = V;
      else if (N == "RequiredTriggerDLLFiles") M->FRequiredTriggerDLLFiles = V;
      else return false;
      return true;
    });
    if (!Version) Fail(TokPos, "缺少属性 FormatVersion");
    // A self-closing root stands for a model with no databases.
    if (Empty) return;
    for (;;) {
      TToken K = Next();
      if (K == tkEnd && Tag == "VelaModel") return;
      if (K != tkStart) Fail(TokPos, "缺少 </VelaModel>");
      if (Tag == "ExtProp") ExtProp(M->ExtProps());
      else if (Tag == "Const") Const(M->Consts());
      else if (Tag == "Database") DatabaseElement();
      else Fail(TokPos, Format("未知的元素[%.*s]", int(Tag.size()), Tag.data()));
    }
  }

  // An ext prop needs a Code that is not blank and not already in L. Errors from Add or the
  // setters are reported at the element's position.
  void ExtProp(TVelaExtPropDefs* L) {
    size_t At = TokPos;
    std::string Code, Val;
    bool HasCode = false;
    ForAttrs([&](std::string_view N, const std::string& V, size_t) {
      if (N == "Code") Code = V, HasCode = true;
      else if (N == "Value") Val = V;
      else return false;
      return true;
    });
    if (!HasCode || Trim(Code).empty()) Fail(At, "扩展属性缺少代码");
    if (L->IndexOf(Code) >= 0) Fail(At, Format("扩展属性代码[%s]重复", Code.c_str()));
    try {
      auto D = L->Add();
      D->SetCode(Code);
      D->SetValue(Val);
    } catch (const EVelaException& E) {
      Fail(At, E.what());
    }
    EndOf("ExtProp");
  }

  void Const(TVelaConstDefs* L) {
    size_t At = TokPos;
    // The constant is inserted first and its attributes are set on it directly. If a check fails,
    // the throw reaches ReadText, which clears the model.
    auto D = L->Insert(-1);
    bool HasCode = false;
    ForAttrs([&](std::string_view N, const std::string& V, size_t) {
      if (N == "Code") D->SetCode(V), HasCode = true;
      else if (N == "Description") D->SetDescription(V);
      else if (N == "Value") D->SetValue(V);
      else return false;
      return true;
    });
    if (!HasCode) Fail(At, "常量缺少代码");
    // IndexOf gives the first constant with this code. For the new last item it can differ only
    // when an earlier constant has the same code.
    if (L->IndexOf(D->GetCode()) != L->GetCount() - 1) Fail(At, Format("常量[%s]重复", D->GetCode().c_str()));
    EndOf("Const");
  }

  void DatabaseElement() {
    size_t At = TokPos;
    // DRef owns the database until the model takes it; D stays usable for the children below.
    auto DRef = MakeRef<TVelaDatabase>();
    TVelaDatabase* D = DRef.get();
    bool HasName = false;
    ForAttrs([&](std::string_view N, const std::string& V, size_t Pos) {
      if (N == "Name") D->FName = V, HasName = true;
      else if (N == "AliasName") D->FAliasName = V;
      else if (N == "DisplayName") D->FDisplayName = V;
      else if (N == "ExtData") D->FExtData = V;
      else if (N == "Remark") D->FRemark = V;
      else if (N == "LogCommand") D->FLogCommand = ToBool(V, Pos);
      else return false;
      return true;
    });
    if (!HasName) Fail(At, "数据库缺少名称");
    // A repeated name is refused only when it is not empty.
    if (!D->FName.empty() && M->Find(D->FName)) Fail(At, Format("数据库[%s]重复", D->FName.c_str()));
    // The database joins the model before its children are read, so a later failure leaves it
    // there for ReadText to clear.
    M->Add(Ref<IVelaDatabase>(D));
    if (Empty) return;
    for (;;) {
      TToken K = Next();
      if (K == tkEnd && Tag == "Database") return;
      if (K != tkStart) Fail(TokPos, "缺少 </Database>");
      if (Tag == "ExtProp") ExtProp(D->ExtProps());
      else if (Tag == "Const") Const(D->Consts());
      else if (Tag == "Script") {
        // A script has no required attribute; both Name and Text may be absent.
        auto S = D->Scripts()->Insert(-1);
        ForAttrs([&](std::string_view N, const std::string& V, size_t) {
          if (N == "Name") S->SetName(V);
          else if (N == "Text") S->SetScriptText(V);
          else return false;
          return true;
        });
        EndOf("Script");
      } else if (Tag == "Table") {
        size_t TAt = TokPos;
        TVelaTableKind Kind = tkNormalTable;
        // Kind is read ahead because the table is created with it, and TableAttrs later skips it.
        // A Nested kind is allowed only for the schema inside a nested field.
        for (auto& A : Attrs)
          if (A.Name == "Kind") {
            int K2 = NameIndex(TableKindNames, Value(A));
            if (K2 < 0 || K2 == tkNestedTable) Fail(A.Pos, "数据表类型无效");
            Kind = TVelaTableKind(K2);
          }
        auto Tab = MakeRef<TVelaTable>(Kind, nullptr);
        TableAttrs(Tab->Schema());
        if (Tab->Schema()->FName.empty()) Fail(TAt, "数据表缺少名称");
        // Uniqueness is checked after the attributes are set, because the full name is built from
        // them.
        if (D->Tables()->FindTable(Tab->GetFullName()))
          Fail(TAt, Format("数据表[%s]重复", Tab->GetFullName().c_str()));
        // The table joins the database before its body is read; TableBody then fills its schema
        // and rows.
        D->Tables()->Add(Ref<IVelaTable>(Tab.get()));
        TableBody(Tab.get(), Tab->Schema(), 0);
      } else {
        Fail(TokPos, Format("未知的元素[%.*s]", int(Tag.size()), Tag.data()));
      }
    }
  }

  void TableAttrs(TVelaTableSchema* S) {
    ForAttrs([&](std::string_view N, const std::string& V, size_t Pos) {
      if (N == "Kind") return true;  // read by the caller
      if (N == "Name") S->FName = V;
      else if (N == "NameSpace") S->FNameSpace = V;
      else if (N == "AliasName") S->FAliasName = V;
      else if (N == "DisplayName") S->FDisplayName = V;
      else if (N == "Catalog") S->FCatalog = V;
      else if (N == "Remark") S->FRemark = V;
      else if (N == "ExtData") S->FExtData = V;
      else if (N == "KeyValueMacroFriendTableNames") S->FKeyValueMacroFriendTableNames = V;
      else if (N == "PrimaryKeyMinVal") S->FPrimaryKeyMinVal = int(ToInt(V, Pos, INT32_MIN, INT32_MAX));
      else if (N == "RowRefEnable") S->FRowRefEnable = ToBool(V, Pos);
      else if (N == "CommandEnable") S->FCommandEnable = ToBool(V, Pos);
      else if (N == "ApplyUpdateEnabled") S->FApplyUpdateEnabled = ToBool(V, Pos);
      else return false;
      return true;
    });
  }

  // Reads a leaf element's attributes with Set and then requires its end; Item only gives the
  // element's type.
  template <class TItem, class F>
  void ListItem(TItem* Item, const char* Element, F&& Set) {
    ForAttrs(Set);
    (void)Item;
    EndOf(Element);
  }

  // A table's schema, then (for a table of a database) its rows.
  void TableBody(TVelaTable* Tab, TVelaTableSchema* S, int Depth) {
    // A self-closing Table has no Rows, which only a nested schema (Tab null) may lack.
    if (Empty) {
      if (Tab) Fail(TokPos, "数据表缺少 Rows");
      return;
    }
    bool RowsRead = false;
    for (;;) {
      TToken K = Next();
      if (K == tkEnd && Tag == "Table") break;
      if (K != tkStart) Fail(TokPos, "缺少 </Table>");
      // Rows must be the table's last child.
      if (RowsRead) Fail(TokPos, "Rows 之后不能再有其他元素");
      if (Tag == "ExtProp") ExtProp(S->ExtProps());
      else if (Tag == "Field") FieldElement(S, Depth);
      else if (Tag == "Macro") {
        auto D = S->Macros()->Insert(-1);
        ListItem(D.get(), "Macro", [&](std::string_view N, const std::string& V, size_t) {
          if (N == "Code") D->SetCode(V);
          else if (N == "AliasCode") D->SetAliasCode(V);
          else if (N == "Description") D->SetDescription(V);
          else if (N == "ValueExpr") D->SetValueExpr(V);
          else if (N == "ExtData") D->SetExtData(V);
          else if (N == "Remark") D->SetRemark(V);
          else return false;
          return true;
        });
      } else if (Tag == "KeyValueMacro") {
        TVelaKeyValueMacroDef* D = S->KeyValueMacro();
        ListItem(D, "KeyValueMacro", [&](std::string_view N, const std::string& V, size_t) {
          if (N == "CodeFieldName") D->FCodeFieldName = V;
          else if (N == "DescriptionFieldName") D->FDescriptionFieldName = V;
          else if (N == "ValueFieldName") D->FValueFieldName = V;
          else return false;
          return true;
        });
      } else if (Tag == "Const") {
        Const(S->Consts());
      } else if (Tag == "InsertRule" || Tag == "DeleteRule" || Tag == "MoveRule" || Tag == "ModifyRule") {
        // Turns the tag into the rule index, the inverse of the writer's RuleNames order.
        int R = Tag == "InsertRule" ? 0 : Tag == "DeleteRule" ? 1 : Tag == "MoveRule" ? 2 : 3;
        std::string Element(Tag);
        auto D = S->Rules(R)->Insert(-1);
        ListItem(D.get(), Element.c_str(), [&](std::string_view N, const std::string& V, size_t) {
          if (N == "Name") D->SetName(V);
          else if (N == "Constraint") D->SetConstraint(V);
          else if (N == "ConstraintErrMsg") D->SetConstraintErrMsg(V);
          else if (N == "Remark") D->SetRemark(V);
          else return false;
          return true;
        });
      } else if (Tag == "ReadonlyRule") {
        auto D = S->ReadonlyRules()->Insert(-1);
        ListItem(D.get(), "ReadonlyRule", [&](std::string_view N, const std::string& V, size_t) {
          if (N == "Name") D->SetName(V);
          else if (N == "RecordConstraint") D->SetRecordConstraint(V);
          else if (N == "FieldConstraint") D->SetFieldConstraint(V);
          else if (N == "ConstraintErrMsg") D->SetConstraintErrMsg(V);
          else if (N == "Remark") D->SetRemark(V);
          else return false;
          return true;
        });
      } else if (Tag == "Rows" && Tab) {
        RowsElement(Tab, Depth);
        RowsRead = true;
      } else {
        Fail(TokPos, Format("未知的元素[%.*s]", int(Tag.size()), Tag.data()));
      }
    }
    if (Tab && !RowsRead) Fail(TokPos, "数据表缺少 Rows");
  }

  // Kind, DataType and Name are scanned first, since the field is created with its kind and
  // checked before it exists. ForAttrs later skips these three but still refuses any of them given
  // twice.
  void FieldElement(TVelaTableSchema* S, int Depth) {
    size_t At = TokPos;
    int Kind = -1, DataType = -1;
    std::string Name;
    for (auto& A : Attrs) {
      if (A.Name == "Kind") {
        Kind = NameIndex(KindNames, Value(A));
        if (Kind < 0) Fail(A.Pos, "字段类型无效");
      } else if (A.Name == "DataType") {
        DataType = NameIndex(DataTypeNames, Value(A));
        if (DataType < 0) Fail(A.Pos, "数据类型无效");
      } else if (A.Name == "Name") {
        Name = std::string(Value(A));
      }
    }
    if (Kind < 0) Fail(At, "字段缺少 Kind");
    if (DataType < 0) Fail(At, "字段缺少 DataType");
    if (Trim(Name).empty()) Fail(At, "字段缺少名称");
    if (!IsXMLName(Name)) Fail(At, Format("字段名[%s]不能用作属性名", Name.c_str()));
    // This is the same IndexOf lookup the writer uses for its duplicate check, so the two agree on
    // which names clash.
    if (S->Fields()->IndexOf(Name) >= 0) Fail(At, Format("字段[%s]重复", Name.c_str()));
    TVelaBaseDataType Base = BaseDataTypeOf(TVelaDataType(DataType));
    // The DataType is Table exactly when the field is a nested-table field, both ways round.
    if ((Kind == fkNestedTable) != (DataType == dtTable)) Fail(At, "只有嵌套表字段的数据类型是 Table");
    // Primary keys, foreign keys and enumerations need a base type of Integer or Int64.
    if ((Kind == fkPrimaryKey || Kind == fkForeignKey || Kind == fkEnum) && Base != bdtInteger && Base != bdtInt64)
      Fail(At, Format("字段[%s]必须是整数类型", Name.c_str()));
    // PKIndex() >= 0 means the schema already has a primary key.
    if (Kind == fkPrimaryKey && S->PKIndex() >= 0) Fail(At, "一个数据表只能有一个主键");
    auto FRef = S->Fields()->Add(TVelaFieldKind(Kind));
    auto* F = dynamic_cast<TVelaFieldSchema*>(FRef.get());
    // The data type is set directly; the name goes through SetFieldName.
    F->FDataType = TVelaDataType(DataType);
    F->SetFieldName(Name);
    ForAttrs([&](std::string_view N, const std::string& V, size_t Pos) {
      if (N == "Name" || N == "Kind" || N == "DataType") return true;
      if (N == "AliasName") F->FAliasName = V;
      else if (N == "DisplayName") F->FDisplayName = V;
      else if (N == "Hint") F->FHint = V;
      else if (N == "Remark") F->FRemark = V;
      else if (N == "ExtData") F->FExtData = V;
      else if (N == "ApplyUpdateEnabled") F->FApplyUpdateEnabled = ToBool(V, Pos);
      else if (N == "Precision") F->FPrecision = int(ToInt(V, Pos, 0, 255));
      else if (N == "IgnoreZero") F->FIgnoreZero = ToBool(V, Pos);
      else if (N == "IsUniCode") F->FIsUniCode = ToBool(V, Pos);
      else if (N == "StrLength") F->FStrLength = int(ToInt(V, Pos, 0, 65535));
      else if (N == "TrimSpace") F->FTrimSpace = ToBool(V, Pos);
      else if (N == "CaseSensitive") F->FCaseSensitive = ToBool(V, Pos);
      else if (N == "Required") F->FRequired = ToBool(V, Pos);
      else if (N == "LookupKind") {
        int L = NameIndex(LookupKindNames, V);
        if (L < 0) Fail(Pos, "查找类型无效");
        F->FLookupKind = TVelaLookupKind(L);
      } else if (N == "LookupList") F->FLookupList = V;
      else if (N == "LookupSQL") F->FLookupSQL = V;
      else if (N == "LookupTableName") F->FLookupTableName = V;
      else if (N == "LookupDescription") F->FLookupDescription = V;
      else if (N == "LookupResult") F->FLookupResult = V;
      else if (N == "LookupCondition") F->FLookupCondition = V;
      else if (N == "LookupNullStr") F->FLookupNullStr = V;
      else if (N == "ReadonlyExpr") F->FReadonlyExpr = V;
      else if (N == "DefaultExpr") F->FDefaultExpr = V;
      else if (N == "RequiredErrMsg") F->FRequiredErrMsg = V;
      else if (N == "IsUnique") F->FIsUnique = ToBool(V, Pos);
      else if (N == "IsUniqueErrMsg") F->FIsUniqueErrMsg = V;
      else if (N == "IsIndexField") F->FIsIndexField = ToBool(V, Pos);
      else if (N == "Constraint") F->FConstraint = V;
      else if (N == "ConstraintErrMsg") F->FConstraintErrMsg = V;
      else if (N == "MasterTableName") F->FMasterTableName = V;
      else if (N == "Aggregate") F->FAggregate = ToBool(V, Pos);
      else if (N == "Relationship") {
        int R = NameIndex(RelationshipNames, V);
        if (R < 0) Fail(Pos, "主从关系无效");
        F->FRelationship = TVelaMasterDetailRelationship(R);
      } else if (N == "EnumNames") F->FEnumNames = V;
      else if (N == "CalcResultApplyUpdateEnabled") F->FCalcResultApplyUpdateEnabled = ToBool(V, Pos);
      else if (N == "CalcExpr") F->FCalcExpr = V;
      else if (N == "NullExpr") F->FNullExpr = V;
      else return false;
      return true;
    });
    bool NestedRead = false;
    if (!Empty) {
      for (;;) {
        TToken K = Next();
        if (K == tkEnd && Tag == "Field") break;
        if (K != tkStart) Fail(TokPos, "缺少 </Field>");
        if (Tag == "ExtProp") {
          ExtProp(F->ExtProps());
        } else if (Tag == "Table" && Kind == fkNestedTable && !NestedRead) {
          // Depth is the nesting of the schema that holds this field, and Row applies the same
          // limit to nested rows.
          if (Depth >= MaxNesting) Fail(TokPos, "嵌套表层数过多");
          // The nested schema belongs to the field and is filled in place. NestedRead allows only
          // one Table child.
          TVelaTableSchema* NS = F->FNestedSchema.get();
          for (auto& A : Attrs)
            if (A.Name == "Kind" && NameIndex(TableKindNames, Value(A)) != tkNestedTable)
              Fail(A.Pos, "嵌套表的类型必须是 Nested");
          TableAttrs(NS);
          TableBody(nullptr, NS, Depth + 1);
          NestedRead = true;
        } else {
          Fail(TokPos, Format("未知的元素[%.*s]", int(Tag.size()), Tag.data()));
        }
      }
    }
    // A nested-table field must hold its schema, or its rows could not be read.
    if (Kind == fkNestedTable && !NestedRead) Fail(At, Format("嵌套表字段[%s]缺少表结构", Name.c_str()));
  }

  // --- rows ----------------------------------------------------------------

  int64_t CountAttr(const char* Element) {
    // Count is the only attribute allowed, and it is required, from 0 to INT32_MAX.
    int64_t N = -1;
    ForAttrs([&](std::string_view Name, const std::string& V, size_t Pos) {
      if (Name != "Count") return false;
      N = ToInt(V, Pos, 0, INT32_MAX);
      return true;
    });
    if (N < 0) Fail(TokPos, Format("%s缺少 Count", Element));
    return N;
  }

  void RowsElement(TVelaTable* Tab, int Depth) {
    size_t At = TokPos;
    int64_t Count = CountAttr("Rows");
    // A count is a hint for memory only within what the file can hold.
    Tab->Reserve(size_t(std::min<int64_t>(Count, int64_t((T.size() - P) / 4 + 1))));
    // A self-closing Rows holds no rows, so its Count must be 0.
    int64_t Read = Empty ? 0 : Rows(Tab, "Rows", Depth);
    if (Read != Count) Fail(At, Format("Rows 的 Count 为 %lld，实际有 %lld 行", static_cast<long long>(Count),
                                       static_cast<long long>(Read)));
    // A property table may hold at most one row.
    if (Tab->GetTableKind() == tkPropTable && Read > 1) Fail(At, "属性表只能有一行");
  }

  // Counts the R children up to the end tag named Element; anything else there fails.
  int64_t Rows(TVelaTable* Tab, std::string_view Element, int Depth) {
    int64_t N = 0;
    for (;;) {
      TToken K = Next();
      if (K == tkEnd && Tag == Element) return N;
      if (K != tkStart || Tag != "R") Fail(TokPos, Format("缺少 </%.*s>", int(Element.size()), Element.data()));
      Row(Tab, Depth);
      ++N;
    }
  }

  // Builds one record from an R element's attributes, reads its N children into the record's
  // nested tables, and only then appends the record to Tab.
  void Row(TVelaTable* Tab, int Depth) {
    size_t At = TokPos;
    TVelaTableSchema* S = Tab->Schema();
    TVelaFieldSchemas* L = S->Fields();
    int FieldCount = L->Count();
    // Cleared after the row by the values it set: a row costs its own
    // attributes, not the table's field count.
    if (Seen.size() < size_t(FieldCount)) Seen.resize(size_t(FieldCount), false);
    Values.clear();
    int Room = 0;
    int Hint = 0;
    for (auto& A : Attrs) {
      int I = -1;
      // Attributes come in field order from our writer: try the next field first.
      if (Hint < FieldCount && L->Item(Hint)->FFieldName == A.Name)
        I = Hint;
      else
        I = L->IndexOf(std::string(A.Name));
      if (I < 0) Fail(A.Pos, Format("数据表[%s]没有字段[%.*s]", Tab->GetFullName().c_str(), int(A.Name.size()), A.Name.data()));
      if (Seen[size_t(I)]) Fail(A.Pos, Format("字段[%.*s]重复", int(A.Name.size()), A.Name.data()));
      Seen[size_t(I)] = true;
      Hint = I + 1;
      TVelaFieldSchema* F = L->Item(I);
      // Calculated and nested-table fields have no value in a row's attributes.
      if (F->FFieldKind == fkCalc || F->FFieldKind == fkNestedTable)
        Fail(A.Pos, Format("字段[%s]不能有值", F->FFieldName.c_str()));
      // ParseValue turns the attribute's text into the field's cell, or fails at the attribute's
      // position.
      Values.emplace_back(I, ParseValue(F, Value(A), A.Pos));
      // Room ends as the highest cell place any value needs plus one, from SlotOf, which gives the
      // record its size.
      Room = std::max(Room, Tab->SlotOf(I) + 1);
    }
    // Cells for what the row holds: a row of few values in a table of many
    // fields costs no cell for each of the others.
    for (auto& V : Values) Seen[size_t(V.first)] = false;
    Ref<TVelaRecord> Rec = Tab->BlankRecord(Room);
    // The cells are set raw on the blank record; the table's own checks come with AppendLoaded at
    // the end.
    for (auto& V : Values) Rec->SetCellRaw(V.first, std::move(V.second));
    std::vector<int> NestedSeen;  // a few nested fields at most
    if (!Empty) {
      for (;;) {
        TToken K = Next();
        if (K == tkEnd && Tag == "R") break;
        if (K != tkStart || Tag != "N") Fail(TokPos, "缺少 </R>");
        size_t NAt = TokPos;
        std::string FieldName;
        int64_t Count = -1;
        ForAttrs([&](std::string_view Name, const std::string& V, size_t Pos) {
          if (Name == "Field") FieldName = V;
          else if (Name == "Count") Count = ToInt(V, Pos, 0, INT32_MAX);
          else return false;
          return true;
        });
        if (Count < 0) Fail(NAt, "N 缺少 Count");
        // The Field attribute's name must be a nested-table field of this table, and each may
        // appear once per row.
        int I = L->IndexOf(FieldName);
        if (I < 0 || L->Item(I)->FFieldKind != fkNestedTable)
          Fail(NAt, Format("[%s]不是嵌套表字段", FieldName.c_str()));
        if (std::find(NestedSeen.begin(), NestedSeen.end(), I) != NestedSeen.end())
          Fail(NAt, Format("嵌套表字段[%s]重复", FieldName.c_str()));
        NestedSeen.push_back(I);
        if (Depth >= MaxNesting) Fail(NAt, "嵌套表层数过多");
        TVelaTable* Nested = Rec->Nested(I);
        int64_t Read = Empty ? 0 : Rows(Nested, "N", Depth + 1);
        if (Read != Count)
          Fail(NAt, Format("N 的 Count 为 %lld，实际有 %lld 行", static_cast<long long>(Count),
                           static_cast<long long>(Read)));
      }
    }
    try {
      // An error from AppendLoaded is reported at the row's start tag.
      Tab->AppendLoaded(Rec);
    } catch (const EVelaException& E) {
      Fail(At, E.what());
    }
  }

  // A cell's text is taken as the field takes it when set as text: a file
  // edited by hand or written elsewhere may hold any form the field would
  // take from a user (blanks around, a sign, hexadecimal, "true", an
  // enumeration's caption), and nothing it would refuse.
  TVelaCell ParseValue(TVelaFieldSchema* F, std::string_view V, size_t Pos) {
    // Expression fields hold text whatever their DataType, matching the writer's Value.
    TVelaDataType Type = F->FFieldKind == fkExpr ? dtText : F->FDataType;
    TVelaCell C;
    bool Ok = true;
    const TVelaStorage St = StorageOf(Type);
    if (St == TVelaStorage::Text) {
      if (Type == dtBlob) {
        // Bytes travel as Base64, the form the writer gives them.
        std::string Bytes;
        Ok = Base64Decode(V, Bytes);
        C = std::move(Bytes);
      } else {
        C = std::string(V);
      }
    } else if (St == TVelaStorage::None) {
      // A type with no storage has no text form, so any value fails.
      Ok = false;
    } else if (!WrittenCell(Type, V, C)) {
      // The form the writer gives a value comes first: it reads back to that
      // value even where an enumeration has a caption spelt like it.
      int E;
      // Captions are tried only when the exact written form did not match; static_cast assumes
      // that every fkEnum field is a TVelaEnumFieldSchema.
      if (F->FFieldKind == fkEnum && CaptionValue(static_cast<TVelaEnumFieldSchema*>(F), V, E))
        Ok = CellFromInt64(Type, E, C);
      else
        Ok = CellFromString(Type, V, C);
    }
    if (!Ok)
      Fail(Pos, Format("字段[%s]的值[%.*s]不是 %s 类型", F->FFieldName.c_str(), int(ShownLength(V)), V.data(),
                       DataTypeNames[Type]));
    // As a record refuses a key set to empty text; a row without the key's
    // attribute still gets the next free one.
    if (F->FFieldKind == fkPrimaryKey && CellIsNull(C)) Fail(Pos, Format("主键字段[%s]不能为空", F->FFieldName.c_str()));
    return C;
  }

  // The value of text in exactly the form the writer gives a value of Type,
  // read without the general conversion; every such text converts to the
  // same value through CellFromString too.
  static bool WrittenCell(TVelaDataType Type, std::string_view V, TVelaCell& C) {
    // A boolean's written form is exactly True or False, read as 1 or 0.
    if (Type == dtBoolean) {
      if (V != "True" && V != "False") return false;
      C = int64_t(V == "True");
      return true;
    }
    if (StorageOf(Type) == TVelaStorage::Int) {
      // Only "0" starts with a zero and only a negative number with a sign:
      // "007" or "-0" is no value's written form, and an enumeration whose
      // caption is spelt so reads it as the caption.
      const size_t Digit = !V.empty() && V[0] == '-';
      // For example "007" and "-0" return false here and go on to the enumeration caption lookup
      // or the general conversion.
      if (Digit < V.size() && V[Digit] == '0' && V.size() > 1) return false;
      int64_t I = 0;
      auto R = std::from_chars(V.data(), V.data() + V.size(), I);
      // The whole text must be the number, and CellFromInt64 decides whether it can be stored as
      // Type.
      return !V.empty() && R.ec == std::errc() && R.ptr == V.data() + V.size() && CellFromInt64(Type, I, C);
    }
    double D = 0;
    // Dates and floats are accepted here only in the exact forms the writer produces.
    if (!(Type == dtDateTime ? ExactStrToDateTime(V, D) : ExactStrToFloat(V, D))) return false;
    C = D;
    return true;
  }

  // An enumeration's captions are looked up in a table built once per field:
  // a file of many rows and many captions costs their sum, not their
  // product. The first of captions equal but for letter case wins, as it
  // does for the field.
  bool CaptionValue(TVelaEnumFieldSchema* F, std::string_view V, int& Value) {
    // The table is built once per enumeration field and kept for the reader's life.
    auto [It, New] = Captions.try_emplace(F);
    if (New)
      for (const auto& Item : F->Items()) It->second.try_emplace(NameKey(Item.Caption), Item.Value);
    auto Found = It->second.find(NameKey(TrimView(V)));
    if (Found == It->second.end()) return false;
    Value = Found->second;
    return true;
  }

  // How much of a refused value a message shows: 64 bytes at most, never
  // ending inside a character.
  static size_t ShownLength(std::string_view V) {
    // If the 64th byte is in the middle of a character, N steps back over continuation bytes to
    // that character's first byte, so the message shows only whole characters.
    size_t N = std::min<size_t>(V.size(), 64);
    if (N < V.size())
      while (N > 0 && (static_cast<unsigned char>(V[N]) & 0xC0) == 0x80) --N;
    return N;
  }

  // Marks, by field index, the fields the current row has already set.
  std::vector<bool> Seen;
  // The (field index, cell) pairs of the row being read, set on its record once its size is known.
  std::vector<std::pair<int, TVelaCell>> Values;
  // The caption tables of enumeration fields, keyed by field schema.
  std::unordered_map<TVelaEnumFieldSchema*, std::unordered_map<std::string, int>> Captions;
};

}  // namespace

// ---------------------------------------------------------------------------

void TVelaModelXMLReader::ReadText(std::string_view Text, TVelaModel* Model) {
  // The target must exist and have no databases yet; a file is never merged into an existing
  // model.
  if (!Model) throw EVelaException("模型为空", -1);
  if (Model->GetDatabaseCount() > 0) throw EVelaException("只能读入空的模型", -1);
  // The model enters load mode before anything is read into it.
  Model->SetMode(gmLoad);
  try {
    TReader(Text, Model).Run();
  } catch (...) {
    // A file read half-way leaves no half model behind.
    Model->Clear();
    // The original exception is rethrown unchanged after the model is cleared.
    throw;
  }
}

void TVelaModelXMLReader::Read(const std::string& FileName, const Ref<IVelaModel>& Model, bool) {
  if (!FileExists(FileName)) throw EVelaException(Format("文件[%s]不存在", FileName.c_str()), -1);
  std::string Text;
  try {
    TFileStream S(FileName, fmOpenRead | fmShareDenyWrite);
    // The whole file is read into memory, because the reader works on views into one string.
    Text = S.ReadToEnd();
  } catch (const Exception& E) {
    throw EVelaException(Format("文件[%s]读取失败：%s", FileName.c_str(), E.what()), -1);
  }
  try {
    ReadText(Text, dynamic_cast<TVelaModel*>(Model.get()));
  } catch (const EVelaException& E) {
    // The file name is put in front of the message and the error code is kept.
    throw EVelaException(Format("文件[%s]：%s", FileName.c_str(), E.what()), E.GetCode());
  }
}

void TVelaModelXMLReader::Read(TStream& Stream, const Ref<IVelaModel>& Model, bool) {
  // Unlike the file overload, errors pass through without a file name.
  std::string Text = Stream.ReadToEnd();
  ReadText(Text, dynamic_cast<TVelaModel*>(Model.get()));
}

// The whole document is built in memory and returned.
std::string TVelaModelXMLWriter::WriteText(TVelaModel* Model) {
  if (!Model) throw EVelaException("模型为空", -1);
  TWriter W;
  W.Model(Model);
  // Moving Out returns the built text without copying it.
  return std::move(W.Out);
}

void TVelaModelXMLWriter::WriteStream(TStream& Stream, TVelaModel* Model) {
  if (!Model) throw EVelaException("模型为空", -1);
  TWriter W;
  // With a sink, the text goes to Stream in chunks as it is written.
  W.Sink = &Stream;
  W.Model(Model);
}

void TVelaModelXMLWriter::Write(const std::string& FileName, const Ref<IVelaModel>& Model, bool, bool) {
  auto* M = dynamic_cast<TVelaModel*>(Model.get());
  if (!M) throw EVelaException("模型为空", -1);
  std::unique_ptr<TFileStream> S;
  try {
    // Opening with fmCreate replaces any existing file; a failure to open it is reported with the
    // file name.
    S = std::make_unique<TFileStream>(FileName, fmCreate);
  } catch (const Exception& E) {
    throw EVelaException(Format("文件[%s]写入失败：%s", FileName.c_str(), E.what()), -1);
  }
  try {
    WriteStream(*S, M);
  } catch (const EVelaException&) {
    throw;
  } catch (const Exception& E) {
    throw EVelaException(Format("文件[%s]写入失败：%s", FileName.c_str(), E.what()), -1);
  }
}

void TVelaModelXMLWriter::Write(TStream& Stream, const Ref<IVelaModel>& Model, bool, bool) {
  // A model that is not a TVelaModel gives null here, which WriteStream refuses.
  WriteStream(Stream, dynamic_cast<TVelaModel*>(Model.get()));
}
