// The quantity uploads: the four indicator tables of the index model and,
// after an import, the quantity project and its owner from the result
// model, each table as one upload body.
#pragma once

#include <string>
#include <vector>

#include "PellClientFram.h"
#include "VelaIntf.h"

// The four indicator tables in the order both quantity jobs send them; an
// import then sends tb_ownqtyproj and tb_qtyproj.
extern const std::vector<std::string> QuantityIndicatorTables;
// A quantity table as the pages and the boxes name it.
std::string QuantityTableWords(const std::string& Table);

class TUploadIndexcalc {
public:
  // Update makes every body an update keyed by "qtyprojid". QtyProjID is
  // not used: the rows carry their own. A refused or failed upload raises
  // EOstraException naming the table in the user's words; true otherwise (also when a cancel
  // stopped it between tables).
  static bool Upload(const std::string& StepName, const std::string& QtyProjID, bool Update, IMainFrame* Sink,
                     const Ref<IVelaModel>& IndexModel);
};

class TUploadETL {
public:
  static bool UploadOwnQtyProj(const Ref<IVelaModel>& EtlModel);
  static bool UploadQtyProj(const Ref<IVelaModel>& EtlModel);
};
