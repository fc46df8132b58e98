// Small models built in code for the engine tests.
#pragma once

#include <initializer_list>
#include <string>

#include "VelaEngineRoot.h"
#include "VelaIntf.h"

// One field as AddFields takes it; Master is read only for fields whose schema supports the
// foreign-key interface, and stays empty otherwise.
struct TFieldDef {
  const char* Name;
  TVelaFieldKind Kind;
  TVelaDataType Type;
  const char* Master = "";  // foreign keys
};

// A nil expression engine that needs no complete IKexEngine (never freed).
inline const Ref<IKexEngine>& NilKex() {
  // Allocated once and never deleted, so the same default-constructed reference stays valid even
  // during static destruction.
  static const Ref<IKexEngine>* Nil = new Ref<IKexEngine>();
  return *Nil;
}

inline Ref<IVelaModel> NewModel() { return VelaDefaultEngine()->CreateModel(false, NilKex()); }

inline Ref<IVelaDatabase> AddDatabase(const Ref<IVelaModel>& M, const std::string& Name) {
  auto D = M->New(Name, "");
  M->Add(D);
  return D;
}

inline void AddFields(const Ref<IVelaTableSchema>& S, std::initializer_list<TFieldDef> Fields) {
  for (auto& F : Fields) {
    auto FS = S->GetFieldSchemas()->Add(F.Kind);
    FS->SetFieldName(F.Name);
    // Nested-table fields get no data type from here, so their Type entry is ignored.
    if (F.Kind != fkNestedTable) FS->SetDataType(F.Type);
    Ref<IVelaForeignKeyFieldSchema> FK;
    if (Supports(FS, FK)) FK->SetMasterTableName(F.Master);
  }
}

inline Ref<IVelaTable> AddTable(const Ref<IVelaDatabase>& D, const std::string& NameSpace, const std::string& Name,
                                std::initializer_list<TFieldDef> Fields, TVelaTableKind Kind = tkNormalTable) {
  // The table gets its namespace, name and fields before Add places it in the database's table
  // list.
  auto T = D->GetTables()->New(Kind);
  T->GetTableSchema()->SetNameSpace(NameSpace);
  T->SetName(Name);
  AddFields(T->GetTableSchema(), Fields);
  D->GetTables()->Add(T);
  return T;
}
