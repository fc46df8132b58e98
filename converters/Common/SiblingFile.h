// Files written whole before they replace another: a temporary file beside
// the target (same folder, so the final rename cannot cross file systems),
// renamed over it only once complete.
#pragma once

#include <functional>
#include <string>

// A new empty file beside Target, mode 0600, that only this call knows:
// "." + Target's name + Mark + "." + six random characters. Raises
// EFCreateError.
std::string MakeSiblingTempFile(const std::string& Target, const std::string& Mark = std::string());
// The same, leaving the file open: Fd is the descriptor that made it (read
// and write, closed on exec), the caller's to close. What is written
// through it lands in that file whatever is put at its name meanwhile.
std::string MakeSiblingTempFile(const std::string& Target, const std::string& Mark, int& Fd);
// What the names MakeSiblingTempFile gives for Target and Mark begin with
// (all but the six random characters). A name too long for it loses bytes
// from its middle, never its last 32.
std::string SiblingTempPrefix(const std::string& Target, const std::string& Mark = std::string());
// Gives Temp the permissions of the file it is to replace, or those of any
// new file under the process's umask when Target does not exist yet or is a
// symbolic link (which the rename replaces, leaving the file it names).
void TakeOverPermissions(const std::string& Temp, const std::string& Target);
// Runs Write with a path that names the caller's own file Temp (made by
// MakeSiblingTempFile) however its name is changed meanwhile: whoever may
// add names to its folder may have put a link there, and a write through
// it would land in the file it names. Raises EFCreateError when what
// bears the name is not the caller's own plain file of that one name.
void WriteOwnFile(const std::string& Temp, const std::function<void(const std::string& Path)>& Write);
