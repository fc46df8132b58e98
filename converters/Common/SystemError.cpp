#include "SystemError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Classes.h"
#include "SysUtils.h"

std::string SystemErrorText(int Err) {
  switch (Err) {
    case EACCES: return "没有权限";
    case EPERM: return "系统不允许该操作";
    case ENOENT: return "文件或文件夹不存在";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EISDIR: return "这是一个文件夹";
    case EEXIST: return "该名字已被占用";
    case ENOTEMPTY: return "文件夹不是空的";
    case EROFS: return "所在的磁盘只允许读取";
    case ENOSPC: return "磁盘空间已满";
    case EDQUOT: return "已用完该用户的磁盘配额";
    case EFBIG: return "文件太大";
    case EIO: return "读写磁盘时出错";
    case ENAMETOOLONG: return "名字太长";
    case ELOOP: return "符号链接太多或链接成环";
    case EMLINK: return "链接数已达上限";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case ENOMEM: return "内存不足";
    case ENOLCK: return "系统无法再加锁";
    case EBUSY: return "正被占用";
    case ETXTBSY: return "文件正被运行";
    case EXDEV: return "不在同一个磁盘上";
    case EINVAL: return "该操作不适用于此处";
    case ENXIO:
    case ENODEV: return "没有对应的设备";
    case EAGAIN: return "暂时无法完成";
    case EINTR: return "操作被中断";
    case ESTALE: return "网络文件已失效";
    case ETIMEDOUT: return "等待超时";
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH: return "网络连接不通";
    case ENOSYS:
    case EOPNOTSUPP: return "所在的文件系统不支持该操作";
    // The system's own words are English wherever no translation of them
    // is installed: the number alone is what the user can pass on.
    default: return Format("系统错误 %d", Err);
  }
}

bool IsNoRoom(int Err) { return Err == ENOSPC || Err == EDQUOT; }

namespace {

// The system temp folder, as the converters make their folders in it.
std::string TempFolder() {
  std::error_code Ec;
  std::string P = std::filesystem::temp_directory_path(Ec).string();
  if (Ec || P.empty()) P = "/tmp";
  while (P.size() > 1 && P.back() == '/') P.pop_back();
  return P;
}

// Folder without its trailing delimiters; the temp folder itself where
// Folder is in it (a folder of a call's own there is nobody's to look for).
std::string PlaceShown(const std::string& Folder, bool& InTemp) {
  const std::string Temp = TempFolder();
  std::string Shown = Folder;
  while (Shown.size() > 1 && Shown.back() == '/') Shown.pop_back();
  InTemp = Shown == Temp || (Shown.size() > Temp.size() && Shown.compare(0, Temp.size(), Temp) == 0 &&
                             (Temp == "/" || Shown[Temp.size()] == '/'));
  return InTemp ? Temp : Shown;
}

// The folder a work folder was to go in, as a box names it.
std::string WorkFolderPlace(const std::string& Folder) {
  bool InTemp = false;
  const std::string Shown = PlaceShown(Folder, InTemp);
  return (InTemp ? "临时文件夹 " : "文件夹 ") + Shown;
}

}  // namespace

std::string NoRoomReason(int Err, const std::string& Folder) {
  bool InTemp = false;
  const std::string Shown = PlaceShown(Folder, InTemp);
  if (InTemp) return Format("临时文件夹 %s 空间不足（%s）", Shown.c_str(), SystemErrorText(Err).c_str());
  return Format("文件夹 %s 所在的磁盘空间不足（%s）", Shown.c_str(), SystemErrorText(Err).c_str());
}

ENoRoom::ENoRoom(int Err, const std::string& Folder) : Exception(NoRoomReason(Err, Folder)), FErr(Err) {}

EWorkFolder::EWorkFolder(int Err, const std::string& Folder)
    : EFCreateError(Format("无法在%s 中建立工作文件夹：%s", WorkFolderPlace(Folder).c_str(), SystemErrorText(Err).c_str()),
                    Err) {}

int WriteFileParts(const std::string& Path, std::initializer_list<std::string_view> Parts) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (Fd < 0) return errno;
  int Err = 0;
  for (std::string_view Part : Parts) {
    for (size_t Done = 0; Err == 0 && Done < Part.size();) {
      const ssize_t N = ::write(Fd, Part.data() + Done, Part.size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        Err = N < 0 ? errno : EIO;
        break;
      }
      Done += size_t(N);
    }
  }
  // What a file system reports only when the file is closed is as much a
  // failure of the write.
  if (::close(Fd) != 0 && Err == 0 && errno != EINTR) Err = errno;
  return Err;
}

std::string StreamErrorText(const EStreamError& E) {
  if (E.ErrorCode() != 0) return SystemErrorText(E.ErrorCode());
  // No system reason: the stream's kind says what went wrong. A file that
  // would not open for no reason of the system's is no plain file (a FIFO,
  // a socket); a read that came short met the file's end too soon.
  if (dynamic_cast<const EFOpenError*>(&E)) return "它不是普通文件";
  if (dynamic_cast<const EFCreateError*>(&E)) return "无法建立文件";
  if (dynamic_cast<const EReadError*>(&E)) return "文件比应有的短，读不到所需的内容";
  if (dynamic_cast<const EWriteError*>(&E)) return "未能写入全部内容";
  return "读写文件时出错";
}
