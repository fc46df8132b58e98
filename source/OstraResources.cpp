/*
 * Registers the compiled-in form resources a single time, however many forms call it.
 */
#include "OstraResources.h"

#include <QtCore/qglobal.h>
#include <mutex>

void InitFormResources() {
  static std::once_flag Once;
  // call_once also keeps callers on different threads from registering twice.
  std::call_once(Once, [] { Q_INIT_RESOURCE(formpictures); });
}
