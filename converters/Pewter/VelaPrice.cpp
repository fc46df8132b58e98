/*
 * Reads the caller's price list with bounds checks, compares prices within a small tolerance, and
 * indexes items by lower-cased UTF-8 name for lookup.
 */
#include "VelaPrice.h"

#include <algorithm>
#include <cmath>

#include "SysUtils.h"
#include "TextCodec.h"

namespace VelaPrice {

int32_t Count(const TVelaPriceList* List) {
  // A null list, a missing item array or a negative count all read as empty, so no caller indexes
  // Items then.
  if (!List || !List->Items || List->Count < 0) return 0;
  return List->Count;
}

const TVelaPriceItem* Items(const TVelaPriceList* List, int32_t Index) {
  if (Index < 0 || Index >= Count(List)) return nullptr;
  return &List->Items[Index];
}

bool SamePrice(double A, double B) {
  const double Resolution = 1E-12;
  // For example, 1000 and 1000.0000000001 differ by 1E-10, under 1000×1E-12 = 1E-9, so they match;
  // near zero the 1E-12 floor applies.
  const double Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * Resolution, Resolution);
  return std::fabs(A - B) <= Epsilon;
}

}  // namespace VelaPrice

TVelaPriceIndex::TVelaPriceIndex(const TVelaPriceList* List) {
  const int32_t N = VelaPrice::Count(List);
  FByName.reserve(size_t(N));
  for (int32_t I = 0; I < N; ++I) {
    const TVelaPriceItem* Item = VelaPrice::Items(List, I);
    if (!Item->Name) continue;
    std::string Name;
    try {
      Name = CP936ToUTF8(Item->Name);
    } catch (const ECodecError&) {
      continue;  // no summary node can carry that name
    }
    // The first item of a name wins.
    FByName.emplace(LowerCase(Name), Item);
  }
}

const TVelaPriceItem* TVelaPriceIndex::Find(const std::string& Name) const {
  // The key is lower-cased exactly as at build time.
  auto It = FByName.find(LowerCase(Name));
  return It == FByName.end() ? nullptr : It->second;
}
