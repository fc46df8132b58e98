#include "OstraTypes.h"

TUserInfo GUserInfo;
std::mutex GUserInfoLock;

TUserInfo GetUserInfo() {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  return GUserInfo;
}

void SetUserInfo(const TUserInfo& Info) {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  GUserInfo = Info;
}
std::mutex GCancelLock;
Ref<IOstraMainForm> GMainForm;
