// Zip archives held in memory: stored and deflated entries, the traditional
// zip cipher, and an optional preamble ("HVD ", a 32-bit length, that many
// bytes) in front of the first local header. An archive of 65,535 entries
// or more is counted by a ZIP64 end record; entries and the archive itself
// stay below 4 GB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "DateUtils.h"
#include "Interfaces.h"
#include "SysUtils.h"

class EZipFileException : public Exception {
  using Exception::Exception;
};

class IZipFile;
class IZipFileEntry;

// Asked for the pass phrase of an enciphered entry; Password arrives holding
// the archive's own.
using TZipPasswordEvent = std::function<void(IZipFileEntry* Entry, std::string& Password)>;

class IZipFileEntry : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{F96F15DA-C9CE-4466-B64F-06DE79642F30}");
  // External attributes; 0x10 marks a folder.
  virtual uint32_t GetAttributes() = 0;
  virtual int64_t GetCompressedSize() = 0;
  virtual uint32_t GetCRC32() = 0;
  // The content, inflated and deciphered, its CRC checked.
  virtual std::string GetData() = 0;
  virtual TDateTime GetDateTime() = 0;
  virtual bool GetEncrypted() = 0;
  // With "/" separators.
  virtual std::string GetName() = 0;
  virtual IZipFile* GetZipFile() = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetAttributes(uint32_t Value) = 0;
  virtual void SetData(std::string_view Content) = 0;
  virtual void SetDateTime(TDateTime Value) = 0;
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  // Streaming variants for files too large to hold: deflate only, no cipher.
  virtual void CompressFromFile(const std::string& FileName) = 0;
  virtual void DecompressToFile(const std::string& FileName) = 0;
};

class IZipFile : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{0C5D3108-B7B9-4FFE-A233-AA19E6A5FCD0}");
  virtual int GetCount() = 0;
  // The preamble bytes as stored (empty: no preamble).
  virtual std::string GetHeader() = 0;
  virtual std::string GetComment() = 0;
  virtual Ref<IZipFileEntry> GetEntry(int Index) = 0;
  virtual int GetCompressionLevel() = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetHeader(const std::string& Text) = 0;
  virtual void SetComment(const std::string& Text) = 0;
  virtual void SetCompressionLevel(int Level) = 0;
  virtual void SetPassword(const std::string& Password) = 0;
  virtual Ref<IZipFileEntry> AddEntry(const std::string& Name) = 0;
  // Attributes 0 stands for hidden, system, folder, archive and link (118).
  virtual int AddDirectory(const std::string& Dir, const std::string& BaseDir = "", bool Recurse = true,
                           const std::string& Mask = "*.*", uint32_t Attributes = 0) = 0;
  virtual Ref<IZipFileEntry> AddBuffer(const std::string& Name, const void* Buffer, int64_t Size) = 0;
  // nullptr when FileName is not an existing file.
  virtual Ref<IZipFileEntry> AddFile(const std::string& Name, const std::string& FileName) = 0;
  virtual Ref<IZipFileEntry> AddStream(const std::string& Name, TStream* Stream) = 0;
  // The last entry of that name, ignoring letter case; -1 when none.
  virtual int IndexOf(const std::string& Name) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  // Writes every entry matching Mask below Dir. Names that would leave Dir
  // are refused before anything is written.
  virtual void ExtractAll(const std::string& Dir, const std::string& Mask = "*") = 0;
  virtual void ExtractToBuffer(const std::string& Name, void* Buffer, int64_t Size) = 0;
  virtual void ExtractToStream(const std::string& Name, TStream* Stream) = 0;
  virtual std::string ExtractToString(const std::string& Name) = 0;
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual TZipPasswordEvent GetOnPassword() = 0;
  virtual void SetOnPassword(TZipPasswordEvent Value) = 0;
};

// Reading and writing an entry's records; the archive's own business.
class IZipFileEntryIO : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{5090E978-509E-43F6-8C97-32B9A49B6E3B}");
  virtual void ReadCentralHeader(TStream* Stream) = 0;
  virtual void ReadDataDescriptor(TStream* Stream) = 0;
  virtual void ReadLocalHeader(TStream* Stream) = 0;
  virtual void WriteCentralHeader(TStream* Stream) = 0;
  virtual void WriteDataDescriptor(TStream* Stream) = 0;
  virtual void WriteLocalHeader(TStream* Stream) = 0;
};

// The fields of a local header after its signature.
struct TZipLocalRecord {
  uint16_t VersionNeeded = 20;
  uint16_t Flags = 0;
  uint16_t Method = 8;
  uint16_t Time = 0;
  uint16_t Date = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  bool operator==(const TZipLocalRecord&) const = default;
};

struct TZipCentralRecord {
  uint16_t VersionMadeBy = 20;
  uint16_t VersionNeeded = 20;
  uint16_t Flags = 0;
  uint16_t Method = 8;
  uint16_t Time = 0;
  uint16_t Date = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t NameLength = 0;
  uint16_t ExtraLength = 0;
  uint16_t CommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;
  bool operator==(const TZipCentralRecord&) const = default;
};

class TZipFile;
struct TZipSource;
struct TZipReadRecords;

class TZipFileEntry : public TInterfacedObject, public IZipFileEntry, public IZipFileEntryIO {
public:
  explicit TZipFileEntry(TZipFile* ZipFile);

  uint32_t GetAttributes() override { return FCentralRecord.ExternalAttributes; }
  int64_t GetCompressedSize() override { return FLocalRecord.CompressedSize; }
  uint32_t GetCRC32() override { return FLocalRecord.CRC32; }
  std::string GetData() override;
  // The first Count bytes of the content (fewer when it is shorter),
  // inflated no further; neither size nor CRC is checked: a look at a
  // header before the whole entry is taken. "" for an enciphered entry or
  // one of an unknown method.
  std::string ReadHead(size_t Count);
  TDateTime GetDateTime() override;
  bool GetEncrypted() override { return (FLocalRecord.Flags & 1) != 0; }
  std::string GetName() override { return FName; }
  IZipFile* GetZipFile() override;
  int64_t GetSize() override { return FLocalRecord.UncompressedSize; }
  void SetAttributes(uint32_t Value) override { FCentralRecord.ExternalAttributes = Value; }
  void SetData(std::string_view Content) override;
  void SetDateTime(TDateTime Value) override;
  void LoadFromFile(const std::string& FileName) override;
  void SaveToFile(const std::string& FileName) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void CompressFromFile(const std::string& FileName) override;
  void DecompressToFile(const std::string& FileName) override;

  void ReadCentralHeader(TStream* Stream) override;
  void ReadDataDescriptor(TStream* Stream) override;
  void ReadLocalHeader(TStream* Stream) override;
  void WriteCentralHeader(TStream* Stream) override;
  void WriteDataDescriptor(TStream* Stream) override;
  void WriteLocalHeader(TStream* Stream) override;

  // The records as read or as they will be written. The method of a new
  // entry may be changed here before SetData (0 stores, 8 deflates).
  TZipLocalRecord& LocalRecord() { return FLocalRecord; }
  TZipCentralRecord& CentralRecord() { return FCentralRecord; }
  int GetCompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int Level) { FCompressionLevel = Level; }
  void SetName(std::string Name) { FName = std::move(Name); }
  // The archive is going away or has dropped this entry.
  void Detach() { FZipFile = nullptr; }

private:
  friend class TZipFile;
  // Count bytes of the entry's records or data; a short read names the
  // entry once its name is known.
  std::string ReadPart(TStream* Stream, int64_t Count, const char* What);
  // The stored (compressed, perhaps enciphered) bytes: held ones, or read
  // from the archive file into Scratch, which is kept by the caller only as
  // long as it needs them, so extracting an archive holds one entry at a time.
  std::string_view Stored(std::string& Scratch);
  int64_t StoredSize() const { return FSource ? int64_t(FLocalRecord.CompressedSize) : int64_t(FData.size()); }
  // Reads the stored bytes for good, for an entry about to be written or changed.
  void HoldStored();
  // New stored bytes, for every way of giving the entry new content.
  void ReplaceStored(std::string Stored);
  std::string GetPassPhrase();
  std::string Decipher(std::string_view Stored);
  std::string Inflate(std::string_view Raw);
  void CheckCRC(std::string_view Content);
  // Size, then CRC, of content about to be handed out.
  void CheckContent(std::string_view Content);
  void CopyLocalToCentral();
  // Writes the content to Stream without an extra copy where it is stored as is.
  void WriteContent(TStream* Stream);
  uint32_t CheckValue() const;
  [[noreturn]] void Fail(const char* Message);
  // Whether the archive keeps what was read and the entry is as it was read
  // (fields, name, extra field, comment): then its records are written
  // with the bytes they were read with.
  bool AsRead() const;
  // Whether the archive keeps what was read and the name and comment are
  // the ones read: then they are written in the bytes read, with the UTF-8
  // flag as it was, whatever else changed.
  bool KeepsReadName() const;
  // Notes the fields of an entry just read, whose records were kept.
  void KeepReadFields();

  TZipFile* FZipFile;
  TZipCentralRecord FCentralRecord;
  TZipLocalRecord FLocalRecord;
  std::string FName;
  std::string FExtra;
  std::string FComment;
  std::string FData;
  // Set while the stored bytes are still in the archive file, at FDataPos.
  std::shared_ptr<TZipSource> FSource;
  int64_t FDataPos = 0;
  int FCompressionLevel;
  // Read from the central directory: its sizes and name win.
  bool FHasCentral = false;
  // The records as read from an archive with a directory; nil for an entry
  // made here or whose records could not be kept whole.
  std::shared_ptr<TZipReadRecords> FRead;
  // Set by WriteLocalHeader: the entry goes out as it was read.
  bool FWritingAsRead = false;
  // The local header has a ZIP64 block: its descriptor's sizes are 8 bytes.
  bool FZip64Descriptor = false;
};

class TZipList : public TObject {
public:
  int Count() const { return int(FItems.size()); }
  const Ref<IZipFileEntry>& operator[](int Index) const { return FItems[size_t(Index)]; }
  void Add(Ref<IZipFileEntry> Entry) { FItems.push_back(std::move(Entry)); }
  void Delete(int Index) { FItems.erase(FItems.begin() + Index); }
  void Clear() { FItems.clear(); }

private:
  std::vector<Ref<IZipFileEntry>> FItems;
};

class TZipFile : public TInterfacedObject, public IZipFile {
public:
  explicit TZipFile(const std::string& Password = "");
  ~TZipFile() override;

  int GetCount() override { return FEntries.Count(); }
  std::string GetHeader() override { return FHeader; }
  std::string GetComment() override { return FComment; }
  Ref<IZipFileEntry> GetEntry(int Index) override;
  int GetCompressionLevel() override { return FCompressionLevel; }
  std::string GetPassword() override { return FPassword; }
  void SetHeader(const std::string& Text) override { FHeader = Text; }
  void SetComment(const std::string& Text) override { FComment = Text; }
  void SetCompressionLevel(int Level) override { FCompressionLevel = Level; }
  void SetPassword(const std::string& Password) override;
  Ref<IZipFileEntry> AddEntry(const std::string& Name) override;
  int AddDirectory(const std::string& Dir, const std::string& BaseDir = "", bool Recurse = true,
                   const std::string& Mask = "*.*", uint32_t Attributes = 0) override;
  Ref<IZipFileEntry> AddBuffer(const std::string& Name, const void* Buffer, int64_t Size) override;
  Ref<IZipFileEntry> AddFile(const std::string& Name, const std::string& FileName) override;
  Ref<IZipFileEntry> AddStream(const std::string& Name, TStream* Stream) override;
  int IndexOf(const std::string& Name) override;
  void Clear() override;
  void Delete(int Index) override;
  void ExtractAll(const std::string& Dir, const std::string& Mask = "*") override;
  void ExtractToBuffer(const std::string& Name, void* Buffer, int64_t Size) override;
  void ExtractToStream(const std::string& Name, TStream* Stream) override;
  std::string ExtractToString(const std::string& Name) override;
  void LoadFromFile(const std::string& FileName) override;
  void SaveToFile(const std::string& FileName) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  TZipPasswordEvent GetOnPassword() override { return FOnPassword; }
  void SetOnPassword(TZipPasswordEvent Value) override { FOnPassword = std::move(Value); }

  // The 22 bytes of the end record as last read or written.
  const std::string& GetEndRecord() const { return FEndRecord; }
  // Keeps what was read when saving, so that other tools read the copy as
  // they read the original: an entry left as it was read goes out with the
  // bytes it came with (local header, name, flags, extra fields, data,
  // descriptor, central record; only the header's offset moves), and one
  // given new content keeps the name bytes and UTF-8 flag it was read with.
  // Off (the default), every record is written anew and names go out in
  // UTF-8.
  void SetKeepReadRecords(bool Keep) { FKeepReadRecords = Keep; }
  bool GetKeepReadRecords() const { return FKeepReadRecords; }

private:
  int AddDirectoryIn(const std::string& Dir, const std::string& BaseDir, bool Recurse, const std::string& Mask,
                     uint32_t Attributes, const std::string& Root);
  Ref<IZipFileEntry> NewEntry(const std::string& Name, TDateTime Stamp, uint32_t Attributes);
  void LoadEntriesFromDirectory(TStream* Stream, int64_t First, int64_t EndPos, int64_t Size);
  void LoadEntriesWithoutDirectory(TStream* Stream, int64_t Size);

  TZipList FEntries;
  // The archive file being loaded, whose entries keep their bytes there.
  std::shared_ptr<TZipSource> FLoading;
  int FCompressionLevel;
  std::string FComment;
  std::string FPassword;
  std::string FEndRecord;
  std::string FHeader;
  TZipPasswordEvent FOnPassword;
  bool FKeepReadRecords = false;
  // The archive comment's bytes as read, and what they were read as.
  std::string FReadComment, FReadCommentBytes;
};

// A read-only stream over Source (not owned) that reads ahead by BufferSize
// bytes and keeps its own position.
class TBufferedStreamReader : public TStream {
public:
  TBufferedStreamReader(TStream* Source, int BufferSize);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t GetSize() override { return FSourceSize; }
  void SetSize(int64_t) override {}

protected:
  TStream* FSource;
  int64_t FSourceSize;
  int FBufferSize;
  std::vector<char> FBuffer;
  int64_t FBufferStart = -1;
  int64_t FBufferCount = 0;
  int64_t FPosition = 0;
};

// A buffered reader over a file it opens for reading (others may not write
// it) with a buffer of 1024 bytes.
class TBufferedFileReader : public TBufferedStreamReader {
public:
  explicit TBufferedFileReader(const std::string& FileName);
  ~TBufferedFileReader() override;

private:
  static TStream* Open(const std::string& FileName);
};

Ref<IZipFile> NewZipFile(const std::string& Password = "");
Ref<IZipFile> OpenZipFile(const std::string& FileName, const std::string& Password = "");
bool IsZipFile(const std::string& FileName);
// Why the disk refused to take an extracted file or folder, in words for
// the user, from the system's error number (errno).
std::string DiskErrorText(int Code);
// "\" becomes "/"; a drive ("C:/"), a server and share ("//srv/share/") and a
// leading root "/" are removed.
std::string ToZipEntryName(std::string_view Path);
// Both separators of an entry name become the platform's.
std::string ZipEntryNameToPath(std::string_view Name);
