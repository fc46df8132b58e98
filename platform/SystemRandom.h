// The operating system's random generator, the one new GUIDs are drawn from.
#pragma once

#include <cstddef>

// Fills Buffer with Size random bytes; safe from any thread, nothing kept in
// the process. Raises EOSError when the system refuses.
void SystemRandomBytes(void* Buffer, size_t Size);
