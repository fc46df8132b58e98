// The query dialect of ExecuteSQL on models and tables:
//   select [distinct] * | expr [[as] alias] {, ...} from T [where cond]
//     [order by expr [asc|desc] {, ...}]
//   update T set field = expr {, ...} [where cond]
// Expressions and conditions are the expression language in the context of
// T's records; text literals double their quotes, so a value quoted that
// way cannot leave its literal. A select answers a new temporary table; an
// update changes T and answers nil. Faults raise EKexError with the 1-based
// offset in the statement.
#pragma once

#include <string>

#include "VelaModel.h"

// Self: the table the statement was run on (found by name when the model
// does not know it).
Ref<IVelaTable> VelaExecuteSQL(TVelaModel* Model, TVelaTable* Self, const std::string& SQL);
