#include "OstraTypes.h"

TUserInfo GUserInfo;
std::mutex GCancelLock;
Ref<IOstraMainForm> GMainForm;
