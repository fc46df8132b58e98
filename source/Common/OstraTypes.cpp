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

namespace {
// The number of the latest attempt still awaited; guarded by GUserInfoLock.
uint64_t GLoginAttempt = 0;
}  // namespace

uint64_t BeginLoginAttempt() {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  return ++GLoginAttempt;
}

void AbandonLoginAttempt(uint64_t Attempt) {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  // A number no attempt holds: the abandoned one can no longer publish.
  if (Attempt == GLoginAttempt) ++GLoginAttempt;
}

bool PublishLoginAttempt(uint64_t Attempt, const TUserInfo& User) {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  if (Attempt != GLoginAttempt) return false;
  GUserInfo = User;
  return true;
}
std::mutex GCancelLock;
Ref<IOstraMainForm> GMainForm;
