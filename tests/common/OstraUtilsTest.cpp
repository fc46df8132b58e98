/*
 * Exercises the program's settings file, the credential-store handling of remembered logins, the
 * ini reader, text helpers, the window interface accessors and the reader of a program file's
 * version resource. Settings tests point the program folder at a temporary directory and install a
 * credential store, then write BrantInfo.ini in code page 936 and read it back through the
 * program's routines. Password tests check that a password found in an older file moves into a
 * persistent store only once the store has taken it, and stays in the file otherwise. The version
 * tests build a program file in memory and damage it byte by byte.
 */
#include "OstraUtils.h"

#include <gtest/gtest.h>

#include <set>

#include "OstraCredentialStore.h"
#include "OstraIniFile.h"
#include "PathUtils.h"
#include "ProgramFileFixture.h"
#include "TestSupport.h"
#include "TextCodec.h"

namespace {

// A program folder of its own and an in-memory credential store per test.
class SettingsTest : public ::testing::Test {
protected:
  // Every path the program derives, such as the System folder and BrantInfo.ini, lies below this
  // temporary folder for the test's length.
  void SetUp() override {
    TOstraSysUtils::SetProgramDir(Dir.Path());
    // Standing in for the system's store, which outlives the process.
    Store = std::make_shared<TMemoryCredentialStore>(true);
    // Constructed with true, unlike the plain in-memory store of the persistence test, so
    // passwords found in a file are moved into it.
    SetCredentialStore(Store);
  }
  // Both globals are reset so that no later test sees this test's folder or store.
  void TearDown() override {
    TOstraSysUtils::SetProgramDir("");
    SetCredentialStore(nullptr);
  }
  // The System folder is created first, and the text is converted to code page 936 because that is
  // how the program reads the file; Settings converts back to UTF-8 for comparison.
  void WriteSettings(const std::string& Utf8Text) {
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), UTF8ToCP936(Utf8Text));
  }
  std::string Settings() { return CP936ToUTF8(ReadWholeFile(TOstraSysUtils::GetBrantInfoFile())); }

  TTempDir Dir;
  std::shared_ptr<TMemoryCredentialStore> Store;
};

}  // namespace

// Each shipped file's path is the program folder with a trailing delimiter, then its subfolder and
// name.
TEST_F(SettingsTest, ShippedFilesLieBelowTheProgramFolder) {
  std::string P = IncludeTrailingPathDelimiter(Dir.Path());
  EXPECT_EQ(TOstraSysUtils::GetBrantInfoFile(), P + "System/BrantInfo.ini");
  EXPECT_EQ(TOstraSysUtils::GetTarnTemplateFile(), P + "System/TarnToOstra.Vela");
  EXPECT_EQ(TOstraSysUtils::GetEtlResultTemplateFile(), P + "System/ETLResult.Vela");
  EXPECT_EQ(TOstraSysUtils::GetFloorAreaSettingFile(), P + "KelpFiles/FloorArea.Kelp");
}

TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  EXPECT_TRUE(TOstraSysUtils::IsFirstOpen());
  EXPECT_EQ(TBrantInfo::GetServerURL(), "http://indicator.ostra.example/brant/");
  EXPECT_EQ(TBrantInfo::GetAccountURL(), "https://account.ostra.example");
  EXPECT_EQ(TBrantInfo::GetClientSecret(), "");
  // Preset to non-default values so that the read must overwrite each field rather than leave it.
  TUserLoginInfo Login{"x", "y", true};
  TOstraSysUtils::ReadUserLoginInfo(Login);
  EXPECT_EQ(Login.UserName, "");
  EXPECT_EQ(Login.UserPassword, "");
  EXPECT_FALSE(Login.AutoLogin);
  TOriginFTPInfo Ftp;
  TBrantInfo::GetOriginFTPInfo(Ftp);
  EXPECT_EQ(Ftp.FTPPath, "ftp.ostra.example");
  EXPECT_EQ(Ftp.UserName, "ostraupload");
  EXPECT_EQ(Ftp.Password, "");
  EXPECT_EQ(Ftp.Port, 21);
  EXPECT_EQ(Ftp.TarnPath, "OriginFiles/Tarn/");
  EXPECT_EQ(Ftp.SablePath, "OriginFiles/Sable/");
  EXPECT_FALSE(FileExists(TOstraSysUtils::GetBrantInfoFile())) << "reading must not create the file";
}

// The default settings file the program ships: every key present, every
// value what the program reads when the key is missing, plus the two
// secrets that only the file holds.
TEST_F(SettingsTest, ShippedDefaultFileHoldsEveryKey) {
  // The settings file shipped with the program, found below the data folder given at build time.
  std::string Shipped = std::string(OSTRA_DATA_DIR) + "/System/BrantInfo.ini";
  ASSERT_TRUE(FileExists(Shipped));
  TOstraIniFile Ini(Shipped);
  struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } Keys[] = {
      {"BrantInfo", "BrantUrl", "http://indicator.ostra.example/brant/"},
      {"UserInfo", "UserName", ""},
      {"UserInfo", "AutoLogin", "0"},
      {"Option", "IsFirstOpen", "1"},
      {"OriginFTP", "FTPPath", "ftp.ostra.example"},
      {"OriginFTP", "UserName", "ostraupload"},
      {"OriginFTP", "Password", "kw5946."},
      {"OriginFTP", "Port", "21"},
      {"OriginFTP", "Tarn", "OriginFiles/Tarn/"},
      {"OriginFTP", "Sable", "OriginFiles/Sable/"},
      {"Account", "AccountUrl", "https://account.ostra.example"},
      {"Account", "ClientSecret", "wN6bQe2ZrT8yHm4KpX9cVj3LsD7gFa5U"},
      {"Http", "MaxReplySize", "67108864"},
      {"Http", "RequestTimeout", "600"},
  };
  // Each key must exist, and "?" as default makes a missing key show as a mismatch rather than as
  // an empty value.
  for (const auto& K : Keys) {
    EXPECT_TRUE(Ini.ValueExists(K.Section, K.Key)) << K.Section << "." << K.Key;
    EXPECT_EQ(Ini.ReadString(K.Section, K.Key, "?"), K.Value) << K.Section << "." << K.Key;
  }
  EXPECT_FALSE(Ini.ValueExists("UserInfo", "UserPassword")) << "passwords belong in the credential store";

  // Read through the program's own routines from a program folder.
  ForceDirectories(TOstraSysUtils::GetSystemDir());
  // Copied unchanged into the test's program folder, so the program's own readers see the shipped
  // bytes.
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), ReadWholeFile(Shipped));
  EXPECT_TRUE(TOstraSysUtils::IsFirstOpen());
  TOriginFTPInfo Ftp;
  TBrantInfo::GetOriginFTPInfo(Ftp);
  EXPECT_EQ(Ftp.Password, "kw5946.");
  EXPECT_EQ(Ftp.Port, 21);
  EXPECT_EQ(TBrantInfo::GetClientSecret(), "wN6bQe2ZrT8yHm4KpX9cVj3LsD7gFa5U");
  // Default-constructed limits hold the program's built-in values; equality shows the shipped
  // file's MaxReplySize and RequestTimeout match them.
  THttpLimits Defaults, FromFile = TBrantInfo::GetHttpLimits();
  EXPECT_EQ(FromFile.MaxReplyBytes, Defaults.MaxReplyBytes);
  EXPECT_EQ(FromFile.TimeoutSeconds, Defaults.TimeoutSeconds);
}

// The value is read as an integer where any non-zero number is true; "false" in any case is false,
// other text keeps the default of true, a missing key or a key in another section gives true, and
// section and key names match in any case with spaces around "=".
TEST_F(SettingsTest, FirstOpenFollowsTheStoredInteger) {
  struct {
    const char* File;
    bool Expected;
  } Cases[] = {
      {"[Option]\r\nIsFirstOpen=0\r\n", false},
      {"[Option]\r\nIsFirstOpen=1\r\n", true},
      {"[Option]\r\nIsFirstOpen=7\r\n", true},
      {"[Option]\r\n", true},
      {"[option]\nisfirstopen = 0\n", false},
      {"[Option]\r\nIsFirstOpen=no\r\n", true},
      {"[Option]\r\nIsFirstOpen=false\r\n", false},
      {"[Option]\r\nIsFirstOpen=FALSE\r\n", false},
      {"[Option]\r\nIsFirstOpen=True\r\n", true},
      {"[Other]\r\nIsFirstOpen=0\r\n", true},
  };
  // Each case replaces the whole file before the read.
  for (const auto& C : Cases) {
    WriteSettings(C.File);
    EXPECT_EQ(TOstraSysUtils::IsFirstOpen(), C.Expected) << C.File;
  }
  // The file now holds only the [Other] case; setting the flag must add an [Option] section and
  // keep [Other] as it was.
  TOstraSysUtils::SetFirstOpen(false);
  EXPECT_FALSE(TOstraSysUtils::IsFirstOpen());
  EXPECT_NE(Settings().find("[Other]\r\nIsFirstOpen=0\r\n"), std::string::npos) << "other sections stay";
}

// An empty value is returned as empty, not replaced by the built-in server address; a set value
// comes back unchanged.
TEST_F(SettingsTest, EmptyServerUrlInTheFileGivesAnEmptyUrl) {
  WriteSettings("[BrantInfo]\r\nBrantUrl=\r\n");
  EXPECT_EQ(TBrantInfo::GetServerURL(), "");
  WriteSettings("[BrantInfo]\r\nBrantUrl=http://127.0.0.1:8080/b/\r\n");
  EXPECT_EQ(TBrantInfo::GetServerURL(), "http://127.0.0.1:8080/b/");
}

// The first read returns the file's password, stores it under the user name and rewrites the file
// without the UserPassword line while keeping the comment, the blank line and the other section.
TEST_F(SettingsTest, OldPasswordMovesFromTheFileToTheStore) {
  WriteSettings("; kept\r\n[UserInfo]\r\nUserName=张三\r\nUserPassword=p&ss 密码\r\nAutoLogin=1\r\n\r\n[Option]\r\nIsFirstOpen=0\r\n");
  TUserLoginInfo Login;
  TOstraSysUtils::ReadUserLoginInfo(Login);
  EXPECT_EQ(Login.UserName, "张三");
  EXPECT_EQ(Login.UserPassword, "p&ss 密码");
  EXPECT_TRUE(Login.AutoLogin);
  EXPECT_EQ(Store->ReadSecret("张三").value_or("<none>"), "p&ss 密码");
  EXPECT_EQ(Settings(), "; kept\r\n[UserInfo]\r\nUserName=张三\r\nAutoLogin=1\r\n\r\n[Option]\r\nIsFirstOpen=0\r\n");
  // A second read finds the password in the store only.
  TOstraSysUtils::ReadUserLoginInfo(Login);
  EXPECT_EQ(Login.UserPassword, "p&ss 密码");
}

// Before the shell installs the system's store, or with a store that keeps
// secrets only for the run, a password of an older file would be lost at exit
// if it left the file.
TEST_F(SettingsTest, PasswordStaysInTheFileWithoutAPersistentStore) {
  // With no store or a store that is not persistent, both reads return the file's password and
  // leave the file byte for byte as written.
  const std::string Text = "[UserInfo]\r\nUserName=u\r\nUserPassword=secret\r\nAutoLogin=1\r\n";
  auto InMemory = std::make_shared<TMemoryCredentialStore>();
  for (std::shared_ptr<ICredentialStore> Installed : {std::shared_ptr<ICredentialStore>(),
                                                      std::shared_ptr<ICredentialStore>(InMemory)}) {
    SCOPED_TRACE(Installed ? "in-memory store" : "no store");
    SetCredentialStore(Installed);
    // Installing the store must be visible through the getter, including an empty one.
    EXPECT_EQ(GetCredentialStore(), Installed);
    WriteSettings(Text);
    for (int Read = 0; Read < 2; ++Read) {
      TUserLoginInfo Login;
      TOstraSysUtils::ReadUserLoginInfo(Login);
      EXPECT_EQ(Login.UserName, "u");
      EXPECT_EQ(Login.UserPassword, "secret");
      EXPECT_TRUE(Login.AutoLogin);
      EXPECT_EQ(Settings(), Text);
    }
  }
  // The non-persistent store was never given the password.
  EXPECT_FALSE(InMemory->ReadSecret("u").has_value());
  // Remembering a login needs a store: nothing may fall back to the file.
  SetCredentialStore(nullptr);
  // With no store installed, remembering a login raises an assertion and leaves the file
  // untouched.
  EXPECT_THROW(TOstraSysUtils::WriteUserLoginInfo({"u", "new", true}), EAssertionFailed);
  EXPECT_EQ(Settings(), Text);
}

namespace {
// A store that cannot keep anything (no keyring answers on the desktop).
class TBrokenStore : public ICredentialStore {
public:
  // Every call throws, yet IsPersistent reports true, so the program takes its store path and
  // meets the failure there.
  std::optional<std::string> ReadSecret(const std::string&) override { throw ECredentialStoreError("store down"); }
  void WriteSecret(const std::string&, const std::string&) override { throw ECredentialStoreError("store down"); }
  void DeleteSecret(const std::string&) override { throw ECredentialStoreError("store down"); }
  bool IsPersistent() const override { return true; }
};
}  // namespace

// A failing store means "no password known": the name and the flag are
// still read, the failure is handed back instead of raised, and a password
// the old file holds neither leaves the file nor gets lost.
TEST_F(SettingsTest, AFailingStoreLeavesThePasswordUnknownButTheRestRead) {
  SetCredentialStore(std::make_shared<TBrokenStore>());
  struct {
    const char* File;
    const char* Password;
  } Cases[] = {
      {"[UserInfo]\r\nUserName=u\r\nUserPassword=secret\r\nAutoLogin=1\r\n", "secret"},
      {"[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    WriteSettings(C.File);
    TUserLoginInfo Login;
    std::string Error;
    // With an error text to fill, the read must not throw; the store's message is handed back in
    // Error.
    EXPECT_NO_THROW(TOstraSysUtils::ReadUserLoginInfo(Login, &Error));
    EXPECT_EQ(Login.UserName, "u");
    EXPECT_TRUE(Login.AutoLogin);
    EXPECT_EQ(Login.UserPassword, C.Password);
    EXPECT_EQ(Error, "store down");
    // Neither file is rewritten: the old password stays and no line is added.
    EXPECT_EQ(Settings(), C.File);
  }
}

// Remembering without a working store keeps the name and the flags; the
// password goes nowhere, least of all into the file, and the caller hears
// of it.
TEST_F(SettingsTest, RememberingWithAFailingStoreWritesTheNameAndTheFlags) {
  // The store's failure still propagates, after the name and AutoLogin have been written as a new
  // section appended after a blank line.
  SetCredentialStore(std::make_shared<TBrokenStore>());
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  EXPECT_THROW(TOstraSysUtils::WriteUserLoginInfo({"wang", "s3cret", true}), ECredentialStoreError);
  // No UserPassword line appears even though the store refused the password.
  EXPECT_EQ(Settings(), "[Option]\r\nIsFirstOpen=0\r\n\r\n[UserInfo]\r\nUserName=wang\r\nAutoLogin=1\r\n");
}

// A password an older file holds leaves it only once the store has taken
// the new one: a failing store leaves it where it was for its user, a
// working one takes the new password and the file loses the old.
TEST_F(SettingsTest, AnOldPasswordLeavesTheFileOnlyOnceTheStoreHasTheNewOne) {
  // The old file has AutoLogin=0, so the AutoLogin=1 in each result shows the write reached the
  // file.
  const std::string Old = "[UserInfo]\r\nUserName=u\r\nUserPassword=old\r\nAutoLogin=0\r\n";
  struct {
    bool StoreFails;
    const char* Name;
    const char* After;
  } const Cases[] = {
      {true, "u", "[UserInfo]\r\nUserName=u\r\nUserPassword=old\r\nAutoLogin=1\r\n"},
      {false, "u", "[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n"},
      // Under another name the old password would be sent as that user's.
      {true, "v", "[UserInfo]\r\nUserName=v\r\nAutoLogin=1\r\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.StoreFails << " " << C.Name);
    // A fresh working store per case, so no secret carries over between cases.
    auto Working = std::make_shared<TMemoryCredentialStore>(true);
    if (C.StoreFails)
      SetCredentialStore(std::make_shared<TBrokenStore>());
    else
      SetCredentialStore(Working);
    WriteSettings(Old);
    if (C.StoreFails)
      EXPECT_THROW(TOstraSysUtils::WriteUserLoginInfo({C.Name, "new", true}), ECredentialStoreError);
    else
      EXPECT_NO_THROW(TOstraSysUtils::WriteUserLoginInfo({C.Name, "new", true}));
    EXPECT_EQ(Settings(), C.After);
    if (!C.StoreFails) {
      // The working store now holds the new password under the file's user name.
      EXPECT_EQ(Working->ReadSecret("u").value_or("<none>"), "new");
    }
  }
  // The kept password is still the user's at the next read.
  SetCredentialStore(std::make_shared<TBrokenStore>());
  WriteSettings(Old);
  EXPECT_THROW(TOstraSysUtils::WriteUserLoginInfo({"u", "new", true}), ECredentialStoreError);
  TUserLoginInfo Login;
  std::string Error;
  TOstraSysUtils::ReadUserLoginInfo(Login, &Error);
  EXPECT_EQ(Login.UserPassword, "old");
  EXPECT_TRUE(Login.AutoLogin);
}

// The password goes only to the store, which the fixture installed, and a later read takes it from
// there.
TEST_F(SettingsTest, RememberedLoginKeepsThePasswordOutOfTheFile) {
  TOstraSysUtils::WriteUserLoginInfo({"alice", "s3cret", true});
  EXPECT_EQ(Settings().find("s3cret"), std::string::npos);
  TUserLoginInfo Login;
  TOstraSysUtils::ReadUserLoginInfo(Login);
  EXPECT_EQ(Login.UserName, "alice");
  EXPECT_EQ(Login.UserPassword, "s3cret");
  EXPECT_TRUE(Login.AutoLogin);

  // Another user: the first one's secret goes; an empty password removes it.
  TOstraSysUtils::WriteUserLoginInfo({"bob", "", false});
  EXPECT_FALSE(Store->ReadSecret("alice").has_value());
  EXPECT_FALSE(Store->ReadSecret("bob").has_value());
  TOstraSysUtils::ReadUserLoginInfo(Login);
  EXPECT_EQ(Login.UserName, "bob");
  EXPECT_EQ(Login.UserPassword, "");
  EXPECT_FALSE(Login.AutoLogin);
}

// Only the AutoLogin value changes; the other section and key keep their text and order.
TEST_F(SettingsTest, ClearAutoLoginKeepsTheRestOfTheFile) {
  WriteSettings("[BrantInfo]\r\nBrantUrl=http://h/\r\n[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n");
  TOstraSysUtils::ClearAutoLogin();
  EXPECT_EQ(Settings(), "[BrantInfo]\r\nBrantUrl=http://h/\r\n[UserInfo]\r\nUserName=u\r\nAutoLogin=0\r\n");
}

// With no file, the program creates it holding a [UserInfo] section with only AutoLogin=0.
TEST_F(SettingsTest, ClearAutoLoginCreatesAMissingFile) {
  TOstraSysUtils::ClearAutoLogin();
  EXPECT_EQ(Settings(), "[UserInfo]\r\nAutoLogin=0\r\n");
}

// The byte 0x81 starts a two-byte code page 936 character, but the following carriage return
// cannot be its second byte, so conversion must fail with the unit's exception.
TEST_F(SettingsTest, FileThatIsNotCodePage936IsReported) {
  ForceDirectories(TOstraSysUtils::GetSystemDir());
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=\x81\r\n");
  EXPECT_THROW(TBrantInfo::GetServerURL(), EOstraException);
}

// Section and key names match in any case and spaces around key and value are trimmed; a value in
// matching double or single quotes loses them but keeps the spaces inside, while an unmatched
// quote stays. A line starting with ";" holds no key, K1 of [T] is separate from K1 of [S], and "v
// 1" read as an integer gives the default.
TEST(OstraIniFile, ValuesAreTrimmedAndUnquoted) {
  TTempDir Dir;
  WriteWholeFile(Dir / "a.ini", "[S]\r\n  K1 =  v 1  \r\nK2=\"  q  \"\r\nK3='x'\r\nK4=\"open\r\n;K5=c\r\n[T]\r\nK1=t\r\n");
  TOstraIniFile Ini(Dir / "a.ini");
  EXPECT_EQ(Ini.ReadString("s", "k1", "?"), "v 1");
  EXPECT_EQ(Ini.ReadString("S", "K2", "?"), "  q  ");
  EXPECT_EQ(Ini.ReadString("S", "K3", "?"), "x");
  EXPECT_EQ(Ini.ReadString("S", "K4", "?"), "\"open");
  EXPECT_EQ(Ini.ReadString("S", "K5", "?"), "?");
  EXPECT_EQ(Ini.ReadString("T", "K1", "?"), "t");
  EXPECT_EQ(Ini.ReadInteger("S", "K1", -1), -1);
}

// The new key in [A] goes after its last key and before the blank line that ends it; a new section
// [C] is appended after a blank line. Nothing reaches the disk before UpdateFile.
TEST(OstraIniFile, NewKeysJoinTheirSectionBeforeItsBlankLines) {
  TTempDir Dir;
  WriteWholeFile(Dir / "a.ini", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n");
  TOstraIniFile Ini(Dir / "a.ini");
  Ini.WriteString("A", "Z", "3");
  Ini.WriteInteger("C", "N", 5);
  Ini.UpdateFile();
  EXPECT_EQ(ReadWholeFile(Dir / "a.ini"), "[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n\r\n[C]\r\nN=5\r\n");
}

// Each of 2000 strings must be 32 upper-case hex digits; a duplicate would fail the set insert.
TEST(OstraUtils, NewGuidStringIsThirtyTwoUpperHexDigitsAndUnique) {
  std::set<std::string> Seen;
  for (int I = 0; I < 2000; ++I) {
    std::string G = NewGuidString();
    ASSERT_EQ(G.size(), 32u);
    ASSERT_EQ(G.find_first_not_of("0123456789ABCDEF"), std::string::npos) << G;
    // Memory order: the version nibble of the third group lands in byte 7.
    ASSERT_EQ(G[14], '4') << G;
    ASSERT_TRUE(Seen.insert(G).second);
  }
}

// Only an adjacent pair "[]" or "{}" and a lone backslash are escaped, each by a doubled
// backslash; a spaced-out pair, "%" and "&" stay.
TEST(OstraUtils, EscapeUploadText) {
  struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"plain", "plain"},
      {"a[]b", "a\\\\[]b"},
      {"a{}b", "a\\\\{}b"},
      {"c:\\x", "c:\\\\x"},
      {"[ ] { } [x]", "[ ] { } [x]"},
      {"50% & more", "50% & more"},  // left to the form encoding
      {"[]{}", "\\\\[]\\\\{}"},
  };
  for (const auto& C : Cases) EXPECT_EQ(EscapeUploadText(C.In), C.Out) << C.In;
}

// Letters, digits and "-._*" stay, a space becomes "+", other characters become %XX of their code
// page 936 bytes ("中" is D6 D0), and an emoji, with no code page 936 form, raises the unit's
// exception.
TEST(OstraUtils, EncodeFormValueIsCodePage936FormEncoding) {
  struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"abcXYZ019-._*", "abcXYZ019-._*"},
      {"a b", "a+b"},
      {"1+1=2&x=%", "1%2B1%3D2%26x%3D%25"},
      {"中文", "%D6%D0%CE%C4"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"{\"k\":\"v\"}", "%7B%22k%22%3A%22v%22%7D"},
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(EncodeFormValue(C.In), C.Out) << C.In;
  EXPECT_THROW(EncodeFormValue("\xF0\x9F\x98\x80"), EOstraException);
}

// CRLF, LF and CR each end a line; a final terminator adds no empty line, empty input gives no
// lines, and leading blank lines are kept.
TEST(OstraUtils, SplitLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitLines(""), V{});
  EXPECT_EQ(SplitLines("a"), V{"a"});
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("\n\nx"), (V{"", "", "x"}));
}

namespace {
// A frame answering only as ICurrProjInfo, with project ID "P1" to identify it.
class TFakeFrame : public TInterfacedObject, public ICurrProjInfo {
public:
  void SetProjectID(const std::string&) override {}
  std::string GetProjectID() override { return "P1"; }
  void SetFileID(const std::string&) override {}
  std::string GetFileID() override { return ""; }
  std::string GetSpareText() override { return ""; }
  Ref<IVelaModel> GetModel() override { return nullptr; }
  void SetModel(const Ref<IVelaModel>&) override {}
};
// A main window that also answers as IApplication and hands back the frame it was given.
class TFakeMainForm : public TInterfacedObject, public IOstraMainForm, public IApplication {
public:
  explicit TFakeMainForm(Ref<IInterface> Frame) : FFrame(std::move(Frame)) {}
  Ref<IInterface> GetSuanliangFrame() override { return FFrame; }
  void UpdateRightPanel() override {}
  void CloseSubForm() override {}
  void ShowLoginUser() override {}
  void Close() override {}
  void SetLoginState(uint8_t) override {}
  void ThreadDone(int) override {}
  Ref<IInterface> FFrame;
};
// A main window without IApplication whose frame is itself, which does not answer as
// ICurrProjInfo.
class TPlainForm : public TInterfacedObject, public IOstraMainForm {
public:
  Ref<IInterface> GetSuanliangFrame() override { return Ref<IInterface>(static_cast<IInterface*>(this)); }
};
}  // namespace

// GetApplication asks the main window for IApplication and GetCurrProjInfo asks its frame for
// ICurrProjInfo; each asserts when the interface is absent, and GetApplication asserts when there
// is no main window.
TEST(OstraUtils, InterfaceAccessorsAssertWhatTheWindowsDoNotSupport) {
  GMainForm = MakeRef<TPlainForm>();
  EXPECT_THROW(TOstraSysUtils::GetApplication(), EAssertionFailed);
  EXPECT_THROW(TOstraSysUtils::GetCurrProjInfo(), EAssertionFailed);
  Ref<TFakeFrame> Frame = MakeRef<TFakeFrame>();
  GMainForm = MakeRef<TFakeMainForm>(Ref<IInterface>(static_cast<ICurrProjInfo*>(Frame.get())));
  EXPECT_TRUE(TOstraSysUtils::GetApplication());
  EXPECT_EQ(TOstraSysUtils::GetCurrProjInfo()->GetProjectID(), "P1");
  GMainForm = nullptr;
  EXPECT_THROW(TOstraSysUtils::GetApplication(), EAssertionFailed);
}

namespace {

using programfile::StringNode;
using programfile::VersionNode;

// The version block the tests read: the given string nodes first, then the
// usual ones.
std::string ProgramFileWithVersion(const std::vector<std::string>& FirstStrings = {}) {
  // Nodes given by the test come before the standard five, so a damaged or bare node is met first.
  std::vector<std::string> StringNodes = FirstStrings;
  for (const std::string& S :
       {StringNode(u"CompanyName", u"示例公司"), StringNode(u"FileDescription", u"Ostra 演示"),
        StringNode(u"FileVersion", u"2.3.4.5"), StringNode(u"OriginalFilename", u"Ostra.exe"),
        StringNode(u"编译时间", u"2026-12-01")})
    StringNodes.push_back(S);
  return programfile::ProgramFileWithVersion(StringNodes);
}

}  // namespace

TEST(OstraUtils, ExeFileInfoReadsTheFirstTranslationsStrings) {
  TTempDir Dir;
  WriteWholeFile(Dir / "Ostra.exe", ProgramFileWithVersion());
  TExeFileInfo Info;
  TOstraSysUtils::GetExeFileInfo(Dir / "Ostra.exe", "编译时间", Info);
  EXPECT_EQ(Info.CompanyName, "示例公司");
  EXPECT_EQ(Info.FileDescription, "Ostra 演示");
  EXPECT_EQ(Info.FileVersion, "2.3.4.5");
  EXPECT_EQ(Info.OriginalFileName, "Ostra.exe");
  EXPECT_EQ(Info.ProductName, "");
  EXPECT_EQ(Info.ExtraValue, "2026-12-01");
  EXPECT_EQ(Info.FixedInfo.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(Info.FixedInfo.dwFileVersionMS, 0x00020003u);
  EXPECT_EQ(Info.FixedInfo.dwFileVersionLS, 0x00040005u);
  VS_FIXEDFILEINFO Fixed;
  TOstraSysUtils::GetFixedFileInfo(Dir / "Ostra.exe", Fixed);
  EXPECT_EQ(Fixed.dwFileVersionLS, 0x00040005u);
}

// An ELF header followed by zeros and a file that does not exist both clear the preset "stale" and
// 9 instead of leaving them.
TEST(OstraUtils, ExeFileInfoOfFilesWithoutVersionIsEmpty) {
  TTempDir Dir;
  WriteWholeFile(Dir / "plain.bin", std::string("\x7F" "ELF", 4) + std::string(200, '\0'));
  for (const std::string& File : {Dir / "plain.bin", Dir / "missing.exe"}) {
    TExeFileInfo Info;
    Info.CompanyName = "stale";
    TOstraSysUtils::GetExeFileInfo(File, "x", Info);
    EXPECT_EQ(Info.CompanyName, "");
    EXPECT_EQ(Info.FixedInfo.dwSignature, 0u);
    VS_FIXEDFILEINFO Fixed;
    Fixed.dwFileVersionMS = 9;
    TOstraSysUtils::GetFixedFileInfo(File, Fixed);
    EXPECT_EQ(Fixed.dwFileVersionMS, 0u);
  }
}

// A node whose key runs to its very end has no value; its text was once read
// from the bytes of the next node.
TEST(OstraUtils, FuzzKeyFillingItsNodeGivesAnEmptyValue) {
  TTempDir Dir;
  std::string Bare = VersionNode(u"ProductName", "", 1, 1, {});
  // 30 is the node's six header bytes for its three 16-bit words plus 24 bytes of "ProductName"
  // and its terminating null in UTF-16; only the low byte of the length is set.
  Bare[0] = char(6 + 2 * 12);  // length, type and key; no padding, no value
  WriteWholeFile(Dir / "Ostra.exe", ProgramFileWithVersion({Bare}));
  TExeFileInfo Info;
  TOstraSysUtils::GetExeFileInfo(Dir / "Ostra.exe", "", Info);
  EXPECT_EQ(Info.ProductName, "");
  EXPECT_EQ(Info.CompanyName, "示例公司");
}

// Every cut of the program file and every byte flipped in its headers and
// resource tree either reads or raises the unit's exception; nothing is read
// outside the file.
TEST(OstraUtils, DamagedVersionResourceRaisesOrReadsNothing) {
  TTempDir Dir;
  std::string Good = ProgramFileWithVersion();
  // A read may succeed or raise the unit's exception naming the damaged version information; any
  // other exception escapes and fails the test.
  auto Try = [&](const std::string& Bytes) {
    WriteWholeFile(Dir / "d.exe", Bytes);
    TExeFileInfo Info;
    try {
      TOstraSysUtils::GetExeFileInfo(Dir / "d.exe", "", Info);
    } catch (const EOstraException& E) {
      EXPECT_NE(E.Message().find("版本信息已损坏"), std::string::npos);
    }
  };
  // Every seventh length from zero up to just short of the whole file.
  for (size_t Cut = 0; Cut < Good.size(); Cut += 7) Try(Good.substr(0, Cut));
  // Flips from offset 0x3C, where a PE file's DOS header keeps the offset of its PE header, to the
  // end, with three masks at each byte.
  for (size_t At = 0x3C; At < Good.size(); ++At)
    for (unsigned char X : {0x01, 0x80, 0xFF}) {
      std::string Bad = Good;
      Bad[At] = char(Bad[At] ^ X);
      Try(Bad);
    }
}
