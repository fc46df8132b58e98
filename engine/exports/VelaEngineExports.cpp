// The library's entries (C linkage, looked up with dlsym). No exception
// crosses them.
#include "VelaEngineRoot.h"


// COM-style class factory entry: only IVelaEngine's IID is accepted, as both class and interface,
// and *ppv gets the default engine with one reference added for the caller.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGUID* rclsid, const TGUID* riid,
                                                                           void** ppv) {
  constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);
  constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
  constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // *ppv is cleared before these checks, so every later failure leaves the caller a null pointer.
  if (!rclsid || !riid) return E_POINTER;
  if (*rclsid != IVelaEngine::IID) return CLASS_E_CLASSNOTAVAILABLE;
  if (*riid != IVelaEngine::IID) return E_NOINTERFACE;
  try {
    IVelaEngine* E = VelaDefaultEngine();
    E->_AddRef();
    *ppv = E;
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Hands out the same engine without identifiers; *Engine stays null when the engine cannot be
// obtained.
extern "C" __attribute__((visibility("default"))) void Velabase(IVelaEngine** Engine) {
  if (!Engine) return;
  *Engine = nullptr;
  try {
    IVelaEngine* E = VelaDefaultEngine();
    E->_AddRef();
    *Engine = E;
  } catch (...) {
  }
}
