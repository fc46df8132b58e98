/*
 * Converts the library's colour values and key numbers to and from Qt's types. A colour goes
 * through ColorToRGB: a plain RGB colour keeps its low three bytes, and a system colour is looked
 * up by index, first in PaletteRole, which maps it to a palette group and role, and otherwise in
 * FixedSystemColor's table. ToQColor and FromQColor wrap that result. VirtualKeyOf turns a Qt key
 * code into a virtual-key number by trying keypad keys, letters, digits and function keys with
 * arithmetic before it searches KeyPairs, and QtKeyOf walks the same ranges and table in reverse.
 * ShiftStateOf folds keyboard modifiers and held mouse buttons into one TShiftState.
 */
#include "LumenGridTypesQt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>

namespace {

// Colours of the system table that the palette has no role for. Fixed so
// that gradients and tints drawn from them look the same everywhere.
TColor FixedSystemColor(int Index) {
  // ColorToRGB only reaches this switch for indices PaletteRole refuses, so cases such as 4 or 13
  // never come here. Any index neither table knows, for example 25, comes out black.
  switch (Index) {
    case 0: return RGB(200, 200, 200);   // scroll bar
    case 1: return RGB(0, 0, 0);         // desktop
    case 2: return RGB(153, 180, 209);   // active caption
    case 3: return RGB(191, 205, 219);   // inactive caption
    case 6: return RGB(100, 100, 100);   // window frame
    case 9: return RGB(0, 0, 0);         // caption text
    case 10: return RGB(180, 180, 180);  // active border
    case 11: return RGB(244, 247, 252);  // inactive border
    case 12: return RGB(171, 171, 171);  // application work space
    case 19: return RGB(0, 0, 0);        // inactive caption text
    case 26: return RGB(0, 102, 204);    // hot light
    case 27: return RGB(185, 209, 234);  // gradient active caption
    case 28: return RGB(215, 228, 242);  // gradient inactive caption
    case 29: return RGB(51, 153, 255);   // menu highlight
    case 30: return RGB(240, 240, 240);  // menu bar
    default: return RGB(0, 0, 0);
  }
}

bool PaletteRole(int Index, QPalette::ColorGroup& Group, QPalette::ColorRole& Role) {
  // Group is written before the switch, so it holds Active even when false is returned. Index 17
  // alone reads the Disabled group, which makes grey text follow the palette's disabled text
  // colour.
  Group = QPalette::Active;
  switch (Index) {
    case 4: Role = QPalette::Window; return true;          // menu
    case 5: Role = QPalette::Base; return true;            // window
    case 7: Role = QPalette::WindowText; return true;      // menu text
    case 8: Role = QPalette::Text; return true;            // window text
    case 13: Role = QPalette::Highlight; return true;
    case 14: Role = QPalette::HighlightedText; return true;
    case 15: Role = QPalette::Button; return true;         // button face
    case 16: Role = QPalette::Dark; return true;           // button shadow
    case 17: Group = QPalette::Disabled; Role = QPalette::Text; return true;  // grey text
    case 18: Role = QPalette::ButtonText; return true;
    case 20: Role = QPalette::Light; return true;          // button highlight
    case 21: Role = QPalette::Shadow; return true;         // 3D dark shadow
    case 22: Role = QPalette::Midlight; return true;       // 3D light
    case 23: Role = QPalette::ToolTipText; return true;    // info text
    case 24: Role = QPalette::ToolTipBase; return true;    // info background
    default: return false;
  }
}

}  // namespace

TColor ColorToRGB(TColor Color, const QPalette& Palette) {
  // These two are tested before IsSystemColor, so they give black however IsSystemColor judges
  // them.
  if (Color == clNone || Color == clDefault) return clBlack;
  // The mask drops the top byte: 0x02FF8000 becomes 0x00FF8000.
  if (!IsSystemColor(Color)) return TColor(uint32_t(Color) & 0xFFFFFF);
  QPalette::ColorGroup Group;
  QPalette::ColorRole Role;
  const int Index = SystemColorIndex(Color);
  // FromQColor keeps only red, green and blue, so any alpha in the palette colour is lost.
  if (PaletteRole(Index, Group, Role)) return FromQColor(Palette.color(Group, Role));
  return FixedSystemColor(Index);
}

TColor ColorToRGB(TColor Color) {
  if (!IsSystemColor(Color)) {
    if (Color == clNone || Color == clDefault) return clBlack;
    return TColor(uint32_t(Color) & 0xFFFFFF);
  }
  // qobject_cast yields null under a plain QCoreApplication or with no application object, and a
  // default-constructed QPalette is then used. QApplication::palette() is read only in a widgets
  // application.
  const bool Widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  return ColorToRGB(Color, Widgets ? QApplication::palette() : QPalette());
}

QColor ToQColor(TColor Color) {
  // System colours are resolved first, so the result is the palette or fixed value, not the
  // colour's raw bits.
  const TColor C = ColorToRGB(Color);
  return QColor(GetRValue(C), GetGValue(C), GetBValue(C));
}

TColor FromQColor(const QColor& Color) { return RGB(Color.red(), Color.green(), Color.blue()); }

namespace {

// Several Qt keys share one virtual-key number (Tab and Backtab, Return and Enter, each
// punctuation key and its shifted form), so the table maps many to one.
struct TKeyPair {
  int QtKey;
  uint16_t VirtualKey;
};

// Keys whose virtual-key number differs from the Qt key.
constexpr TKeyPair KeyPairs[] = {
    {Qt::Key_Backspace, VK_BACK},   {Qt::Key_Tab, VK_TAB},          {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Clear, VK_CLEAR},      {Qt::Key_Return, VK_RETURN},    {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Shift, VK_SHIFT},      {Qt::Key_Control, VK_CONTROL},  {Qt::Key_Alt, VK_MENU},
    {Qt::Key_Pause, VK_PAUSE},      {Qt::Key_CapsLock, VK_CAPITAL}, {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},      {Qt::Key_PageUp, VK_PRIOR},     {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},          {Qt::Key_Home, VK_HOME},        {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},            {Qt::Key_Right, VK_RIGHT},      {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Select, VK_SELECT},    {Qt::Key_Print, VK_SNAPSHOT},   {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},    {Qt::Key_Help, VK_HELP},        {Qt::Key_Meta, VK_LWIN},
    {Qt::Key_Menu, VK_APPS},        {Qt::Key_NumLock, VK_NUMLOCK},  {Qt::Key_ScrollLock, VK_SCROLL},
    {Qt::Key_Semicolon, VK_OEM_1},  {Qt::Key_Colon, VK_OEM_1},      {Qt::Key_Equal, VK_OEM_PLUS},
    {Qt::Key_Plus, VK_OEM_PLUS},    {Qt::Key_Comma, VK_OEM_COMMA},  {Qt::Key_Less, VK_OEM_COMMA},
    {Qt::Key_Minus, VK_OEM_MINUS},  {Qt::Key_Underscore, VK_OEM_MINUS}, {Qt::Key_Period, VK_OEM_PERIOD},
    {Qt::Key_Greater, VK_OEM_PERIOD}, {Qt::Key_Slash, VK_OEM_2},    {Qt::Key_Question, VK_OEM_2},
    {Qt::Key_QuoteLeft, VK_OEM_3},  {Qt::Key_AsciiTilde, VK_OEM_3}, {Qt::Key_BracketLeft, VK_OEM_4},
    {Qt::Key_BraceLeft, VK_OEM_4},  {Qt::Key_Backslash, VK_OEM_5},  {Qt::Key_Bar, VK_OEM_5},
    {Qt::Key_BracketRight, VK_OEM_6}, {Qt::Key_BraceRight, VK_OEM_6}, {Qt::Key_Apostrophe, VK_OEM_7},
    {Qt::Key_QuoteDbl, VK_OEM_7},
    // Shifted digits of the US layout carry their digit's number.
    {Qt::Key_ParenRight, '0'},      {Qt::Key_Exclam, '1'},          {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'},      {Qt::Key_Dollar, '4'},          {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'},     {Qt::Key_Ampersand, '7'},       {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},
};

// Keypad keys other than digits keep the keypad numbers.
uint16_t KeypadKey(int QtKey) {
  // Zero means "no keypad meaning", which makes the caller fall through to the main-keyboard
  // mapping. Keypad comma and period both give the decimal key.
  switch (QtKey) {
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Period: return VK_DECIMAL;
    case Qt::Key_Comma: return VK_DECIMAL;
    case Qt::Key_Slash: return VK_DIVIDE;
    default: return 0;
  }
}

}  // namespace

uint16_t VirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers) {
  // Qt reports keypad digits and operators with the same key codes as the main keyboard and tells
  // them apart only by KeypadModifier. Key_5 with the modifier gives VK_NUMPAD0 + 5; without it,
  // '5'.
  if (Modifiers & Qt::KeypadModifier) {
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return uint16_t(VK_NUMPAD0 + (QtKey - Qt::Key_0));
    if (uint16_t K = KeypadKey(QtKey)) return K;
  }
  // Qt's codes for A to Z and 0 to 9 equal the ASCII codes used as virtual-key numbers, so they
  // pass through unchanged.
  if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return uint16_t(QtKey);
  if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return uint16_t(QtKey);
  // Both ranges are contiguous: Key_F3 gives VK_F1 + 2.
  if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return uint16_t(VK_F1 + (QtKey - Qt::Key_F1));
  // The first matching pair wins, and an unmatched key falls through to 0.
  for (const TKeyPair& P : KeyPairs)
    if (P.QtKey == QtKey) return P.VirtualKey;
  return 0;
}

uint16_t VirtualKeyOf(const QKeyEvent& Event) { return VirtualKeyOf(Event.key(), Event.modifiers()); }

int QtKeyOf(uint16_t VirtualKey) {
  // Because KeyPairs maps many to one, the first pair listed for a number wins: VK_TAB gives
  // Key_Tab and VK_OEM_1 gives Key_Semicolon. A digit such as '1' is caught here as Key_1 before
  // Key_Exclam in the table can match.
  if ((VirtualKey >= 'A' && VirtualKey <= 'Z') || (VirtualKey >= '0' && VirtualKey <= '9')) return VirtualKey;
  // No keypad modifier is returned, so VK_NUMPAD3 comes back as '3' when it is fed to VirtualKeyOf
  // without KeypadModifier. Keypad operators such as VK_ADD have no pair and give 0.
  if (VirtualKey >= VK_NUMPAD0 && VirtualKey <= VK_NUMPAD0 + 9) return Qt::Key_0 + (VirtualKey - VK_NUMPAD0);
  if (VirtualKey >= VK_F1 && VirtualKey <= VK_F1 + 23) return Qt::Key_F1 + (VirtualKey - VK_F1);
  for (const TKeyPair& P : KeyPairs)
    if (P.VirtualKey == VirtualKey) return P.QtKey;
  return 0;
}

// Only Shift, Alt and Control and the left, right and middle buttons are carried over; Meta and
// any other button are dropped.
TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
  TShiftState S;
  if (Modifiers & Qt::ShiftModifier) S |= ssShift;
  if (Modifiers & Qt::AltModifier) S |= ssAlt;
  if (Modifiers & Qt::ControlModifier) S |= ssCtrl;
  if (Buttons & Qt::LeftButton) S |= ssLeft;
  if (Buttons & Qt::RightButton) S |= ssRight;
  if (Buttons & Qt::MiddleButton) S |= ssMiddle;
  return S;
}
