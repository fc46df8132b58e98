// Field values a paste action writes into every record it pastes: each
// item names a field and an expression over the pasted record whose value
// the field takes.
#pragma once

#include <string>
#include <vector>

class TVelaFieldValueItem {
public:
  std::string FieldName;
  std::string FieldVal;
  void Assign(const TVelaFieldValueItem& Source) {
    FieldName = Source.FieldName;
    FieldVal = Source.FieldVal;
  }
};

class TVelaFieldValueList {
public:
  int Count() const { return int(FItems.size()); }
  // An index outside the list is a programming error.
  TVelaFieldValueItem& Items(int Index);
  const TVelaFieldValueItem& Items(int Index) const;
  TVelaFieldValueItem& Add();
  TVelaFieldValueItem& Add(const std::string& FieldName, const std::string& FieldVal);
  void Delete(int Index);
  void Clear() { FItems.clear(); }

  // What a list editor shows: two attributes, "FieldName" and "FieldValue".
  static int AttrCount() { return 2; }
  static std::string AttrName(int Index);
  std::string ItemAttr(int Attr, int ItemIndex) const;

private:
  std::vector<TVelaFieldValueItem> FItems;
};
