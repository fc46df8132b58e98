// File, path and rounding routines of the converter library.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "Classes.h"
#include "SourceFile.h"
#include "VelaConverter.h"

enum TSerializeOperation { soRead, soWrite };

// The text with a path delimiter appended unless it is empty or ends with one.
std::string AddSlash(const std::string& Path);
// The system temp folder, with a trailing delimiter.
std::string GetTempDir();
// The folder of the library file itself (not of the host program), with a
// trailing delimiter.
std::string GetModulePath();
// Paths have no short form here: the path itself.
std::string GetShortPath(const std::string& Path);
// Deletes a folder with everything in it, depth first, walking it by
// descriptors: a symbolic link is removed as a link, never followed, even
// one put in a folder's place while it is walked. Stops at the first entry
// that cannot be removed; false for an empty path or any failure.
bool DeletePath(const std::string& Path);
// Deletes the files (not folders) of the wildcard's folder matching it.
void DeleteFiles(const std::string& Wildcard);
// soRead: a 32-bit length and that many bytes into S; a length beyond the
// stream's end or negative is refused (false, S unchanged). soWrite: the
// same written. False when the stream fails.
bool SerializeString(TStream* Stream, TSerializeOperation Operation, std::string& S);
// Rounds to 10^ADigit (-2: hundredths), half away from zero with the half
// constant 0.50000001.
long double MyRound(int32_t ADigit, long double AValue);
// True when both are 0, equal, or their relative difference is below 1E-7.
bool NearEqu(double Value1, double Value2);
// Hands a progress report to the caller's callback when its code word is
// set: the message (UTF-8 here) goes over in code page 936, laid out as the
// host's counted strings are (the 32-bit length in the four bytes before
// the first character, a NUL after it).
void ReportProgress(const TProcessEvent& ProcessFunc, int32_t APosition, const std::string& AMess);
// Copies the file From names to To (replacing To): the bytes it held when
// it was opened, whatever is appended to it meanwhile. From is opened as
// OpenSourceFile opens it: a FIFO renamed over the name, even between a
// look at it and its opening, is refused (false, Ec set) rather than
// waited on for good; a plain file under a lease is waited for until its
// holder lets go, telling Report meanwhile (a holder that never lets go:
// Ec EWOULDBLOCK).
bool CopySourceFile(const std::string& From, const std::string& To, std::error_code& Ec,
                    const TLeaseWaitReport& Report = {});
// The same into the caller's open file To (written from its start, cut to
// the copy's length): nothing is opened by a name the copy goes to.
bool CopySourceFile(const std::string& From, int To, std::error_code& Ec, const TLeaseWaitReport& Report = {});
// Seams for tests of a copy: Opened is told the source's descriptor once
// it is open and checked, before a byte is copied; NoKernelCopy has every
// byte go through the buffer, as where the kernel cannot copy.
struct TCopyTestHooks {
  void (*Opened)(int SourceFd) = nullptr;
  bool NoKernelCopy = false;
};
extern TCopyTestHooks GCopyTestHooks;
// A new folder of mode 0700 in the system temp folder (or in InFolder),
// named Prefix and six random characters, with a trailing delimiter. Raises
// ENoRoom where the disk has no room for it, else EWorkFolder.
std::string MakePrivateTempDir(const std::string& Prefix, const std::string& InFolder = std::string());
// A work folder's name before the name the caller appends: "PrjTemp" or
// "FileTemp", the last four digits of the tick count (all when fewer), "_".
std::string WorkDirPrefix(bool IsPrj);
