// Whether the build carries the address checker (AddressSanitizer). GCC says
// so with __SANITIZE_ADDRESS__, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define OSTRA_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRA_ADDRESS_CHECKER 1
#endif
#endif
