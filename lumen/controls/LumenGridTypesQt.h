// The window side of LumenGridTypes: system colours resolved through the
// application's palette, and the one translation from Qt's key events to
// the virtual-key numbers and shift states that key rules are written in.
#pragma once

#include <QColor>
#include <Qt>

#include "LumenGridTypes.h"

class QKeyEvent;
class QPalette;

// The RGB value of a colour: a system colour becomes its palette colour
// (or its fixed value where the palette has no counterpart); clNone and
// clDefault become black; anything else keeps its low three bytes.
TColor ColorToRGB(TColor Color);
// The same against a given palette (tests pin one).
TColor ColorToRGB(TColor Color, const QPalette& Palette);

QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

// The virtual-key number of a key event: letters as upper-case letters,
// digits (also shifted ones of the US layout) as digits, keypad digits as
// VK_NUMPAD0.., 0 for keys without a number.
uint16_t VirtualKeyOf(const QKeyEvent& Event);
uint16_t VirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers);
// The Qt key of a virtual-key number (0 when none); the inverse of the
// above for the keys that have one, used to replay key rules.
int QtKeyOf(uint16_t VirtualKey);

TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton);
