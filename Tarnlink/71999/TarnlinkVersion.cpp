// Tarnlink71999 reads stores of version 71999.
#include "TarnDornQtyManager.h"

const TTarnStoreVersion& TarnlinkStoreVersion() { return TarnStoreVersion71999; }
