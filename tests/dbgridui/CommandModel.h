// Models of the real engine whose pending command is never empty: every
// fetch hands out a new command, numbered from 1, so that tests can see how
// often a grid fetched. Kept apart from the grid headers, whose data-source
// names clash with the engine's own classes.
#pragma once

#include "VelaIntf.h"

// The default engine, except that its models count their fetches.
Ref<IVelaEngine> CommandCountingEngine();
// How many commands Model handed out; -1 for a model of another engine.
int CommandFetches(const Ref<IVelaModel>& Model);
