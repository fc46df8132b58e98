// The user's project file as every converter step opens it: the first read,
// the copy and the second read before a rebuild all wait for a lease's
// holder alike, say so while they wait, and end alike when it never lets go.
#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "Classes.h"

// Opens From for reading as a plain file, through that one open file, and
// gives its status in St. What is no plain file (a FIFO, a device) is
// refused (Ec not_supported) without being opened where it can be told
// first, and never waited on; a plain file under a lease is waited for
// until its holder lets go, as any reader of it waits, telling Report
// meanwhile (a holder that never lets go: Ec operation_would_block). The
// descriptor, the caller's to close; -1 with Ec set when it cannot be.
int OpenSourceFile(const std::string& From, struct stat& St, std::error_code& Ec,
                   const TLeaseWaitReport& Report = {});

// A source whose lease's holder never let go while it was to be read:
// what the user reads (LeaseHeldText).
class ESourceHeld : public Exception {
public:
  using Exception::Exception;
};
