// The grid-settings cipher is the program's only use of the crypto library,
// and no window of the start needs it; loading that library with the
// program cost about a millisecond and a half of every start. The program
// is linked with its cipher calls redirected here (see the link options of
// the program), and the library is loaded when the first is made. When it
// cannot be loaded, every call answers failure, which the cipher reports as
// an error of its own.
#include <dlfcn.h>
#include <openssl/evp.h>

namespace {

void* CryptoLibrary() {
  static void* Handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  return Handle;
}

template <class F>
F Resolve(const char* Name) {
  void* H = CryptoLibrary();
  return H ? reinterpret_cast<F>(dlsym(H, Name)) : nullptr;
}

}  // namespace

extern "C" {

EVP_CIPHER_CTX* __wrap_EVP_CIPHER_CTX_new() {
  static auto F = Resolve<EVP_CIPHER_CTX* (*)()>("EVP_CIPHER_CTX_new");
  return F ? F() : nullptr;
}

void __wrap_EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* Ctx) {
  static auto F = Resolve<void (*)(EVP_CIPHER_CTX*)>("EVP_CIPHER_CTX_free");
  if (F) F(Ctx);
}

int __wrap_EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* Ctx, int Pad) {
  static auto F = Resolve<int (*)(EVP_CIPHER_CTX*, int)>("EVP_CIPHER_CTX_set_padding");
  return F ? F(Ctx, Pad) : 0;
}

const EVP_CIPHER* __wrap_EVP_des_ede_ecb() {
  static auto F = Resolve<const EVP_CIPHER* (*)()>("EVP_des_ede_ecb");
  return F ? F() : nullptr;
}

int __wrap_EVP_CipherInit_ex(EVP_CIPHER_CTX* Ctx, const EVP_CIPHER* Cipher, ENGINE* Impl, const unsigned char* Key,
                             const unsigned char* Iv, int Enc) {
  static auto F = Resolve<int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                                  const unsigned char*, int)>("EVP_CipherInit_ex");
  return F ? F(Ctx, Cipher, Impl, Key, Iv, Enc) : 0;
}

int __wrap_EVP_CipherUpdate(EVP_CIPHER_CTX* Ctx, unsigned char* Out, int* OutLen, const unsigned char* In, int InLen) {
  static auto F =
      Resolve<int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int)>("EVP_CipherUpdate");
  return F ? F(Ctx, Out, OutLen, In, InLen) : 0;
}

int __wrap_EVP_CipherFinal_ex(EVP_CIPHER_CTX* Ctx, unsigned char* Out, int* OutLen) {
  static auto F = Resolve<int (*)(EVP_CIPHER_CTX*, unsigned char*, int*)>("EVP_CipherFinal_ex");
  return F ? F(Ctx, Out, OutLen) : 0;
}
}
