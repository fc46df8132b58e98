/*
 * Reads a whole stream into a byte-array Variant, rewinding it first.
 */
#include "LumenVariantUtils.h"

#include <string>

void StreamToVariant(TStream* Stream, Variant& V) {
  LUMEN_ASSERT(Stream != nullptr, "StreamToVariant: Stream is nil");
  V = Variant();
  int64_t Size = Stream->GetSize();
  // A size of zero or less leaves V unassigned.
  if (Size <= 0) return;
  std::string Bytes(size_t(Size), '\0');
  Stream->SetPosition(0);
  Stream->ReadBuffer(Bytes.data(), Size);
  V = Variant::FromBytes(std::move(Bytes));
}
