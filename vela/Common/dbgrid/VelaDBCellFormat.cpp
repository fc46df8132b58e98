/*
 * Compares a cell format with the default for an alignment and stores it in a binary stream as
 * fields in a fixed order. WriteToStream and ReadFromStream must keep the same order and widths;
 * changing one without the other misreads every later field. The alignments and the format string
 * are read through their setters, the rest by plain assignment.
 */
#include "VelaDBCellFormat.h"

#include "VelaUtils.h"

// The font name is compared with SameText and copied into the default when it matches. Only a name
// that differs beyond that can make a format non-default; every other field goes through
// operator==.
bool TVelaDBCellFormat::IsDefault(int HorzAlignment) const {
  TVelaDBCellFormat D(HorzAlignment);
  if (SameText(FFontName, D.FFontName)) D.FFontName = FFontName;
  return *this == D;
}

void TVelaDBCellFormat::WriteToStream(TStream& Stream) const {
  WriteLongStr(Stream, FFontName, true);
  WriteInteger(Stream, FFontSize);
  WriteInteger(Stream, FForeColor);
  WriteInteger(Stream, FBackColor);
  WriteByte(Stream, FLeftLineWidth);
  WriteByte(Stream, FTopLineWidth);
  WriteByte(Stream, FRightLineWidth);
  WriteByte(Stream, FBottomLineWidth);
  WriteByte(Stream, FDiagonalWidth);
  WriteByte(Stream, FAntiDiagonalWidth);
  WriteInteger(Stream, FHorzAlignment);
  WriteInteger(Stream, FVertAlignment);
  WriteLongStr(Stream, FFormatStr, true);
  WriteBoolean(Stream, FNullIsZero);
  WriteByte(Stream, FFontStyle);
  WriteByte(Stream, FLeftMargin);
  WriteByte(Stream, FRightMargin);
  WriteByte(Stream, FTopMargin);
  WriteByte(Stream, FBottomMargin);
  WriteInteger(Stream, FImageIndex);
  WriteInteger(Stream, FImageLayout);
}

void TVelaDBCellFormat::ReadFromStream(TStream& Stream) {
  FFontName = ReadLongStr(Stream, true);
  FFontSize = ReadInteger(Stream);
  FForeColor = ReadInteger(Stream);
  FBackColor = ReadInteger(Stream);
  FLeftLineWidth = ReadByte(Stream);
  FTopLineWidth = ReadByte(Stream);
  FRightLineWidth = ReadByte(Stream);
  FBottomLineWidth = ReadByte(Stream);
  FDiagonalWidth = ReadByte(Stream);
  FAntiDiagonalWidth = ReadByte(Stream);
  // Setters are used here so that whatever they apply to a value also applies to a value read from
  // a stream.
  SetHorzAlignment(ReadInteger(Stream));
  SetVertAlignment(ReadInteger(Stream));
  SetFormatStr(ReadLongStr(Stream, true));
  FNullIsZero = ReadBoolean(Stream);
  FFontStyle = ReadByte(Stream);
  FLeftMargin = ReadByte(Stream);
  FRightMargin = ReadByte(Stream);
  FTopMargin = ReadByte(Stream);
  FBottomMargin = ReadByte(Stream);
  FImageIndex = ReadInteger(Stream);
  // Written as an integer but kept in a byte, so the value read is narrowed to uint8_t.
  FImageLayout = uint8_t(ReadInteger(Stream));
}
