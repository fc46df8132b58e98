// The system's reasons as a box tells them to the user: in Chinese, with
// the system's own English words only in brackets, for errors nobody
// foresaw.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "Classes.h"
#include "SysUtils.h"

// What errno Err means, in the user's words.
std::string SystemErrorText(int Err);
// Why a stream failed, in the user's words: the system's reason where one
// is known (the stream's own words are English and name whatever file it
// held, a temporary one as often as not).
std::string StreamErrorText(const EStreamError& E);

// Room ran out where a file was written: the disk is full (ENOSPC) or the
// user's quota is used up (EDQUOT). No damage of any project.
bool IsNoRoom(int Err);
// Why a write into Folder failed for want of room, in the user's words:
// the folder (the system temp folder by that name when Folder lies in it,
// never a temporary folder or file of a call) and the system's reason.
std::string NoRoomReason(int Err, const std::string& Folder);
// A file could not be written into Folder for want of room (IsNoRoom):
// the message is NoRoomReason, which names no file; the box around it
// names the user's file.
class ENoRoom : public Exception {
public:
  ENoRoom(int Err, const std::string& Folder);
  int ErrorCode() const noexcept { return FErr; }

private:
  int FErr;
};
// A folder of a call's own could not be made in Folder for a reason that
// is no want of room (a disk mounted read-only, no right to add to it): no
// damage of any project either. The message names Folder (the system temp
// folder by that name), never the name tried, and the system's reason; the
// box around it names the user's file.
class EWorkFolder : public EFCreateError {
public:
  EWorkFolder(int Err, const std::string& Folder);
};
// Writes Parts one after another into the file Path (made as any new file
// is, under the process's umask, when missing; else cut first), through one descriptor whose every write
// and whose close are checked: a full disk that only the close reports (a
// network file system) is found too. 0, or the errno of the first failure.
int WriteFileParts(const std::string& Path, std::initializer_list<std::string_view> Parts);
