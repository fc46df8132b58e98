// Counted interfaces: GUIDs, the IInterface root, the root object class, the
// framework's ordinary counted object and the intrusive reference Ref<T>.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "SysUtils.h"

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  // Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; EConvertError otherwise.
  static TGUID FromString(std::string_view Text);
  static bool TryFromString(std::string_view Text, TGUID& Guid);
  // A new random (version 4) GUID.
  static TGUID Create();
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
  std::string ToString() const;
  bool IsEmpty() const;

  friend bool operator==(const TGUID& A, const TGUID& B);
  friend bool operator!=(const TGUID& A, const TGUID& B) { return !(A == B); }
};

// Compile-time GUID from its braced text, for interface identifiers.
consteval TGUID MakeGUID(const char (&S)[39]) {
  auto Hex = [](char C) -> uint32_t {
    return C >= '0' && C <= '9'   ? uint32_t(C - '0')
           : C >= 'a' && C <= 'f' ? uint32_t(C - 'a' + 10)
           : C >= 'A' && C <= 'F' ? uint32_t(C - 'A' + 10)
                                  : throw "bad GUID digit";
  };
  auto Read = [&](int From, int Count) {
    uint32_t V = 0;
    for (int I = 0; I < Count; ++I) V = (V << 4) | Hex(S[From + I]);
    return V;
  };
  if (S[0] != '{' || S[9] != '-' || S[14] != '-' || S[19] != '-' || S[24] != '-' || S[37] != '}')
    throw "bad GUID layout";
  TGUID G;
  G.D1 = Read(1, 8);
  G.D2 = uint16_t(Read(10, 4));
  G.D3 = uint16_t(Read(15, 4));
  G.D4[0] = uint8_t(Read(20, 2));
  G.D4[1] = uint8_t(Read(22, 2));
  for (int I = 0; I < 6; ++I) G.D4[2 + I] = uint8_t(Read(25 + 2 * I, 2));
  return G;
}

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);

// Root of the program's own classes: what InterfaceToObject recognises.
class TObject {
public:
  virtual ~TObject() = default;
  // The class name without namespaces, e.g. "TVelaDataSource".
  std::string ClassName() const;
};

// Root of every counted interface. Interfaces derive from it virtually, so an
// object that implements several of them holds one count.
class IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& IID, void** Obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

protected:
  virtual ~IInterface() = default;
};

// The framework's ordinary counted object. Its count is 1 while constructors
// run (so a reference taken and dropped by a constructor cannot free it) and
// drops to 0 in AfterConstruction: create instances with New<T> or MakeRef<T>.
class TInterfacedObject : public TObject, public virtual IInterface {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t RefCount() const { return FRefCount.load(); }
  void AfterConstruction();
  // Frees an object no one holds; an object with references is refused.
  void Free();

protected:
  TInterfacedObject() = default;
  std::atomic<int32_t> FRefCount{1};
  // The word after the count, which would otherwise be padding: a derived
  // class may keep a value of its own here without growing its objects.
  int32_t FOwnWord = 0;
};

// Creates a counted object and ends its construction phase (count 0).
template <class T, class... A>
T* New(A&&... Args) {
  T* P = new T(std::forward<A>(Args)...);
  P->AfterConstruction();
  return P;
}

// Intrusive reference to a counted interface or object.
template <class T>
class Ref {
public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* P) noexcept : FPtr(P) {
    if (FPtr) FPtr->_AddRef();
  }
  Ref(const Ref& O) noexcept : Ref(O.FPtr) {}
  Ref(Ref&& O) noexcept : FPtr(std::exchange(O.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& O) noexcept : Ref(static_cast<T*>(O.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& O) noexcept : FPtr(static_cast<T*>(O.detach())) {}
  ~Ref() {
    if (FPtr) FPtr->_Release();
  }
  Ref& operator=(const Ref& O) noexcept {
    Ref(O).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& O) noexcept {
    Ref(std::move(O)).swap(*this);
    return *this;
  }
  Ref& operator=(T* P) noexcept {
    Ref(P).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& O) noexcept { std::swap(FPtr, O.FPtr); }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(FPtr, nullptr); }

  friend bool operator==(const Ref& A, const Ref& B) { return A.FPtr == B.FPtr; }
  friend bool operator==(const Ref& A, std::nullptr_t) { return A.FPtr == nullptr; }

private:
  T* FPtr = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... Args) {
  return Ref<T>(New<T>(std::forward<A>(Args)...));
}

// Whether the object behind P implements T; Out gets a new reference then.
template <class T, class U>
bool Supports(U* P, Ref<T>& Out) {
  T* Q = P ? dynamic_cast<T*>(P) : nullptr;
  Out = Q;
  return Q != nullptr;
}
template <class T, class U>
bool Supports(const Ref<U>& P, Ref<T>& Out) {
  return Supports<T>(P.get(), Out);
}
template <class T, class U>
bool Supports(U* P) {
  return P && dynamic_cast<T*>(P) != nullptr;
}
template <class T, class U>
bool Supports(const Ref<U>& P) {
  return Supports<T>(P.get());
}

// The program's object behind an interface reference; nullptr for nullptr and
// for implementations that are not TObject descendants.
TObject* InterfaceToObject(IInterface* Intf);
template <class U>
TObject* InterfaceToObject(const Ref<U>& Intf) {
  return InterfaceToObject(static_cast<IInterface*>(Intf.get()));
}
