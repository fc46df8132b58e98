// Models and helpers the data model tests share: bills in a tree by their
// parent key, items under bills, and a table whose "keys" are plain
// integer fields, so that duplicate key values can be made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VelaDataSource.h"
#include "VelaEngineRoot.h"
#include "VelaFixture.h"
#include "TestSupport.h"
#include "VelaIntf.h"

inline const char* DataModelFixtureText() {
  return R"(
database DB
table Grp
field GID pk
rows GID
row 1
row 2
table Bill
field ID pk
field pid fk=Bill
field code string
field gid fk=Grp
rows ID pid code gid
row 1 null A 1
row 2 1 A1 1
row 3 2 A11 1
row 4 1 A2 1
row 5 null B 2
row 6 99 Orphan 2
table Item
field ItemID pk
field BillID fk=Bill
field name string
field qty float
field added date
field ok bool
rows ItemID BillID name qty added ok
row 10 1 i1 0.1 2020-01-02 True
row 11 1 "it's" 300 null False
row 12 5 i3 null 2021-03-04 null
table Flat
field FID pk
field num int
field pnum int
rows FID num pnum
row 1 1 null
row 2 1 1
row 3 2 1
)";
}

inline Ref<IVelaModel> BuildDataModel(const std::string& Text = DataModelFixtureText()) {
  return BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Text);
}

// "B3" for the record with ID 3 of Bill: the table's first letter and the ID.
inline std::string RecName(IVelaRecord* R) {
  if (!R) return "-";
  return R->GetTable()->GetName().substr(0, 1) + std::to_string(R->GetID());
}

// One row as "B3 L/D/P/S": Level, TreeDepth, ParentRow, HasNextSibling.
inline std::vector<std::string> ShowRows(TVelaDataSource* Ds) {
  std::vector<std::string> Rows;
  TVelaRowNodes* Nodes = Ds->GetRowNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I) {
    TVelaRowNode* R = Nodes->GetItem(I);
    Rows.push_back(RecName(R->Record.get()) + " " + std::to_string(R->Level) + "/" + std::to_string(R->TreeDepth) +
                   "/" + std::to_string(R->ParentRow) + "/" + (R->HasNextSibling ? "s" : "-"));
  }
  return Rows;
}

// Association infos as "H<node>@<row>:<level>:<depth>" (T for totals).
inline std::vector<std::string> ShowAssoc(TVelaDataSource* Ds) {
  std::vector<std::string> Out;
  for (int I = 0; I < Ds->GetAssocInfoCount(); ++I) {
    TVelaRowNodeAssocInfo* A = Ds->GetAssocInfo(I);
    std::string Kind = dynamic_cast<TVelaRowNodeHeaderInfo*>(A) ? "H" : "T";
    Out.push_back(Kind + std::to_string(A->ViewNode->GetIndex()) + "@" + std::to_string(A->RowIndex) + ":" +
                  std::to_string(A->Level) + ":" + std::to_string(A->TreeDepth));
  }
  return Out;
}

inline TVelaViewInfo PlainInfo(const Ref<IVelaView>& View) {
  TVelaViewInfo Info;
  Info.View = View;
  return Info;
}

inline TVelaViewInfo DetailInfo(const Ref<IVelaView>& View, const Ref<IVelaView>& Master, const std::string& Fk,
                                const std::string& MasterPk, bool IsTreeWithMasterView) {
  TVelaViewInfo Info;
  Info.View = View;
  Info.MasterView = Master;
  Info.ForeignKeyFieldName = Fk;
  Info.MasterPrimaryKeyFieldName = MasterPk;
  Info.IsTreeWithMasterView = IsTreeWithMasterView;
  return Info;
}

inline TVelaViewInfo TreeInfo(const Ref<IVelaView>& View, const std::string& Pk, const std::string& ParentKey) {
  TVelaViewInfo Info;
  Info.View = View;
  Info.IsTree = true;
  Info.PrimaryKeyFieldName = Pk;
  Info.ParentKeyFieldName = ParentKey;
  return Info;
}

// Bills A (1) and B (4) with details in chains through tables without a
// primary key: notes under bills, subs and tags under notes. A keyless
// record's ID is its place in its table (n-keep 1, n1 2, n2 3; s-keep 1,
// s2 2, s1 3), so that numbering the copied ones afresh names others. With
// Rows false the tables stay empty.
inline std::string KeylessChainText(bool Rows = true) {
  std::string T = R"(
database DB
table Bill
field ID pk
field txt string
rows ID txt
)";
  if (Rows) T += "row 1 A\nrow 4 B\n";
  T += R"(table Note
field BillID fk=Bill
field txt string
rows BillID txt
)";
  if (Rows) T += "row 4 n-keep\nrow 1 n1\nrow 1 n2\n";
  T += R"(table Sub
field NoteRef fk=Note
field txt string
rows NoteRef txt
)";
  if (Rows) T += "row 1 s-keep\nrow 3 s2\nrow 2 s1\n";
  T += R"(table Tag
field TagID pk
field NoteRef fk=Note
field txt string
rows TagID NoteRef txt
)";
  if (Rows) T += "row 7 1 t-keep\nrow 8 2 t1\n";
  return T;
}

// Every record of M as its "txt" and those of its masters (through each
// table's first foreign key), "?" for a key naming no record, sorted and
// joined with "|".
inline std::string RecordPaths(const Ref<IVelaModel>& M) {
  auto KeyOf = [](const Ref<IVelaTable>& T) {
    Ref<IVelaFieldSchemas> Fs = T->GetTableSchema()->GetFieldSchemas();
    for (int F = 0; F < Fs->GetCount(); ++F)
      if (Fs->GetItems(F)->GetFieldKind() == fkForeignKey) return F;
    return -1;
  };
  std::vector<std::string> Out;
  for (int D = 0; D < M->GetDatabaseCount(); ++D) {
    Ref<IVelaTables> Tables = M->GetDatabases(D)->GetTables();
    for (int T = 0; T < Tables->GetCount(); ++T)
      for (int R = 0; R < Tables->GetItems(T)->GetRecordCount(); ++R) {
        Ref<IVelaRecord> Rec = Tables->GetItems(T)->GetRecords(R);
        std::string Path = Rec->GetAsString("txt");
        for (int Guard = 0; Guard < 8; ++Guard) {
          const int F = KeyOf(Rec->GetTable());
          if (F < 0 || Rec->GetFields(F)->GetIsNull()) break;
          Ref<IVelaRecord> Master = Rec->GetMasterRecord(F);
          Path += "<" + (Master ? Master->GetAsString("txt") : std::string("?"));
          if (!Master) break;
          Rec = Master;
        }
        Out.push_back(Path);
      }
  }
  std::sort(Out.begin(), Out.end());
  std::string S;
  for (const std::string& P : Out) S += (S.empty() ? "" : "|") + P;
  return S;
}
