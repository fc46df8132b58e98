/*
 * Writes a grid setting as an XML tree and reads one back into a setting. The writer refuses a
 * setting with too many cells, writes root attributes and the options in the order of the option
 * tables, then columns, title rows, filter rows and bands. It leaves out cells at their defaults
 * unless the cell count passes FreeCells. The reader walks lumen's node tree directly. It reads
 * the version into a TReadContext and refuses NUL bytes and oversized cell counts before clearing
 * the setting. It then reads options, properties, columns, title rows, filter rows and bands, each
 * branching on the version for older layouts. The file functions turn too-large errors into
 * file-specific ones.
 */
#include "VelaDBGridSettingXML.h"

#include <string_view>
#include <vector>

#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"
#include "PathUtils.h"
#include "VelaDBGridSetting.h"
#include "VelaUtils.h"
#include "VelaXMLDocCipher.h"

namespace {

// Every title row, filter row, band and band's header or total row holds a
// cell for each column whether the file gives it or not, so a short text
// can ask for more cells than any memory holds (a few thousand empty
// columns times a few thousand empty rows). What a file may ask for is
// bounded by the bytes of its text: a setting far larger than the grids
// made with it (a few thousand cells) is always allowed, beyond that each
// cell (up to some 600 bytes in memory, a band's field setting) needs the
// text to be longer by CellTextBytes, so that the cells cost at most some 40
// bytes of memory per byte read, as much as the document tree. The text
// itself is bounded (VelaSettingMaxText), and so therefore are the cells.
// The writer states every cell of a setting past FreeCells (at least 24
// bytes each), so whatever it writes within the bound of the text passes.
constexpr uint64_t FreeCells = 1u << 15;
// Worked example: a file whose elements and attributes take 1,600,000 bytes of text may hold 32768
// + 1,600,000 / 16 = 132,768 cells, as long as MaxCells allows it.
constexpr uint64_t CellTextBytes = 16;
constexpr uint64_t MaxCells = FreeCells + uint64_t(VelaSettingMaxText) / CellTextBytes;

// Columns times the rows that hold a cell for each of them.
std::string CellsPart(uint64_t Columns, uint64_t Rows) {
  // Columns and rows as they appear in the too-large messages of both the writer and the reader.
  return Format("%llu列 × %llu行", static_cast<unsigned long long>(Columns), static_cast<unsigned long long>(Rows));
}

// ---------------------------------------------------------------------------
// Options of the root, in writing order, with the format's defaults.

using TSetting = TVelaDBGridSetting;

// An integer option of the root element: Name without its "a:" prefix, the default that is neither
// written nor assumed when absent, and accessors made by INT_OPT.
struct TIntOption {
  const char* Name;
  int32_t Default;
  int32_t (*Get)(const TSetting&);
  void (*Set)(TSetting&, int32_t);
};

// A boolean option; Bit is its position in the packed integer of files that use "a:Options".
struct TBoolOption {
  const char* Name;
  bool Default;
  int Bit;  // bit in "a:Options", -1 for none
  bool (*Get)(const TSetting&);
  void (*Set)(TSetting&, bool);
};

// Name must have matching GetName and SetName members on the setting. Set narrows through Type, so
// a file value too large for a uint8_t margin wraps around.
#define INT_OPT(Name, Def, Type) \
  TIntOption { #Name, Def, [](const TSetting& S) { return int32_t(S.Get##Name()); }, [](TSetting& S, int32_t V) { S.Set##Name(Type(V)); } }
#define BOOL_OPT(Name, Def, Bit) \
  TBoolOption { #Name, Def, Bit, [](const TSetting& S) { return S.Get##Name(); }, [](TSetting& S, bool V) { S.Set##Name(V); } }

// The writer and ReadOptions both go through Head, InvalidValueLabel, Tail, AllowSort,
// AllowCopyPaste, SortFieldNames, the image options, the booleans and TotalRowAtFooter, in that
// order.
const TIntOption IntOptionsHead[] = {
    INT_OPT(FixedCols, 0, uint16_t),   INT_OPT(FixedEditRows, 0, uint16_t), INT_OPT(FixedEditCols, 0, uint16_t),
    INT_OPT(LeftMargin, 0, uint8_t),   INT_OPT(RightMargin, 0, uint8_t),    INT_OPT(TopMargin, 0, uint8_t),
    INT_OPT(BottomMargin, 0, uint8_t),
};
const TIntOption IntOptionsTail[] = {
    INT_OPT(GridLineWidth, 1, uint8_t),
    INT_OPT(GridLineColor, 12632256, TColor),
    INT_OPT(GridColor, -16777211, TColor),
    INT_OPT(BoundLineColor, 0, TColor),
};
const TBoolOption AllowSortOption = BOOL_OPT(AllowSort, false, -1);
const TBoolOption AllowCopyPasteOption = BOOL_OPT(AllowCopyPaste, true, -1);
const TIntOption ImageOptions[] = {INT_OPT(AscImageIndex, -1, int32_t), INT_OPT(DescImageIndex, -1, int32_t)};
// Bits 0 to 22, one per option; ReadOptions shifts older layouts into this numbering before using
// it.
const TBoolOption BoolOptions[] = {
    BOOL_OPT(ShowAsTree, false, 0),     BOOL_OPT(Editing, true, 1),          BOOL_OPT(VertLine, true, 2),
    BOOL_OPT(HorzLine, true, 3),        BOOL_OPT(RowSizing, false, 4),       BOOL_OPT(ColSizing, true, 5),
    BOOL_OPT(ColMoving, true, 6),       BOOL_OPT(AlwaysShowEditor, false, 7), BOOL_OPT(RangeSelect, true, 8),
    BOOL_OPT(AllowSelectRow, true, 9),  BOOL_OPT(AllowSelectCol, true, 10),  BOOL_OPT(AllowSelectAll, true, 11),
    BOOL_OPT(MultiSelection, true, 12), BOOL_OPT(AutoThemeAdapt, true, 13),  BOOL_OPT(ReturnKeyAsTab, false, 14),
    BOOL_OPT(ShowFixedRow, true, 15),   BOOL_OPT(CellFilling, false, 16),    BOOL_OPT(FixedCellEvent, false, 17),
    BOOL_OPT(Allow3DStyle, true, 18),   BOOL_OPT(HideEditOnExit, false, 19), BOOL_OPT(BorderStyle, true, 20),
    BOOL_OPT(UseBlendColor, true, 21),  BOOL_OPT(CellFillEditField, false, 22),
};
const TBoolOption TotalRowAtFooterOption = BOOL_OPT(TotalRowAtFooter, true, -1);

#undef INT_OPT
#undef BOOL_OPT

// The same value as the GridColor default; it is both the back color that is never written and the
// replacement for old back colors.
constexpr int32_t WindowColor = -16777211;

std::string Elem(const char* Name) { return std::string("a:") + Name; }

// The cells collection is added before it is known whether any cell is written; an empty one is
// removed again so the file carries no empty element.
void RemoveIfEmpty(const Ref<IXMLNode>& Parent, const Ref<IXMLNode>& Collection) {
  if (Collection->GetChildNodes()->GetCount() == 0) Parent->GetChildNodes()->Remove(Collection);
}

// ---------------------------------------------------------------------------
// Writing

void WriteExtProps(const Ref<IXMLNode>& Node, TVelaExtPropDefs* Defs) {
  // Nothing is written for null or empty definitions, and the reader then finds no c:ExtPropDefs
  // element.
  if (!Defs || Defs->GetCount() == 0) return;
  Defs->SaveToXML(Node->AddChild("c:ExtPropDefs"));
}

// No element at all when the whole format is default for DefaultAlign. Otherwise each attribute
// appears only when it differs from its default, and the font name is compared case-insensitively
// with the standard font before being written.
void WriteCellFormat(const Ref<IXMLNode>& Parent, const TVelaDBCellFormat& F, int DefaultAlign) {
  if (F.IsDefault(DefaultAlign)) return;
  Ref<IXMLNode> N = Parent->AddChild("o:CellFormat");
  if (!SameText(F.GetFontName(), "宋体")) WriteXMLAttrStr(N, "FontName", F.GetFontName(), "");
  WriteXMLAttrInt(N, "FontSize", F.GetFontSize(), 9);
  WriteXMLAttrInt(N, "ForeColor", F.GetForeColor(), 0);
  WriteXMLAttrInt(N, "BackColor", F.GetBackColor(), WindowColor);
  WriteXMLAttrInt(N, "FontStyle", F.GetFontStyle(), 0);
  WriteXMLAttrInt(N, "LeftLineWidth", F.GetLeftLineWidth(), 0);
  WriteXMLAttrInt(N, "TopLineWidth", F.GetTopLineWidth(), 0);
  WriteXMLAttrInt(N, "RightLineWidth", F.GetRightLineWidth(), 0);
  WriteXMLAttrInt(N, "BottomLineWidth", F.GetBottomLineWidth(), 0);
  WriteXMLAttrInt(N, "DiagonalWidth", F.GetDiagonalWidth(), 0);
  WriteXMLAttrInt(N, "AntiDiagonalWidth", F.GetAntiDiagonalWidth(), 0);
  WriteXMLAttrInt(N, "HorzAlignment", F.GetHorzAlignment(), DefaultAlign);
  WriteXMLAttrInt(N, "VertAlignment", F.GetVertAlignment(), 0);
  WriteXMLAttrStr(N, "FormatStr", F.GetFormatStr(), "");
  WriteXMLAttrBool(N, "NullIsZero", F.GetNullIsZero(), false);
  WriteXMLAttrInt(N, "LeftMargin", F.GetLeftMargin(), 2);
  WriteXMLAttrInt(N, "RightMargin", F.GetRightMargin(), 2);
  WriteXMLAttrInt(N, "TopMargin", F.GetTopMargin(), 2);
  WriteXMLAttrInt(N, "BottomMargin", F.GetBottomMargin(), 2);
  WriteXMLAttrInt(N, "ImageIndex", F.GetImageIndex(), -1);
  WriteXMLAttrInt(N, "ImageLayout", F.GetImageLayout(), 0);
}

// The Index attribute is always written, 0 included; files from 2.2.2 on place each cell by it and
// not by its position.
void WriteIndex(const Ref<IXMLNode>& N, int Index) {
  N->GetAttributes()->GetItemsByName("Index")->SetAsInteger(Index);
}

// The rule type is written as a name, and the common properties and conditions come before the
// type's own elements. Each cast relies on a rule of a given type being of the matching class;
// grtRejectInsert shares the insert-child branch and adds Level.
void WriteRule(const Ref<IXMLNode>& Parent, TVelaDBGridRule* R) {
  Ref<IXMLNode> N = Parent->AddChild("o:GridRule");
  N->GetAttributes()->GetItemsByName("RuleType")->SetAsString(RuleTypeToName(R->GetRuleType()));
  WriteXMLAttrStr(N, "Name", R->GetName(), "");
  WriteXMLAttrBool(N, "Enable", R->GetEnable(), false);
  WriteXMLChildStr(N, "a:RecordCondition", R->GetRecordCondition(), "");
  WriteXMLChildStr(N, "a:FieldCondition", R->GetFieldCondition(), "");
  auto Int = [&](const char* Name, int V) { WriteXMLChildInt(N, Elem(Name), V, 0); };
  auto Bool = [&](const char* Name, bool V, bool D = false) { WriteXMLChildBool(N, Elem(Name), V, D); };
  auto Str = [&](const char* Name, const std::string& V) { WriteXMLChildStr(N, Elem(Name), V, ""); };
  switch (R->GetRuleType()) {
    case grtFont: {
      auto* F = static_cast<TVelaDBFontRule*>(R);
      Str("FontName", F->GetFontName());
      Int("FontSize", F->GetFontSize());
      Int("FontColor", F->GetFontColor());
      Int("FontStyles", F->GetFontStyles());
      break;
    }
    case grtBackColor: Int("BackColor", static_cast<TVelaDBBackColorRule*>(R)->GetBackColor()); break;
    case grtEditStyle: Int("EditStyle", static_cast<TVelaDBEditStyleRule*>(R)->GetEditStyle()); break;
    case grtBoundLine: {
      auto* B = static_cast<TVelaDBBoundLineRule*>(R);
      Int("RightLine", B->GetRightLine());
      Int("BottomLine", B->GetBottomLine());
      Int("Diagonal", B->GetDiagonal());
      Int("AntiDiagonal", B->GetAntiDiagonal());
      break;
    }
    case grtAlignment: {
      auto* A = static_cast<TVelaDBAlignRule*>(R);
      Int("HorzAlignment", A->GetHorzAlignment());
      Int("VertAlignment", A->GetVertAlignment());
      break;
    }
    case grtMargin: {
      auto* M = static_cast<TVelaDBMarginRule*>(R);
      Int("LeftMargin", M->GetLeftMargin());
      Int("RightMargin", M->GetRightMargin());
      Int("TopMargin", M->GetTopMargin());
      Int("BottomMargin", M->GetBottomMargin());
      break;
    }
    case grtReadonly: Bool("Readonly", static_cast<TVelaDBReadonlyRule*>(R)->GetReadonly()); break;
    case grtCanFocus: Bool("CanFocus", static_cast<TVelaDBCanFocusRule*>(R)->GetCanFocus()); break;
    case grtHandleSymbol: Bool("HandleSymbol", static_cast<TVelaDBHandleSymbolRule*>(R)->GetHandleSymbol()); break;
    case grtImage: {
      auto* I = static_cast<TVelaDBImageRule*>(R);
      Int("ImageIndex", I->GetImageIndex());
      Int("ImageLayout", I->GetImageLayout());
      break;
    }
    case grtComment: {
      auto* C = static_cast<TVelaDBCommentRule*>(R);
      Bool("ShowComment", C->GetShowComment());
      Str("Comment", C->GetComment());
      break;
    }
    case grtVisible: Str("InVisibleText", static_cast<TVelaDBVisibleRule*>(R)->GetInVisibleText()); break;
    case grtMerge: Str("MergeExpr", static_cast<TVelaDBMergeRule*>(R)->GetMergeExpr()); break;
    case grtRejectDelete: Int("IsTree", static_cast<TVelaDBRejectRule*>(R)->GetIsTree()); break;
    case grtRejectInsert:
    case grtRejectInsertChild: {
      auto* I = static_cast<TVelaDBRejectInsertChildRule*>(R);
      Int("IsTree", I->GetIsTree());
      Int("IsBefore", I->GetIsBefore());
      Str("TableNames", I->GetTableNames());
      if (R->GetRuleType() == grtRejectInsert) Int("Level", static_cast<TVelaDBRejectInsertRule*>(R)->GetLevel());
      break;
    }
    case grtRejectMove: {
      auto* M = static_cast<TVelaDBRejectMoveRule*>(R);
      Int("IsTree", M->GetIsTree());
      Int("IsMoveUp", M->GetIsMoveUp());
      Int("IncludeChild", M->GetIncludeChild());
      break;
    }
    case grtRejectLevel: {
      auto* L = static_cast<TVelaDBRejectLevelRule*>(R);
      Int("IsTree", L->GetIsTree());
      Int("IsLevelUp", L->GetIsLevelUp());
      Int("IsFixPos", L->GetIsFixPos());
      break;
    }
    case grtEditForm: Bool("Enable", static_cast<TVelaDBEditFormRule*>(R)->GetFormEnable()); break;
    // AllowClear defaults to true here, so only a rule that forbids clearing writes the element.
    case grtClearCell: Bool("AllowClear", static_cast<TVelaDBClearCellRule*>(R)->GetAllowClear(), true); break;
  }
}

// No collection is written when there are no rows. A row whose cells were all skipped loses its
// FieldSettings element and keeps only its height, and cells of fixed columns use default
// alignment 3.
void WriteExpandRows(const Ref<IXMLNode>& Band, const char* Collection, const char* RowName,
                     const std::vector<TVelaDBExpandRowFieldSettings*>& Rows, int FixedCols, bool EveryCell) {
  if (Rows.empty()) return;
  Ref<IXMLNode> C = Band->AddChild(Collection);
  for (TVelaDBExpandRowFieldSettings* Row : Rows) {
    Ref<IXMLNode> R = C->AddChild(RowName);
    WriteXMLChildInt(R, "a:RowHeight", Row->GetRowHeight(), 0);
    Ref<IXMLNode> Cells = R->AddChild("c:FieldSettings");
    for (int I = 0; I < Row->Count(); ++I) {
      TVelaDBExpandRowFieldSetting* Cell = Row->Cells(I);
      if (!EveryCell && Cell->IsDefault()) continue;
      Ref<IXMLNode> N = Cells->AddChild("o:FieldSetting");
      WriteIndex(N, I);
      WriteXMLAttrInt(N, "MergeID", Cell->GetMergeID(), 0);
      WriteXMLAttrStr(N, "Value", Cell->GetValue(), "");
      WriteCellFormat(N, Cell->GetCellFormat(), I < FixedCols ? 3 : 0);
    }
    RemoveIfEmpty(R, Cells);
  }
}

// Band properties are written as "a:" elements, while field cells carry theirs as attributes.
// CellIdentity is written only when one is stored and it differs, ignoring case, from the cell's
// default identity.
void WriteBand(const Ref<IXMLNode>& Parent, TVelaDBTableSetting* B, int FixedCols, bool EveryCell) {
  Ref<IXMLNode> N = Parent->AddChild("o:TableSetting");
  WriteXMLChildBool(N, "a:CustomDataSource", B->GetCustomDataSource(), false);
  WriteXMLChildStr(N, "a:MasterViewName", B->GetMasterViewName(), "");
  WriteXMLChildStr(N, "a:SelfFieldName", B->GetSelfFieldName(), "");
  WriteXMLChildStr(N, "a:MasterFieldName", B->GetMasterFieldName(), "");
  WriteXMLChildStr(N, "a:PrimaryKeyFieldName", B->GetPrimaryKeyFieldName(), "");
  WriteXMLChildStr(N, "a:ParentKeyFieldName", B->GetParentKeyFieldName(), "");
  WriteXMLChildBool(N, "a:IsTree", B->GetIsTree(), false);
  WriteXMLChildBool(N, "a:IsTreeWithMasterView", B->GetIsTreeWithMasterView(), false);
  WriteXMLChildInt(N, "a:TotalStyle", B->GetTotalStyle(), 0);
  WriteXMLChildStr(N, "a:RefTableName", B->GetRefTableName(), "");
  WriteXMLChildStr(N, "a:RefDatabaseName", B->GetRefDatabaseName(), "");
  WriteXMLChildInt(N, "a:DefRowHeight", B->GetDefRowHeight(), 0);

  Ref<IXMLNode> Fields = N->AddChild("c:FieldSettings");
  for (int I = 0; I < B->FieldSettings().Count(); ++I) {
    TVelaDBFieldSetting* F = B->FieldSettings().Items(I);
    if (!EveryCell && F->IsDefault()) continue;
    Ref<IXMLNode> FN = Fields->AddChild("o:FieldSetting");
    WriteIndex(FN, I);
    WriteXMLAttrInt(FN, "MergeID", F->GetMergeID(), 0);
    WriteXMLAttrStr(FN, "EditFieldName", F->GetEditFieldName(), "");
    WriteXMLAttrStr(FN, "DisplayExpr", F->GetDisplayExpr(), "");
    WriteXMLAttrStr(FN, "SaveFieldName", F->GetSaveFieldName(), "");
    WriteXMLAttrStr(FN, "SaveRule", F->GetSaveRule(), "");
    WriteXMLAttrStr(FN, "NullValDisplayStr", F->GetNullValDisplayStr(), "");
    WriteXMLAttrStr(FN, "ExtData", F->GetExtData(), "");
    WriteXMLAttrBool(FN, "EditTextIsDisplayText", F->GetEditTextIsDisplayText(), true);
    WriteXMLAttrStr(FN, "EditorName", F->GetEditorName(), "");
    const std::string& Id = F->GetStoredCellIdentity();
    if (!Id.empty() && !SameText(Id, F->GetCellIdentityDefault()))
      FN->GetAttributes()->GetItemsByName("CellIdentity")->SetAsString(Id);
    WriteCellFormat(FN, F->GetCellFormat(), I < FixedCols ? 3 : 0);
    if (F->HasExtPropDefs()) WriteExtProps(FN, F->GetExtPropDefs());
  }
  RemoveIfEmpty(N, Fields);

  // The rules collection appears only when the band has rules; it needs no RemoveIfEmpty.
  if (B->Rules().Count() > 0) {
    Ref<IXMLNode> Rules = N->AddChild("c:Rules");
    for (int I = 0; I < B->Rules().Count(); ++I) WriteRule(Rules, B->Rules().Items(I));
  }
  // Header rows, then total rows, then the band's own properties; ReadBands reads them in the same
  // order.
  std::vector<TVelaDBExpandRowFieldSettings*> Rows;
  for (int I = 0; I < B->HeaderRowCount(); ++I) Rows.push_back(B->HeaderRows(I));
  WriteExpandRows(N, "c:HeaderRows", "o:HeaderRow", Rows, FixedCols, EveryCell);
  Rows.clear();
  for (int I = 0; I < B->TotalRowCount(); ++I) Rows.push_back(B->TotalRows(I));
  WriteExpandRows(N, "c:TotalRows", "o:TotalRow", Rows, FixedCols, EveryCell);
  WriteExtProps(N, B->GetExtPropDefs());
}

// ---------------------------------------------------------------------------
// Reading

// The reader walks lumen's tree itself: a large setting has tens of
// thousands of cells, and going through the counted interfaces would cost a
// reference, and for a leaf an empty child or attribute list, per question.
using TNode = TXMLNode;

// The element children of Node named Name, in document order, with their
// positions among all children.
template <class F>
void ForEachChild(TNode* Node, std::string_view Name, F&& Body) {
  // A null node yields no calls, so a missing collection reads as empty. The position passed is I,
  // which counts every child node, not only the matching ones.
  if (!Node) return;
  const size_t N = Node->ChildCount();
  for (size_t I = 0; I < N; ++I) {
    TNode* Child = Node->Child(I);
    if (Child->GetNodeType() == ntElement && SameText(Child->Name(), Name)) Body(Child, int(I));
  }
}

// Each attribute of Node once, in document order: a file's few attributes
// are cheaper to walk than to look up one by one under every known name.
template <class F>
void ForEachAttr(TNode* Node, F&& Body) {
  // Attributes appear once each, in file order; with duplicate names, the later one is applied
  // last.
  if (Node->AttributeCount() == 0) return;
  for (const auto& X : Node->Attributes()->Items()) Body(X.get());
}

// A name the reader knows, with the case-folded hash that lumen keeps for
// every attribute: names that differ are nearly always told apart by that
// number alone.
struct TName {
  // The hash is computed at compile time, so TName can only be made from a literal.
  std::string_view Text;
  uint32_t Hash;
  consteval TName(const char* S) : Text(S), Hash(TXMLNodeAttribute::NameHash(S)) {}
};

// Equal hashes do not prove equal names, so SameText confirms every hash match.
bool IsNamed(const TXMLNodeAttribute* X, TName Name) {
  return X->Hash() == Name.Hash && SameText(X->Name(), Name.Text);
}

// These six helpers return Default only when the child or attribute is missing; an empty one
// present is converted by the node's own GetAs functions.
bool ChildBool(TNode* Node, std::string_view Name, bool Default) {
  TNode* C = Node->FindChild(Name);
  return C ? C->GetAsBoolean() : Default;
}
int32_t ChildInt(TNode* Node, std::string_view Name, int32_t Default) {
  TNode* C = Node->FindChild(Name);
  return C ? C->GetAsInteger() : Default;
}
std::string ChildStr(TNode* Node, std::string_view Name, const std::string& Default) {
  TNode* C = Node->FindChild(Name);
  return C ? C->GetAsString() : Default;
}
bool AttrBool(TNode* Node, std::string_view Name, bool Default) {
  TXMLNodeAttribute* A = Node->FindAttribute(Name);
  return A ? A->GetAsBoolean() : Default;
}
int32_t AttrInt(TNode* Node, std::string_view Name, int32_t Default) {
  TXMLNodeAttribute* A = Node->FindAttribute(Name);
  return A ? A->GetAsInteger() : Default;
}
std::string AttrStr(TNode* Node, std::string_view Name, const std::string& Default) {
  TXMLNodeAttribute* A = Node->FindAttribute(Name);
  return A ? A->GetAsString() : Default;
}

// What one read knows: the version of the text and the row heights a band
// hands down to its header and total rows (old files).
// A version a.b.c as the reader compares it.
constexpr int32_t Ver(int A, int B, int C) { return A * 65536 + B * 256 + C; }

// Ver packs a version into one integer: Ver(2,2,3) is 2·65536 + 2·256 + 3 = 131587. Below is
// strict and AtMost inclusive.
struct TReadContext {
  int32_t Version = 0;
  // Reset from each band by ReadBands and used by ReadExpandRows only for files before 1.0.18.
  int32_t DefHeaderRowHeight = 18;
  int32_t DefTotalRowHeight = 18;
  bool Below(int32_t V) const { return Version < V; }
  bool AtMost(int32_t V) const { return Version <= V; }
};

// Always raises, so callers can use it as an expression that never returns.
[[noreturn]] void BadFile(const std::string& What) { RaiseVelaErrorFmt(-1, "配置文件非法[%s]", What.c_str()); }

// A cell's column: its Index attribute (current files) or its position
// (old files), checked against the columns before anything is stored.
int CellIndex(const TReadContext& Ctx, TNode* Node, int Position, int Columns) {
  // Example: in a file before 2.2.2, a cell at child position 3 of a grid with 2 columns raises
  // before any cell is touched; the range check holds for every version.
  const int Index = Ctx.Below(Ver(2, 2, 2)) ? Position : AttrInt(Node, "Index", 0);
  if (Index < 0 || Index >= Columns)
    BadFile(Format("%s Index=%d", Node->Name().c_str(), Index));
  return Index;
}

// A property that is an attribute in current files and an "a:" element in
// files before 2.2.3.
struct TProps {
  // Holds a reference to the read context, so it must not outlive the context.
  const TReadContext& Ctx;
  TNode* Node;
  bool Old() const { return Ctx.Below(Ver(2, 2, 3)); }
  bool Has(const char* Name) const {
    // Both branches are cast to void* so that a child pointer and an attribute pointer can share
    // one conditional and one null test.
    return (Old() ? static_cast<void*>(Node->FindChild(Elem(Name))) : Node->FindAttribute(Name)) != nullptr;
  }
  std::string Str(const char* Name, const std::string& Def = "") const {
    return Old() ? ChildStr(Node, Elem(Name), Def) : AttrStr(Node, Name, Def);
  }
  int32_t Int(const char* Name, int32_t Def = 0) const {
    return Old() ? ChildInt(Node, Elem(Name), Def) : AttrInt(Node, Name, Def);
  }
  bool Bool(const char* Name, bool Def) const {
    return Old() ? ChildBool(Node, Elem(Name), Def) : AttrBool(Node, Name, Def);
  }
};

// Definitions are appended, never replaced, so callers clear the list first when they reload. Code
// and Value go through TProps, so old element-style definitions read too.
void ReadExtProps(const TReadContext& Ctx, TNode* Parent, TVelaExtPropDefs* Defs) {
  TNode* C = Parent->FindChild("c:ExtPropDefs");
  if (!C) return;
  ForEachChild(C, "o:ExtPropDef", [&](TNode* N, int) {
    TProps P{Ctx, N};
    Ref<IVelaExtPropDef> Def = Defs->Add();
    Def->SetCode(P.Str("Code"));
    Def->SetValue(P.Str("Value"));
  });
}

// A missing format leaves F untouched, except that ForceAlignWhenMissing sets alignment 3. Current
// files reset F to the defaults for DefaultAlign and apply each known attribute, ignoring unknown
// ones. Old files change only what they contain, then apply the version fixes below.
void ReadCellFormat(const TReadContext& Ctx, TNode* Cell, TVelaDBCellFormat& F, int DefaultAlign,
                    bool ForceAlignWhenMissing) {
  TNode* N = Cell->FindChild("o:CellFormat");
  if (!N) {
    if (ForceAlignWhenMissing) F.SetHorzAlignment(3);
    return;
  }
  if (!Ctx.Below(Ver(2, 2, 3))) {
    // Every property takes its default unless the file gives it.
    F = TVelaDBCellFormat(DefaultAlign);
    ForEachAttr(N, [&](TXMLNodeAttribute* X) {
      auto Is = [&](TName K) { return IsNamed(X, K); };
      // Narrows to one byte: a width of 300 is stored as 44.
      auto Byte = [&] { return uint8_t(X->GetAsInteger()); };
      if (Is("FontName")) F.SetFontName(X->GetAsString());
      else if (Is("FontSize")) F.SetFontSize(X->GetAsInteger());
      else if (Is("ForeColor")) F.SetForeColor(X->GetAsInteger());
      else if (Is("BackColor")) F.SetBackColor(X->GetAsInteger());
      else if (Is("FontStyle")) F.SetFontStyle(Byte());
      else if (Is("LeftLineWidth")) F.SetLeftLineWidth(Byte());
      else if (Is("TopLineWidth")) F.SetTopLineWidth(Byte());
      else if (Is("RightLineWidth")) F.SetRightLineWidth(Byte());
      else if (Is("BottomLineWidth")) F.SetBottomLineWidth(Byte());
      else if (Is("DiagonalWidth")) F.SetDiagonalWidth(Byte());
      else if (Is("AntiDiagonalWidth")) F.SetAntiDiagonalWidth(Byte());
      else if (Is("HorzAlignment")) F.SetHorzAlignment(X->GetAsInteger());
      else if (Is("VertAlignment")) F.SetVertAlignment(X->GetAsInteger());
      else if (Is("FormatStr")) F.SetFormatStr(X->GetAsString());
      else if (Is("NullIsZero")) F.SetNullIsZero(X->GetAsBoolean());
      else if (Is("LeftMargin")) F.SetLeftMargin(Byte());
      else if (Is("RightMargin")) F.SetRightMargin(Byte());
      else if (Is("TopMargin")) F.SetTopMargin(Byte());
      else if (Is("BottomMargin")) F.SetBottomMargin(Byte());
      else if (Is("ImageIndex")) F.SetImageIndex(X->GetAsInteger());
      else if (Is("ImageLayout")) F.SetImageLayout(Byte());
    });
    return;
  }
  // Old files: only what is there changes the format.
  auto Child = [&](const char* Name) { return N->FindChild(Elem(Name)); };
  if (auto E = Child("FontName")) F.SetFontName(E->GetAsString());
  if (auto E = Child("FontSize")) F.SetFontSize(E->GetAsInteger());
  if (auto E = Child("ForeColor")) F.SetForeColor(E->GetAsInteger());
  if (auto E = Child("BackColor")) F.SetBackColor(E->GetAsInteger());
  if (auto E = Child("FontStyle")) F.SetFontStyle(uint8_t(E->GetAsInteger()));
  if (auto E = Child("LeftLineWidth")) F.SetLeftLineWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("TopLineWidth")) F.SetTopLineWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("RightLineWidth")) F.SetRightLineWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("BottomLineWidth")) F.SetBottomLineWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("DiagonalWidth")) F.SetDiagonalWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("AntiDiagonalWidth")) F.SetAntiDiagonalWidth(uint8_t(E->GetAsInteger()));
  if (auto E = Child("HorzAlignment")) F.SetHorzAlignment(E->GetAsInteger());
  if (auto E = Child("VertAlignment")) F.SetVertAlignment(E->GetAsInteger());
  if (auto E = Child("FormatStr")) F.SetFormatStr(E->GetAsString());
  if (auto E = Child("NullIsZero")) F.SetNullIsZero(E->GetAsBoolean());
  if (auto E = Child("LeftMargin")) F.SetLeftMargin(uint8_t(E->GetAsInteger()));
  if (auto E = Child("RightMargin")) F.SetRightMargin(uint8_t(E->GetAsInteger()));
  if (auto E = Child("TopMargin")) F.SetTopMargin(uint8_t(E->GetAsInteger()));
  if (auto E = Child("BottomMargin")) F.SetBottomMargin(uint8_t(E->GetAsInteger()));
  if (auto E = Child("ImageIndex")) F.SetImageIndex(E->GetAsInteger());
  if (auto E = Child("ImageLayout")) F.SetImageLayout(uint8_t(E->GetAsInteger()));
  // Files before 1.0.6 get every line width set to zero, even when the file gives one.
  if (Ctx.Below(Ver(1, 0, 6))) {
    F.SetLeftLineWidth(0);
    F.SetTopLineWidth(0);
    F.SetRightLineWidth(0);
    F.SetBottomLineWidth(0);
    F.SetDiagonalWidth(0);
    F.SetAntiDiagonalWidth(0);
  }
  // Files before 1.0.18 store the style as four booleans that become bits 1, 2, 4 and 8: bold with
  // underline gives 5.
  if (Ctx.Below(Ver(1, 0, 18))) {
    uint8_t Style = 0;
    if (ChildBool(N, "a:IsBold", false)) Style |= 1;
    if (ChildBool(N, "a:IsItalic", false)) Style |= 2;
    if (ChildBool(N, "a:IsUnderLine", false)) Style |= 4;
    if (ChildBool(N, "a:IsStrikeOut", false)) Style |= 8;
    F.SetFontStyle(Style);
  }
  // In files before 2.0.3, a back color of exactly 0xFFFFFF becomes WindowColor; any other color
  // is kept.
  if (Ctx.Below(Ver(2, 0, 3)) && F.GetBackColor() == 0xFFFFFF) F.SetBackColor(WindowColor);
  // Files before 2.1.2 give one horizontal and one vertical margin, and each one overrides both of
  // its per-side values read above.
  if (Ctx.Below(Ver(2, 1, 2))) {
    if (auto E = Child("HorzMargin")) {
      F.SetLeftMargin(uint8_t(E->GetAsInteger()));
      F.SetRightMargin(uint8_t(E->GetAsInteger()));
    }
    if (auto E = Child("VertMargin")) {
      F.SetTopMargin(uint8_t(E->GetAsInteger()));
      F.SetBottomMargin(uint8_t(E->GetAsInteger()));
    }
  }
}

// Every option takes its table default when its element is missing, so a file that names no
// options reads as a default setting.
void ReadOptions(const TReadContext& Ctx, TNode* Root, TSetting& S) {
  for (const TIntOption& O : IntOptionsHead) O.Set(S, ChildInt(Root, Elem(O.Name), O.Default));
  // This runs after the head options, which include the four margins, so in old files the combined
  // margins win.
  if (Ctx.Below(Ver(2, 1, 2))) {
    if (auto E = Root->FindChild("a:CellHorzMargin")) {
      S.SetLeftMargin(uint8_t(E->GetAsInteger()));
      S.SetRightMargin(uint8_t(E->GetAsInteger()));
    }
    if (auto E = Root->FindChild("a:CellVertMargin")) {
      S.SetTopMargin(uint8_t(E->GetAsInteger()));
      S.SetBottomMargin(uint8_t(E->GetAsInteger()));
    }
  }
  S.SetInvalidValueLabel(ChildStr(Root, "a:InvalidValueLabel", ""));
  for (const TIntOption& O : IntOptionsTail) O.Set(S, ChildInt(Root, Elem(O.Name), O.Default));
  AllowSortOption.Set(S, ChildBool(Root, Elem(AllowSortOption.Name), AllowSortOption.Default));
  AllowCopyPasteOption.Set(S, ChildBool(Root, Elem(AllowCopyPasteOption.Name), AllowCopyPasteOption.Default));
  S.SetSortFieldNames(ChildStr(Root, "a:SortFieldNames", ""));
  for (const TIntOption& O : ImageOptions) O.Set(S, ChildInt(Root, Elem(O.Name), O.Default));
  // When "a:Options" is present, its bits set every boolean option and any separate elements are
  // ignored; otherwise each option is read from its own element.
  if (TNode* Options = Root->FindChild("a:Options")) {
    uint32_t Bits = uint32_t(Options->GetAsInteger());
    // Up to 1.0.3, bits 1 and 9 of the old layout are dropped: old bits 2 to 8 become 1 to 7, and
    // old bits 10 to 16 become 8 to 14. Example: 5 (bits 0 and 2) becomes 3 (bits 0 and 1).
    if (Ctx.AtMost(Ver(1, 0, 3))) {
      uint32_t New = Bits & 1u;
      for (int B = 2; B <= 8; ++B) New |= ((Bits >> B) & 1u) << (B - 1);
      for (int B = 10; B <= 16; ++B) New |= ((Bits >> B) & 1u) << (B - 2);
      Bits = New;
    }
    // Options introduced later are switched on for older files: ShowFixedRow (bit 15),
    // Allow3DStyle (bit 18), BorderStyle (bit 20) and UseBlendColor (bit 21).
    if (Ctx.Below(Ver(1, 0, 8))) Bits |= 1u << 15;
    if (Ctx.Below(Ver(1, 0, 17))) Bits |= 1u << 18;
    if (Ctx.Below(Ver(1, 0, 20))) Bits |= 1u << 20;
    if (Ctx.Below(Ver(2, 0, 2))) Bits |= 1u << 21;
    for (const TBoolOption& O : BoolOptions) O.Set(S, (Bits >> O.Bit) & 1u);
  } else {
    for (const TBoolOption& O : BoolOptions) O.Set(S, ChildBool(Root, Elem(O.Name), O.Default));
  }
  TotalRowAtFooterOption.Set(S, ChildBool(Root, Elem(TotalRowAtFooterOption.Name),
                                                 TotalRowAtFooterOption.Default));
}

// Columns come before rows and bands, which size their cells by the column count. In current
// files, AutoWrapType is checked before the column is added, so an empty or unknown name raises
// without leaving a half-read column.
void ReadColumns(const TReadContext& Ctx, TNode* Root, TSetting& S) {
  ForEachChild(Root->FindChild("c:ColSettings"), "o:ColSetting", [&](TNode* N, int) {
    TProps P{Ctx, N};
    if (!P.Old()) {
      // Checked before the column goes in: an unknown fit kind is refused.
      TVelaCellSuitType Wrap = cstFixed;
      ForEachAttr(N, [&](TXMLNodeAttribute* X) {
        if (!IsNamed(X, "AutoWrapType")) return;
        const std::string Text = X->GetAsString();
        if (Trim(Text).empty() || !TryNameToCellSuitType(Text, Wrap)) BadFile("o:ColSetting AutoWrapType=" + Text);
      });
      TVelaDBColSetting* C = S.ColSettings().Add(-1);
      C->SetDisplayWidth(0);
      C->SetAutoWrapType(Wrap);
      ForEachAttr(N, [&](TXMLNodeAttribute* X) {
        if (IsNamed(X, "DisplayWidth"))
          C->SetDisplayWidth(X->GetAsInteger());
        else if (IsNamed(X, "Identity"))
          C->SetIdentity(X->GetAsString());
        else if (IsNamed(X, "ExtData"))
          C->SetExtData(X->GetAsString());
        else if (IsNamed(X, "VisibleCondition"))
          C->SetVisibleCondition(X->GetAsString());
      });
      // Definitions are read only when the element exists; a new column's list starts empty.
      if (N->FindChild("c:ExtPropDefs")) ReadExtProps(Ctx, N, C->GetExtPropDefs());
      return;
    }
    // Old files store the wrap type as an integer, which must lie in [0, VelaCellSuitTypeCount).
    TVelaCellSuitType Wrap = cstFixed;
    {
      const int W = ChildInt(N, "a:AutoWrapType", 0);
      if (W < 0 || W >= VelaCellSuitTypeCount) BadFile(Format("o:ColSetting AutoWrapType=%d", W));
      Wrap = TVelaCellSuitType(W);
    }
    TVelaDBColSetting* C = S.ColSettings().Add(-1);
    C->SetDisplayWidth(P.Int("DisplayWidth"));
    C->SetAutoWrapType(Wrap);
    C->SetIdentity(P.Str("Identity"));
    C->SetExtData(P.Str("ExtData"));
    if (P.Has("VisibleCondition")) C->SetVisibleCondition(P.Str("VisibleCondition"));
    // Files before 1.0.11 keep the condition in "a:Expr", which overrides any VisibleCondition
    // read above.
    if (Ctx.Below(Ver(1, 0, 11)))
      if (auto E = N->FindChild("a:Expr")) C->SetVisibleCondition(E->GetAsString());
    // Files before 1.0.8 hide a column unless "a:Visible" is present and true, because a missing
    // element reads as false.
    if (Ctx.Below(Ver(1, 0, 8)) && !ChildBool(N, "a:Visible", false)) C->SetVisibleCondition("=False");
    // Files before 1.0.19 mark fixed columns one by one, and each mark adds one to FixedCols.
    if (Ctx.Below(Ver(1, 0, 19)) && ChildBool(N, "a:IsFixedCol", false))
      S.SetFixedCols(uint16_t(S.GetFixedCols() + 1));
  });
}

// Cols is read after ReadColumns, and each new row already holds one cell per column, which
// Cells(Index) reaches. A row without c:TitleCells keeps default cells and only gets its height.
void ReadTitleRows(const TReadContext& Ctx, TNode* Root, TSetting& S) {
  const int Cols = S.ColSettings().Count();
  ForEachChild(Root->FindChild("c:TitleRows"), "o:TitleRow", [&](TNode* RowNode, int) {
    TVelaDBTitleRow* Row = S.TitleRows().Add(-1);
    Row->SetRowHeight(ChildInt(RowNode, "a:RowHeight", 0));
    TNode* Cells = RowNode->FindChild("c:TitleCells");
    if (!Cells) return;
    ForEachChild(Cells, "o:TitleCell", [&](TNode* N, int Position) {
      const int Index = CellIndex(Ctx, N, Position, Cols);
      TVelaDBTitleCell* Cell = Row->Cells(Index);
      if (!Ctx.Below(Ver(2, 2, 3))) {
        ForEachAttr(N, [&](TXMLNodeAttribute* X) {
          if (IsNamed(X, "Caption"))
            Cell->SetCaption(X->GetAsString());
          else if (IsNamed(X, "MergeID"))
            Cell->SetMergeID(X->GetAsInteger());
        });
      } else {
        TProps P{Ctx, N};
        // Old files change the caption only when one is given; MergeID falls back to 0.
        if (P.Has("Caption")) Cell->SetCaption(P.Str("Caption"));
        Cell->SetMergeID(P.Int("MergeID"));
      }
      // Title cells always use alignment 3 as their default, and it is forced when they have no
      // format.
      ReadCellFormat(Ctx, N, Cell->GetCellFormat(), 3, true);
    });
  });
}

void ReadFilterRows(const TReadContext& Ctx, TNode* Root, TSetting& S) {
  const int Cols = S.ColSettings().Count();
  // Filter cells are placed by their Index attribute in every version, so CellIndex gets the
  // writer's version while the formats still follow the file's version.
  TReadContext Current = Ctx;
  Current.Version = VersionStrToInt(TVelaDBGridSetting::Version);
  ForEachChild(Root->FindChild("c:FilterRows"), "o:FilterRow", [&](TNode* RowNode, int) {
    TVelaDBFilterRow* Row = S.FilterRows().Add(-1);
    Row->SetRowHeight(ChildInt(RowNode, "a:RowHeight", 0));
    ForEachChild(RowNode->FindChild("c:FilterCells"), "o:FilterCell", [&](TNode* N, int) {
      const int Index = CellIndex(Current, N, 0, Cols);
      TVelaDBFilterCell* Cell = Row->Cells(Index);
      if (N->FindAttribute("Caption")) Cell->SetCaption(AttrStr(N, "Caption", ""));
      if (N->FindAttribute("EditorName")) Cell->SetEditorName(AttrStr(N, "EditorName", ""));
      Cell->SetMergeID(AttrInt(N, "MergeID", 0));
      // Cells of fixed columns take alignment 3 by default, and it is forced when they have no
      // format element.
      const bool Fixed = Index < S.GetFixedCols();
      ReadCellFormat(Ctx, N, Cell->GetCellFormat(), Fixed ? 3 : 0, Fixed);
    });
  });
}

// An empty or unknown RuleType raises before any rule is added. Name and Enable are elements named
// a:RuleName and a:Enable before 2.2.3, and attributes after.
void ReadRule(const TReadContext& Ctx, TNode* N, TVelaDBGridRules& Rules) {
  const std::string TypeText = AttrStr(N, "RuleType", "");
  int Kind = 0;
  if (Trim(TypeText).empty() || !TryNameToRuleType(TypeText, Kind)) BadFile("o:GridRule RuleType=" + TypeText);
  TVelaDBGridRule* R = Rules.Add(-1, Kind);
  if (Ctx.Below(Ver(2, 2, 3))) {
    R->SetName(ChildStr(N, "a:RuleName", ""));
    R->SetEnable(ChildBool(N, "a:Enable", false));
  } else {
    R->SetName(AttrStr(N, "Name", ""));
    R->SetEnable(AttrBool(N, "Enable", false));
  }
  if (auto E = N->FindChild("a:RecordCondition")) R->SetRecordCondition(E->GetAsString());
  if (auto E = N->FindChild("a:FieldCondition")) R->SetFieldCondition(E->GetAsString());
  auto Int = [&](const char* Name, int Def = 0) { return ChildInt(N, Elem(Name), Def); };
  auto Byte = [&](const char* Name) { return uint8_t(ChildInt(N, Elem(Name), 0)); };
  auto Bool = [&](const char* Name, bool Def = false) { return ChildBool(N, Elem(Name), Def); };
  auto Str = [&](const char* Name) { return ChildStr(N, Elem(Name), ""); };
  switch (R->GetRuleType()) {
    case grtFont: {
      auto* F = static_cast<TVelaDBFontRule*>(R);
      F->SetFontName(Str("FontName"));
      F->SetFontSize(Int("FontSize"));
      F->SetFontColor(Int("FontColor"));
      F->SetFontStyles(Byte("FontStyles"));
      break;
    }
    case grtBackColor: static_cast<TVelaDBBackColorRule*>(R)->SetBackColor(Int("BackColor")); break;
    case grtEditStyle: static_cast<TVelaDBEditStyleRule*>(R)->SetEditStyle(Byte("EditStyle")); break;
    case grtBoundLine: {
      auto* B = static_cast<TVelaDBBoundLineRule*>(R);
      B->SetRightLine(Byte("RightLine"));
      B->SetBottomLine(Byte("BottomLine"));
      B->SetDiagonal(Byte("Diagonal"));
      B->SetAntiDiagonal(Byte("AntiDiagonal"));
      break;
    }
    case grtAlignment: {
      auto* A = static_cast<TVelaDBAlignRule*>(R);
      A->SetHorzAlignment(Byte("HorzAlignment"));
      A->SetVertAlignment(Byte("VertAlignment"));
      break;
    }
    case grtMargin: {
      auto* M = static_cast<TVelaDBMarginRule*>(R);
      M->SetLeftMargin(Byte("LeftMargin"));
      M->SetRightMargin(Byte("RightMargin"));
      M->SetTopMargin(Byte("TopMargin"));
      M->SetBottomMargin(Byte("BottomMargin"));
      if (Ctx.Below(Ver(2, 1, 2))) {
        if (auto E = N->FindChild("a:HorzMargin")) {
          M->SetLeftMargin(uint8_t(E->GetAsInteger()));
          M->SetRightMargin(uint8_t(E->GetAsInteger()));
        }
        if (auto E = N->FindChild("a:VertMargin")) {
          M->SetTopMargin(uint8_t(E->GetAsInteger()));
          M->SetBottomMargin(uint8_t(E->GetAsInteger()));
        }
      }
      break;
    }
    case grtReadonly: static_cast<TVelaDBReadonlyRule*>(R)->SetReadonly(Bool("Readonly")); break;
    case grtCanFocus: static_cast<TVelaDBCanFocusRule*>(R)->SetCanFocus(Bool("CanFocus")); break;
    case grtHandleSymbol: static_cast<TVelaDBHandleSymbolRule*>(R)->SetHandleSymbol(Bool("HandleSymbol")); break;
    case grtImage: {
      auto* I = static_cast<TVelaDBImageRule*>(R);
      I->SetImageIndex(Int("ImageIndex"));
      I->SetImageLayout(Byte("ImageLayout"));
      break;
    }
    case grtComment: {
      auto* C = static_cast<TVelaDBCommentRule*>(R);
      C->SetShowComment(Bool("ShowComment"));
      C->SetComment(Str("Comment"));
      break;
    }
    case grtVisible: static_cast<TVelaDBVisibleRule*>(R)->SetInVisibleText(Str("InVisibleText")); break;
    case grtMerge: {
      auto* M = static_cast<TVelaDBMergeRule*>(R);
      // Files before 1.0.13 hold an integer merge id, which becomes a merge expression as its
      // decimal text.
      if (Ctx.Below(Ver(1, 0, 13))) {
        if (auto E = N->FindChild("a:MergeID")) M->SetMergeExpr(std::to_string(E->GetAsInteger()));
      } else if (auto E = N->FindChild("a:MergeExpr")) {
        M->SetMergeExpr(E->GetAsString());
      }
      break;
    }
    case grtRejectDelete:
      static_cast<TVelaDBRejectRule*>(R)->SetIsTree(Int("IsTree"));
      // Files before 1.0.12 keep the condition of a delete rule in its own element, which
      // overrides any RecordCondition read above.
      if (Ctx.Below(Ver(1, 0, 12)))
        if (auto E = N->FindChild("a:RejectDeleteCondition")) R->SetRecordCondition(E->GetAsString());
      break;
    case grtRejectInsert:
    case grtRejectInsertChild: {
      auto* I = static_cast<TVelaDBRejectInsertChildRule*>(R);
      I->SetIsTree(Int("IsTree"));
      I->SetIsBefore(Int("IsBefore"));
      I->SetTableNames(Str("TableNames"));
      if (R->GetRuleType() == grtRejectInsert) static_cast<TVelaDBRejectInsertRule*>(R)->SetLevel(Int("Level"));
      break;
    }
    case grtRejectMove: {
      auto* M = static_cast<TVelaDBRejectMoveRule*>(R);
      M->SetIsTree(Int("IsTree"));
      M->SetIsMoveUp(Int("IsMoveUp"));
      M->SetIncludeChild(Int("IncludeChild"));
      break;
    }
    case grtRejectLevel: {
      auto* L = static_cast<TVelaDBRejectLevelRule*>(R);
      L->SetIsTree(Int("IsTree"));
      L->SetIsLevelUp(Int("IsLevelUp"));
      L->SetIsFixPos(Int("IsFixPos"));
      break;
    }
    case grtEditForm: static_cast<TVelaDBEditFormRule*>(R)->SetFormEnable(Bool("Enable")); break;
    // A missing AllowClear means clearing is allowed, matching the writer.
    case grtClearCell: static_cast<TVelaDBClearCellRule*>(R)->SetAllowClear(Bool("AllowClear", true)); break;
  }
}

// With ByPosition, the n-th matching element is column n, and one element more than the row has
// cells raises. Otherwise the Index attribute places the cell. A null Cells node reads as no
// cells.
void ReadExpandCells(const TReadContext& Ctx, TNode* Cells, const char* CellName,
                     TVelaDBExpandRowFieldSettings* Row, int FixedCols, bool ByPosition) {
  int Position = 0;
  ForEachChild(Cells, CellName, [&](TNode* N, int) {
    int Index;
    if (ByPosition) {
      Index = Position++;
      if (Index >= Row->Count()) BadFile(Format("%s Index=%d", CellName, Index));
    } else {
      Index = CellIndex(Ctx, N, 0, Row->Count());
    }
    TVelaDBExpandRowFieldSetting* Cell = Row->Cells(Index);
    if (!Ctx.Below(Ver(2, 2, 3))) {
      ForEachAttr(N, [&](TXMLNodeAttribute* X) {
        if (IsNamed(X, "MergeID"))
          Cell->SetMergeID(X->GetAsInteger());
        else if (IsNamed(X, "Value"))
          Cell->SetValue(X->GetAsString());
      });
    } else {
      TProps P{Ctx, N};
      Cell->SetMergeID(P.Int("MergeID"));
      if (P.Has("Value")) Cell->SetValue(P.Str("Value"));
    }
    const bool Fixed = Index < FixedCols;
    ReadCellFormat(Ctx, N, Cell->GetCellFormat(), Fixed ? 3 : 0, Fixed);
  });
}

void ReadExpandRows(const TReadContext& Ctx, TNode* BandNode, TVelaDBTableSetting* Band,
                    bool Header, int FixedCols) {
  // Files before 1.0.18 take every row height from the band's default header or total height held
  // in Ctx; later files read each row's own element.
  TNode* C = BandNode->FindChild(Header ? "c:HeaderRows" : "c:TotalRows");
  if (!C) return;
  const int DefHeight = Header ? Ctx.DefHeaderRowHeight : Ctx.DefTotalRowHeight;
  auto AddRow = [&](TNode* RowNode) -> TVelaDBExpandRowFieldSettings* {
    TVelaDBExpandRowFieldSettings* Row =
        Header ? static_cast<TVelaDBExpandRowFieldSettings*>(Band->AddHeaderRow(-1)) : Band->AddTotalRow(-1);
    Row->SetRowHeight(Ctx.Below(Ver(1, 0, 18)) ? DefHeight : ChildInt(RowNode, "a:RowHeight", 0));
    return Row;
  };
  // Before 2.2.2, each row is itself a c:...RowFieldSettings element holding its cells by
  // position; from 2.2.2 on, rows are o:HeaderRow or o:TotalRow with indexed cells in
  // c:FieldSettings.
  if (Ctx.Below(Ver(2, 2, 2))) {
    const char* RowName = Header ? "c:HeaderRowFieldSettings" : "c:TotalRowFieldSettings";
    const char* CellName = Header ? "o:HeaderRowFieldSetting" : "o:TotalRowFieldSetting";
    ForEachChild(C, RowName, [&](TNode* RowNode, int) {
      ReadExpandCells(Ctx, RowNode, CellName, AddRow(RowNode), FixedCols, true);
    });
  } else {
    ForEachChild(C, Header ? "o:HeaderRow" : "o:TotalRow", [&](TNode* RowNode, int) {
      TVelaDBExpandRowFieldSettings* Row = AddRow(RowNode);
      ReadExpandCells(Ctx, RowNode->FindChild("c:FieldSettings"), "o:FieldSetting", Row, FixedCols, false);
    });
  }
}

// Ctx is changed per band, for the default row heights. Cols and FixedCols are taken after the
// columns are read, including the fixed-column count that old files build up.
void ReadBands(TReadContext& Ctx, TNode* Root, TSetting& S) {
  const int Cols = S.ColSettings().Count();
  const int FixedCols = S.GetFixedCols();
  ForEachChild(Root->FindChild("c:TableSettings"), "o:TableSetting", [&](TNode* N, int) {
    TVelaDBTableSetting* B = S.TableSettings().Add(-1);
    B->SetCustomDataSource(ChildBool(N, "a:CustomDataSource", false));
    B->SetMasterViewName(ChildStr(N, "a:MasterViewName", ""));
    B->SetSelfFieldName(ChildStr(N, "a:SelfFieldName", ""));
    B->SetMasterFieldName(ChildStr(N, "a:MasterFieldName", ""));
    B->SetPrimaryKeyFieldName(ChildStr(N, "a:PrimaryKeyFieldName", ""));
    B->SetParentKeyFieldName(ChildStr(N, "a:ParentKeyFieldName", ""));
    B->SetIsTree(ChildBool(N, "a:IsTree", false));
    B->SetIsTreeWithMasterView(ChildBool(N, "a:IsTreeWithMasterView", false));
    B->SetTotalStyle(uint8_t(ChildInt(N, "a:TotalStyle", 0)));
    if (auto E = N->FindChild("a:RefTableName")) B->SetRefTableName(E->GetAsString());
    B->SetRefDatabaseName(ChildStr(N, "a:RefDatabaseName", ""));
    B->SetDefRowHeight(ChildInt(N, "a:DefRowHeight", 0));
    // Files before 1.0.20 get no master-detail link; those properties are cleared even when the
    // file gives them.
    if (Ctx.Below(Ver(1, 0, 20))) {
      B->SetCustomDataSource(false);
      B->SetMasterViewName("");
      B->SetSelfFieldName("");
      B->SetMasterFieldName("");
      B->SetPrimaryKeyFieldName("");
      B->SetParentKeyFieldName("");
    }
    const int H = ChildInt(N, "a:DefHeaderRowHeight", 0);
    const int T = ChildInt(N, "a:DefTotalRowHeight", 0);
    // A missing or zero default height becomes 18.
    Ctx.DefHeaderRowHeight = H == 0 ? 18 : H;
    Ctx.DefTotalRowHeight = T == 0 ? 18 : T;

    // Each band already holds one field setting per column, so the index checked by CellIndex
    // selects an existing one.
    ForEachChild(N->FindChild("c:FieldSettings"), "o:FieldSetting", [&](TNode* FN, int Position) {
      const int Index = CellIndex(Ctx, FN, Position, Cols);
      TVelaDBFieldSetting* F = B->FieldSettings().Items(Index);
      if (!Ctx.Below(Ver(2, 2, 3))) {
        ForEachAttr(FN, [&](TXMLNodeAttribute* X) {
          auto Is = [&](TName K) { return IsNamed(X, K); };
          if (Is("MergeID")) F->SetMergeID(X->GetAsInteger());
          else if (Is("EditFieldName")) F->SetEditFieldName(X->GetAsString());
          else if (Is("DisplayExpr")) F->SetDisplayExpr(X->GetAsString());
          else if (Is("SaveFieldName")) F->SetSaveFieldName(X->GetAsString());
          else if (Is("SaveRule")) F->SetSaveRule(X->GetAsString());
          else if (Is("NullValDisplayStr")) F->SetNullValDisplayStr(X->GetAsString());
          else if (Is("ExtData")) F->SetExtData(X->GetAsString());
          else if (Is("EditTextIsDisplayText")) F->SetEditTextIsDisplayText(X->GetAsBoolean());
          else if (Is("EditorName")) F->SetEditorName(X->GetAsString());
          else if (Is("CellIdentity")) F->SetCellIdentity(X->GetAsString());
        });
        const bool Fixed = Index < FixedCols;
        ReadCellFormat(Ctx, FN, F->GetCellFormat(), Fixed ? 3 : 0, Fixed);
        if (FN->FindChild("c:ExtPropDefs")) ReadExtProps(Ctx, FN, F->GetExtPropDefs());
        return;
      }
      TProps P{Ctx, FN};
      F->SetMergeID(P.Int("MergeID"));
      if (P.Has("EditFieldName")) F->SetEditFieldName(P.Str("EditFieldName"));
      if (P.Has("DisplayExpr")) {
        std::string D = P.Str("DisplayExpr");
        // Files before 1.0.7 store display expressions without the marker: "Qty*Price" becomes
        // "=Qty*Price", while a blank expression stays as it is.
        if (Ctx.Below(Ver(1, 0, 7)) && !Trim(D).empty()) D = "=" + D;
        F->SetDisplayExpr(D);
      }
      if (P.Has("SaveFieldName")) F->SetSaveFieldName(P.Str("SaveFieldName"));
      if (P.Has("SaveRule")) F->SetSaveRule(P.Str("SaveRule"));
      F->SetNullValDisplayStr(P.Str("NullValDisplayStr"));
      F->SetExtData(P.Str("ExtData"));
      F->SetEditTextIsDisplayText(P.Bool("EditTextIsDisplayText", true));
      if (P.Has("CellIdentity")) F->SetCellIdentity(P.Str("CellIdentity"));
      const bool Fixed = Index < FixedCols;
      ReadCellFormat(Ctx, FN, F->GetCellFormat(), Fixed ? 3 : 0, Fixed);
    });
    {
      // The update object spans the reading of every rule of the band and ends when the block
      // closes.
      TVelaDBGridRulesUpdate Update(B->Rules());
      ForEachChild(N->FindChild("c:Rules"), "o:GridRule",
                   [&](TNode* RN, int) { ReadRule(Ctx, RN, B->Rules()); });
    }
    ReadExpandRows(Ctx, N, B, true, FixedCols);
    ReadExpandRows(Ctx, N, B, false, FixedCols);
    ReadExtProps(Ctx, N, B->GetExtPropDefs());
  });
}

}  // namespace

// ---------------------------------------------------------------------------

void TVelaDBGridSettingXMLWriter::WriteToXML(const Ref<IXMLDocument>& Document, TVelaDBGridSetting* Setting) {
  // Without a document element, a new o:GridSetting element is created and filled.
  LUMEN_ASSERT(Document && Setting, "WriteToXML needs a document and a setting");
  Ref<IXMLNode> Root = Document->GetDocumentElement();
  if (!Root) Root = Document->CreateElement("o:GridSetting");
  WriteToNode(Root, Setting);
}

// The cells are counted as the reader counts them: columns times the sum of title rows, filter
// rows and, per band, one field row plus its header and total rows. Example: 10 columns, 2 title
// rows, 1 filter row and one band with one header and one total row give 10 × 6 = 60.
void TVelaDBGridSettingXMLWriter::WriteToNode(const Ref<IXMLNode>& Root, TVelaDBGridSetting* Setting) {
  TSetting& S = *Setting;
  uint64_t Rows = uint64_t(S.TitleRows().Count()) + uint64_t(S.FilterRows().Count());
  for (int B = 0; B < S.TableSettings().Count(); ++B) {
    TVelaDBTableSetting* Band = S.TableSettings().Items(B);
    Rows += 1 + uint64_t(Band->HeaderRowCount()) + uint64_t(Band->TotalRowCount());
  }
  const uint64_t Cells = uint64_t(S.ColSettings().Count()) * Rows;
  // What the reader would refuse is not written, before anything is.
  if (Cells > MaxCells)
    throw EVelaSettingTooLarge(true, CellsPart(uint64_t(S.ColSettings().Count()), Rows) +
                                         Format("的单元格超过上限%llu个", static_cast<unsigned long long>(MaxCells)));
  Ref<IXMLNodeAttributes> A = Root->GetAttributes();
  // The a, c and o prefixes name attributes, collections and objects, the three kinds of element
  // the reader looks for.
  A->GetItemsByName("xmlns:a")->SetAsString("attribute");
  A->GetItemsByName("xmlns:c")->SetAsString("collection");
  A->GetItemsByName("xmlns:o")->SetAsString("object");
  // The version is written first; every version branch in the reader keys off it.
  A->GetItemsByName("Version")->SetAsString(TVelaDBGridSetting::Version);
  WriteXMLAttrStr(Root, "Description", S.GetDescription(), "");
  WriteXMLAttrStr(Root, "Identity", S.GetIdentity(), "");
  WriteXMLAttrStr(Root, "Remark", S.GetRemark(), "");

  for (const TIntOption& O : IntOptionsHead) WriteXMLChildInt(Root, Elem(O.Name), O.Get(S), O.Default);
  WriteXMLChildStr(Root, "a:InvalidValueLabel", S.GetInvalidValueLabel(), "");
  for (const TIntOption& O : IntOptionsTail) WriteXMLChildInt(Root, Elem(O.Name), O.Get(S), O.Default);
  WriteXMLChildBool(Root, Elem(AllowSortOption.Name), AllowSortOption.Get(S), AllowSortOption.Default);
  WriteXMLChildBool(Root, Elem(AllowCopyPasteOption.Name), AllowCopyPasteOption.Get(S), AllowCopyPasteOption.Default);
  WriteXMLChildStr(Root, "a:SortFieldNames", S.GetSortFieldNames(), "");
  for (const TIntOption& O : ImageOptions) WriteXMLChildInt(Root, Elem(O.Name), O.Get(S), O.Default);
  for (const TBoolOption& O : BoolOptions) WriteXMLChildBool(Root, Elem(O.Name), O.Get(S), O.Default);
  WriteXMLChildBool(Root, Elem(TotalRowAtFooterOption.Name), TotalRowAtFooterOption.Get(S),
                    TotalRowAtFooterOption.Default);

  WriteExtProps(Root, S.GetExtPropDefs());
  const int FixedCols = S.GetFixedCols();
  // Cells left out would be paid for by nothing the reader sees.
  const bool EveryCell = Cells > FreeCells;
  if (S.ColSettings().Count() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:ColSettings");
    for (int I = 0; I < S.ColSettings().Count(); ++I) {
      TVelaDBColSetting* Col = S.ColSettings().Items(I);
      Ref<IXMLNode> N = C->AddChild("o:ColSetting");
      WriteXMLAttrInt(N, "DisplayWidth", Col->GetDisplayWidth(), 0);
      // The wrap type is written by name and omitted at cstFixed; current readers refuse a name
      // they do not know.
      WriteXMLAttrStr(N, "AutoWrapType", CellSuitTypeToName(Col->GetAutoWrapType()), "cstFixed");
      WriteXMLAttrStr(N, "Identity", Col->GetIdentity(), "");
      WriteXMLAttrStr(N, "ExtData", Col->GetExtData(), "");
      WriteXMLAttrStr(N, "VisibleCondition", Col->GetVisibleCondition(), "");
      if (Col->HasExtPropDefs()) WriteExtProps(N, Col->GetExtPropDefs());
    }
  }
  if (S.TitleRows().Count() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:TitleRows");
    for (int R = 0; R < S.TitleRows().Count(); ++R) {
      TVelaDBTitleRow* Row = S.TitleRows().Items(R);
      Ref<IXMLNode> RN = C->AddChild("o:TitleRow");
      WriteXMLChildInt(RN, "a:RowHeight", Row->GetRowHeight(), 0);
      Ref<IXMLNode> Cells = RN->AddChild("c:TitleCells");
      for (int I = 0; I < Row->Count(); ++I) {
        TVelaDBTitleCell* Cell = Row->Cells(I);
        if (!EveryCell && Cell->IsDefault()) continue;
        Ref<IXMLNode> N = Cells->AddChild("o:TitleCell");
        WriteIndex(N, I);
        WriteXMLAttrStr(N, "Caption", Cell->GetCaption(), "");
        WriteXMLAttrInt(N, "MergeID", Cell->GetMergeID(), 0);
        // Title cells always use alignment 3 as their default, matching ReadTitleRows.
        WriteCellFormat(N, Cell->GetCellFormat(), 3);
      }
      RemoveIfEmpty(RN, Cells);
    }
  }
  if (S.FilterRows().Count() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:FilterRows");
    for (int R = 0; R < S.FilterRows().Count(); ++R) {
      TVelaDBFilterRow* Row = S.FilterRows().Items(R);
      Ref<IXMLNode> RN = C->AddChild("o:FilterRow");
      WriteXMLChildInt(RN, "a:RowHeight", Row->GetRowHeight(), 0);
      Ref<IXMLNode> Cells = RN->AddChild("c:FilterCells");
      for (int I = 0; I < Row->Count(); ++I) {
        TVelaDBFilterCell* Cell = Row->Cells(I);
        if (!EveryCell && Cell->IsDefault()) continue;
        Ref<IXMLNode> N = Cells->AddChild("o:FilterCell");
        WriteIndex(N, I);
        WriteXMLAttrStr(N, "Caption", Cell->GetCaption(), "");
        WriteXMLAttrStr(N, "EditorName", Cell->GetEditorName(), "");
        WriteXMLAttrInt(N, "MergeID", Cell->GetMergeID(), 0);
        WriteCellFormat(N, Cell->GetCellFormat(), I < FixedCols ? 3 : 0);
      }
      RemoveIfEmpty(RN, Cells);
    }
  }
  if (S.TableSettings().Count() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:TableSettings");
    for (int B = 0; B < S.TableSettings().Count(); ++B) WriteBand(C, S.TableSettings().Items(B), FixedCols, EveryCell);
  }
}

// Only a too-large error is raised again with the file name; any other exception passes through
// unchanged.
void TVelaDBGridSettingXMLWriter::SaveToFile(const std::string& FileName, TVelaDBGridSetting* Setting, bool Encipher,
                                             const std::string& Key) {
  try {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    WriteToXML(Doc, Setting);
    if (Encipher)
      SaveXMLDocumentEnciphered(Doc, FileName, Key);
    else
      SaveXMLDocumentPlain(Doc, FileName);
  } catch (const EVelaSettingTooLarge& E) {
    E.RaiseForFile(FileName);
  }
}

void TVelaDBGridSettingXMLReader::ReadFromXML(const Ref<IXMLDocument>& Document, TVelaDBGridSetting* Setting) {
  // A null document and a document without a root element raise the same error.
  if (!Document || !Document->GetDocumentElement()) RaiseVelaError("XML节点不能为空", -1);
  ReadFromNode(Document->GetDocumentElement(), Setting);
}

namespace {

// Uses ForEachChild, so a null node counts zero.
uint64_t CountChildren(TNode* Node, std::string_view Name) {
  uint64_t N = 0;
  ForEachChild(Node, Name, [&](TNode*, int) { ++N; });
  return N;
}

// XML has no NUL character, yet the document keeps a NUL byte of a file as
// it stands, and loses it once the value also holds an entity: a setting
// holding one would be written as text that reads back otherwise. Refused
// wherever it is, before the setting is touched.
void CheckNoNul(TNode* Root) {
  // An explicit stack walks the tree, so deep nesting costs no recursion. Element names and texts
  // and attribute names and values are all checked.
  auto Has = [](const std::string& S) { return S.find('\0') != std::string::npos; };
  std::vector<TNode*> Open{Root};
  while (!Open.empty()) {
    TNode* E = Open.back();
    Open.pop_back();
    if (Has(E->Name()) || Has(E->Text())) BadFile(E->Name() + "含有NUL字符");
    if (E->AttributeCount())
      for (const auto& A : E->Attributes()->Items())
        if (Has(A->Name()) || Has(A->Text())) BadFile(E->Name() + " " + A->Name() + "含有NUL字符");
    for (size_t I = 0; I < E->ChildCount(); ++I) Open.push_back(E->Child(I));
  }
}

// The fewest bytes of text that hold the elements and attributes below
// Node, Node included: "<name/>", ' name="value"' and the element texts.
uint64_t TextBytes(TNode* Node) {
  // Each element counts its name plus 3 for "<", "/" and ">", plus its text; each attribute counts
  // its name and value plus 4 for the space, "=" and two quotes. Example: <a x="1"/> counts 4 + 6
  // = 10, its exact length.
  uint64_t N = 0;
  std::vector<TNode*> Open{Node};
  while (!Open.empty()) {
    TNode* E = Open.back();
    Open.pop_back();
    N += E->Name().size() + 3 + E->Text().size();
    if (E->AttributeCount())
      for (const auto& A : E->Attributes()->Items()) N += A->Name().size() + A->Text().size() + 4;
    for (size_t I = 0; I < E->ChildCount(); ++I) Open.push_back(E->Child(I));
  }
  return N;
}

// Refuses a file whose rows and bands would hold more cells than its text
// allows, before the setting is touched. Counts as the read does.
void CheckCellCount(const TReadContext& Ctx, TNode* Root) {
  // Files up to 1.0.3 count one more column, for the row-number column that ReadFromNode adds
  // after reading. Rows are named by layout, as ReadExpandRows reads them.
  uint64_t Columns = CountChildren(Root->FindChild("c:ColSettings"), "o:ColSetting");
  if (Ctx.AtMost(Ver(1, 0, 3))) ++Columns;
  uint64_t Rows = CountChildren(Root->FindChild("c:TitleRows"), "o:TitleRow") +
                  CountChildren(Root->FindChild("c:FilterRows"), "o:FilterRow");
  const bool ByPosition = Ctx.Below(Ver(2, 2, 2));
  ForEachChild(Root->FindChild("c:TableSettings"), "o:TableSetting", [&](TNode* B, int) {
    Rows += 1 + CountChildren(B->FindChild("c:HeaderRows"), ByPosition ? "c:HeaderRowFieldSettings" : "o:HeaderRow") +
            CountChildren(B->FindChild("c:TotalRows"), ByPosition ? "c:TotalRowFieldSettings" : "o:TotalRow");
  });
  // Without columns or without rows there are no cells to bound.
  if (Columns == 0 || Rows == 0) return;
  const uint64_t Cells = Columns * Rows;
  if (Cells > MaxCells)
    throw EVelaSettingTooLarge(false, CellsPart(Columns, Rows) + Format("的单元格超过上限%llu个",
                                                                        static_cast<unsigned long long>(MaxCells)));
  // Example: 50,000 cells exceed FreeCells by 17,232, so the text must count at least 17,232 × 16
  // = 275,712 bytes.
  if (Cells > FreeCells && Cells - FreeCells > TextBytes(Root) / CellTextBytes)
    throw EVelaSettingTooLarge(false, CellsPart(Columns, Rows) + "的单元格超过文本所能容纳的数量");
}

}  // namespace

// Accepts an o:GridSetting root, or a c:GridSettings wrapper whose first child is then read. The
// node must be lumen's own class, since the reader walks its tree directly.
void TVelaDBGridSettingXMLReader::ReadFromNode(const Ref<IXMLNode>& Root, TVelaDBGridSetting* Setting) {
  if (!Root) RaiseVelaError("XML节点不能为空", -1);
  TNode* Node = dynamic_cast<TNode*>(Root.get());
  LUMEN_ASSERT(Node != nullptr, "XML node of another implementation");
  if (SameText(Node->Name(), "c:GridSettings")) {
    // An empty collection is refused like any other malformed file.
    if (Node->ChildCount() == 0) RaiseVelaError("配置文件非法", -1);
    Node = Node->Child(0);
  }
  if (!SameText(Node->Name(), "o:GridSetting")) RaiseVelaError("配置文件非法", -1);

  TReadContext Ctx;
  Ctx.Version = VersionStrToInt(AttrStr(Node, "Version", ""));
  // Both checks run before anything is cleared, so a refused file leaves the setting as it was.
  CheckNoNul(Node);
  CheckCellCount(Ctx, Node);
  TSetting& S = *Setting;
  // The design state is set here and left set after the read.
  S.SetDesignState(true);
  // Rows and bands go first: while they stand, every column taken away here
  // or added by the read takes a cell out of or puts one into each of them.
  S.TitleRows().Clear();
  S.FilterRows().Clear();
  S.TableSettings().Clear();
  S.ColSettings().Clear();
  S.SetDescription(AttrStr(Node, "Description", ""));
  S.SetIdentity(AttrStr(Node, "Identity", ""));
  S.SetRemark(AttrStr(Node, "Remark", ""));
  // A Name attribute, when present, replaces the description read above.
  if (Node->FindAttribute("Name")) S.SetDescription(AttrStr(Node, "Name", ""));
  ReadOptions(Ctx, Node, S);

  // Cleared first so that a reload does not repeat the codes.
  S.GetExtPropDefs()->Clear();
  ReadExtProps(Ctx, Node, S.GetExtPropDefs());
  ReadColumns(Ctx, Node, S);
  ReadTitleRows(Ctx, Node, S);
  ReadFilterRows(Ctx, Node, S);
  ReadBands(Ctx, Node, S);

  // Files up to 1.0.3 get a row-number column inserted at position 0, width 20 when none is given.
  // Inserting it adds a cell at position 0 to every band, and that cell then shows "=@RowNo".
  if (Ctx.AtMost(Ver(1, 0, 3))) {
    int Width = ChildInt(Node, "a:FixedColWidth", 0);
    TVelaDBColSetting* C = S.ColSettings().Add(0);
    C->SetDisplayWidth(Width == 0 ? 20 : Width);
    C->SetVisible(true);
    C->SetAutoWrapType(cstSuitColWidth);
    for (int B = 0; B < S.TableSettings().Count(); ++B)
      S.TableSettings().Items(B)->FieldSettings().Items(0)->SetDisplayExpr("=@RowNo");
  }
}

void TVelaDBGridSettingXMLReader::LoadFromFile(const std::string& FileName, TVelaDBGridSetting* Setting,
                                               const std::string& Key) {
  // A missing file raises before loading. Too-large errors become file-specific, platform
  // exceptions pass through, and other Exceptions from loading or deciphering become
  // EVelaException with their message kept.
  if (!FileExists(FileName)) RaiseVelaErrorFmt(-1, "文件%s不存在", FileName.c_str());
  Ref<IXMLDocument> Doc;
  try {
    Doc = LoadXMLDocumentFromFile(FileName, Key);
  } catch (const EVelaSettingTooLarge& E) {
    E.RaiseForFile(FileName);
  } catch (const EVelaException&) {
    throw;
  } catch (const Exception& E) {
    // The document and zlib layers raise their own classes; a setting file
    // is outside input, and its callers expect the platform's exception.
    throw EVelaException(E.Message(), -1);
  }
  // While reading, only too-large errors are changed; every other error passes through as it is.
  try {
    ReadFromXML(Doc, Setting);
  } catch (const EVelaSettingTooLarge& E) {
    E.RaiseForFile(FileName);
  }
}
