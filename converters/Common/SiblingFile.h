// Files written whole before they replace another: a temporary file beside
// the target (same folder, so the final rename cannot cross file systems),
// renamed over it only once complete.
#pragma once

#include <string>

// A new empty file beside Target, mode 0600, that only this call knows:
// "." + Target's name + Mark + "." + six random characters. Raises
// EFCreateError.
std::string MakeSiblingTempFile(const std::string& Target, const std::string& Mark = std::string());
// What the names MakeSiblingTempFile gives for Target and Mark begin with
// (all but the six random characters). A name too long for it loses bytes
// from its middle, never its last 32.
std::string SiblingTempPrefix(const std::string& Target, const std::string& Mark = std::string());
// Gives Temp the permissions of the file it is to replace, or those of any
// new file under the process's umask when Target does not exist yet.
void TakeOverPermissions(const std::string& Temp, const std::string& Target);
