/*
 * Parses, prints and compares GUIDs, creates random version-4 GUIDs, and counts references for
 * TInterfacedObject. Create takes its bytes from a per-thread block of system randomness, which a
 * fork discards through a generation counter. _Release deletes an object when the count reaches
 * zero; Free refuses while references remain.
 */
#include "Interfaces.h"
#include "SystemRandom.h"

#include <cxxabi.h>
#include <sys/random.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <typeinfo>

bool operator==(const TGUID& A, const TGUID& B) {
  if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
  for (int I = 0; I < 8; ++I)
    if (A.D4[I] != B.D4[I]) return false;
  return true;
}

bool TGUID::TryFromString(std::string_view S, TGUID& G) {
  // Accepts only the 38-character braced form, with dashes at fixed places and hex digits of
  // either case everywhere else.
  if (S.size() != 38 || S[0] != '{' || S[9] != '-' || S[14] != '-' || S[19] != '-' ||
      S[24] != '-' || S[37] != '}')
    return false;
  auto Read = [&](size_t From, size_t Count, uint32_t& V) {
    V = 0;
    for (size_t I = 0; I < Count; ++I) {
      char C = S[From + I];
      int D = (C >= '0' && C <= '9')   ? C - '0'
              : (C >= 'a' && C <= 'f') ? C - 'a' + 10
              : (C >= 'A' && C <= 'F') ? C - 'A' + 10
                                       : -1;
      if (D < 0) return false;
      V = (V << 4) | uint32_t(D);
    }
    return true;
  };
  // The fields are built in R and copied to G only after every group has parsed, so G is unchanged
  // on failure.
  TGUID R;
  uint32_t V;
  if (!Read(1, 8, R.D1)) return false;
  if (!Read(10, 4, V)) return false;
  R.D2 = uint16_t(V);
  if (!Read(15, 4, V)) return false;
  R.D3 = uint16_t(V);
  for (size_t I = 0; I < 2; ++I) {
    if (!Read(20 + 2 * I, 2, V)) return false;
    R.D4[I] = uint8_t(V);
  }
  for (size_t I = 0; I < 6; ++I) {
    if (!Read(25 + 2 * I, 2, V)) return false;
    R.D4[2 + I] = uint8_t(V);
  }
  G = R;
  return true;
}

TGUID TGUID::FromString(std::string_view Text) {
  TGUID G;
  if (!TryFromString(Text, G))
    throw EConvertError(Format("'%s' is not a valid GUID value", std::string(Text).c_str()));
  return G;
}

// Ids name rows that other installations upload to the same server, so all
// 122 random bits of each come from the operating system's generator: a
// generator seeded in the process would repeat across threads and seeds
// (32 bits of seed give at most 2^32 sequences) and across fork().
void SystemRandomBytes(void* Buffer, size_t Size) {
  auto* R = static_cast<uint8_t*>(Buffer);
  size_t Got = 0;
  while (Got < Size) {
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
    // asks again for the rest.
    ssize_t N = getrandom(R + Got, Size - Got, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      throw EOSError("getrandom: " + SysErrorMessage(errno));
    }
    Got += size_t(N);
  }
}

// Ids take their bytes a block at a time per thread (one system call per id
// cost a sixth of an extraction); a forked child drops its copy of the
// parent's block, so no id repeats across fork() either.
namespace {
std::atomic<unsigned> GForkGeneration{0};

struct TRandomBlock {
  uint8_t Bytes[4096];
  size_t Used = sizeof Bytes;
  unsigned Generation = 0;
};

void TakeRandom(uint8_t* Out, size_t Count) {
  // The fork handler is registered on the first call. In the child it bumps the generation that
  // every thread's block compares with its own.
  static const bool Registered = [] {
    pthread_atfork(nullptr, nullptr, [] { GForkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)Registered;
  // Used starts full, so a thread's first call fills the block. A refill drops any bytes left if
  // fewer than Count remain.
  thread_local TRandomBlock B;
  unsigned Gen = GForkGeneration.load(std::memory_order_relaxed);
  if (B.Generation != Gen) {
    B.Used = sizeof B.Bytes;
    B.Generation = Gen;
  }
  if (sizeof B.Bytes - B.Used < Count) {
    SystemRandomBytes(B.Bytes, sizeof B.Bytes);
    B.Used = 0;
  }
  std::memcpy(Out, B.Bytes + B.Used, Count);
  B.Used += Count;
}
}  // namespace

TGUID TGUID::Create() {
  uint8_t R[16];
  TakeRandom(R, sizeof R);
  TGUID G;
  G.D1 = uint32_t(R[0]) << 24 | uint32_t(R[1]) << 16 | uint32_t(R[2]) << 8 | R[3];
  G.D2 = uint16_t(R[4] << 8 | R[5]);
  // D3's top four bits become 4 and D4[0]'s top two bits become binary 10, which leaves 122 random
  // bits.
  G.D3 = uint16_t(((R[6] & 0x0F) << 8 | R[7]) | 0x4000);  // version 4
  for (int I = 0; I < 8; ++I) G.D4[I] = R[8 + I];
  G.D4[0] = uint8_t((G.D4[0] & 0x3F) | 0x80);  // variant 10
  return G;
}

std::string TGUID::ToString() const {
  return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
}

bool TGUID::IsEmpty() const { return *this == TGUID(); }

std::string TObject::ClassName() const {
  const char* Mangled = typeid(*this).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Name(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status),
                                              std::free);
  // A failed demangle falls back to the mangled name. Everything up to the last "::" is dropped.
  std::string N = (Status == 0 && Name) ? Name.get() : Mangled;
  size_t Colon = N.rfind("::");
  return Colon == std::string::npos ? N : N.substr(Colon + 2);
}

HRESULT TInterfacedObject::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IInterface::IID) {
    _AddRef();
    *Obj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *Obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TInterfacedObject::_AddRef() { return ++FRefCount; }

int32_t TInterfacedObject::_Release() {
  // The count is taken from the decrement itself, so the object is never touched after it is
  // deleted.
  int32_t R = --FRefCount;
  if (R == 0) delete this;
  return R;
}

void TInterfacedObject::AfterConstruction() { --FRefCount; }

void TInterfacedObject::Free() {
  if (FRefCount.load() != 0)
    throw Exception(Format("Invalid pointer operation: %s still has %d references",
                           ClassName().c_str(), FRefCount.load()));
  delete this;
}

// dynamic_cast gives null for an interface not implemented by a TObject.
TObject* InterfaceToObject(IInterface* Intf) { return Intf ? dynamic_cast<TObject*>(Intf) : nullptr; }
