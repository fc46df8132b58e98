#include "SystemError.h"

#include <cerrno>
#include <cstring>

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
    default: return Format("系统错误 %d（%s）", Err, std::strerror(Err));
  }
}
