/*
 * Keeps field-value items by value in a vector. Indexed access asserts the range, and at()
 * range-checks again. The attribute helpers serve a list editor, with attribute 0 as the field
 * name.
 */
#include "VelaFieldValueList.h"

#include "SysUtils.h"

TVelaFieldValueItem& TVelaFieldValueList::Items(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "field value index out of range");
  return FItems.at(size_t(Index));
}

const TVelaFieldValueItem& TVelaFieldValueList::Items(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "field value index out of range");
  return FItems.at(size_t(Index));
}

// The returned reference points into the vector, so a later Add may reallocate and leave earlier
// references dangling.
TVelaFieldValueItem& TVelaFieldValueList::Add() { return FItems.emplace_back(); }

TVelaFieldValueItem& TVelaFieldValueList::Add(const std::string& FieldName, const std::string& FieldVal) {
  TVelaFieldValueItem& Item = Add();
  Item.FieldName = FieldName;
  Item.FieldVal = FieldVal;
  return Item;
}

void TVelaFieldValueList::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "field value index out of range");
  // The repeated bounds test means an out-of-range index erases nothing when the assert lets
  // execution go on.
  if (Index >= 0 && Index < Count()) FItems.erase(FItems.begin() + Index);
}

std::string TVelaFieldValueList::AttrName(int Index) {
  switch (Index) {
    case 0: return "FieldName";
    case 1: return "FieldValue";
    default: return std::string();
  }
}

std::string TVelaFieldValueList::ItemAttr(int Attr, int ItemIndex) const {
  const TVelaFieldValueItem& Item = Items(ItemIndex);
  // Any attribute other than 0 yields the value, so ItemAttr(5, i) returns FieldVal while
  // AttrName(5) gives an empty name.
  return Attr == 0 ? Item.FieldName : Item.FieldVal;
}
