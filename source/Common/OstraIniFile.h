// The settings file format: a Windows ini file in code page 936. Section and
// key names compare ignoring ASCII case; values are trimmed; lines that are
// neither a section nor a key (comments, blank lines) are kept as they are.
#pragma once

#include <string>
#include <vector>

class TOstraIniFile {
public:
  // A missing file reads as empty. A file that is not code page 936 text
  // raises EOstraException.
  explicit TOstraIniFile(std::string FileName);

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Key) const;
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // Decimal or "$"/"0x" hexadecimal; anything else gives Default.
  int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
  // Stored as an integer: non-zero is true.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;

  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);
  void DeleteKey(const std::string& Section, const std::string& Key);

  // Writes the file (CR LF lines), creating its folder when needed; the old
  // file is replaced only once the new one is complete.
  void UpdateFile() const;

private:
  // Index of the line holding Key in Section, or -1.
  int FindKey(const std::string& Section, const std::string& Key) const;
  int FindSection(const std::string& Section) const;
  std::string FFileName;
  std::vector<std::string> FLines;
};
