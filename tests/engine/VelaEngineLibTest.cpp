// Loads the engine library as the binding does and reaches the engine
// through both of its entries.
#include <gtest/gtest.h>

#include "DynLib.h"
#include "VelaIntf.h"

namespace {

class VelaEngineLib : public ::testing::Test {
protected:
  void SetUp() override {
    Lib = LoadLibrary(VELA_ENGINE_LIBRARY);
    ASSERT_NE(Lib, nullptr) << GetLastLoadError();
  }
  void TearDown() override {
    // Every object of the library is released before it is unloaded.
    if (Lib) FreeLibrary(Lib);
  }
  HMODULE Lib = nullptr;
};

TEST_F(VelaEngineLib, DllGetClassObjectHandsOutTheEngineForItsIdentifierOnly) {
  auto Get = reinterpret_cast<TDllGetClassObjectFunc>(GetProcAddress(Lib, "DllGetClassObject"));
  ASSERT_NE(Get, nullptr);
  void* P = reinterpret_cast<void*>(1);
  const TGUID Other = MakeGUID("{00000000-0000-0000-C000-000000000046}");
  EXPECT_NE(Get(&Other, &IVelaEngine::IID, &P), S_OK);
  EXPECT_EQ(P, nullptr);
  P = reinterpret_cast<void*>(1);
  EXPECT_NE(Get(&IVelaEngine::IID, &Other, &P), S_OK);
  EXPECT_EQ(P, nullptr);
  EXPECT_NE(Get(nullptr, &IVelaEngine::IID, &P), S_OK);
  EXPECT_NE(Get(&IVelaEngine::IID, &IVelaEngine::IID, nullptr), S_OK);

  ASSERT_EQ(Get(&IVelaEngine::IID, &IVelaEngine::IID, &P), S_OK);
  ASSERT_NE(P, nullptr);
  IVelaEngine* E = static_cast<IVelaEngine*>(P);
  EXPECT_EQ(E->GetVersion(), "2.5.12");
  {
    // The library's objects work through the interfaces alone.
    Ref<IVelaEngine> Engine(E);
    E->_Release();  // the reference the entry stored
    auto Reader = Engine->CreateModelXMLReader(false);
    auto Writer = Engine->CreateModelXMLWriter();
    EXPECT_NE(Reader, nullptr);
    EXPECT_NE(Writer, nullptr);
  }
}

TEST_F(VelaEngineLib, VelabaseStoresACountedEngine) {
  auto Share = reinterpret_cast<TVelaEngineFunc>(GetProcAddress(Lib, "Velabase"));
  ASSERT_NE(Share, nullptr);
  IVelaEngine* E = nullptr;
  Share(&E);
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->GetVersion(), "2.5.12");
  IVelaEngine* Again = nullptr;
  Share(&Again);
  EXPECT_EQ(Again, E);  // the library's one engine
  Again->_Release();
  E->_Release();
  Share(nullptr);  // nothing to store into: no crash
}

}  // namespace
