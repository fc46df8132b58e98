// Value types shared by the controls, the grids and the grid-setting files.
// Nothing here needs Qt: grid-setting libraries store these numbers
// (colours, edit styles, key codes) and must read them without linking any
// widget code. Their window side (palette colours, key events) lives in
// LumenGridTypesQt.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// A colour as the grid-setting files and the grids' colour lists store it:
// 0x00BBGGRR. A negative value is a system colour whose index is in the low
// byte; clNone and clDefault are markers, not colours.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours: the sign bit marks them, the low byte is the index into
// the system colour table.
constexpr TColor SystemColor(int Index) { return TColor(uint32_t(0x80000000u) | uint32_t(Index & 0xFF)); }
constexpr bool IsSystemColor(TColor Color) { return Color < 0; }
constexpr int SystemColorIndex(TColor Color) { return int(uint32_t(Color) & 0xFF); }

constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);
constexpr TColor clHotLight = SystemColor(26);
constexpr TColor clGradientActiveCaption = SystemColor(27);
constexpr TColor clGradientInactiveCaption = SystemColor(28);
constexpr TColor clMenuHighlight = SystemColor(29);
constexpr TColor clMenuBar = SystemColor(30);

// Byte access on an RGB colour (not a system colour).
constexpr int GetRValue(TColor C) { return int(uint32_t(C) & 0xFF); }
constexpr int GetGValue(TColor C) { return int((uint32_t(C) >> 8) & 0xFF); }
constexpr int GetBValue(TColor C) { return int((uint32_t(C) >> 16) & 0xFF); }
constexpr TColor RGB(int R, int G, int B) {
  return TColor(uint32_t(R & 0xFF) | (uint32_t(G & 0xFF) << 8) | (uint32_t(B & 0xFF) << 16));
}

// The grid's edit styles; the numbers are what grid settings store.
enum TEditStyle : uint8_t {
  esSimple,
  esEllipsis,
  esDropDown,
  esDropDownList,
  esEllipsisReadOnly,
  esMonthCalendar,
  esColorList,
  esTreeView,
  esDropDownWindow,
  esUpDown,
  esCustom,
  esDropDownWindowReadOnly,
  esMultiButton
};

// Which modifier keys and mouse buttons were down, and whether the mouse
// event was a double click.
enum TShiftStateFlag : uint8_t {
  ssShift = 0x01,
  ssAlt = 0x02,
  ssCtrl = 0x04,
  ssLeft = 0x08,
  ssRight = 0x10,
  ssMiddle = 0x20,
  ssDouble = 0x40
};

struct TShiftState {
  uint8_t Bits = 0;
  constexpr TShiftState() = default;
  constexpr TShiftState(TShiftStateFlag F) : Bits(F) {}
  constexpr bool Contains(TShiftStateFlag F) const { return (Bits & F) != 0; }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr TShiftState& operator|=(TShiftState S) {
    Bits |= S.Bits;
    return *this;
  }
  friend constexpr TShiftState operator|(TShiftState A, TShiftState B) {
    A |= B;
    return A;
  }
  friend constexpr bool operator==(TShiftState A, TShiftState B) { return A.Bits == B.Bits; }
};
constexpr TShiftState operator|(TShiftStateFlag A, TShiftStateFlag B) { return TShiftState(A) | TShiftState(B); }

// The virtual-key numbers key rules are written with. Letters and digits
// are their upper-case ASCII codes ('A' 65, '0' 48).
constexpr uint16_t VK_LBUTTON = 0x01;
constexpr uint16_t VK_RBUTTON = 0x02;
constexpr uint16_t VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_CLEAR = 0x0C;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_PAUSE = 0x13;
constexpr uint16_t VK_CAPITAL = 0x14;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_SELECT = 0x29;
constexpr uint16_t VK_PRINT = 0x2A;
constexpr uint16_t VK_SNAPSHOT = 0x2C;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_HELP = 0x2F;
constexpr uint16_t VK_LWIN = 0x5B;
constexpr uint16_t VK_RWIN = 0x5C;
constexpr uint16_t VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60;  // to VK_NUMPAD9 = 0x69
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SEPARATOR = 0x6C;
constexpr uint16_t VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;  // to VK_F24 = 0x87
constexpr uint16_t VK_NUMLOCK = 0x90;
constexpr uint16_t VK_SCROLL = 0x91;
constexpr uint16_t VK_OEM_1 = 0xBA;       // ;:
constexpr uint16_t VK_OEM_PLUS = 0xBB;    // =+
constexpr uint16_t VK_OEM_COMMA = 0xBC;   // ,<
constexpr uint16_t VK_OEM_MINUS = 0xBD;   // -_
constexpr uint16_t VK_OEM_PERIOD = 0xBE;  // .>
constexpr uint16_t VK_OEM_2 = 0xBF;       // /?
constexpr uint16_t VK_OEM_3 = 0xC0;       // `~
constexpr uint16_t VK_OEM_4 = 0xDB;       // [{
constexpr uint16_t VK_OEM_5 = 0xDC;       // \|
constexpr uint16_t VK_OEM_6 = 0xDD;       // ]}
constexpr uint16_t VK_OEM_7 = 0xDE;       // '"

// A cell of a grid: X is the column, Y the row.
struct TGridCoord {
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(const TGridCoord&, const TGridCoord&) = default;
};

// A range of cells, every bound inclusive.
struct TGridRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  constexpr bool IsEmpty() const { return Right < Left || Bottom < Top; }
  constexpr bool Contains(int32_t ACol, int32_t ARow) const {
    return ACol >= Left && ACol <= Right && ARow >= Top && ARow <= Bottom;
  }
  friend constexpr bool operator==(const TGridRect&, const TGridRect&) = default;
};

constexpr TGridRect GridRect(TGridCoord A, TGridCoord B) {
  return {A.X < B.X ? A.X : B.X, A.Y < B.Y ? A.Y : B.Y, A.X > B.X ? A.X : B.X, A.Y > B.Y ? A.Y : B.Y};
}

// The grid's options; the bit numbers are what grid settings store.
enum TGridOption : uint8_t {
  goFixedVertLine,
  goFixedHorzLine,
  goVertLine,
  goHorzLine,
  goRangeSelect,
  goDrawFocusSelected,
  goRowSizing,
  goColSizing,
  goRowMoving,
  goColMoving,
  goEditing,
  goTabs,
  goRowSelect,
  goMultiSelection,
  goAlwaysShowEditor,
  goThumbTracking,
  goColDblClickMaxWidth,
  goCellMerge,
  goShowRowNo,
  goShowColNo,
  goRowSplit,
  goAdjustLiberty,
  goFixedColorExtent,
  goAutoThemeAdapt,
  goAllowCheckBoxGrayed,
  goBoolClickBoxSwitch,
  goFixedCellEvent,
  goRangeFilling,
  goRangeMoving
};

struct TGridOptions {
  uint32_t Bits = 0;
  constexpr TGridOptions() = default;
  constexpr explicit TGridOptions(uint32_t B) : Bits(B) {}
  constexpr TGridOptions(std::initializer_list<TGridOption> L) {
    for (TGridOption O : L) Bits |= 1u << O;
  }
  constexpr bool Contains(TGridOption O) const { return (Bits >> O) & 1u; }
  constexpr TGridOptions& Include(TGridOption O) {
    Bits |= 1u << O;
    return *this;
  }
  constexpr TGridOptions& Exclude(TGridOption O) {
    Bits &= ~(1u << O);
    return *this;
  }
  friend constexpr bool operator==(TGridOptions, TGridOptions) = default;
};

constexpr TGridOptions DefaultGridOptions{0x03818E9Fu};

// Flags of ExtraOptions.
constexpr uint8_t geoRowHeaderSelect = 1;
constexpr uint8_t geoColHeaderSelect = 2;
constexpr uint8_t geoCornerSelectAll = 4;
constexpr uint8_t geoHideEditorOnExit = 8;
constexpr uint8_t geoEnterMovesNext = 16;

enum TGridState : uint8_t {
  gsNormal,
  gsSelecting,
  gsRowSizing,
  gsColSizing,
  gsRowMoving,
  gsColMoving,
  gsColSelecting,
  gsRowSelecting,
  gsRangeFilling,
  gsRangeMoving
};

enum TMoveReason : uint8_t { mrKey, mrMouse, mrMouseWheel, mrProgram };
enum TGridRangeFillingStyle : uint8_t { gfrVertical, gfrHorizontal, gfrBoth };
enum TSelectoinNotification : uint8_t { snAdded, snDeleted };
enum TEditStyleDrawType : uint8_t { sdtNone, sdtCurrentCell, sdtCurrentRow, sdtCurrentCol, sdtAll };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBorderStyle : uint8_t { bsNone, bsSingle };

// Cell draw state flags.
constexpr uint8_t gdSelected = 1;
constexpr uint8_t gdFocused = 2;
constexpr uint8_t gdFixed = 4;
using TGridDrawState = uint8_t;

// Pixel rectangle and point in the platform's convention: Right and Bottom
// are one past the last pixel.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(TPoint P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// Font style flags as cell attributes and grid settings store them.
enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

struct TFontStyles {
  uint8_t Bits = 0;
  constexpr TFontStyles() = default;
  constexpr explicit TFontStyles(uint8_t B) : Bits(B) {}
  constexpr TFontStyles(std::initializer_list<TFontStyle> L) {
    for (TFontStyle S : L) Bits |= uint8_t(1u << S);
  }
  constexpr bool Contains(TFontStyle S) const { return (Bits >> S) & 1u; }
  constexpr TFontStyles& Include(TFontStyle S) {
    Bits |= uint8_t(1u << S);
    return *this;
  }
  constexpr TFontStyles& Exclude(TFontStyle S) {
    Bits &= uint8_t(~(1u << S));
    return *this;
  }
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;
};

// One attribute of a cell's look; the order is the bit order of the mask
// that view grids and data-bound grids exchange.
enum TCellAttribute : uint8_t {
  caFontName,
  caFontSize,
  caFontColor,
  caFontStyles,
  caBackColor,
  caRightLine,
  caBottomLine,
  caDiagonal,
  caAntiDiagonal,
  caHorzAlign,
  caVertAlign,
  caDataType,
  caMergeID,
  caStyle,
  caFormat,
  caLeftMargin,
  caTopMargin,
  caRightMargin,
  caBottomMargin,
  caHandleSymbol,
  caImageIndex,
  caImageLayout,
  caShowComment,
  caComment,
  caHorzMargin,
  caVertMargin
};

// The set of attributes a caller asks for, 32 bits wide.
struct TCellAttributes {
  uint32_t Bits = 0;
  constexpr TCellAttributes() = default;
  constexpr explicit TCellAttributes(uint32_t B) : Bits(B) {}
  constexpr TCellAttributes(std::initializer_list<TCellAttribute> L) {
    for (TCellAttribute A : L) Bits |= 1u << A;
  }
  constexpr bool Contains(TCellAttribute A) const { return (Bits >> A) & 1u; }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr TCellAttributes& Include(TCellAttribute A) {
    Bits |= 1u << A;
    return *this;
  }
  constexpr TCellAttributes& Exclude(TCellAttribute A) {
    Bits &= ~(1u << A);
    return *this;
  }
  friend constexpr TCellAttributes operator|(TCellAttributes X, TCellAttributes Y) {
    return TCellAttributes(X.Bits | Y.Bits);
  }
  friend constexpr bool operator==(TCellAttributes, TCellAttributes) = default;
};

// Every attribute at once.
constexpr TCellAttributes AllCellAttributes{(1u << (caVertMargin + 1)) - 1u};

// Data types a cell can declare; other values paint as text.
constexpr uint8_t cdtText = 0;
constexpr uint8_t cdtCheckBox = 1;
constexpr uint8_t cdtNumber = 2;
constexpr uint8_t cdtCentredText = 4;
constexpr uint8_t cdtParted = 5;
constexpr uint8_t cdtRichText = 6;
constexpr uint8_t cdtUnicodeText = 7;

// The look of one cell, one field per TCellAttribute and in its order.
// Line widths are in pixels (0: the ordinary grid line); HorzAlign 0 by
// data type, 1 left, 2 right, 3 centre; VertAlign 1 top, 2 bottom, 3 centre.
struct TCellAttrInfo {
  std::string FontName;
  int32_t FontSize = 9;
  TColor FontColor = clWindowText;
  TFontStyles FontStyles;
  TColor BackColor = clWindow;
  uint8_t RightLine = 0;
  uint8_t BottomLine = 0;
  uint8_t Diagonal = 0;
  uint8_t AntiDiagonal = 0;
  uint8_t HorzAlign = 0;
  uint8_t VertAlign = 3;
  uint8_t DataType = cdtText;
  int32_t MergeID = 0;
  int32_t Style = 1;
  std::string Format;
  uint8_t LeftMargin = 2;
  uint8_t TopMargin = 2;
  uint8_t RightMargin = 2;
  uint8_t BottomMargin = 2;
  bool HandleSymbol = false;
  int32_t ImageIndex = -1;
  uint8_t ImageLayout = 0;
  bool ShowComment = false;
  std::string Comment;
  int32_t HorzMargin = 0;
  int32_t VertMargin = 0;
};

// What a grid's defaults for a cell are made of: its font, its colour and
// its cell margins.
struct TCellAttrDefaults {
  std::string FontName = "宋体";
  int32_t FontSize = 9;
  TColor FontColor = clWindowText;
  TFontStyles FontStyles;
  TColor BackColor = clWindow;
  uint8_t CellHorzMargin = 2;
  uint8_t CellVertMargin = 2;
};

// Writes every field's default, so that an answer which sets only what it
// knows is complete.
inline void InitCellAttrInfo(TCellAttrInfo& AAttr, const TCellAttrDefaults& ADefaults) {
  AAttr.FontName = ADefaults.FontName;
  AAttr.FontSize = ADefaults.FontSize;
  AAttr.FontColor = ADefaults.FontColor;
  AAttr.FontStyles = ADefaults.FontStyles;
  AAttr.BackColor = ADefaults.BackColor;
  AAttr.RightLine = 0;
  AAttr.BottomLine = 0;
  AAttr.Diagonal = 0;
  AAttr.AntiDiagonal = 0;
  AAttr.HorzAlign = 0;
  AAttr.VertAlign = 3;
  AAttr.DataType = cdtText;
  AAttr.MergeID = 0;
  AAttr.Style = 1;
  AAttr.Format.clear();
  AAttr.LeftMargin = ADefaults.CellHorzMargin;
  AAttr.TopMargin = ADefaults.CellVertMargin;
  AAttr.RightMargin = ADefaults.CellHorzMargin;
  AAttr.BottomMargin = ADefaults.CellVertMargin;
  AAttr.HandleSymbol = false;
  AAttr.ImageIndex = -1;
  AAttr.ImageLayout = 0;
  AAttr.ShowComment = false;
  AAttr.Comment.clear();
  AAttr.HorzMargin = 0;
  AAttr.VertMargin = 0;
}
