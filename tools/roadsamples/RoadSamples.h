// The sample files of the two roads, written from the fixture definitions
// under tests/fixtures/models with our own model, store and zip writers.
// The road tests and the demo write them with the same code, so the demo's
// files are the files the tests check.
#pragma once

#include <string>
#include <vector>

#include "TarnStoreWriter.h"
#include "VelaIntf.h"

namespace roadsamples {

// A pricing file of one bid with two units ("Bid.def", "Unit.def",
// "UnitInstall.def"), in a zip with the optional preamble. WorkDir receives
// the models before they are zipped.
void WritePricingSample(const Ref<IVelaEngine>& Engine, const std::string& FixtureDir, const std::string& WorkDir,
                        const std::string& File, const std::string& Header = "");

// One report quantity of the sample store.
struct TQty {
  int ElementID;
  int HostElementID;
  std::string Code;
  double Value;
  bool Bill;
  bool IsHost = false;
};
// The report quantities of the sample quantity file: elements 1 to 3 and 7
// of "ProjData.def", with the cases the road checks (a bill quantity that
// wins, a code repeated but for case, an attached beam, a part of another
// element, an unknown code, an element not drawn).
std::vector<TQty> SampleQuantities();
// All quantities in the first split file, in list order (the readers return
// a split file's quantities in key order).
TTarnSplitEntries SplitEntries(const std::vector<TQty>& Qtys);
// A quantity file: the project model of ProjDef (none when empty) and the
// store, zipped.
void WriteTarnFile(const Ref<IVelaEngine>& Engine, const std::string& File, const std::string& ProjDef,
                   const TTarnStoreVersion& Version, const TTarnSplitEntries& Entries);
// The sample quantity file: "ProjData.def" and SampleQuantities().
void WriteQuantitySample(const Ref<IVelaEngine>& Engine, const std::string& FixtureDir, const std::string& File,
                         const TTarnStoreVersion& Version);

}  // namespace roadsamples
