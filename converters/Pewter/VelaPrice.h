// The caller's price list (TVelaPriceList of VelaConverter.h) as the
// re-pricing reads it: bounds-checked access and the matching rule.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "VelaConverter.h"

namespace VelaPrice {

// The items of the list; 0 for nil, a negative count or no item array.
int32_t Count(const TVelaPriceList* List);
// The item at Index, nil outside 0..Count-1.
const TVelaPriceItem* Items(const TVelaPriceList* List, int32_t Index);
// True when a node's price and an item's price are the same value: they
// differ by at most 1E-12 of the smaller magnitude, and at least by 1E-12.
bool SamePrice(double A, double B);

}  // namespace VelaPrice

// The list looked up by name: the first item whose name equals a summary
// node's name ignoring the letter case of ASCII letters. Names are taken
// from code page 936 once, when the index is built; an item without a name
// or with one that is no code page 936 text matches nothing.
class TVelaPriceIndex {
public:
  explicit TVelaPriceIndex(const TVelaPriceList* List);
  // Name in UTF-8; nil when no item matches.
  const TVelaPriceItem* Find(const std::string& Name) const;

private:
  std::unordered_map<std::string, const TVelaPriceItem*> FByName;
};
