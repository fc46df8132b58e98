// Linked into every test program. The address checker's runtime follows the
// C library's lookups of a loaded library's thread-local block, to have the
// leak checker scan the block. Its runtime of this compiler (14) guesses the
// block's bounds from the C library's layout of old (2.19 to 2.24): a block
// that starts 16 bytes into a page is taken to have a header of its own
// bounds just before it. Our C library (2.36) allocates the block with malloc,
// whose chunk header sits just there; so where a block starts 16 bytes into
// a page (which the heap's layout decides, not the test) the leak checker
// reads the chunk header as the bounds and its tracer dies on the bogus range
// it scans. Every other block is guessed at no size and not scanned, so
// following the lookups scans nothing, and the blocks' pointers are still
// seen: each block is a heap chunk reached from the thread's block table,
// which is reached from the thread's static thread-local data, and chunks the
// loader allocates count as reachable besides. The lookups are not followed.
// A run's own ASAN_OPTIONS still overrides this.
#include "AddressChecker.h"

#ifdef OSTRA_ADDRESS_CHECKER
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
