#include "DestinationPlace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "LumenFileUtils.h"
#include "SysUtils.h"
#include "SystemError.h"
#include "TargetTurn.h"

namespace fs = std::filesystem;

namespace {

// Why nothing can be written at a destination: each names the file or
// folder and says what to do.
const char* const SNoFileName =
    "目标 %s 没有文件名（以“/”、“.”或“..”结尾，或含有“\\”），请在其中写明要保存的文件名";
const char* const SNoCurrentFolder = "无法确定当前文件夹（%s），请改用以“/”开头的完整路径";
const char* const SUpOutOfMissing = "目标 %s 中的“..”要退出的文件夹 %s 还不存在，请改用实际存在的路径";
const char* const SCannotLookAt = "无法查看 %s（%s），请另选目标文件夹或请管理员检查该路径";
const char* const SLeadsToNoFolder = "%s 是一个链接，但它并不指向文件夹，请另选目标文件夹";
const char* const SIsNoFolder = "%s 不是文件夹，请另选目标文件夹";
const char* const SFolderTakesNoFile = "无法在文件夹 %s 中建立文件（%s），请另选目标文件夹，或请管理员开放该文件夹的写权限";
const char* const SIsAFolder = "%s 是一个文件夹，请另选目标文件名";
const char* const STooLong = "名字 %s 有 %zu 字节，超过了该文件夹可用的 %zu 字节，请改用较短的名字";
const char* const SOthersFileInStickyFolder =
    "文件 %s 属于%s，它所在的文件夹 %s 只允许文件的主人替换或删除其中的文件，本用户无法替换它。"
    "请另选文件夹，或请该用户（或管理员）删除或移走该文件后再试";

// Whether the caller may remove any owner's entry from a sticky folder
// (CAP_FOWNER; root has it, a user who took another's identity has not).
bool MayActForAnyOwner() {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &Header, Data) != 0) return ::geteuid() == 0;
  return (Data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The folder and the name of a path; "." for a bare name.
void SplitPath(const std::string& Path, std::string& Dir, std::string& Name) {
  const size_t Slash = Path.rfind('/');
  Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string TooLong(const std::string& Name, size_t Limit) {
  return Format(STooLong, Name.c_str(), Name.size(), Limit);
}

}  // namespace

size_t NameLimit(const std::string& Dir) {
  const long N = ::pathconf(Dir.c_str(), _PC_NAME_MAX);
  return N > 0 ? size_t(N) : 255;
}

std::string ReplaceRefusal(const std::string& File) {
  std::string Dir, Name;
  SplitPath(File, Dir, Name);
  const size_t Limit = NameLimit(Dir);
  if (Name.size() > Limit) return TooLong(Name, Limit);
  // The system's rule for a folder with the sticky bit: an entry goes (and
  // a rename over it takes it away) only at the hand of its owner, of the
  // folder's owner, or of one who may act for any owner.
  struct stat Folder {}, Existing {};
  if (::lstat(File.c_str(), &Existing) != 0 || ::stat(Dir.c_str(), &Folder) != 0) return std::string();
  if (!(Folder.st_mode & S_ISVTX)) return std::string();
  const uid_t Me = ::geteuid();
  if (Existing.st_uid == Me || Folder.st_uid == Me || MayActForAnyOwner()) return std::string();
  return Format(SOthersFileInStickyFolder, File.c_str(), UserWords(Existing.st_uid).c_str(), Dir.c_str());
}

TDestinationPlace PlaceDestination(const std::string& ADestFile) {
  TDestinationPlace P;
  // Only "/" parts folders here: the system knows no other.
  const size_t Slash = ADestFile.rfind('/');
  P.Name = Slash == std::string::npos ? ADestFile : ADestFile.substr(Slash + 1);
  const std::string Dir = Slash == std::string::npos ? std::string() : ADestFile.substr(0, Slash + 1);
  if (P.Name.empty() || P.Name == "." || P.Name == ".." || P.Name.find('\\') != std::string::npos) {
    P.Error = Format(SNoFileName, ADestFile.c_str());
    return P;
  }
  std::error_code Ec;
  fs::path Cur = !Dir.empty() && Dir[0] == '/' ? fs::path("/") : fs::canonical(fs::current_path(Ec), Ec);
  if (Ec) {
    P.Error = Format(SNoCurrentFolder, SystemErrorText(Ec.value()).c_str());
    return P;
  }
  bool ToMake = false;  // Cur is a folder still to be made
  for (size_t Begin = 0; Begin < Dir.size();) {
    size_t End = Dir.find('/', Begin);
    if (End == std::string::npos) End = Dir.size();
    const std::string Part = Dir.substr(Begin, End - Begin);
    Begin = End + 1;
    if (Part.empty() || Part == ".") continue;
    if (Part == "..") {
      // Made only to be left: the system finds no such folder either.
      if (ToMake) {
        P.Error = Format(SUpOutOfMissing, ADestFile.c_str(), Cur.c_str());
        return P;
      }
      Cur = Cur.parent_path();
      continue;
    }
    const fs::path Next = Cur / Part;
    struct stat St {};
    if (ToMake || ::lstat(Next.c_str(), &St) != 0) {
      if (!ToMake && errno != ENOENT) {
        P.Error = Format(SCannotLookAt, Next.c_str(), SystemErrorText(errno).c_str());
        return P;
      }
      ToMake = true;
      P.Missing.push_back(Next.string());
      Cur = Next;
    } else if (S_ISLNK(St.st_mode)) {
      const fs::path Real = fs::canonical(Next, Ec);
      if (Ec || !fs::is_directory(Real, Ec)) {
        P.Error = Format(SLeadsToNoFolder, Next.c_str());
        return P;
      }
      Cur = Real;
    } else if (S_ISDIR(St.st_mode)) {
      Cur = Next;
    } else {
      P.Error = Format(SIsNoFolder, Next.c_str());
      return P;
    }
  }
  P.Folder = Cur.string();
  const std::string Existing = P.Missing.empty() ? P.Folder : fs::path(P.Missing.front()).parent_path().string();
  if (::faccessat(AT_FDCWD, Existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    P.Error = Format(SFolderTakesNoFile, Existing.c_str(), SystemErrorText(errno).c_str());
    return P;
  }
  if (P.Missing.empty()) {
    struct stat St {};
    if (::lstat(P.File().c_str(), &St) == 0 && S_ISDIR(St.st_mode))
      P.Error = Format(SIsAFolder, P.File().c_str());
    else
      P.Error = ReplaceRefusal(P.File());
    return P;
  }
  // The new folders lie on the file system of the one they are made in.
  const size_t Limit = NameLimit(Existing);
  for (const std::string& Folder : P.Missing)
    if (const std::string Name = fs::path(Folder).filename().string(); Name.size() > Limit) {
      P.Error = TooLong(Name, Limit);
      return P;
    }
  if (P.Name.size() > Limit) P.Error = TooLong(P.Name, Limit);
  return P;
}

std::string DestinationOnSource(const std::string& ASourceFile, const std::string& ADestFile, bool AMulti) {
  std::error_code Ec;
  auto Same = [&](const fs::path& P) {
    std::error_code E;
    return fs::equivalent(ASourceFile, P, E) && !E;
  };
  if (Same(ADestFile)) return ADestFile;
  // Where the file will be once its folders are made: a spelling that names
  // no file now may name the source then.
  const TDestinationPlace Place = PlaceDestination(ADestFile);
  if (Place.Error.empty() && Place.Missing.empty() && Same(Place.File())) return ADestFile;
  // The unit models lie beside the destination, where it will be; a new
  // folder holds nothing.
  if (!AMulti || !Place.Missing.empty()) return std::string();
  const fs::path Folder = Place.Error.empty() ? fs::path(Place.Folder) : fs::path(ADestFile).parent_path();
  const std::string Prefix = ExtractFileNameNoExt(ADestFile) + "_";
  for (fs::directory_iterator It(Folder.empty() ? fs::path(".") : Folder, Ec), End; !Ec && It != End;
       It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (Name.size() > Prefix.size() + std::strlen(SUnitFileExt) && Name.compare(0, Prefix.size(), Prefix) == 0 &&
        Name.compare(Name.size() - std::strlen(SUnitFileExt), std::string::npos, SUnitFileExt) == 0 &&
        Same(It->path()))
      return It->path().string();
  }
  return std::string();
}

std::string FitFileName(const std::string& Path) {
  std::string Dir, Name;
  SplitPath(Path, Dir, Name);
  const size_t Limit = NameLimit(Dir);
  if (Name.size() <= Limit) return Path;
  const std::string Tag = "." + PathTag(Name);
  size_t Head = Limit > Tag.size() ? Limit - Tag.size() : 0;
  while (Head > 0 && (static_cast<unsigned char>(Name[Head]) & 0xC0) == 0x80) --Head;
  return Path.substr(0, Path.size() - Name.size()) + Name.substr(0, Head) + Tag;
}
