/*
 * Keeps a settings file as its decoded text lines, read once by the constructor, and answers each
 * read or write by scanning those lines again rather than building a map. FindSection takes the
 * first header whose name matches, and FindKey searches only the lines after it up to the next
 * header, so same-named keys in other sections are never seen. Writes replace, append or insert
 * single lines and leave comments and blank lines where they were. Nothing reaches the disk until
 * UpdateFile encodes the lines back to code page 936 and swaps them in through a side file.
 */
#include "OstraIniFile.h"

#include <cstdio>
#include <filesystem>

#include "Classes.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "TextCodec.h"

namespace {

// A trimmed line that starts with '[' and holds a ']' is a header, and anything after the first
// ']' is ignored, so "[Net] ; note" names "Net". A lone "[" or "[Net" without its bracket is
// neither a header nor a key.
bool IsSectionLine(const std::string& Line, std::string* Name) {
  std::string_view T = TrimView(Line);
  if (T.size() < 2 || T.front() != '[') return false;
  size_t Close = T.find(']');
  if (Close == std::string_view::npos) return false;
  if (Name) *Name = Trim(T.substr(1, Close - 1));
  return true;
}

// The key is what lies before the first '=', so a value may itself hold '=': "Url = a=b" gives key
// "Url" and value "a=b".
bool IsKeyLine(const std::string& Line, std::string* Key, std::string* Value) {
  std::string_view T = TrimView(Line);
  if (T.empty() || T.front() == ';' || T.front() == '[') return false;
  size_t Eq = T.find('=');
  if (Eq == std::string_view::npos) return false;
  if (Key) *Key = Trim(T.substr(0, Eq));
  if (Value) {
    // Trimming comes before the quote check, so spaces inside quotes survive: ' " a " ' reads as "
    // a ".
    std::string V = Trim(T.substr(Eq + 1));
    // A value enclosed in matching quotes reads without them.
    if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front())
      V = V.substr(1, V.size() - 2);
    *Value = V;
  }
  return true;
}

}  // namespace

TOstraIniFile::TOstraIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  // A missing file leaves FLines empty, so every read gives its default and the first write builds
  // sections from nothing.
  if (!FileExists(FFileName)) return;
  TMemoryStream Stream;
  Stream.LoadFromFile(FFileName);
  std::string Text;
  try {
    Text = CP936ToUTF8(Stream.DataString());
  } catch (const ECodecError& E) {
    throw EOstraException(Format("设置文件 %s 的编码无效，错误位置 %zu", FFileName.c_str(), E.Offset()));
  }
  FLines = SplitLines(Text);
}

int TOstraIniFile::FindSection(const std::string& Section) const {
  std::string Name;
  for (size_t I = 0; I < FLines.size(); ++I)
    if (IsSectionLine(FLines[I], &Name) && SameText(Name, Section)) return int(I);
  return -1;
}

int TOstraIniFile::FindKey(const std::string& Section, const std::string& Key) const {
  int S = FindSection(Section);
  if (S < 0) return -1;
  std::string K;
  // Only the first matching key in the section is found, for reading and writing alike; a second
  // copy becomes visible once DeleteKey removes the first.
  for (size_t I = size_t(S) + 1; I < FLines.size(); ++I) {
    if (IsSectionLine(FLines[I], nullptr)) break;
    if (IsKeyLine(FLines[I], &K, nullptr) && SameText(K, Key)) return int(I);
  }
  return -1;
}

bool TOstraIniFile::SectionExists(const std::string& Section) const { return FindSection(Section) >= 0; }

bool TOstraIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
  return FindKey(Section, Key) >= 0;
}

std::string TOstraIniFile::ReadString(const std::string& Section, const std::string& Key,
                                      const std::string& Default) const {
  int I = FindKey(Section, Key);
  if (I < 0) return Default;
  std::string Value;
  IsKeyLine(FLines[size_t(I)], nullptr, &Value);
  return Value;
}

int TOstraIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  return StrToIntDef(ReadString(Section, Key, ""), Default);
}

bool TOstraIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  // Written as 0 and 1; a file edited by hand often says true or false,
  // and "false" must not read as the default true.
  std::string Value = ReadString(Section, Key, "");
  if (SameText(Value, "true")) return true;
  if (SameText(Value, "false")) return false;
  // Any other text, such as "yes", fails the number conversion and reads as Default; "2" reads as
  // true.
  return StrToIntDef(Value, Default ? 1 : 0) != 0;
}

void TOstraIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  // A line break inside a value would start a new key on reading.
  LUMEN_ASSERT(Value.find_first_of("\r\n") == std::string::npos, "Settings value holds a line break");
  // The value is written without quotes, so a value that itself begins and ends with the same
  // quote, such as 'x', reads back as x. An existing line is replaced whole, with its spacing.
  std::string Line = Key + "=" + Value;
  int I = FindKey(Section, Key);
  if (I >= 0) {
    FLines[size_t(I)] = Line;
    return;
  }
  int S = FindSection(Section);
  if (S < 0) {
    // A new section goes at the end, separated by one blank line unless the text already ends with
    // one.
    if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.push_back("");
    FLines.push_back("[" + Section + "]");
    FLines.push_back(Line);
    return;
  }
  // After the section's last key, before the blank lines that end it.
  size_t Pos = size_t(S) + 1;
  for (size_t J = Pos; J < FLines.size() && !IsSectionLine(FLines[J], nullptr); ++J)
    if (!Trim(FLines[J]).empty()) Pos = J + 1;
  FLines.insert(FLines.begin() + std::ptrdiff_t(Pos), Line);
}

void TOstraIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
  WriteString(Section, Key, IntToStr(Value));
}

void TOstraIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

void TOstraIniFile::DeleteKey(const std::string& Section, const std::string& Key) {
  int I = FindKey(Section, Key);
  // Only the first matching line goes; a missing key leaves the lines as they were.
  if (I >= 0) FLines.erase(FLines.begin() + I);
}

void TOstraIniFile::UpdateFile() const {
  std::string Text;
  // Every line, the last one too, ends with CR LF.
  for (const std::string& Line : FLines) Text += Line + "\r\n";
  std::string Bytes;
  try {
    Bytes = UTF8ToCP936(Text);
  } catch (const ECodecError&) {
    throw EOstraException(Format("设置文件 %s 无法保存：文本含有代码页 936 以外的字符", FFileName.c_str()));
  }
  std::string Dir = ExtractFilePath(FFileName);
  if (!Dir.empty()) ForceDirectories(Dir);
  std::string Temp = FFileName + ".tmp";
  std::error_code Ec;
  {
    // The stream lives in this block so that the file is closed before the rename.
    TFileStream Out(Temp, fmCreate);
    // The file names the user and the account server's client secret: only
    // its owner reads it, from before the first byte is written.
    std::filesystem::permissions(Temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, Ec);
    Out.WriteString(Bytes);
  }
  // Ec is overwritten here, so only a failed rename raises; a failure to set permissions goes
  // unreported.
  std::filesystem::rename(Temp, FFileName, Ec);
  if (Ec) {
    // The side file is removed so that no ".tmp" is left behind; the old file is untouched.
    std::filesystem::remove(Temp, Ec);
    throw EOstraException(Format("设置文件 %s 无法保存", FFileName.c_str()));
  }
}
