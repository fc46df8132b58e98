// Expressions over records and tables: the binder that resolves names in a
// record's (or a table's) context, and the services built on it: EvalExpr,
// filters, CheckExpr, AnalyzeVarCode, registered evaluators and the values
// of calculated and expression fields.
//
// Names a record context knows:
//   Qty                   a field of the record (letter case ignored)
//   Parent.Name           through foreign keys to a master record's field
//   ~Detail.Qty           the details pointing at the record (a list)
//   T.F[cond]             F of the records of table T that meet cond (a list);
//                         inside cond, ?f is the outer record's field f
//   ....sum .count .max .min .average .first   an aggregate of such a list
//   @Tag, @RecNo          the record's tag and position
//   Name, T.Name          constants of the table, its database, the model
// A table context (no record) knows only table lists and constants.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KexData.h"
#include "KexIntf.h"
#include "KexParser.h"
#include "KexPlain.h"
#include "VelaKeptValues.h"
#include "VelaModel.h"

struct TVelaVarPath;

class TVelaRecordBinder final : public TInterfacedObject,
                                public virtual IKexBinder,
                                public TKexValueBinder,
                                public TKexSteadyNames {
public:
  // Schema: whose fields the names mean; Table: the table holding the
  // records (nil when only checking); Outer: the context whose record ?f
  // names (bracket conditions). HoldsModel false: the model is not held,
  // for a binder the model keeps itself (its parsed calculated fields);
  // the binders of its conditions hold it no more than it does.
  TVelaRecordBinder(TVelaTableSchema* Schema, TVelaTable* Table, TVelaModel* Model, bool TableLevel,
                    TVelaRecordBinder* Outer = nullptr, bool HoldsModel = true);
  ~TVelaRecordBinder() override;

  bool BindVar(IKexVarNode* Node) override;
  void GetVarValue(IKexVarNode* Node, IKexData* Value) override;
  void ReadVar(TKexVarNode& Node, TKexValue& Out) override;
  // A name that reads the same for every record (an aggregate or a list
  // over a whole table): the mark of what it read, while a read now would
  // read it again.
  uint64_t SteadyMark(IKexVarNode* Node) override;
  // What it holds on the heap: itself, its paths and their conditions.
  size_t HeldBytes() const;
  // Whether the names bound here read nothing of table Own but the record
  // evaluated, as far as names tell: no list over Own or through it, no
  // hop from a record into Own, no position, no field whose computation
  // may read more (an expression field's text is its record's own and may
  // read anything). Functions are taken to read their arguments alone.
  bool ReadsOnlyItsRecord(const TVelaTable* Own, int Depth = 0) const;

  // The path a code resolves to; nil when it means nothing here.
  std::unique_ptr<TVelaVarPath> Resolve(const std::string& Code);
  // Evaluates a resolved path on the current record.
  void Read(TVelaVarPath& Path, TKexValue& Out);

private:
  // Read for a path that gives a list or an aggregate of one.
  void ReadList(TVelaVarPath& Path, TKexValue& Out);
  // The list or aggregate of a path over Records (pointers or references
  // to records).
  template <class TRecords>
  void Collect(TVelaVarPath& Path, const TRecords& Records, TKexValue& Out);

public:

  TVelaRecord* FRecord = nullptr;  // the current record (nil at table level)
  // Whether reading a bound name may compute (a calculated field, a
  // condition, a path through other records).
  bool FComputes = false;
  // Whether a name of this context reads the record of the one around it
  // (?f in a condition): a list over a table through such a condition
  // differs from one outer record to the next.
  bool FReadsOuter = false;
  // Whether a bound name means this binder's table itself rather than any
  // table of its schema (a key naming the record's own table): the tables
  // of a nested field share a schema, not such a name.
  bool FOwnTable = false;
  // Nonzero: names of fields mean the fields they named when the schema
  // count was FAsOf (TVelaFieldSchemas::IndexAsOf), for a text bound again
  // after design edits. The binders of its conditions read names alike.
  uint64_t FAsOf = 0;
  int FieldIndex(TVelaTableSchema* Schema, const std::string& Name) {
    return FAsOf ? Schema->Fields()->IndexAsOf(Name, FAsOf) : Schema->Fields()->IndexOf(Name);
  }
  TVelaTableSchema* Schema() const { return FSchema.get(); }
  TVelaModel* Model() const { return FModel; }
  IKexEngine* Engine();
  // A constant's text as a value: a literal when it is one, else the text.
  TKexValue ConstValue(const std::string& Text);
  // Whether the name bound here with tag Tag reads a stored field of the
  // record itself: its index and its expression type then.
  bool PlainField(int32_t Tag, int& Field, uint8_t& Type) const;

private:
  // M was found as the table of this binder or of one it lies in.
  void NoteOwnTable(const TVelaTable* M);
  bool PathReadsOnlyItsRecord(const TVelaVarPath& P, const TVelaTable* Own, int Depth) const;
  // The path of a node bound here with tag Tag; nil when it has none.
  TVelaVarPath* PathOf(int32_t Tag) const;
  // Reads Node's path P (bound now when it has none yet) into Out.
  [[gnu::noinline]] void ReadPathOf(IKexVarNode& Node, TVelaVarPath* P, TKexValue& Out);
  Ref<IKexEngine> FEngine;
  Ref<TVelaTableSchema> FSchema;
  Ref<TVelaTable> FTable;
  TVelaModel* FModel;
  Ref<TVelaModel> FModelHold;
  bool FTableLevel;
  TVelaRecordBinder* FOuter;
  std::vector<std::unique_ptr<TVelaVarPath>> FPaths;
};

// A parsed expression bound to one table's records: set the record, then
// Eval. Parsing raises EKexError (offset in Text) for faults and unknown
// names.
class TVelaBoundExpr {
public:
  // AsOf: see TVelaRecordBinder::FAsOf.
  TVelaBoundExpr(TVelaTableSchema* Schema, TVelaTable* Table, TVelaModel* Model, bool TableLevel,
                 const std::string& Text, TVelaRecordBinder* Outer = nullptr, bool HoldsModel = true,
                 uint64_t AsOf = 0);
  ~TVelaBoundExpr();
  const TKexValue& Eval(TVelaRecord* Record);
  // Eval holding the nesting its parse reached, whatever it reads: an
  // expression parsed once and evaluated inside others (a calculated
  // field) counts on from them as its parse there would have.
  [[gnu::noinline]] const TKexValue& EvalHolding(TVelaRecord* Record);
  // A condition: true only for a true, valid value.
  bool Test(TVelaRecord* Record);
  uint8_t ResultType();
  // What the parse holds on the heap (its tree, its objects and values, its
  // binder's paths and their conditions): what a kept parse counts for.
  size_t HeldBytes() const;
  bool Empty() const { return !FRoot; }
  TVelaRecordBinder* Binder() const { return FBinder.get(); }
  Ref<IKexParser> Parser() const { return FParser; }
  // A name of it means the table it was bound for, not only its schema.
  bool NamesOwnTable() const { return FBinder->FOwnTable; }

private:
  Ref<TVelaRecordBinder> FBinder;
  Ref<IKexParser> FParser;
  Ref<IKexNode> FRoot;
  TKexNode* FNode = nullptr;
  TKexValue FNull, FForeign;
  // The nesting its parse reached; held while it evaluates unless it is a
  // condition inside another expression, whose levels hold it already.
  int FLevels = 0;
  bool FHoldsLevels;
};

// A filter whose conditions compare stored fields of the record itself with
// numbers written on their right, or look for a text written in Pos in one
// (see KexPlain.h), decided on the record's cells without the evaluator.
class TVelaPlainFilter {
public:
  // Empty when E's text is not such a filter. E must be the filter's own:
  // no caller renames its names or hands their values in.
  explicit TVelaPlainFilter(TVelaBoundExpr& E);
  bool Empty() const { return FTerms.empty(); }
  // 1 or 0 when the cells decide record R, as E would; -1 when only E can
  // (a null, a cell of another kind than its field's).
  int Decide(TVelaRecord& R, int32_t Step = 0) const;
  // Decide for Count records (at most BlockSize) at once: the places of
  // those the cells decide true and false, as bits; the others are the
  // evaluator's. Each condition is tested on every record it has to decide
  // before the next condition is, so that whether a record goes on to the
  // next condition is a word of bits, not a branch taken one way or the
  // other from one record to the next. For a walk in which no caller's code
  // runs between records: the records and their cells stay as they were.
  static constexpr size_t BlockSize = 64;
  struct TDecided {
    uint64_t True = 0, False = 0;
  };
  // Next: the NextCount records of the block that follows, which the
  // steps that work on records already read ask memory for meanwhile.
  TDecided DecideBlock(const Ref<TVelaRecord>* Records, size_t Count, const Ref<TVelaRecord>* Next = nullptr,
                       size_t NextCount = 0) const;

private:
  // A filter written by hand has a few conditions; a longer one is left to
  // the evaluator, which walks it without the stack.
  static constexpr size_t MaxSteps = 64;
  struct TTerm {
    TKexPlainStep S;
    int Field;
    uint8_t Type;
    // The outcome of a comparison by the order of its two sides (below 0,
    // 0, above 0), at that order plus one.
    int8_t Outcome[3];
    // Pos: whether the step's outcome is the same wherever the text is
    // found, and its outcome when it is not found and when it is.
    bool FoundDecides;
    int8_t Found[2];
    // A comparison of a float field: the values that may be near the
    // number lie within Lo..Hi.
    double Lo, Hi;
  };
  // The block that follows, asked for a few records at a time. A table
  // larger than the caches makes the first read of each record wait on
  // memory, and the step that reads every record of the block waits on
  // it: asking there only adds to the queue. The steps after it work on
  // records in the caches, and ask for the next block while they do, up to
  // Limit (0 until the first step is done).
  struct TAhead {
    const Ref<TVelaRecord>* Records = nullptr;
    size_t Count = 0, At = 0, Limit = 0;
    int Field = 0;  // of the first step
  };
  // Step for the records at the places Want sets, of the Count in the
  // block.
  void DecideSome(int32_t Step, const Ref<TVelaRecord>* Records, size_t Count, uint64_t Want, TDecided& Out,
                  TAhead& Ahead) const;
  class TAsker;
  std::vector<TTerm> FTerms;
  int FFirstField = 0;
};

// Expression type code of a field's stored type (0 when it has none).
uint8_t VelaExprTypeOf(TVelaDataType DataType);
// The field's value as the expression language sees it (calculated,
// expression and null-expression fields computed).
void VelaReadFieldValue(TVelaRecord& Record, int Index, TKexValue& Out);
// Calculated, expression and null-expression fields: computes the value
// into Cell (of the field's type); false when it cannot be computed (an
// error, a cycle between fields, or nesting too deep).
bool VelaComputeCell(TVelaRecord& Record, int Index, TVelaCell& Cell);
// A value into a cell of DataType; false when it does not convert.
bool VelaCellFromValue(TVelaDataType DataType, const TKexValue& Value, TVelaCell& Cell);

// Record and table services.
Ref<IKexData> VelaEvalExpr(TVelaTable* Table, TVelaRecord* Record, const std::string& Expr);
// A view's record test for Filter (empty for a blank filter); EKexError for
// a faulty one. AsOf: see TVelaRecordBinder::FAsOf. Whole, when given, is
// set to whether the filter may read more of Table than the record it
// tests (TVelaRecordBinder::ReadsOnlyItsRecord).
TVelaRecordEvent VelaFilterEvent(TVelaTable* Table, const std::string& Filter, uint64_t AsOf = 0,
                                 bool* Whole = nullptr);
Ref<IVelaRecordList> VelaCreateRecordList(TVelaTable* Table, const std::string& Filter,
                                          const TVelaRecordEvent& RecordEvent);
Ref<IVelaVarInfo> VelaAnalyzeVarCode(TVelaTableSchema* Schema, TVelaTable* Table, bool TableLevel,
                                     const std::string& Code);
bool VelaCheckExpr(TVelaTableSchema* Schema, const std::string& Expr, TVelaDataType DataType);
Ref<IVelaExprEvaluator> VelaRegisterExpr(TVelaTable* Table, TVelaRecord* Record, const std::string& Code);
// Data of Model changed: registered evaluators recompute and tell their
// handlers (at once, or when the model's outermost update bracket ends).
void VelaExprDataChanged(TVelaModel* Model);
void VelaExprUpdateEnded(TVelaModel* Model);

// Where the names of a text of a schema are read: its record's fields,
// tables of Model, constants; Outer: the scope ?f names (a lookup's
// condition, a bracket condition).
struct TVelaNameScope {
  TVelaTableSchema* Schema;
  TVelaTable* Table;
  TVelaModel* Model;
  const TVelaNameScope* Outer = nullptr;
};
// A field renamed in the texts of its model: each name of a text that
// means Target (nil: none) is written New. Meanings gets, name by name in
// the order they are read, what each means ("-" for a name that means
// nothing), so that a text read before and after a rename can be told to
// mean the same.
struct TVelaFieldRename {
  TVelaFieldSchema* Target = nullptr;
  std::string New;
  std::vector<std::string> Meanings;
};
// Text with R applied, names resolved as a record context of Scope
// resolves them; raises the lexer's EKexError for a text it refuses, and the
// nesting error for one whose conditions nest deeper than a text is read.
std::string VelaRenameFieldIn(const std::string& Text, const TVelaNameScope& Scope, TVelaFieldRename& R);
