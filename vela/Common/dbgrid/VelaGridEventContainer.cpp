/*
 * Bounds check behind every grid event list's indexed handler access.
 */
#include "VelaGridEventContainer.h"

void TVelaGridEventList::CheckIndex(int Index, int Count) {
  // An empty list (Count 0) rejects every index.
  if (Index < 0 || Index >= Count) RaiseVelaError("下标访问越界", 50);
}
