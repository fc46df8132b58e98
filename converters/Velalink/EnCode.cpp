/*
 * Returns the bytes after Text's one-byte count, clamped to what remains.
 */
#include "EnCode.h"

std::string translate(std::string_view, std::string_view Text, bool) {
  if (Text.empty()) return std::string();
  size_t Len = static_cast<unsigned char>(Text[0]);
  return std::string(Text.substr(1, Len));
}
