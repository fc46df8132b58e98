// Opening model files through the default engine.
#pragma once

#include <string>

#include "Interfaces.h"
#include "VelaIntf.h"

class TOstraVelaUtils {
public:
  // Reads the model file into a new model of the default engine. A missing
  // file is a programming error (assertion); a file the engine cannot read
  // shows a warning and leaves Model nil. A model taken out of a user's
  // file is named in the warning by that file (Owner, first) and its part
  // inside (Entry).
  static void OpenProject(const std::string& FileName, bool ALogCommand, bool ReadFlag, bool ASimpleDataIntf,
                          Ref<IVelaModel>& Model, const std::string& Owner = "", const std::string& Entry = "");
};
