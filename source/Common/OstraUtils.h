// Program folders and shipped files, the settings file, the HTTP routines of
// the pipeline, the main window's interfaces, new row ids and the escaping
// of free upload text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "OstraTypes.h"

struct TUserLoginInfo {
  std::string UserName;
  std::string UserPassword;
  bool AutoLogin = false;
};

struct TOriginFTPInfo {
  std::string FTPPath;
  std::string UserName;
  std::string Password;
  int Port = 0;
  std::string TarnPath;
  std::string SablePath;
};

// The fixed block of a version resource, 52 bytes.
struct VS_FIXEDFILEINFO {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

struct TExeFileInfo {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTrademarks;
  std::string OriginalFileName;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  VS_FIXEDFILEINFO FixedInfo;
  std::string ExtraValue;
};

class TOstraSysUtils {
public:
  // The program folder every shipped file is found below (GetExePath unless
  // set; the shell leaves it, tests point it at a folder of their own).
  static void SetProgramDir(const std::string& Dir);
  static std::string GetProgramDir();

  static std::string GetSystemDir();
  static std::string GetKelpFileDir();
  static std::string GetBrantInfoFile();
  static std::string GetTarnTemplateFile();
  static std::string GetEtlResultTemplateFile();
  static std::string GetFloorAreaSettingFile();

  // True when the settings file is missing or says so.
  static bool IsFirstOpen();
  // The first-start report thread records that the report was made.
  static void SetFirstOpen(bool Value);
  // The remembered login: the name and the flag from the settings file, the
  // password from the credential store. A password still held by an older
  // settings file is moved to the store and removed from the file, but only
  // into a persistent store; without one it is read from the file and stays.
  // A failing store raises nothing: the password is then unknown (empty) or,
  // when the file still holds it, the file's, which stays there; StoreError
  // (when given) receives the store's text, and stays empty otherwise.
  // The store is asked without the settings lock held.
  static void ReadUserLoginInfo(TUserLoginInfo& Info, std::string* StoreError = nullptr);
  // What the login form remembers: the name and the flag go to the file,
  // the password to the credential store (an empty one removes it), never
  // to the file. A store must be installed. When the store fails, the file
  // has been written all the same and ECredentialStoreError is raised.
  static void WriteUserLoginInfo(const TUserLoginInfo& Info);
  static void ClearAutoLogin();

  static void GetExeFileInfo(const std::string& FileName, const std::string& ExtraKey, TExeFileInfo& Info);
  static void GetFixedFileInfo(const std::string& FileName, VS_FIXEDFILEINFO& Fixed);

  // Assertion failures when the main window (GMainForm) or its quantity
  // frame does not support the interface.
  static Ref<IApplication> GetApplication();
  static Ref<ICurrProjInfo> GetCurrProjInfo();

  // GET; on success Lines holds the answer split at its line breaks. Success
  // means an answer with a 2xx status arrived; otherwise false, Lines empty
  // and GetLastRequestError tells why. Never raises for transport failures.
  static bool HttpGet(const std::string& URL, std::vector<std::string>& Lines);
  // POST of Body as it is ("application/x-www-form-urlencoded"); on success
  // the answer is written to Response at its position.
  static bool HttpPost(const std::string& URL, const std::string& Body, TStream* Response);
  // The failure message of the last request of this thread that failed
  // (transport message, status line, or what was wrong with the answer).
  static std::string GetLastRequestError();
  static void SetLastRequestError(const std::string& Text);
  // Whether all of the last request of this thread went out, so that its
  // server may have acted on it, whatever became of the answer.
  static bool LastRequestLeft();
};

// The bounds of every request to a server (section "Http" of the settings
// file): the size of an answer's body and the whole duration of a request.
struct THttpLimits {
  int64_t MaxReplyBytes = 64LL << 20;
  int TimeoutSeconds = 600;
};

class TBrantInfo {
public:
  // The indicator server's root URL, ending in "/".
  static std::string GetServerURL();
  static void GetOriginFTPInfo(TOriginFTPInfo& Info);
  // The account server's root URL (no trailing "/") and the OAuth2 client
  // secret of the password grant.
  static std::string GetAccountURL();
  static std::string GetClientSecret();
  // [Account] CAFile: a certificate authority trusted for HTTPS besides the
  // system's (a private one, as the local test server's); a relative name
  // is taken in the program folder. "" when none is set.
  static std::string GetCAFile();
  // "MaxReplySize" (bytes) and "RequestTimeout" (seconds); a missing or
  // non-positive value reads as the default.
  static THttpLimits GetHttpLimits();
};

class TJosnToVelaUtils {
public:
  // Appends one record to Table per element of the server table's JSON
  // array; every field that is not a primary key is set as text from the
  // member named by the field name in lower case ("" when absent). False,
  // with nothing appended, when the request fails or the answer is not an
  // array of objects.
  static bool ReadTable(const std::string& BaseURL, const std::string& TableName, IVelaTable* Table);
};

// 32 upper-case hexadecimal digits of a new GUID's bytes in memory order.
std::string NewGuidString();

// Free text for an upload row: "[]" and "{}" get a backslash in front, then
// every backslash is doubled.
std::string EscapeUploadText(const std::string& Text);

// A query or form value as form-urlencoded code page 936 bytes: letters,
// digits and "-._*" stay, a space becomes "+", every other byte "%XX".
// Text outside code page 936 raises EOstraException.
std::string EncodeFormValue(const std::string& Text);
// The same with Keep as the punctuation that stays.
std::string PercentEncodeCP936(const std::string& Text, std::string_view Keep);

// The text split at CR LF, LF and CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& Text);
// The lines joined by CR LF: the "whole text" of an answer.
std::string JoinLines(const std::vector<std::string>& Lines);

// An area, in square metres, that the dialogs and grids show as 0.00: every
// area is shown to two decimals, and an index per square metre of an area
// the user saw as 0.00 would be a number out of nowhere. Such an area is no
// divisor and no building's area, whatever its digits beyond the second.
bool AreaShowsAsZero(double Area);
