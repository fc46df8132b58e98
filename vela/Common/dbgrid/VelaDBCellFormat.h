// The format of one cell of a grid setting: font, colours, lines, alignment,
// margins and picture. A format that still holds its initial values (with a
// given horizontal alignment) is "default", and the files leave it out.
#pragma once

#include <string>

#include "Classes.h"
#include "VelaDBGridTypes.h"

// A plain value type: Assign copies every member and == compares them all, so two formats are
// equal only when every property, both alignments, the format string and the font name match.
class TVelaDBCellFormat {
public:
  // Both alignments keep only their low seven bits, so a value of 0x85 is stored and read back as
  // 0x05.
  explicit TVelaDBCellFormat(int HorzAlignment = 0) : FHorzAlignment(uint8_t(HorzAlignment & 0x7F)) {}

  bool IsDefault(int HorzAlignment) const;
  // A member-wise copy, so the font name and format string are copied along with the numeric
  // properties.
  void Assign(const TVelaDBCellFormat& Source) { *this = Source; }
  bool operator==(const TVelaDBCellFormat& Other) const = default;
  void ReadFromStream(TStream& Stream);
  void WriteToStream(TStream& Stream) const;

  VELADB_PROPERTY(int32_t, FontSize, 9)
  VELADB_PROPERTY(TColor, ForeColor, 0)
  VELADB_PROPERTY(TColor, BackColor, VelaDBWindowColor)
  VELADB_PROPERTY(uint8_t, FontStyle, 0)
  VELADB_PROPERTY(uint8_t, LeftLineWidth, 0)
  VELADB_PROPERTY(uint8_t, TopLineWidth, 0)
  VELADB_PROPERTY(uint8_t, RightLineWidth, 0)
  VELADB_PROPERTY(uint8_t, BottomLineWidth, 0)
  VELADB_PROPERTY(uint8_t, DiagonalWidth, 0)
  VELADB_PROPERTY(uint8_t, AntiDiagonalWidth, 0)
  VELADB_PROPERTY(bool, NullIsZero, false)
  VELADB_PROPERTY(uint8_t, LeftMargin, 2)
  VELADB_PROPERTY(uint8_t, RightMargin, 2)
  VELADB_PROPERTY(uint8_t, TopMargin, 2)
  VELADB_PROPERTY(uint8_t, BottomMargin, 2)
  VELADB_PROPERTY(int32_t, ImageIndex, -1)
  VELADB_PROPERTY(uint8_t, ImageLayout, 0)

public:
  const std::string& GetFontName() const { return FFontName; }
  void SetFontName(const std::string& Value) { FFontName = Value; }
  int GetHorzAlignment() const { return FHorzAlignment; }
  // Masked as in the constructor, so any setter or stream value lands in the range 0 to 127.
  void SetHorzAlignment(int Value) { FHorzAlignment = uint8_t(Value & 0x7F); }
  int GetVertAlignment() const { return FVertAlignment; }
  void SetVertAlignment(int Value) { FVertAlignment = uint8_t(Value & 0x7F); }
  const std::string& GetFormatStr() const { return FFormatStr; }
  // The pattern is stored trimmed, so " 0.00 " and "0.00" are the same format. GetCellText treats
  // an empty pattern as no number formatting.
  void SetFormatStr(const std::string& Value) { FFormatStr = Trim(Value); }

private:
  uint8_t FHorzAlignment;
  uint8_t FVertAlignment = 0;
  std::string FFormatStr;
  // Starts as a fixed font name rather than empty, so a new format names a concrete font.
  std::string FFontName = "宋体";
};
