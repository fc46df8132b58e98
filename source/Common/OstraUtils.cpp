/*
 * Keeps the program's settings file and its directories, the remembered login, HTTP requests to
 * the servers, form encoding and a reader for a program file's version block. Every read or write
 * of the settings file holds GSettingsLock. The saved password goes to the credential store; one
 * still held in the file is moved there once a lasting store exists. HttpGet and HttpPost record,
 * per thread, the last failure text and whether the request left, which the upload notes read.
 * ReadTable chains these: it builds a URL with encoded parameters, fetches it and fills a Vela
 * table from the JSON answer.
 */
#include <filesystem>
#include "OstraUtils.h"

#include <cmath>
#include <algorithm>
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "LumenFileUtils.h"
#include "OstraCredentialStore.h"
#include "OstraHttp.h"
#include "OstraIniFile.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace {

// Shipped values live in the default settings file; these are only what a
// missing key reads as.
const char* const kDefaultServerURL = "http://indicator.ostra.example/brant/";
const char* const kDefaultAccountURL = "https://account.ostra.example";
const char* const kDefaultFTPHost = "ftp.ostra.example";
const char* const kDefaultFTPUser = "ostraupload";
const int kDefaultFTPPort = 21;
const char* const kDefaultTarnPath = "OriginFiles/Tarn/";
const char* const kDefaultSablePath = "OriginFiles/Sable/";

// Set by SetProgramDir; while empty, GetProgramDir falls back to the executable's path.
std::mutex GDirLock;
std::string GProgramDir;

// Read-modify-write of the settings file happens on the main thread and on
// the first-start thread; one lock keeps their writes from crossing.
std::mutex GSettingsLock;

// Thread-local, so a job thread's failure text or Left flag is never overwritten by a request made
// on another thread.
thread_local std::string GLastRequestError;
thread_local bool GLastRequestLeft = false;

}  // namespace

void TOstraSysUtils::SetProgramDir(const std::string& Dir) {
  std::lock_guard<std::mutex> Lock(GDirLock);
  // The trailing delimiter lets callers append file names directly; an empty Dir removes the
  // override.
  GProgramDir = Dir.empty() ? std::string() : IncludeTrailingPathDelimiter(Dir);
}

std::string TOstraSysUtils::GetProgramDir() {
  {
    std::lock_guard<std::mutex> Lock(GDirLock);
    if (!GProgramDir.empty()) return GProgramDir;
  }
  // Called after the lock is released; with no override it runs again on each call.
  return GetExePath();
}

// Each directory getter ends in "/" so the file getters below only append a name.
std::string TOstraSysUtils::GetSystemDir() { return PathJoin(GetProgramDir(), "System") + "/"; }
std::string TOstraSysUtils::GetKelpFileDir() { return PathJoin(GetProgramDir(), "KelpFiles") + "/"; }
std::string TOstraSysUtils::GetBrantInfoFile() { return GetSystemDir() + "BrantInfo.ini"; }
std::string TOstraSysUtils::GetTarnTemplateFile() { return GetSystemDir() + "TarnToOstra.Vela"; }
std::string TOstraSysUtils::GetEtlResultTemplateFile() { return GetSystemDir() + "ETLResult.Vela"; }
std::string TOstraSysUtils::GetFloorAreaSettingFile() { return GetKelpFileDir() + "FloorArea.Kelp"; }

// A missing file, or a missing key in it, both count as first open.
bool TOstraSysUtils::IsFirstOpen() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = GetBrantInfoFile();
  if (!FileExists(File)) return true;
  return TOstraIniFile(File).ReadBool("Option", "IsFirstOpen", true);
}

void TOstraSysUtils::SetFirstOpen(bool Value) {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  TOstraIniFile Ini(GetBrantInfoFile());
  Ini.WriteBool("Option", "IsFirstOpen", Value);
  Ini.UpdateFile();
}

// Info and StoreError are reset first, so a missing file or a successful read leaves them empty.
// The password comes from one of three places: the file when no lasting store exists; the file's
// old value, moved into the store and then removed from the file; otherwise the store under the
// user name.
void TOstraSysUtils::ReadUserLoginInfo(TUserLoginInfo& Info, std::string* StoreError) {
  Info = TUserLoginInfo();
  if (StoreError) StoreError->clear();
  // The store may wait for its answer in a nested event loop, which runs
  // queued work of this thread; such work may read or write the settings.
  // So the file is read under the lock and the store asked after it.
  bool HasOld = false;
  std::string Old;
  {
    std::lock_guard<std::mutex> Lock(GSettingsLock);
    std::string File = GetBrantInfoFile();
    if (!FileExists(File)) return;
    TOstraIniFile Ini(File);
    Info.UserName = Ini.ReadString("UserInfo", "UserName", "");
    Info.AutoLogin = Ini.ReadBool("UserInfo", "AutoLogin", false);
    // Presence, not the value, decides: an empty stored value still makes the file lose its key
    // without anything being written to the store.
    HasOld = Ini.ValueExists("UserInfo", "UserPassword");
    if (HasOld) Old = Ini.ReadString("UserInfo", "UserPassword", "");
  }
  auto Store = GetCredentialStore();
  try {
    if (HasOld) {
      if (!Store || !Store->IsPersistent()) {
        // Nowhere lasting to move it to (the shell has not installed the
        // system's store yet): the file keeps it as it is.
        if (!Info.UserName.empty()) Info.UserPassword = Old;
        return;
      }
      // Only once the store holds it may the file lose it.
      if (!Old.empty() && !Info.UserName.empty()) Store->WriteSecret(Info.UserName, Old);
      {
        std::lock_guard<std::mutex> Lock(GSettingsLock);
        TOstraIniFile Ini(GetBrantInfoFile());
        // A login remembered meanwhile has written the file anew.
        if (Ini.ValueExists("UserInfo", "UserPassword") && Ini.ReadString("UserInfo", "UserPassword", "") == Old) {
          Ini.DeleteKey("UserInfo", "UserPassword");
          Ini.UpdateFile();
        }
      }
      if (!Info.UserName.empty()) Info.UserPassword = Old;
      return;
    }
    // No name means no secret is looked up; no store means the password stays empty.
    if (Info.UserName.empty() || !Store) return;
    // A name with no secret in the store gives an empty password.
    Info.UserPassword = Store->ReadSecret(Info.UserName).value_or("");
  } catch (const ECredentialStoreError& E) {
    // No password known; an old one the file still holds stays usable.
    Info.UserPassword = HasOld && !Info.UserName.empty() ? Old : std::string();
    // The store's detail is preferred over its general message when it has one.
    if (StoreError) *StoreError = E.Detail().empty() ? E.Message() : E.Detail();
  }
}

// Order: read the name the file holds, update the store without the lock, then rewrite the file
// under the lock, and only then rethrow a store failure. The file is therefore updated even when
// the store fails.
void TOstraSysUtils::WriteUserLoginInfo(const TUserLoginInfo& Info) {
  auto Store = GetCredentialStore();
  LUMEN_ASSERT(Store, "WriteUserLoginInfo: no credential store is installed");
  // The secret is kept under the name as the file gives it back (values are
  // read trimmed), so that a name typed with blanks finds its password.
  std::string Key = Trim(Info.UserName);
  std::string OldName;
  {
    std::lock_guard<std::mutex> Lock(GSettingsLock);
    TOstraIniFile Ini(GetBrantInfoFile());
    OldName = Ini.ReadString("UserInfo", "UserName", "");
  }
  // The store first, without the lock (it may run a nested event loop):
  // a password an older file still holds leaves the file only once the
  // store has the new one, so that a failing store loses nothing.
  std::exception_ptr StoreError;
  try {
    // A changed name takes the old name's secret with it: file "alice", new "bob" deletes alice's
    // secret.
    if (!OldName.empty() && OldName != Key) Store->DeleteSecret(OldName);
    if (!Key.empty()) {
      // An empty password removes any stored secret, so nothing is remembered for that name.
      if (Info.UserPassword.empty())
        Store->DeleteSecret(Key);
      else
        Store->WriteSecret(Key, Info.UserPassword);
    }
  } catch (const ECredentialStoreError&) {
    // Kept rather than thrown, so the file below is still rewritten before the caller learns of
    // the failure.
    StoreError = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> Lock(GSettingsLock);
    TOstraIniFile Ini(GetBrantInfoFile());
    // The old password belongs to the name beside it: under another name it
    // would be sent as that user's, so it goes with its name.
    const bool KeepOld = StoreError && Ini.ReadString("UserInfo", "UserName", "") == Key;
    Ini.WriteString("UserInfo", "UserName", Info.UserName);
    if (!KeepOld) Ini.DeleteKey("UserInfo", "UserPassword");
    Ini.WriteBool("UserInfo", "AutoLogin", Info.AutoLogin);
    Ini.UpdateFile();
  }
  if (StoreError) std::rethrow_exception(StoreError);
}

// Only the auto-login flag changes; the name and the stored password stay.
void TOstraSysUtils::ClearAutoLogin() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  TOstraIniFile Ini(GetBrantInfoFile());
  Ini.WriteBool("UserInfo", "AutoLogin", false);
  Ini.UpdateFile();
}

// The default applies both when the file is missing and when the key is missing from it.
std::string TBrantInfo::GetServerURL() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return kDefaultServerURL;
  return TOstraIniFile(File).ReadString("BrantInfo", "BrantUrl", kDefaultServerURL);
}

// Defaults are filled before the lock is taken; each key read below falls back to the value
// already in Info, and Password keeps what TOriginFTPInfo() gives it.
void TBrantInfo::GetOriginFTPInfo(TOriginFTPInfo& Info) {
  Info = TOriginFTPInfo();
  Info.FTPPath = kDefaultFTPHost;
  Info.UserName = kDefaultFTPUser;
  Info.Port = kDefaultFTPPort;
  Info.TarnPath = kDefaultTarnPath;
  Info.SablePath = kDefaultSablePath;
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return;
  TOstraIniFile Ini(File);
  Info.FTPPath = Ini.ReadString("OriginFTP", "FTPPath", Info.FTPPath);
  Info.UserName = Ini.ReadString("OriginFTP", "UserName", Info.UserName);
  Info.Password = Ini.ReadString("OriginFTP", "Password", Info.Password);
  Info.Port = Ini.ReadInteger("OriginFTP", "Port", Info.Port);
  Info.TarnPath = Ini.ReadString("OriginFTP", "Tarn", Info.TarnPath);
  Info.SablePath = Ini.ReadString("OriginFTP", "Sable", Info.SablePath);
}

std::string TBrantInfo::GetAccountURL() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return kDefaultAccountURL;
  return TOstraIniFile(File).ReadString("Account", "AccountUrl", kDefaultAccountURL);
}

// A relative name is resolved against the program directory, e.g. "certs/ca.pem" becomes <program
// dir>/certs/ca.pem; an absolute name is returned unchanged and "" means none. GetProgramDir takes
// GDirLock while GSettingsLock is held.
std::string TBrantInfo::GetCAFile() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return "";
  std::string Name = TOstraIniFile(File).ReadString("Account", "CAFile", "");
  if (Name.empty() || std::filesystem::u8path(Name).is_absolute()) return Name;
  return (std::filesystem::u8path(TOstraSysUtils::GetProgramDir()) / std::filesystem::u8path(Name)).string();
}

std::string TBrantInfo::GetClientSecret() {
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return "";
  return TOstraIniFile(File).ReadString("Account", "ClientSecret", "");
}

// Missing, zero or negative values keep THttpLimits' own defaults.
THttpLimits TBrantInfo::GetHttpLimits() {
  THttpLimits Limits;
  std::lock_guard<std::mutex> Lock(GSettingsLock);
  std::string File = TOstraSysUtils::GetBrantInfoFile();
  if (!FileExists(File)) return Limits;
  TOstraIniFile Ini(File);
  int Size = Ini.ReadInteger("Http", "MaxReplySize", 0);
  if (Size > 0) Limits.MaxReplyBytes = Size;
  int Timeout = Ini.ReadInteger("Http", "RequestTimeout", 0);
  if (Timeout > 0) Limits.TimeoutSeconds = Timeout;
  return Limits;
}

Ref<IApplication> TOstraSysUtils::GetApplication() {
  Ref<IApplication> App;
  LUMEN_ASSERT(Supports<IApplication>(GMainForm, App), "The main window does not support IApplication");
  return App;
}

// The project info is taken from the main form's quantity frame, not from the main form itself.
Ref<ICurrProjInfo> TOstraSysUtils::GetCurrProjInfo() {
  LUMEN_ASSERT(GMainForm, "The main window does not exist");
  Ref<ICurrProjInfo> Info;
  LUMEN_ASSERT(Supports<ICurrProjInfo>(GMainForm->GetSuanliangFrame(), Info),
               "The quantity frame does not support ICurrProjInfo");
  return Info;
}

// Each of CR, LF and CRLF ends a line: "a\r\nb\rc\n" gives {"a","b","c"}. A final break adds no
// empty line, but "a\n\n" gives {"a",""}; an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string::npos) {
      Lines.push_back(Text.substr(Start));
      break;
    }
    Lines.push_back(Text.substr(Start, End - Start));
    // CRLF is consumed as one break; a CR at the very end advances by one and ends the loop.
    Start = End + ((Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ? 2 : 1);
  }
  return Lines;
}

// Joins with CRLF, so a round trip through SplitLines turns every line end into CRLF.
std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string Text;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I) Text += "\r\n";
    Text += Lines[I];
  }
  return Text;
}

// Any 2xx counts as success (204 included); anything else, or no answer, stores the failure text
// for this thread.
static bool RequestSucceeded(const THttpResponse& R, const std::string& URL) {
  if (R.Received && R.Status >= 200 && R.Status < 300) return true;
  GLastRequestError = HttpFailureText(R, URL);
  return false;
}

// Lines is cleared first, so a failure leaves it empty. Left is recorded before the status check,
// so NoteUploadFailed sees it for failed requests too.
bool TOstraSysUtils::HttpGet(const std::string& URL, std::vector<std::string>& Lines) {
  Lines.clear();
  THttpRequest Request;
  Request.URL = URL;
  THttpResponse Response = HttpRequest(Request);
  GLastRequestLeft = Response.Left;
  if (!RequestSucceeded(Response, URL)) return false;
  Lines = SplitLines(Response.Body);
  return true;
}

// Response may be null; the body is written to it only on success.
bool TOstraSysUtils::HttpPost(const std::string& URL, const std::string& Body, TStream* Response) {
  THttpRequest Request;
  Request.Method = "POST";
  Request.URL = URL;
  Request.Body = Body;
  Request.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  THttpResponse Answer = HttpRequest(Request);
  GLastRequestLeft = Answer.Left;
  if (!RequestSucceeded(Answer, URL)) return false;
  if (Response) Response->WriteString(Answer.Body);
  return true;
}

std::string TOstraSysUtils::GetLastRequestError() { return GLastRequestError; }
bool TOstraSysUtils::LastRequestLeft() { return GLastRequestLeft; }
void TOstraSysUtils::SetLastRequestError(const std::string& Text) { GLastRequestError = Text; }

// Gives 32 uppercase hex digits with no dashes or braces. D1, D2 and D3 are written lowest byte
// first, so D1 = 0x12345678 starts the text with "78563412".
std::string NewGuidString() {
  TGUID G = TGUID::Create();
  uint8_t Bytes[16];
  for (int I = 0; I < 4; ++I) Bytes[I] = uint8_t(G.D1 >> (8 * I));
  for (int I = 0; I < 2; ++I) Bytes[4 + I] = uint8_t(G.D2 >> (8 * I));
  for (int I = 0; I < 2; ++I) Bytes[6 + I] = uint8_t(G.D3 >> (8 * I));
  for (int I = 0; I < 8; ++I) Bytes[8 + I] = G.D4[I];
  static const char Hex[] = "0123456789ABCDEF";
  std::string S;
  S.reserve(32);
  for (uint8_t B : Bytes) {
    S += Hex[B >> 4];
    S += Hex[B & 15];
  }
  return S;
}

// Replaces left to right without overlap and never rescans inserted text: ("aaa", "aa", "b") gives
// "ba".
static std::string ReplaceAll(const std::string& S, const std::string& From, const std::string& To) {
  std::string R;
  size_t Start = 0;
  for (size_t P; (P = S.find(From, Start)) != std::string::npos; Start = P + From.size()) {
    R.append(S, Start, P - Start);
    R += To;
  }
  R.append(S, Start, std::string::npos);
  return R;
}

std::string EscapeUploadText(const std::string& Text) {
  // Percent signs and ampersands need no step of their own: every form
  // value is percent-encoded as a whole when the body is put together.
  std::string S = ReplaceAll(Text, "[]", "\\[]");
  S = ReplaceAll(S, "{}", "\\{}");
  return ReplaceAll(S, "\\", "\\\\");
}

// Text is converted to code page 936 first; a character outside it raises EOstraException with the
// offset from the codec. Letters, digits and Keep characters pass unchanged, a space becomes '+',
// and every other byte becomes %XX, so a two-byte character gives two escapes.
std::string PercentEncodeCP936(const std::string& Text, std::string_view Keep) {
  std::string Bytes;
  try {
    Bytes = UTF8ToCP936(Text);
  } catch (const ECodecError& E) {
    throw EOstraException(Format("请求参数含有代码页 936 以外的字符，错误位置 %zu", E.Offset()));
  }
  static const char Hex[] = "0123456789ABCDEF";
  std::string R;
  R.reserve(Bytes.size() * 3);
  for (unsigned char C : Bytes) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
        Keep.find(char(C)) != std::string_view::npos) {
      R += char(C);
    } else if (C == ' ') {
      R += '+';
    } else {
      R += '%';
      R += Hex[C >> 4];
      R += Hex[C & 15];
    }
  }
  return R;
}

// With "-._*" kept, "a b/c" becomes "a+b%2Fc", the form encoding HttpPost's content type declares.
std::string EncodeFormValue(const std::string& Text) { return PercentEncodeCP936(Text, "-._*"); }

// Fixed is left as TExeFileInfo() sets it when the file is missing or has no version block.
void TOstraSysUtils::GetFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Fixed) {
  TExeFileInfo Info;
  GetExeFileInfo(FileName, "", Info);
  Fixed = Info.FixedInfo;
}

// The version block of a Windows program file (its RT_VERSION resource).
// Every offset and length read from the file is checked against the file.
namespace {

// Holds references to the bytes and the name, so it must not outlive them. Every read goes through
// Need, and any offset or length outside the file ends in Bad.
class TVersionReader {
public:
  TVersionReader(const std::string& Bytes, const std::string& FileName) : FBytes(Bytes), FFileName(FileName) {}

  [[noreturn]] void Bad() const {
    throw EOstraException(Format("文件 %s 的版本信息已损坏", FFileName.c_str()));
  }
  // Compares Count against the room left rather than computing Offset + Count, so a huge Count
  // cannot wrap around and pass.
  void Need(uint64_t Offset, uint64_t Count) const {
    if (Offset > FBytes.size() || Count > FBytes.size() - Offset) Bad();
  }
  uint16_t U16(uint64_t Offset) const {
    Need(Offset, 2);
    // Little-endian, as every field of the format is stored.
    return uint16_t(uint8_t(FBytes[Offset]) | uint8_t(FBytes[Offset + 1]) << 8);
  }
  uint32_t U32(uint64_t Offset) const { return uint32_t(U16(Offset)) | uint32_t(U16(Offset + 2)) << 16; }

  // Offset in the file of the version block and its size; false when the
  // file is not a Windows program file or has no version resource.
  bool FindVersionResource(uint64_t& Offset, uint32_t& Size) const {
    // Fewer than 64 bytes cannot hold the DOS header, whose offset of the PE header sits at 0x3C.
    if (FBytes.size() < 64 || FBytes[0] != 'M' || FBytes[1] != 'Z') return false;
    uint64_t Pe = U32(0x3C);
    // Covers the 4-byte signature and the 20-byte file header that follows it.
    Need(Pe, 24);
    if (FBytes.compare(Pe, 4, std::string("PE\0\0", 4)) != 0) return false;
    uint16_t Sections = U16(Pe + 6);
    uint16_t OptSize = U16(Pe + 20);
    uint64_t Opt = Pe + 24;
    uint16_t Magic = U16(Opt);
    uint64_t Dirs;
    uint32_t DirCount;
    // 0x10B is PE32 and 0x20B is PE32+; their data directories start at different offsets of the
    // optional header, and any other magic is rejected as corrupt.
    if (Magic == 0x10B) {
      DirCount = U32(Opt + 92);
      Dirs = Opt + 96;
    } else if (Magic == 0x20B) {
      DirCount = U32(Opt + 108);
      Dirs = Opt + 112;
    } else {
      Bad();
    }
    // The resource table is data directory 2; with fewer than three directories it does not exist.
    if (DirCount < 3) return false;
    uint32_t ResRva = U32(Dirs + 2 * 8);
    if (ResRva == 0) return false;
    // The section table follows the optional header at the size the file declares, which
    // RvaToOffset relies on.
    FSectionTable = Opt + OptSize;
    FSectionCount = Sections;
    uint64_t Base = RvaToOffset(ResRva);
    uint64_t Dir = Base;
    // Type RT_VERSION, then the first name, then the first language.
    uint32_t Entry = FindEntry(Dir, 16);
    if (Entry == 0) return false;  // an entry pointing back at the root is none
    for (int Level = 0; Level < 2; ++Level) {
      // Above the last level an entry must point to a subdirectory (high bit set); a leaf here is
      // corrupt.
      if (!(Entry & 0x80000000u)) Bad();
      Dir = Base + (Entry & 0x7FFFFFFFu);
      Entry = FirstEntry(Dir);
      if (Entry == 0) return false;
    }
    // The last entry must be a leaf, whose data entry holds the block's RVA and then its size.
    if (Entry & 0x80000000u) Bad();
    uint64_t Data = Base + Entry;
    Offset = RvaToOffset(U32(Data));
    Size = U32(Data + 4);
    Need(Offset, Size);
    return true;
  }

  // Offsets are absolute in the file; Value, Children and End never lie past End.
  struct TNode {
    std::u16string Key;
    uint64_t Value = 0;
    uint32_t ValueBytes = 0;
    uint64_t Children = 0;
    uint64_t End = 0;
  };

  // A node is Length, ValueLength and Type, then a NUL-terminated UTF-16 key, then the value
  // aligned to four bytes from Pos, then the children aligned the same way. A node shorter than
  // its 6-byte header or reaching past Limit is corrupt.
  TNode ReadNode(uint64_t Pos, uint64_t Limit) const {
    TNode N;
    uint16_t Length = U16(Pos);
    uint16_t ValueLength = U16(Pos + 2);
    uint16_t Type = U16(Pos + 4);
    if (Length < 6 || Pos + Length > Limit) Bad();
    N.End = Pos + Length;
    uint64_t P = Pos + 6;
    for (;;) {
      if (P + 2 > N.End) Bad();
      char16_t C = char16_t(U16(P));
      P += 2;
      if (C == 0) break;
      N.Key += C;
    }
    // A key that fills its node to the end leaves no room for the padding:
    // the value is then empty, not somewhere past the node.
    N.Value = std::min(Align4(P, Pos), N.End);
    // Text values count their length in characters, binary ones in bytes.
    N.ValueBytes = Type == 1 ? uint32_t(ValueLength) * 2 : ValueLength;
    // A text value that overruns its node is cut to fit; a binary one is corrupt.
    if (N.Value + N.ValueBytes > N.End) {
      if (Type != 1) Bad();
      N.ValueBytes = uint32_t(N.End - N.Value);
    }
    N.Children = std::min<uint64_t>(Align4(N.Value + N.ValueBytes, Pos), N.End);
    return N;
  }

  // Stops at the first NUL or at the value's end; text that is not valid UTF-16 counts as corrupt.
  std::string TextOf(const TNode& N) const {
    std::u16string S;
    for (uint64_t P = N.Value; P + 2 <= N.Value + N.ValueBytes; P += 2) {
      char16_t C = char16_t(U16(P));
      if (C == 0) break;
      S += C;
    }
    try {
      return UTF16ToUTF8(S);
    } catch (const ECodecError&) {
      Bad();
    }
  }

private:
  // Aligns relative to Start, not to the file: Start 0x100 and P 0x10A give 0x10C.
  static uint64_t Align4(uint64_t P, uint64_t Start) { return Start + ((P - Start + 3) & ~uint64_t(3)); }

  // Section headers are 40 bytes each. A section covers the larger of its virtual and raw sizes,
  // and an RVA in no section is corrupt.
  uint64_t RvaToOffset(uint32_t Rva) const {
    for (uint32_t I = 0; I < FSectionCount; ++I) {
      uint64_t S = FSectionTable + uint64_t(I) * 40;
      uint32_t VSize = U32(S + 8), VA = U32(S + 12), RawSize = U32(S + 16), Raw = U32(S + 20);
      uint32_t Span = std::max(VSize, RawSize);
      if (Rva >= VA && Rva - VA < Span) return uint64_t(Raw) + (Rva - VA);
    }
    Bad();
  }
  uint32_t FindEntry(uint64_t Dir, uint32_t Id) const {
    // Named and numbered entries are counted together; the 8-byte entries follow the 16-byte
    // directory header.
    uint32_t Count = uint32_t(U16(Dir + 12)) + U16(Dir + 14);
    for (uint32_t I = 0; I < Count; ++I) {
      uint64_t E = Dir + 16 + uint64_t(I) * 8;
      if (U32(E) == Id) return U32(E + 4);
    }
    return 0;
  }
  uint32_t FirstEntry(uint64_t Dir) const {
    uint32_t Count = uint32_t(U16(Dir + 12)) + U16(Dir + 14);
    return Count == 0 ? 0 : U32(Dir + 16 + 4);
  }

  const std::string& FBytes;
  const std::string& FFileName;
  // Mutable because FindVersionResource, which is const, sets them.
  mutable uint64_t FSectionTable = 0;
  mutable uint32_t FSectionCount = 0;
};

}  // namespace

// Info is reset first. A missing file, a file that is not a program file or one without a version
// block gives the defaults; a damaged block throws EOstraException through Bad.
void TOstraSysUtils::GetExeFileInfo(const std::string& FileName, const std::string& ExtraKey, TExeFileInfo& Info) {
  Info = TExeFileInfo();
  if (!FileExists(FileName)) return;
  TMemoryStream Stream;
  Stream.LoadFromFile(FileName);
  const std::string& Bytes = Stream.DataString();
  TVersionReader R(Bytes, FileName);
  uint64_t Offset;
  uint32_t Size;
  if (!R.FindVersionResource(Offset, Size)) return;
  auto Root = R.ReadNode(Offset, Offset + Size);
  // Siblings start on the next four-byte boundary of the block.
  auto Next = [Offset](uint64_t End) { return Offset + ((End - Offset + 3) & ~uint64_t(3)); };
  if (Root.Key != u"VS_VERSION_INFO") R.Bad();
  // The fixed part is copied as 13 32-bit words only when the value is at least that large;
  // otherwise FixedInfo keeps its default.
  if (Root.ValueBytes >= sizeof(VS_FIXEDFILEINFO)) {
    uint32_t* Fields = &Info.FixedInfo.dwSignature;
    for (int I = 0; I < 13; ++I) Fields[I] = R.U32(Root.Value + uint64_t(I) * 4);
  }
  // The first translation names the string table to read.
  std::u16string TableKey;
  std::vector<TVersionReader::TNode> Tables;
  // Each loop needs room for a 6-byte header before reading another node.
  for (uint64_t P = Root.Children; P + 6 <= Root.End;) {
    auto Child = R.ReadNode(P, Root.End);
    if (Child.Key == u"VarFileInfo") {
      for (uint64_t Q = Child.Children; Q + 6 <= Child.End;) {
        auto Var = R.ReadNode(Q, Child.End);
        // Only the first Translation counts: 0x0409, 0x04B0 gives "040904B0". Case does not
        // matter, since SameKey ignores ASCII case.
        if (Var.Key == u"Translation" && Var.ValueBytes >= 4 && TableKey.empty()) {
          std::string Key = IntToHex(R.U16(Var.Value), 4) + IntToHex(R.U16(Var.Value + 2), 4);
          TableKey.assign(Key.begin(), Key.end());
        }
        Q = Next(Var.End);
      }
    } else if (Child.Key == u"StringFileInfo") {
      for (uint64_t Q = Child.Children; Q + 6 <= Child.End;) {
        auto Table = R.ReadNode(Q, Child.End);
        Tables.push_back(Table);
        Q = Next(Table.End);
      }
    }
    P = Next(Child.End);
  }
  auto SameKey = [](const std::u16string& A, const std::u16string& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
      auto Up = [](char16_t C) { return C >= u'a' && C <= u'z' ? char16_t(C - 32) : C; };
      if (Up(A[I]) != Up(B[I])) return false;
    }
    return true;
  };
  // Without a Translation no strings are read, even when string tables exist.
  if (TableKey.empty()) return;
  for (const auto& Table : Tables) {
    if (!SameKey(Table.Key, TableKey)) continue;
    std::pair<const char16_t*, std::string*> Keys[] = {
        {u"CompanyName", &Info.CompanyName},       {u"FileDescription", &Info.FileDescription},
        {u"FileVersion", &Info.FileVersion},       {u"InternalName", &Info.InternalName},
        {u"LegalCopyright", &Info.LegalCopyright}, {u"LegalTrademarks", &Info.LegalTrademarks},
        {u"OriginalFilename", &Info.OriginalFileName}, {u"ProductName", &Info.ProductName},
        {u"ProductVersion", &Info.ProductVersion}, {u"Comments", &Info.Comments}};
    // An empty ExtraKey reads no extra value.
    std::u16string Extra(ExtraKey.empty() ? u"" : UTF8ToUTF16(ExtraKey));
    for (uint64_t Q = Table.Children; Q + 6 <= Table.End;) {
      auto S = R.ReadNode(Q, Table.End);
      for (auto& [Key, Field] : Keys)
        if (SameKey(S.Key, Key)) *Field = R.TextOf(S);
      if (!Extra.empty() && SameKey(S.Key, Extra)) Info.ExtraValue = R.TextOf(S);
      Q = Next(S.End);
    }
    // Only the first table whose key matches is read.
    break;
  }
}

bool TJosnToVelaUtils::ReadTable(const std::string& BaseURL, const std::string& TableName, IVelaTable* Table) {
  LUMEN_ASSERT(Table != nullptr, "ReadTable needs a table");
  std::string URL = JoinURL(BaseURL, "api/read-table!readTable.do?tablename=" + EncodeFormValue(TableName));
  std::vector<std::string> Lines;
  if (!TOstraSysUtils::HttpGet(URL, Lines)) return false;
  // Parses without throwing; malformed text comes back discarded.
  auto Value = nlohmann::json::parse(JoinLines(Lines), nullptr, false);
  // An empty array passes and appends nothing.
  bool Objects = !Value.is_discarded() && Value.is_array();
  if (Objects)
    for (const auto& Element : Value) Objects = Objects && Element.is_object();
  if (!Objects) {
    GLastRequestError = "指标服务器的应答不是预期的数据列表，请稍后再试或联系服务器管理员";
    return false;
  }
  for (const auto& Element : Value) {
    Ref<IVelaRecord> Record = Table->NewRecord();
    for (int I = 0; I < Record->GetFieldCount(); ++I) {
      Ref<IVelaField> Field = Record->GetFields(I);
      if (Field->GetFieldKind() == fkPrimaryKey) continue;
      std::string Text;
      auto It = Element.find(LowerCase(Field->GetFieldName()));
      if (It != Element.end() && !It->is_null()) Text = It->is_string() ? It->get<std::string>() : It->dump();
      Field->SetAsString(Text);
    }
    Table->Append(Record);
  }
  return true;
}

// True for areas that round to 0.00 at two decimals: 0.004 and -0.004 give true, 0.005 gives
// false.
bool AreaShowsAsZero(double Area) { return std::fabs(Area) < 0.005; }
