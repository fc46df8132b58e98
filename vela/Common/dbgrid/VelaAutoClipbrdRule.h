// The clipboard rule a grid's copy action makes by itself when it is given
// none: the table under the current cell, the tables it refers to (so a
// paste elsewhere can find or bring its masters) and the details it owns
// through aggregate foreign keys (so they travel with it).
#pragma once

#include "VelaClipbrdRule.h"

// Fills Rule, whose first entry becomes Table; the other entries go after
// it in the order they are met. Reference cycles end at visited tables.
void BuildAutoClipbrdRule(TVelaClipbrdRule& Rule, const Ref<IVelaTable>& Table);
