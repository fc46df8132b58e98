// Views of a table and the observers of tables and views.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "VelaIntf.h"
#include "VelaRecord.h"
#include "VelaSchemas.h"

class TVelaTable;
class TVelaField;
class TVelaBoundExpr;

// The observers of a table or view. Notifications go to a copy, so that an
// observer may attach or detach others while it is told.
class TVelaObserverList {
public:
  void Attach(const Ref<IVelaViewObserver>& O) {
    if (O && !Exist(O)) FItems.push_back(O);
  }
  void Detach(const Ref<IVelaViewObserver>& O);
  bool Exist(const Ref<IVelaViewObserver>& O) const;
  bool Empty() const { return FItems.empty(); }
  std::vector<Ref<IVelaViewObserver>> Snapshot() const { return FItems; }

private:
  std::vector<Ref<IVelaViewObserver>> FItems;
};

// A sort key that is no stored cell: an expression over a table's records,
// a calculated, expression or null-expression field's name among them.
// Each record's key is computed as a cell, so that keys of every type order
// as a stored field's cells do: nulls first, and with them a key that
// cannot be computed (invalid), in either direction.
class TVelaSortExpr {
public:
  // EKexError for a text that does not bind to the table's records.
  // AsOf: names are those of that schema stamp (0: as they are now).
  TVelaSortExpr(TVelaTable* Table, const std::string& Text, uint64_t AsOf = 0);
  ~TVelaSortExpr();
  TVelaCell Key(TVelaRecord* R);
  // Seek's value as a key of this expression; false when it cannot be one.
  bool KeyOf(const Variant& Value, TVelaCell& Key) const;

private:
  std::unique_ptr<TVelaBoundExpr> FExpr;
  TVelaDataType FType = dtString;
  bool FTyped = false;
};

// Sort's text: "@Tag" (-1), a field whose value is its cell (its index), or
// an expression (-3; Key is then its text), each optionally followed by
// "Asc" or "Desc". Raises for an empty key.
int ParseSortText(TVelaTable* Table, const std::string& Text, std::string& Key, bool& Descending,
                  uint64_t AsOf = 0);

// Whether a field's value is its stored cell: the others are computed when
// read (or hold no value), and sort as expressions do.
bool SortsByCell(TVelaFieldSchema* F);

// Whether Records are in Expr's order (equal keys in any order).
bool InSortOrder(const std::vector<Ref<TVelaRecord>>& Records, TVelaSortExpr& Expr, bool Descending);

// A count that changes with every design edit of the table's model (of its
// own schema when it is in none) and of its constants: what its
// records compute may have changed since.
uint64_t VelaDesignVersion(TVelaTable* Table);

// Records ordered by field Field's cells (-1: by Tag) or, with Field -3, by
// Expr's keys, each computed once; equal keys keep their order, or with
// ByRecNo go in table order, in either direction.
void SortRecords(std::vector<Ref<TVelaRecord>>& Records, int Field, TVelaSortExpr* Expr, bool Descending,
                 bool ByRecNo);

// On records so ordered: the position of the first whose key equals Value,
// -1 when none.
int SeekSorted(const std::vector<Ref<TVelaRecord>>& Records, TVelaTableSchema* Schema, int Field,
               TVelaSortExpr* Expr, bool Descending, const Variant& Value);

// Records in Tag order; equal tags keep their order, or with ByRecNo go in
// table order. Tags that number the records 0..n-1 once each (what a grid
// sets before it sorts by "@Tag") place every record straight at its tag;
// any other tags are sorted.
void SortByTag(std::vector<Ref<TVelaRecord>>& Records, bool ByRecNo = false);

// ---------------------------------------------------------------------------
// Views: the records of a table that pass the view's record test, live
// (following the table) or static (a snapshot that only drops records
// deleted from the table). A view keeps its table alive; the table knows its
// views without holding them.

class TVelaView : public TInterfacedObject, public IVelaView, public IVelaRecordPeek {
public:
  // Selected is false for a view whose filter is set next: the record
  // test is asked about no record before the filter has chosen it.
  TVelaView(TVelaTable* Table, bool Live, TVelaRecordEvent Event, bool Selected = true);
  ~TVelaView() override;

  Ref<IVelaTable> GetTable() override;
  int GetRecordCount() override;
  Ref<IVelaRecord> GetRecords(int Index) override;
  IVelaRecord* PeekRecord(int Index) override;
  int IndexOf(const Ref<IVelaRecord>& Record) override;
  void Insert(int Index, const Ref<IVelaRecord>& Record) override;
  std::string GetFilter() override { return FFilter; }
  void SetFilter(const std::string& Filter) override;
  void Sort(const std::string& FieldExpr) override;
  int Seek(const Variant& Value, TVelaSeekOption Option) override;
  Ref<IVelaView> CreateStaticView(const std::string& Filter) override;
  void Refresh() override;
  // The view's filter (an expression over the table's records): a live view
  // refills, a static one keeps those of its records that pass.
  void ApplyFilter(const std::string& Filter);
  void AttachObserver(const Ref<IVelaViewObserver>& Observer) override;
  void DetachObserver(const Ref<IVelaViewObserver>& Observer) override;
  bool ObserverExist(const Ref<IVelaViewObserver>& Observer) override;

  // What the table tells its views after a change. Announce is false while
  // the model loads or holds observers back: the view then only catches up.
  // The change has happened by then and answers for itself: a view whose
  // filter, record test or sort cannot be evaluated keeps that to itself
  // and raises it where it is read (Readable), as it is evaluated again
  // there.
  void Inserted(TVelaRecord* R) { Hear(ckInsert, R, nullptr); }
  void Deleted(TVelaRecord* R) { Hear(ckDelete, R, nullptr); }
  void Moved(TVelaRecord* R) { Hear(ckMove, R, nullptr); }
  void Updated(TVelaRecord* R, TVelaField* F) { Hear(ckUpdate, R, F); }
  // Tells the observers; Refill false when the records are already current
  // and in order.
  void Rebuilt(bool Refill = true);
  void Begin();
  void End();
  // Catches up after changes it did not hear; true when a live view
  // selected its records anew. Observers that were told of each change
  // the view heard are told how the records it selects differ from those
  // they hold (nothing while the model loads).
  bool Sync();
  // Sync, then refuses a read while the view's filter means nothing (see
  // Follow). Inline where nothing changed: a data source reads a view
  // record by record, and three calls around every read slowed its opening
  // by a tenth.
  void Readable() {
    if (FSchemaStamp == VelaSchemaStamp() && !(FDirty | FStale | FHeardWhileTesting) && !FFault) return;
    CatchUp();
  }
  // Changes the view did not hear (the model loading or holding observers
  // back): it selects anew at its next read or change.
  bool FDirty = false;
  // A change could not be followed (the view's filter, record test or sort
  // raised): the view holds what it held and tells its observers nothing
  // until it selects anew, at a read or at a change of the table after
  // which no record raises.
  bool FStale = false;
  bool FNeedRebuild = false;
  // The records in view order, for a static copy.
  void Assign(const std::vector<Ref<TVelaRecord>>& Records) { FRecords = Records; }

private:
  enum TChangeKind { ckInsert, ckDelete, ckMove, ckUpdate };
  bool Accepts(TVelaRecord* R) const { return (!FFilterTest || FFilterTest(R)) && (!FEvent || FEvent(R)); }
  // Accepts while the record tests may change the table: what the view
  // hears meanwhile is left to a selection anew after it (FHeardWhileTesting).
  // False for a record the test took out of the table.
  bool Tests(TVelaRecord* R);
  size_t PositionFor(TVelaRecord* R) const;
  int Find(TVelaRecord* R) const;
  // Find for a record of the table, by its place when the view is live and
  // in table order (current, as where it hears a write).
  int FindInTable(TVelaRecord* R) const;
  // What observers are to be told of a change, once the view evaluated
  // it: evaluation that raises leaves the view stale, while what an
  // observer raises reaches the change's caller.
  struct TTell {
    enum { Nothing, Insert, Delete, Move, Whole } What = Nothing;
    int At = 0, To = 0;
    Ref<TVelaRecord> Record;  // the one gone
    TVelaField* Field = nullptr;  // written, on a record that stays
  };
  void Tell(const TTell& T);
  // A change of the table: followed record by record when the filter reads
  // only the record tested and the view is current (Follows; false when a
  // test changed the table meanwhile); else the view selects anew
  // (Reselect).
  void Hear(TChangeKind Kind, TVelaRecord* R, TVelaField* F);
  bool Follows(TChangeKind Kind, TVelaRecord* R, TVelaField* F, TTell& T);
  void Reselect(TChangeKind Kind, TVelaRecord* R, TVelaField* F, TTell& T);
  // Records selected anew take the place of those the observers hold; T
  // gets the difference: the change Kind made to R (or to another single
  // record), or the whole view again. Afresh: the whole view again in any
  // case.
  void Become(std::vector<Ref<TVelaRecord>>& Records, bool Afresh, int Kind, TVelaRecord* R, TVelaField* F,
              TTell& T);
  // A change could not be followed: see FStale. A view whose filter reads
  // only its record notes which records raise (FRaising), so that changes
  // until none does cost what they cost a current view.
  void GoStale();
  // Stale, held so by Raising (taken).
  void StaleWith(std::unordered_set<TVelaRecord*>& Raising);
  // Observers take the whole view again (nothing while the model loads).
  void Announce();
  // The table's records that pass Test and the record test, in the view's
  // order; raises what a test raises. A test may change the table (an
  // event handler that tidies as it goes): the walk checks the bounds each
  // time and holds the record it is at, as record lists do, and leaves out
  // the records taken out of the table meanwhile.
  // Raising, when given, gets the records whose test raises (taken as not
  // passing) instead.
  std::vector<Ref<TVelaRecord>> Select(const TVelaRecordEvent& Test,
                                       std::unordered_set<TVelaRecord*>* Raising = nullptr);
  // Select with the view's filter into the view (none told).
  void Fill();
  void Order(std::vector<Ref<TVelaRecord>>& Records) const;
  // The filter and the sort field were bound to fields' places and types:
  // after the schema changed the filter is bound again to the fields it
  // named when it was set (a live view then selects anew after a design
  // edit of its model: its table's fields moved or were retyped, or what a
  // calculated field computes changed, by its expression or by the fields
  // its expression names), and the sort follows the field it named,
  // renamed or moved. A live view whose filter no longer binds (a field it
  // named is gone) refuses to be read, with the binding's error, until
  // another filter is set; a sort whose field is gone leaves the view in
  // table order.
  void Follow();
  // A sort key bound again after the schema changed, as the filter is: one
  // that no longer binds where the table's fields changed leaves the view
  // unsorted.
  void FollowSortKey(bool Reshaped);
  void CatchUp();
  uint64_t FSchemaStamp;
  uint64_t FSchemaVersion;
  std::string FSortName;
  // When the filter's and the sort's names were read.
  uint64_t FFilterStamp = 0, FSortStamp = 0;
  std::exception_ptr FFault;
  Ref<TVelaTable> FTable;
  bool FLive;
  TVelaRecordEvent FEvent;
  std::string FFilter;
  TVelaRecordEvent FFilterTest;
  std::vector<Ref<TVelaRecord>> FRecords;
  // The filter may read more of the table than the record it tests (a
  // total over the table, a position, a hop back into the table): any
  // change may change which records pass, so each selects anew.
  bool FWhole = false;
  // While stale: the records whose test raises, when known.
  std::unordered_set<TVelaRecord*> FRaising;
  bool FRaisingKnown = false;
  // Selected anew after a design edit or a filter bound again: observers
  // are told the difference.
  bool FReshaped = false;
  // Records are being tested (for as long as a TTesting lives); the table
  // changed meanwhile.
  struct TTesting {
    explicit TTesting(TVelaView& V) : View(V) { ++View.FTesting; }
    ~TTesting() { --View.FTesting; }
    TVelaView& View;
  };
  int FTesting = 0;
  bool FHeardWhileTesting = false;
  TVelaObserverList FObservers;
  int FSortField = -2;  // -2 table order, -1 by Tag, -3 by FSortExpr
  bool FSortDescending = false;
  std::unique_ptr<TVelaSortExpr> FSortExpr;
};
