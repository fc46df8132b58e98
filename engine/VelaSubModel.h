// Sub-models: a standalone model cut out of another one by a sub-model
// description. The description is read as its XML text, the one form both
// sides agree on.
#pragma once

#include "VelaIntf.h"

class TVelaModel;

// A new model in gmRuntime holding the described tables and fields with the
// rows the description's filters take, each with the ID of the record it
// was cut from (whether or not its table has a primary key, so that
// references between the taken rows hold). Descriptions asking for what this
// engine cannot do (select statements, SQL scripts, parameters, new fields)
// raise EVelaException.
Ref<IVelaModel> CreateVelaSubModel(TVelaModel& Source, const Ref<IVelaSubModelInfo>& Info);
