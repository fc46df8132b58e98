#include "EntryBounds.h"

#include <algorithm>

#include "ParadoxTable.h"
#include "SysUtils.h"

namespace {

bool EndsWithText(const std::string& S, const char* End) {
  const size_t N = std::char_traits<char>::length(End);
  return S.size() >= N && SameText(std::string_view(S).substr(S.size() - N), End);
}

// A Paradox table: the least of what its records need and what it may cost,
// the reader's memory for each record counted in.
int64_t TableLimit(const TCobaltArchive& Archive, int Index, int64_t Budget) {
  const std::string Head = Archive.ReadEntryHead(Index, ParadoxHeadSize);
  // Head unknown: what it may cost alone bounds it.
  if (Head.empty()) return Budget;
  TParadoxHead H;
  // No table the reader opens: nothing past a header is of use.
  if (!ReadParadoxHead(Head, H)) return std::min<int64_t>(Budget, 0xFFFF);
  const int64_t ByRecords = std::max(SmallEntryBytes, RecordSlack * H.RecordBytes());
  // Each byte of records costs the reader ParadoxRecordOverhead / RecordSize more.
  const int64_t ForFile = Budget / (H.RecordSize + ParadoxRecordOverhead) * H.RecordSize;
  return std::min(ByRecords, ForFile);
}

}  // namespace

int64_t EntryInflateLimit(const TCobaltArchive& Archive, int Index) {
  const std::string Name = Archive.GetEntryName(Index);
  const TCobaltArchive::TEntrySizes Sizes = Archive.GetEntrySizes(Index);
  const int64_t Honest = Sizes.Stored ? Sizes.Packed : Sizes.Packed * DeflateMaxRatio + 1024;
  const bool Unit = EndsWithText(Name, ".cbx");
  const int64_t Budget = std::max(SmallEntryBytes, Sizes.Packed * (Unit ? UnitPackRatio : ContentPackRatio));
  const int64_t Limit = EndsWithText(Name, ".db") ? TableLimit(Archive, Index, Budget) : Budget;
  return std::min({CobaltEntryLimit(Name), Honest, Limit});
}

void CheckEntryInflateLimit(const TCobaltArchive& Archive, int Index) {
  const int64_t Limit = EntryInflateLimit(Archive, Index);
  const int64_t Size = Archive.GetEntrySizes(Index).Size;
  if (Size > Limit) throw ECobaltEntryTooLarge(Archive.GetFileName(), Archive.GetEntryName(Index), Size, Limit);
}
