// How far an entry of a project archive may inflate before a converter
// reads it. The readers' own caps (CobaltEntryLimit) are the formats'
// maxima: a table may be 2 GB, so a file of two megabytes whose table is a
// deflated run of zeros would still cost gigabytes of memory and seconds
// of inflating. What an entry may cost follows the bytes that back it
// instead, and it is checked before the entry is inflated:
//   - what its packed bytes can honestly give: a stored entry is exactly
//     them, a deflated one at most deflate's 1032 bytes for one;
//   - what real project files pack to: tables, trees and cost tables to
//     ContentPackRatio bytes for one packed byte at most, a unit archive
//     (whose own entries are packed already) to UnitPackRatio; an entry of
//     up to SmallEntryBytes passes whatever its packing;
//   - for a Paradox table, what its records need: the header's record count
//     and block size give the blocks they fill, and a file far larger than
//     those (RecordSlack times, or SmallEntryBytes) holds nothing the
//     reader needs; the memory the reader takes for each record is counted
//     in besides the file's bytes.
// An entry past its bound is refused (ECobaltEntryTooLarge) naming the
// archive and the entry.
#pragma once

#include <cstdint>

#include "CobaltArchive.h"

inline constexpr int64_t SmallEntryBytes = int64_t(8) << 20;
// Tables whose rows carry codes, names and amounts pack 5 to 40 times;
// rows blank but for a key and a few bytes of text, 600 bytes wide, about
// 100 times. Only runs of repeated bytes pack further.
inline constexpr int64_t ContentPackRatio = 128;
// A unit archive's entries are deflated (or enciphered) already.
inline constexpr int64_t UnitPackRatio = 8;
// Blocks of a table that has lost records are partly empty.
inline constexpr int64_t RecordSlack = 4;
// Deflate gives at most 258 bytes for two bits.
inline constexpr int64_t DeflateMaxRatio = 1032;

// The most file entry Index of Archive may inflate to, by its name, its
// packing and (a table) its header, read without inflating the rest.
int64_t EntryInflateLimit(const TCobaltArchive& Archive, int Index);
// Raises ECobaltEntryTooLarge when file entry Index declares more than
// EntryInflateLimit; nothing is inflated beyond a table's header.
void CheckEntryInflateLimit(const TCobaltArchive& Archive, int Index);
