// Tarnlink52031 reads stores of version 52031.
#include "TarnDornQtyManager.h"

const TTarnStoreVersion& TarnlinkStoreVersion() { return TarnStoreVersion52031; }
