#pragma once
// Model files from compact text definitions, for the shipped templates and
// the test fixtures. A definition lists databases, tables, fields and rows:
//
//   # a comment
//   database BusinessDB
//   table FBFX:BQItem                  (namespace:name; "table X prop" for a property table)
//   field ID pk
//   field pid fk=FBFX:BQItem
//   field code string len=50 index display="清单编码"
//   field Value float ext:PublicFlag=True ext:VisibleFlag="1 = 1"
//   field Kind int lookup="Dict;ID;Name;Kind = 1"   (table;result;description[;condition])
//   field Grade enum="一般=1;重要=2"    (an enumeration: its captions with their values)
//   field Details nested               (a nested table: the fields up to "end" are its own)
//   field DetailID pk
//   end
//   rows ID code Value
//   row 1 "010101001" 12.5
//   row 2 "" null                       (null: the field stays Null)
//
// Field types: string, text, int, int64, float, bool, date. Tokens are
// separated by blanks; a double-quoted token may hold blanks, and a doubled
// quote inside it stands for one quote. Values are given as text and
// converted by the engine.

#include <string>

#include "VelaIntf.h"

// Raised with the line number for a definition that cannot be built.
class EVelaFixture : public Exception {
 public:
  using Exception::Exception;
};

// Builds the model that Text defines in a new model of Engine.
Ref<IVelaModel> BuildFixtureModel(const Ref<IVelaEngine>& Engine, const std::string& Text);

// Builds the model of Text and writes it as a model file.
void WriteFixtureModel(const Ref<IVelaEngine>& Engine, const std::string& Text, const std::string& FileName);
