// Variant forms of stream contents.
#pragma once

#include "Classes.h"
#include "Variants.h"

// V becomes unassigned for an empty stream, otherwise a byte array (bounds
// 0 .. size - 1) of the whole stream read from its beginning. A nil stream
// is an assertion failure.
void StreamToVariant(TStream* Stream, Variant& V);
