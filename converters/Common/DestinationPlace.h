// Where a converter's destination lands and what the system will refuse
// there, told before anything is written. Both converters ask: the model
// converter before it converts, the re-pricing before it re-prices, so that
// a destination the system will not take costs neither a conversion nor the
// project's old prices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A unit model of a multi-project archive lies beside the destination,
// named after it: its name, "_", the captions, and this.
inline constexpr const char* SUnitFileExt = ".vela";

// Where a destination will be written, found as the system will find it
// once the folders it names are made: an existing folder (a link to one
// followed) as it is, a missing one as a new folder in the one before it.
struct TDestinationPlace {
  std::string Folder;                // absolute, without links, "." or ".."
  std::string Name;                  // the file's name in it
  std::vector<std::string> Missing;  // the folders to make, outermost first
  // Why nothing can be written there, in the user's words (naming the
  // file or folder and what to do), "" when it can as far as is known
  // before anything is made: no file name ("", ".", "..", a "\" in it), a
  // file or a link to no folder on the way, ".." out of a folder that does
  // not exist yet, a folder that takes no new entry, a folder at the
  // file's own place, a name (of the file or of a folder to make) longer
  // than the file system takes, or a file there that the caller may not
  // replace (ReplaceRefusal).
  std::string Error;
  std::string File() const { return Folder == "/" ? "/" + Name : Folder + "/" + Name; }
};
TDestinationPlace PlaceDestination(const std::string& ADestFile);

// The file among a conversion's destinations that is ASourceFile itself,
// "" when none is: ADestFile, or (AMulti) a unit model beside it (its name,
// then "_", ending ".vela"), in whatever spelling, through a symbolic link
// or as a second hard link of the source, where it is now and where it
// will be once the missing folders are made. A name that does not exist
// is no file of the source.
std::string DestinationOnSource(const std::string& ASourceFile, const std::string& ADestFile, bool AMulti);

// The longest file name the folder takes, in bytes (255 when it cannot be
// asked).
size_t NameLimit(const std::string& Dir);

// Why a file renamed to File (in an existing folder) would be refused, in
// the user's words, "" when nothing the system checks stands in the way: a name longer than the
// folder takes, or, in a folder where only owners may remove entries (the
// sticky bit), another user's file there, when the caller owns neither it
// nor the folder and may not act for any owner.
std::string ReplaceRefusal(const std::string& File);

// Path with its last name fitted to what its folder takes: as it is when
// it fits, else the name's beginning (whole UTF-8 characters), "." and the
// tag of the whole name, so that two long names stay two.
std::string FitFileName(const std::string& Path);
