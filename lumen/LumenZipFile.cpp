#include "LumenZipFile.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "LumenFileUtils.h"
#include "LumenZipEnc.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t LocalSignature = 0x04034B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t DescriptorSignature = 0x08074B50;
constexpr uint32_t Zip64EndSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndRecordSize = 22;
constexpr int Zip64EndRecordSize = 56;
constexpr int Zip64LocatorSize = 20;
// The end record counts entries in 16 bits, and this count marks the ZIP64
// end record that holds the real one.
constexpr int64_t Zip64Count = 0xFFFF;
constexpr int MaxPasswordLength = 80;
constexpr int StreamChunk = 32768;
// Deflate cannot expand data by more than this factor; a larger claimed
// size is a broken or hostile header, not something to allocate.
constexpr uint64_t MaxDeflateRatio = 1032;

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;
constexpr uint16_t FlagUTF8 = 0x0800;
constexpr int HostMSDOS = 0;
constexpr int HostNTFS = 11;
constexpr uint32_t AttrReadOnly = 0x01;
constexpr uint32_t AttrHidden = 0x02;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrArchive = 0x20;
constexpr uint32_t AttrSymLink = 0x40;
constexpr uint32_t DefaultAddAttributes = 118;

uint16_t Get16(const char* P) { return uint16_t(uint8_t(P[0]) | uint8_t(P[1]) << 8); }
uint32_t Get32(const char* P) { return uint32_t(Get16(P)) | uint32_t(Get16(P + 2)) << 16; }
uint64_t Get64(const char* P) { return uint64_t(Get32(P)) | uint64_t(Get32(P + 4)) << 32; }
void Put16(std::string& S, uint16_t V) {
  S += char(V & 0xFF);
  S += char(V >> 8);
}
void Put32(std::string& S, uint32_t V) {
  Put16(S, uint16_t(V & 0xFFFF));
  Put16(S, uint16_t(V >> 16));
}
void Put64(std::string& S, uint64_t V) {
  Put32(S, uint32_t(V & 0xFFFFFFFFu));
  Put32(S, uint32_t(V >> 32));
}

// The 26 bytes that local header and central record share, from "version
// needed" to "extra length".
template <class TRecord>
void GetSharedFields(const char* P, TRecord& R) {
  R.VersionNeeded = Get16(P);
  R.Flags = Get16(P + 2);
  R.Method = Get16(P + 4);
  R.Time = Get16(P + 6);
  R.Date = Get16(P + 8);
  R.CRC32 = Get32(P + 10);
  R.CompressedSize = Get32(P + 14);
  R.UncompressedSize = Get32(P + 18);
  R.NameLength = Get16(P + 22);
  R.ExtraLength = Get16(P + 24);
}

template <class TRecord>
void PutSharedFields(std::string& S, const TRecord& R) {
  Put16(S, R.VersionNeeded);
  Put16(S, R.Flags);
  Put16(S, R.Method);
  Put16(S, R.Time);
  Put16(S, R.Date);
  Put32(S, R.CRC32);
  Put32(S, R.CompressedSize);
  Put32(S, R.UncompressedSize);
  Put16(S, R.NameLength);
  Put16(S, R.ExtraLength);
}

[[noreturn]] void Raise(const std::string& Message) { throw EZipFileException(Message); }

// Sizes and offsets that do not fit their 32-bit field (or a writer that
// always says so, as `zip -fz` and Python's force_zip64 do) stand at these
// markers, and the real values follow in the ZIP64 block (0x0001) of the
// record's extra field.
constexpr uint32_t Zip64Marker = 0xFFFFFFFF;
constexpr uint16_t Zip64DiskMarker = 0xFFFF;
constexpr uint16_t Zip64ExtraId = 0x0001;

// The data of the extra field's ZIP64 block; false when there is none.
// Blocks are walked as long as they fit the field: bytes past a block that
// overruns it belong to no block.
bool FindZip64Block(std::string_view Extra, std::string_view& Block) {
  for (size_t At = 0; At + 4 <= Extra.size();) {
    const size_t Length = Get16(Extra.data() + At + 2);
    if (Length > Extra.size() - At - 4) return false;
    if (Get16(Extra.data() + At) == Zip64ExtraId) {
      Block = Extra.substr(At + 4, Length);
      return true;
    }
    At += 4 + Length;
  }
  return false;
}

// The extra field without its ZIP64 blocks, for records written anew with
// their values in the 32-bit fields themselves: a stale block there would
// tell other readers that sizes follow the data in 8 bytes. What cannot be
// walked is kept as it is.
std::string WithoutZip64Block(std::string_view Extra) {
  std::string Out;
  size_t At = 0;
  while (At + 4 <= Extra.size()) {
    const size_t Length = Get16(Extra.data() + At + 2);
    if (Length > Extra.size() - At - 4) break;
    if (Get16(Extra.data() + At) != Zip64ExtraId) Out.append(Extra.substr(At, 4 + Length));
    At += 4 + Length;
  }
  Out.append(Extra.substr(At));
  return Out;
}

// Gives every field standing at its marker its value from the ZIP64 block,
// which holds only those fields, in the order uncompressed size, compressed
// size, local header's offset, disk number; nil for a record without that
// field (a local header has neither offset nor disk). Entries and the
// archive stay below 4 GB, so a size or offset that does not fit 32 bits is
// refused as what it is. Returns nullptr, or why the record cannot be read.
const char* TakeZip64Fields(std::string_view Extra, uint32_t* Size, uint32_t* Packed, uint32_t* Offset,
                            uint16_t* Disk) {
  const bool Marked = (Size && *Size == Zip64Marker) || (Packed && *Packed == Zip64Marker) ||
                      (Offset && *Offset == Zip64Marker) || (Disk && *Disk == Zip64DiskMarker);
  if (!Marked) return nullptr;
  std::string_view Block;
  const bool Found = FindZip64Block(Extra, Block);
  size_t At = 0;
  auto Take = [&](int Width, uint64_t& Value) {
    if (!Found || Block.size() - At < size_t(Width)) return false;
    Value = Width == 8 ? Get64(Block.data() + At) : Get32(Block.data() + At);
    At += size_t(Width);
    return true;
  };
  const char* Missing = "压缩文件记录中的大小或位置缺少 ZIP64 扩展信息";
  uint64_t V = 0;
  for (uint32_t* Field : {Size, Packed}) {
    if (!Field || *Field != Zip64Marker) continue;
    if (!Take(8, V)) return Missing;
    if (V >= Zip64Marker) return "文件超过 4GB，不支持";
    *Field = uint32_t(V);
  }
  if (Offset && *Offset == Zip64Marker) {
    if (!Take(8, V)) return Missing;
    if (V >= Zip64Marker) return "压缩文件目录区已损坏，找不到文件头";
    *Offset = uint32_t(V);
  }
  // No reader of a single archive uses the disk number (nor do we): one
  // at its marker without its value, or past 16 bits, stays as it is, and
  // the archive reads as every other reader reads it.
  if (Disk && *Disk == Zip64DiskMarker && Take(4, V) && V < Zip64DiskMarker) *Disk = uint16_t(V);
  return nullptr;
}

// Reads exactly Count bytes of archive structure; a short read means the
// archive ends early.
void ReadExact(TStream* Stream, void* Buffer, int64_t Count, const char* What) {
  if (Count > 0 && Stream->Read(Buffer, Count) != Count) Raise(Format("压缩文件不完整，无法读取%s", What));
}

std::string ReadBytes(TStream* Stream, int64_t Count, const char* What) {
  std::string S(size_t(Count), '\0');
  ReadExact(Stream, S.data(), Count, What);
  return S;
}

// Names of other tools are UTF-8 (flag bit 11 or simply valid UTF-8); older
// Chinese archives carry code page 936 without any mark.
std::string DecodeName(const std::string& Bytes) {
  if (IsValidUTF8(Bytes)) return Bytes;
  try {
    return CP936ToUTF8(Bytes);
  } catch (const ECodecError&) {
    Raise("压缩文件中的文件名编码无法识别");
  }
}

// Comments are only shown, so bytes that fit no encoding are kept as they are.
std::string DecodeComment(const std::string& Bytes) {
  if (IsValidUTF8(Bytes)) return Bytes;
  try {
    return CP936ToUTF8(Bytes);
  } catch (const ECodecError&) {
    return Bytes;
  }
}

// The cipher keys on 8-bit bytes; the archives this program meets were made
// with code page 936 pass phrases.
std::string PasswordBytes(const std::string& Password) {
  try {
    return UTF8ToCP936(Password);
  } catch (const ECodecError&) {
    return Password;
  }
}

void CheckPasswordLength(const std::string& Bytes) {
  if (Bytes.size() > size_t(MaxPasswordLength)) Raise("压缩密码长度超过 80 字符");
}

int LevelFromFlags(uint16_t Flags) {
  switch ((Flags >> 1) & 3) {
    case 1: return 9;
    case 2:
    case 3: return 1;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

// Raw deflate (no zlib header or trailer) of all of In.
bool DeflateRaw(std::string_view In, int Level, std::string& Out) {
  z_stream Z{};
  if (deflateInit2(&Z, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  Out.resize(size_t(deflateBound(&Z, uLong(In.size()))));
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = uInt(In.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = uInt(Out.size());
  int R = deflate(&Z, Z_FINISH);
  Out.resize(size_t(Z.total_out));
  deflateEnd(&Z);
  return R == Z_STREAM_END;
}

// How the raw deflate data of an entry ended against the size its records
// declare.
enum class TInflated { Whole, Longer, Shorter, CutShort, Broken };

// Inflates raw deflate data, handing the content to Sink(bytes, count) in
// pieces, never more than Size bytes in all. One byte past Size is inflated
// to tell data longer than declared, and there inflating stops: a small entry
// whose records understate its size costs no more than it declares, in
// memory or on disk. Every road that inflates goes through here, so all of
// them judge an entry alike. The bytes pass through a small buffer: inflating
// straight into a string would need it filled with zeros first, a second
// write of every byte.
template <class TSink>
TInflated InflateRaw(std::string_view In, uint32_t Size, TSink&& Sink) {
  // An empty entry that never got a deflate stream at all: older writers
  // of ours stored such entries as deflated.
  if (In.empty() && Size == 0) return TInflated::Whole;
  z_stream Z{};
  if (inflateInit2(&Z, -MAX_WBITS) != Z_OK) return TInflated::Broken;
  // A sink that raises (a disk refusing the bytes) leaves through here too.
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } End{Z};
  char Buf[32 * 1024];
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = uInt(In.size());
  const uint64_t Limit = uint64_t(Size) + 1;
  int R;
  do {
    const uInt Room = uInt(std::min<uint64_t>(sizeof Buf, Limit - Z.total_out));
    Z.next_out = reinterpret_cast<Bytef*>(Buf);
    Z.avail_out = Room;
    R = inflate(&Z, Z_NO_FLUSH);
    const uint64_t Got = Room - Z.avail_out, Before = Z.total_out - Got;
    const uint64_t Give = Before >= Size ? 0 : std::min<uint64_t>(Got, Size - Before);
    if (Give > 0) Sink(static_cast<const char*>(Buf), size_t(Give));
  } while (R == Z_OK && Z.total_out < Limit);
  const uint64_t Total = Z.total_out;
  if (Total > Size) return TInflated::Longer;
  if (R == Z_STREAM_END) return Total == Size ? TInflated::Whole : TInflated::Shorter;
  // With room left in the output, a buffer error means the input ran out
  // before the stream's last block.
  return R == Z_BUF_ERROR ? TInflated::CutShort : TInflated::Broken;
}

// The message that refuses an entry whose data ended as How; nullptr when it
// inflated to its declared size exactly. Damaged is the road's own word for
// data that is broken or cut short.
const char* InflateFault(TInflated How, const char* Damaged) {
  switch (How) {
    case TInflated::Whole: return nullptr;
    case TInflated::Longer:
    case TInflated::Shorter: return "文件大小与压缩文件中的记录不符";
    case TInflated::CutShort:
    case TInflated::Broken: break;
  }
  return Damaged;
}

// Finds the next signature from the stream's position and leaves the stream
// on it; false when there is none.
bool ScanForSignature(TStream* Stream, uint32_t Signature) {
  std::string Chunk(65536, '\0');
  int64_t Pos = Stream->GetPosition();
  for (;;) {
    Stream->SetPosition(Pos);
    int64_t N = Stream->Read(Chunk.data(), int64_t(Chunk.size()));
    if (N < 4) return false;
    for (int64_t I = 0; I + 4 <= N; ++I) {
      if (Chunk[size_t(I)] != 'P') continue;
      if (Get32(Chunk.data() + I) == Signature) {
        Stream->SetPosition(Pos + I);
        return true;
      }
    }
    Pos += N - 3;
  }
}

// The parts of an entry name below the target folder, or an empty list when
// the name could lead anywhere else or holds a control character.
bool SafeSegments(const std::string& Name, std::vector<std::string>& Segments) {
  Segments.clear();
  if (Name.empty() || Name.find('\0') != std::string::npos) return false;
  if (IsPathDelimiter(Name[0])) return false;
  if (Name.size() >= 2 && Name[1] == ':' && std::isalpha(uint8_t(Name[0]))) return false;
  size_t I = 0;
  while (I <= Name.size()) {
    size_t J = I;
    while (J < Name.size() && !IsPathDelimiter(Name[J])) ++J;
    std::string Seg = Name.substr(I, J - I);
    I = J + 1;
    if (Seg.empty() || Seg == ".") continue;
    // ".." and control characters: a name no archiver of ours writes.
    if (!IsSafeFileNameComponent(Seg)) return false;
    Segments.push_back(Seg);
  }
  return !Segments.empty();
}

uint32_t FileAttributes(const fs::path& P, const fs::file_status& St) {
  uint32_t A = fs::is_directory(St) ? AttrDirectory : AttrArchive;
  if ((St.permissions() & fs::perms::owner_write) == fs::perms::none) A |= AttrReadOnly;
  std::string Name = P.filename().string();
  if (!Name.empty() && Name[0] == '.') A |= AttrHidden;
  return A;
}

TDateTime FileDateTime(const std::string& FileName) {
  struct stat St;
  if (::stat(FileName.c_str(), &St) != 0) return Now();
  time_t T = St.st_mtime;
  tm L;
  localtime_r(&T, &L);
  return EncodeDate(L.tm_year + 1900, L.tm_mon + 1, L.tm_mday) + EncodeTime(L.tm_hour, L.tm_min, L.tm_sec, 0);
}

}  // namespace

// ---------------------------------------------------------------- entry

// The archive file an archive was loaded from. Entries read their stored
// bytes from it when they are needed, so an archive costs its directory in
// memory, not its size; entries may be read from several threads.
struct TZipSource {
  std::mutex Lock;
  TBufferedFileReader Reader;
  explicit TZipSource(const std::string& FileName) : Reader(FileName) {}
};

// An entry's records byte for byte as they were read, and the fields they
// were read as, which tell whether the entry is still as it came.
struct TZipReadRecords {
  // From the signature to the end of the extra field.
  std::string Local;
  // As it followed the data; empty when the entry has none.
  std::string Descriptor;
  // From the signature to the end of the comment.
  std::string Central;
  TZipLocalRecord LocalFields;
  TZipCentralRecord CentralFields;
  std::string Name, Extra, Comment;

  std::string_view NameBytes() const {
    return std::string_view(Central).substr(CentralHeaderSize, CentralFields.NameLength);
  }
  std::string_view CommentBytes() const {
    return std::string_view(Central).substr(
        size_t(CentralHeaderSize) + CentralFields.NameLength + CentralFields.ExtraLength, CentralFields.CommentLength);
  }
};

TZipFileEntry::TZipFileEntry(TZipFile* ZipFile)
    : FZipFile(ZipFile), FCompressionLevel(ZipFile ? ZipFile->GetCompressionLevel() : Z_DEFAULT_COMPRESSION) {}

IZipFile* TZipFileEntry::GetZipFile() { return FZipFile; }

void TZipFileEntry::Fail(const char* Message) { Raise(Format("%s（文件 %s）", Message, FName.c_str())); }

TDateTime TZipFileEntry::GetDateTime() {
  return DosDateTimeToDateTime(uint32_t(FLocalRecord.Date) << 16 | FLocalRecord.Time);
}

void TZipFileEntry::SetDateTime(TDateTime Value) {
  uint32_t Dos = DateTimeToDosDateTime(Value);
  FLocalRecord.Date = FCentralRecord.Date = uint16_t(Dos >> 16);
  FLocalRecord.Time = FCentralRecord.Time = uint16_t(Dos & 0xFFFF);
}

uint32_t TZipFileEntry::CheckValue() const {
  return (FLocalRecord.Flags & FlagDescriptor) ? uint32_t(FLocalRecord.Time) << 16 : FLocalRecord.CRC32;
}

void TZipFileEntry::CopyLocalToCentral() {
  FCentralRecord.VersionNeeded = FLocalRecord.VersionNeeded;
  FCentralRecord.Flags = FLocalRecord.Flags;
  FCentralRecord.Method = FLocalRecord.Method;
  FCentralRecord.Time = FLocalRecord.Time;
  FCentralRecord.Date = FLocalRecord.Date;
  FCentralRecord.CRC32 = FLocalRecord.CRC32;
  FCentralRecord.CompressedSize = FLocalRecord.CompressedSize;
  FCentralRecord.UncompressedSize = FLocalRecord.UncompressedSize;
  FCentralRecord.NameLength = FLocalRecord.NameLength;
  FCentralRecord.ExtraLength = FLocalRecord.ExtraLength;
}

std::string TZipFileEntry::GetPassPhrase() {
  LUMEN_ASSERT(FZipFile != nullptr, "TZipFileEntry: the entry has left its archive");
  std::string Password = FZipFile->GetPassword();
  if (TZipPasswordEvent Event = FZipFile->GetOnPassword()) Event(this, Password);
  std::string Bytes = PasswordBytes(Password);
  CheckPasswordLength(Bytes);
  return Bytes;
}

std::string TZipFileEntry::Decipher(std::string_view Stored) {
  if (Stored.size() < 12) Fail("文件密码不正确");
  std::string Pass = GetPassPhrase();
  if (Pass.empty()) Fail("解压密码不正确");
  TZipDecryptEngine Engine;
  if (!Engine.VerifyHeader(reinterpret_cast<const uint8_t*>(Stored.data()), Pass, CheckValue()))
    Fail("解压密码不正确");
  std::string Plain(Stored.substr(12));
  Engine.Decode(Plain.data(), int64_t(Plain.size()));
  return Plain;
}

std::string TZipFileEntry::Inflate(std::string_view Raw) {
  uint32_t Size = FLocalRecord.UncompressedSize;
  if (Size > Raw.size() * MaxDeflateRatio + 1024) Fail("文件大小超出压缩文件范围");
  std::string Out;
  Out.reserve(Size);
  TInflated How = InflateRaw(Raw, Size, [&Out](const char* P, size_t N) { Out.append(P, N); });
  if (const char* Fault = InflateFault(How, GetEncrypted() ? "解压密码不正确或数据已损坏" : "压缩数据已损坏"))
    Fail(Fault);
  return Out;
}

void TZipFileEntry::CheckContent(std::string_view Content) {
  // Stored bytes carry their own length, which may disagree with the
  // recorded size in a damaged record; callers trust GetSize.
  if (Content.size() != FLocalRecord.UncompressedSize) Fail("文件大小与压缩文件中的记录不符");
  CheckCRC(Content);
}

void TZipFileEntry::CheckCRC(std::string_view Content) {
  if (CRC32OfString(Content) == FLocalRecord.CRC32) return;
  // The cipher's header check compares one byte only: a wrong pass phrase
  // slips through once in 256 tries and shows up here.
  if (GetEncrypted()) Fail("解压密码不正确或数据已损坏");
  Raise(Format("文件 %s CRC32 检验出错", FName.c_str()));
}

std::string TZipFileEntry::GetData() {
  uint16_t Method = FLocalRecord.Method;
  if (Method != 0 && Method != 8) Raise(Format("未知的压缩方法 %d（文件 %s）", Method, FName.c_str()));
  std::string Content, Scratch;
  std::string_view Data = Stored(Scratch);
  if (GetEncrypted()) {
    std::string Plain = Decipher(Data);
    Content = Method == 0 ? std::move(Plain) : Inflate(Plain);
  } else if (Method != 0) {
    Content = Inflate(Data);
  } else if (FSource) {
    Content = std::move(Scratch);
  } else {
    Content = FData;
  }
  CheckContent(Content);
  return Content;
}

std::string TZipFileEntry::ReadHead(size_t Count) {
  const uint16_t Method = FLocalRecord.Method;
  if (GetEncrypted() || (Method != 0 && Method != 8)) return std::string();
  std::string Scratch, Head;
  std::string_view Data = Stored(Scratch);
  if (Method == 0) return std::string(Data.substr(0, Count));
  Head.reserve(Count);
  InflateRaw(Data, uint32_t(std::min<size_t>(Count, UINT32_MAX)), [&Head](const char* P, size_t N) { Head.append(P, N); });
  return Head;
}

void TZipFileEntry::WriteContent(TStream* Stream) {
  if (!GetEncrypted() && FLocalRecord.Method == 0) {
    std::string Scratch;
    std::string_view Data = Stored(Scratch);
    CheckContent(Data);
    Stream->WriteBuffer(Data.data(), int64_t(Data.size()));
    return;
  }
  Stream->WriteString(GetData());
}

void TZipFileEntry::SetData(std::string_view Content) {
  if (Content.size() > 0xFFFFFFFFu) Fail("文件超过 4GB，无法压缩");
  uint16_t Method = FLocalRecord.Method;
  std::string Stored;
  switch (Method) {
    case 0: Stored.assign(Content); break;
    case 8:
      if (!DeflateRaw(Content, FCompressionLevel, Stored)) Fail("压缩数据出错");
      break;
    case 12: HoldStored(); Stored = FData; break;
    default: Raise(Format("未知的压缩方法 %d（文件 %s）", Method, FName.c_str()));
  }
  FLocalRecord.CRC32 = CRC32OfString(Content);
  FLocalRecord.UncompressedSize = uint32_t(Content.size());
  // The encryption flag follows what is actually stored, so that setting a
  // password after adding entries cannot mark plain data as enciphered.
  std::string Pass = FZipFile ? PasswordBytes(FZipFile->GetPassword()) : std::string();
  if (!Pass.empty() && Method != 12) {
    CheckPasswordLength(Pass);
    FLocalRecord.Flags |= FlagEncrypted;
    std::string Enc(12 + Stored.size(), '\0');
    TZipEncryptEngine Engine;
    Engine.CreateHeader(reinterpret_cast<uint8_t*>(Enc.data()), Pass, CheckValue());
    std::memcpy(Enc.data() + 12, Stored.data(), Stored.size());
    Engine.EncodeBuffer(Enc.data() + 12, int64_t(Stored.size()));
    Stored = std::move(Enc);
  } else if (Method != 12) {
    FLocalRecord.Flags &= uint16_t(~FlagEncrypted);
  }
  if (Stored.size() > 0xFFFFFFFFu) Fail("压缩数据出错");
  ReplaceStored(std::move(Stored));
}

void TZipFileEntry::ReplaceStored(std::string Stored) {
  FData = std::move(Stored);
  // The old bytes in the archive file are no longer this entry's: read
  // there with the new size they would be written or inflated as its data.
  FSource.reset();
  FDataPos = 0;
  FLocalRecord.CompressedSize = uint32_t(FData.size());
  CopyLocalToCentral();
}

void TZipFileEntry::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  SetData(F.ReadToEnd());
}

namespace {

// A write the disk refuses (full, over quota, over the size limit) raises
// EWriteError with the system's error number.
void WriteNewFile(const std::string& FileName, std::string_view Data) {
  TFileStream F(FileName, fmCreate);
  if (F.Write(Data.data(), int64_t(Data.size())) != int64_t(Data.size()))
    throw EWriteError(Format("Cannot write file \"%s\". %s", FileName.c_str(),
                             SysErrorMessage(F.LastWriteError()).c_str()),
                      F.LastWriteError());
  F.Close();
}

}  // namespace

void TZipFileEntry::SaveToFile(const std::string& FileName) {
  // Inflate before creating the file, so a broken entry leaves no empty file.
  if (!GetEncrypted() && FLocalRecord.Method == 0) {
    std::string Scratch;
    std::string_view Data = Stored(Scratch);
    CheckContent(Data);
    WriteNewFile(FileName, Data);
    return;
  }
  WriteNewFile(FileName, GetData());
}

void TZipFileEntry::LoadFromStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFileEntry.LoadFromStream: Stream is nil");
  SetData(Stream->ReadToEnd());
}

void TZipFileEntry::SaveToStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFileEntry.SaveToStream: Stream is nil");
  WriteContent(Stream);
}

void TZipFileEntry::CompressFromFile(const std::string& FileName) {
  if (FLocalRecord.Method != 8 || (FZipFile && !FZipFile->GetPassword().empty()))
    Raise("压缩算法只能是 ZLIB，而且不能加密，主要用于超大文件的压缩，节省内存");
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  z_stream Z{};
  if (deflateInit2(&Z, FCompressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Fail("压缩数据出错");
  std::unique_ptr<z_stream, int (*)(z_stream*)> Guard(&Z, deflateEnd);
  std::string In(StreamChunk, '\0'), Out, Chunk(StreamChunk, '\0');
  uint32_t CRC = 0;
  uint64_t Total = 0;
  int R = Z_OK;
  for (bool Last = false; !Last;) {
    int64_t N = F.Read(In.data(), StreamChunk);
    Last = N < StreamChunk;
    CRC = CRC32Append(CRC, In.data(), size_t(N));
    Total += uint64_t(N);
    Z.next_in = reinterpret_cast<Bytef*>(In.data());
    Z.avail_in = uInt(N);
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Chunk.data());
      Z.avail_out = StreamChunk;
      R = deflate(&Z, Last ? Z_FINISH : Z_NO_FLUSH);
      if (R == Z_STREAM_ERROR) Fail("压缩数据出错");
      Out.append(Chunk.data(), StreamChunk - Z.avail_out);
    } while (Z.avail_out == 0);
  }
  if (R != Z_STREAM_END || Total > 0xFFFFFFFFu || Out.size() > 0xFFFFFFFFu) Fail("压缩数据出错");
  FLocalRecord.Flags &= uint16_t(~FlagEncrypted);
  FLocalRecord.CRC32 = CRC;
  FLocalRecord.UncompressedSize = uint32_t(Total);
  ReplaceStored(std::move(Out));
}

void TZipFileEntry::DecompressToFile(const std::string& FileName) {
  if (FLocalRecord.Method != 8 || GetEncrypted())
    Raise("解压缩算法只能是 ZLIB，而且不能加密，主要用于超大文件的压缩，节省内存");
  std::string Scratch;
  std::string_view Data = Stored(Scratch);
  TFileStream F(FileName, fmCreate);
  uint32_t CRC = 0;
  TInflated How = InflateRaw(Data, FLocalRecord.UncompressedSize, [&](const char* P, size_t N) {
    CRC = CRC32Append(CRC, P, N);
    F.WriteBuffer(P, int64_t(N));
  });
  if (const char* Fault = InflateFault(How, "解压数据到文件出错")) Fail(Fault);
  F.Close();
  if (CRC != FLocalRecord.CRC32) Raise(Format("文件 %s CRC32 检验出错", FName.c_str()));
}

std::string TZipFileEntry::ReadPart(TStream* Stream, int64_t Count, const char* What) {
  std::string S(size_t(Count), '\0');
  if (Count > 0 && Stream->Read(S.data(), Count) != Count) {
    std::string Message = Format("压缩文件不完整，无法读取%s", What);
    if (FName.empty()) Raise(Message);
    Fail(Message.c_str());
  }
  return S;
}

void TZipFileEntry::ReadCentralHeader(TStream* Stream) {
  char B[CentralHeaderSize];
  ReadExact(Stream, B, CentralHeaderSize, "目录区");
  if (Get32(B) != CentralSignature) Raise("压缩文件目录区已损坏");
  TZipCentralRecord& C = FCentralRecord;
  C.VersionMadeBy = Get16(B + 4);
  GetSharedFields(B + 6, C);
  C.CommentLength = Get16(B + 32);
  C.DiskNumberStart = Get16(B + 34);
  C.InternalAttributes = Get16(B + 36);
  C.ExternalAttributes = Get32(B + 38);
  C.LocalHeaderOffset = Get32(B + 42);
  std::string Name = ReadPart(Stream, C.NameLength, "目录区");
  FName = DecodeName(Name);
  FExtra = ReadPart(Stream, C.ExtraLength, "目录区");
  std::string Comment = ReadPart(Stream, C.CommentLength, "目录区");
  FComment = DecodeComment(Comment);
  if (const char* Fault = TakeZip64Fields(FExtra, &C.UncompressedSize, &C.CompressedSize, &C.LocalHeaderOffset,
                                          &C.DiskNumberStart))
    Fail(Fault);
  FHasCentral = true;
  FRead = std::make_shared<TZipReadRecords>();
  FRead->Central.reserve(CentralHeaderSize + Name.size() + FExtra.size() + Comment.size());
  FRead->Central.append(B, CentralHeaderSize).append(Name).append(FExtra).append(Comment);
}

void TZipFileEntry::ReadLocalHeader(TStream* Stream) {
  char B[LocalHeaderSize];
  if (Stream->Read(B, LocalHeaderSize) != LocalHeaderSize || Get32(B) != LocalSignature) {
    if (FHasCentral) Fail("压缩文件目录区已损坏，找不到文件头");
    Raise("压缩文件不完整，无法读取文件头");
  }
  TZipLocalRecord& L = FLocalRecord;
  GetSharedFields(B + 4, L);
  std::string Name = ReadPart(Stream, L.NameLength, "文件名");
  // Named before the rest is read, so that an archive cut short from here
  // on says which entry it lost.
  if (!FHasCentral) FName = DecodeName(Name);
  std::string Extra = ReadPart(Stream, L.ExtraLength, "文件头");
  if (FRead) FRead->Local.append(B, LocalHeaderSize).append(Name).append(Extra);
  std::string_view Zip64Block;
  // With a ZIP64 block in the local header the descriptor's sizes are 8 bytes.
  FZip64Descriptor = FindZip64Block(Extra, Zip64Block);
  if (!(L.Flags & FlagDescriptor))
    if (const char* Fault = TakeZip64Fields(Extra, &L.UncompressedSize, &L.CompressedSize, nullptr, nullptr))
      Fail(Fault);
  if (!FHasCentral) FExtra = std::move(Extra);
  if (L.Flags & FlagDescriptor) {
    // The sizes follow the data; only the central record knows them here.
    if (!FHasCentral) Fail("压缩文件不完整，缺少目录区，无法确定文件大小");
    L.CRC32 = FCentralRecord.CRC32;
    L.CompressedSize = FCentralRecord.CompressedSize;
    L.UncompressedSize = FCentralRecord.UncompressedSize;
  }
  FCompressionLevel = LevelFromFlags(L.Flags);
  int64_t Start = Stream->GetPosition();
  if (int64_t(L.CompressedSize) > Stream->GetSize() - Start) Fail("压缩文件不完整或文件大小超出压缩文件范围");
  if (L.Method == 8 && uint64_t(L.UncompressedSize) > uint64_t(L.CompressedSize) * MaxDeflateRatio + 1024)
    Fail("文件大小超出压缩文件范围");
  if (FSource) {
    FDataPos = Start;
    Stream->Seek(int64_t(L.CompressedSize), soCurrent);
  } else {
    FData = ReadPart(Stream, L.CompressedSize, "文件数据");
  }
}

std::string_view TZipFileEntry::Stored(std::string& Scratch) {
  if (!FSource) return FData;
  std::lock_guard<std::mutex> Hold(FSource->Lock);
  FSource->Reader.SetPosition(FDataPos);
  Scratch = ReadPart(&FSource->Reader, FLocalRecord.CompressedSize, "文件数据");
  return Scratch;
}

void TZipFileEntry::HoldStored() {
  if (!FSource) return;
  std::string Scratch;
  Stored(Scratch);
  FData = std::move(Scratch);
  FSource.reset();
}

void TZipFileEntry::ReadDataDescriptor(TStream* Stream) {
  if (!(FLocalRecord.Flags & FlagDescriptor)) return;
  // A descriptor repeats CRC and sizes, after its signature or, with older
  // writers, without one. Anything else is left where it is, and an entry
  // whose descriptor is not known cannot be copied as it came.
  const int64_t Width = FZip64Descriptor ? 8 : 4, Bare = 4 + 2 * Width;
  char B[24];
  const int64_t N = Stream->Read(B, 4 + Bare);
  const TZipLocalRecord& L = FLocalRecord;
  auto Size = [Width](const char* P) { return Width == 8 ? Get64(P) : Get32(P); };
  auto Repeats = [&](const char* P) {
    return Get32(P) == L.CRC32 && Size(P + 4) == L.CompressedSize && Size(P + 4 + Width) == L.UncompressedSize;
  };
  int64_t Length = 0;
  if (N == 4 + Bare && Get32(B) == DescriptorSignature && Repeats(B + 4))
    Length = 4 + Bare;
  else if (N >= Bare && Repeats(B))
    Length = Bare;
  Stream->Seek(Length - N, soCurrent);
  if (!FRead) return;
  if (Length > 0)
    FRead->Descriptor.assign(B, size_t(Length));
  else
    FRead.reset();
}

void TZipFileEntry::KeepReadFields() {
  if (!FRead) return;
  FRead->LocalFields = FLocalRecord;
  FRead->CentralFields = FCentralRecord;
  FRead->Name = FName;
  FRead->Extra = FExtra;
  FRead->Comment = FComment;
}

bool TZipFileEntry::KeepsReadName() const {
  return FRead && FZipFile && FZipFile->GetKeepReadRecords() && FName == FRead->Name && FComment == FRead->Comment;
}

bool TZipFileEntry::AsRead() const {
  if (!KeepsReadName() || FExtra != FRead->Extra || !(FLocalRecord == FRead->LocalFields)) return false;
  // Only the 32-bit offset is moved in a record copied as it came: one that
  // gives its offset in the ZIP64 block is written anew.
  if (Get32(FRead->Central.data() + 42) == Zip64Marker) return false;
  // Where the local header lies is for the writer to say.
  TZipCentralRecord Now = FCentralRecord, Then = FRead->CentralFields;
  Now.LocalHeaderOffset = Then.LocalHeaderOffset = 0;
  return Now == Then;
}

void TZipFileEntry::WriteLocalHeader(TStream* Stream) {
  const int64_t Offset = Stream->GetPosition();
  if (Offset > int64_t(0xFFFFFFFFu)) Fail("压缩文件超过 4GB");
  std::string Scratch;
  FWritingAsRead = AsRead();
  if (FWritingAsRead) {
    FCentralRecord.LocalHeaderOffset = uint32_t(Offset);
    Stream->WriteString(FRead->Local);
    std::string_view Data = Stored(Scratch);
    Stream->WriteBuffer(Data.data(), int64_t(Data.size()));
    return;
  }
  TZipLocalRecord& L = FLocalRecord;
  // An entry that never got data holds no deflate stream at all, which other
  // readers reject; stored, it is a plain empty file to everyone.
  if (L.Method == 8 && StoredSize() == 0 && L.UncompressedSize == 0) L.Method = 0;
  const bool KeepName = KeepsReadName();
  const std::string_view Name = KeepName ? FRead->NameBytes() : std::string_view(FName);
  const std::string Extra = WithoutZip64Block(FExtra);
  if (Name.size() > 0xFFFF || Extra.size() > 0xFFFF || FComment.size() > 0xFFFF) Fail("文件名过长");
  if (KeepName)
    L.Flags = uint16_t((L.Flags & ~FlagUTF8) | (FRead->LocalFields.Flags & FlagUTF8));
  // Non-ASCII names go out as UTF-8 and say so, which every current tool reads.
  else if (IsAscii(FName) && IsAscii(FComment))
    L.Flags &= uint16_t(~FlagUTF8);
  else
    L.Flags |= FlagUTF8;
  L.NameLength = uint16_t(Name.size());
  L.ExtraLength = uint16_t(Extra.size());
  CopyLocalToCentral();
  // Info-ZIP's unzip pushes every name of an MS-DOS-made entry through its
  // OEM code page, even one flagged as UTF-8; naming the maker NTFS (whose
  // attributes read the same) keeps such names intact.
  if (!KeepName && (L.Flags & FlagUTF8) && (FCentralRecord.VersionMadeBy >> 8) == HostMSDOS)
    FCentralRecord.VersionMadeBy = uint16_t(HostNTFS << 8 | (FCentralRecord.VersionMadeBy & 0xFF));
  FCentralRecord.LocalHeaderOffset = uint32_t(Offset);
  std::string H;
  H.reserve(LocalHeaderSize + Name.size() + Extra.size());
  Put32(H, LocalSignature);
  PutSharedFields(H, L);
  H += Name;
  H += Extra;
  Stream->WriteString(H);
  std::string_view Data = Stored(Scratch);
  Stream->WriteBuffer(Data.data(), int64_t(Data.size()));
}

void TZipFileEntry::WriteDataDescriptor(TStream* Stream) {
  if (FWritingAsRead) {
    Stream->WriteString(FRead->Descriptor);
    return;
  }
  // Flag bit 3 tells every reader that a descriptor follows the data,
  // whatever the method: a stored entry without one is a broken archive.
  if (!(FLocalRecord.Flags & FlagDescriptor)) return;
  std::string D;
  Put32(D, DescriptorSignature);
  Put32(D, FLocalRecord.CRC32);
  Put32(D, FLocalRecord.CompressedSize);
  Put32(D, FLocalRecord.UncompressedSize);
  Stream->WriteString(D);
}

void TZipFileEntry::WriteCentralHeader(TStream* Stream) {
  TZipCentralRecord& C = FCentralRecord;
  std::string H;
  if (FWritingAsRead) {
    std::string Offset;
    Put32(Offset, C.LocalHeaderOffset);
    H = FRead->Central;
    H.replace(42, 4, Offset);
    Stream->WriteString(H);
    return;
  }
  const bool KeepName = KeepsReadName();
  const std::string_view Name = KeepName ? FRead->NameBytes() : std::string_view(FName);
  const std::string_view Comment = KeepName ? FRead->CommentBytes() : std::string_view(FComment);
  C.CommentLength = uint16_t(Comment.size());
  Put32(H, CentralSignature);
  Put16(H, C.VersionMadeBy);
  PutSharedFields(H, C);
  Put16(H, C.CommentLength);
  Put16(H, C.DiskNumberStart);
  Put16(H, C.InternalAttributes);
  Put32(H, C.ExternalAttributes);
  Put32(H, C.LocalHeaderOffset);
  H += Name;
  H += WithoutZip64Block(FExtra);
  H += Comment;
  Stream->WriteString(H);
}

// ---------------------------------------------------------------- archive

static TZipFileEntry* AsEntry(const Ref<IZipFileEntry>& E) { return dynamic_cast<TZipFileEntry*>(E.get()); }

TZipFile::TZipFile(const std::string& Password) : FCompressionLevel(Z_DEFAULT_COMPRESSION) {
  SetPassword(Password);
}

TZipFile::~TZipFile() { Clear(); }

void TZipFile::SetPassword(const std::string& Password) {
  CheckPasswordLength(PasswordBytes(Password));
  FPassword = Password;
}

Ref<IZipFileEntry> TZipFile::GetEntry(int Index) {
  if (Index < 0 || Index >= FEntries.Count()) Raise("访问索引越界");
  return FEntries[Index];
}

Ref<IZipFileEntry> TZipFile::NewEntry(const std::string& Name, TDateTime Stamp, uint32_t Attributes) {
  Ref<TZipFileEntry> E = MakeRef<TZipFileEntry>(this);
  E->SetName(Name);
  E->SetDateTime(Stamp);
  E->SetAttributes(Attributes);
  E->CopyLocalToCentral();
  FEntries.Add(E);
  return E;
}

Ref<IZipFileEntry> TZipFile::AddEntry(const std::string& Name) { return NewEntry(ToZipEntryName(Name), Now(), 0); }

Ref<IZipFileEntry> TZipFile::AddBuffer(const std::string& Name, const void* Buffer, int64_t Size) {
  Ref<IZipFileEntry> E = AddEntry(Name);
  if (Size > 0) E->SetData(std::string_view(static_cast<const char*>(Buffer), size_t(Size)));
  return E;
}

Ref<IZipFileEntry> TZipFile::AddFile(const std::string& Name, const std::string& FileName) {
  if (!FileExists(FileName)) return nullptr;
  std::error_code Ec;
  uint32_t Attr = FileAttributes(FileName, fs::status(FileName, Ec));
  Ref<IZipFileEntry> E = NewEntry(ToZipEntryName(Name), FileDateTime(FileName), Attr);
  E->LoadFromFile(FileName);
  return E;
}

Ref<IZipFileEntry> TZipFile::AddStream(const std::string& Name, TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFile.AddStream: Stream is nil");
  Ref<IZipFileEntry> E = AddEntry(Name);
  Stream->SetPosition(0);
  E->SetData(Stream->ReadToEnd());
  return E;
}

int TZipFile::AddDirectory(const std::string& Dir, const std::string& BaseDir, bool Recurse, const std::string& Mask,
                           uint32_t Attributes) {
  if (!DirectoryExists(Dir)) Raise(Format("目录 %s 不存在", Dir.c_str()));
  std::error_code Ec;
  std::string Root = fs::canonical(Dir, Ec).string();
  return AddDirectoryIn(ExcludeTrailingPathDelimiter(Dir),
                        ExcludeTrailingPathDelimiter(BaseDir.empty() ? Dir : BaseDir), Recurse,
                        Mask.empty() ? "*.*" : Mask, Attributes == 0 ? DefaultAddAttributes : Attributes, Root);
}

int TZipFile::AddDirectoryIn(const std::string& Dir, const std::string& BaseDir, bool Recurse,
                             const std::string& Mask, uint32_t Attributes, const std::string& Root) {
  std::error_code Ec;
  std::vector<fs::directory_entry> Entries;
  for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) Entries.push_back(*It);
  std::sort(Entries.begin(), Entries.end(),
            [](const fs::directory_entry& A, const fs::directory_entry& B) { return A.path() < B.path(); });
  int Count = 0;
  for (const fs::directory_entry& DE : Entries) {
    std::string Name = DE.path().filename().string();
    if (IsDotOrDotDot(Name) || !MatchesMask(Name, Mask)) continue;
    std::string Path = PathJoin(Dir, Name);
    fs::file_status St = DE.symlink_status(Ec);
    if (Ec) continue;
    if (fs::is_symlink(St)) {
      // Links are taken only as files that stay inside the folder being added.
      if (!(Attributes & AttrSymLink)) continue;
      fs::path Target = fs::canonical(DE.path(), Ec);
      if (Ec || !fs::is_regular_file(Target, Ec)) continue;
      std::string T = Target.string();
      if (T.compare(0, Root.size(), Root) != 0 || (T.size() > Root.size() && T[Root.size()] != '/')) continue;
      St = fs::status(Target, Ec);
    }
    uint32_t Attr = FileAttributes(DE.path(), St);
    if ((Attr & AttrHidden) && !(Attributes & AttrHidden)) continue;
    bool IsDir = fs::is_directory(St);
    if (IsDir && !(Attributes & AttrDirectory)) continue;
    fs::path Rel = fs::path(Path).lexically_relative(BaseDir);
    std::string RelName = Rel.empty() || *Rel.begin() == ".." ? Path : Rel.string();
    ++Count;
    if (IsDir) {
      NewEntry(ToZipEntryName(RelName + "/"), FileDateTime(Path), Attr);
      if (Recurse) Count += AddDirectoryIn(Path, BaseDir, Recurse, Mask, Attributes, Root);
    } else {
      Ref<IZipFileEntry> E = NewEntry(ToZipEntryName(RelName), FileDateTime(Path), Attr);
      E->LoadFromFile(Path);
    }
  }
  return Count;
}

int TZipFile::IndexOf(const std::string& Name) {
  for (int I = FEntries.Count() - 1; I >= 0; --I)
    if (SameText(FEntries[I]->GetName(), Name)) return I;
  return -1;
}

void TZipFile::Clear() {
  for (int I = 0; I < FEntries.Count(); ++I) AsEntry(FEntries[I])->Detach();
  FEntries.Clear();
}

void TZipFile::Delete(int Index) {
  if (Index < 0 || Index >= FEntries.Count()) return;
  AsEntry(FEntries[Index])->Detach();
  FEntries.Delete(Index);
}

std::string DiskErrorText(int Code) {
  switch (Code) {
    case ENAMETOOLONG: return "文件名太长";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出了磁盘配额";
    case EFBIG: return "文件超出了系统允许的大小";
    case EACCES:
    case EPERM: return "没有写入的权限";
    case EROFS: return "磁盘是只读的";
    case EISDIR: return "已有同名的文件夹";
    case ENOTDIR: return "路径中有同名的文件";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    case EIO: return "磁盘读写出错";
    default: return Code != 0 ? Format("无法写入磁盘（错误 %d）", Code) : "无法写入磁盘";
  }
}

void TZipFile::ExtractAll(const std::string& Dir, const std::string& Mask) {
  struct TWork {
    TZipFileEntry* Entry;
    std::vector<std::string> Segments;
    bool IsDir;
  };
  // Every name is checked before the first byte is written, so a hostile
  // archive leaves nothing behind, inside the folder or out of it.
  std::vector<TWork> Work;
  for (int I = 0; I < FEntries.Count(); ++I) {
    TZipFileEntry* E = AsEntry(FEntries[I]);
    const std::string& Name = E->GetName();
    if (!MatchesMask(ZipEntryNameToPath(Name), Mask)) continue;
    TWork W{E, {}, (E->GetAttributes() & AttrDirectory) != 0 || (!Name.empty() && IsPathDelimiter(Name.back()))};
    if (!SafeSegments(Name, W.Segments))
      Raise(Format("文件名 %s 会解压到目标目录之外或含有控制字符，拒绝解压", Name.c_str()));
    Work.push_back(std::move(W));
  }
  std::string Root = ExcludeTrailingPathDelimiter(Dir);
  if (!ForceDirectories(Root)) Raise(Format("无法创建目录 %s", Root.c_str()));
  // Folders below Root are made one level at a time and never through a
  // link, so a link already lying in the target cannot redirect a write.
  std::set<std::string> Made;
  // What the disk refuses is told with the archive's entry and the reason,
  // never with the path of the folder it was extracted to.
  auto Refused = [](const TWork& W, int Code) {
    Raise(Format("无法解压文件 %s：%s", W.Entry->GetName().c_str(), DiskErrorText(Code).c_str()));
  };
  auto MakeDirs = [&](const TWork& W, size_t Count) {
    std::string P = Root;
    for (size_t I = 0; I < Count; ++I) {
      P += PathDelim;
      P += W.Segments[I];
      if (Made.count(P)) continue;
      struct stat St;
      if (::lstat(P.c_str(), &St) == 0) {
        if (!S_ISDIR(St.st_mode)) Refused(W, ENOTDIR);
      } else if (::mkdir(P.c_str(), 0755) != 0) {
        Refused(W, errno);
      }
      Made.insert(P);
    }
    return P;
  };
  for (TWork& W : Work) {
    if (W.IsDir) {
      MakeDirs(W, W.Segments.size());
      continue;
    }
    std::string Target = PathJoin(MakeDirs(W, W.Segments.size() - 1), W.Segments.back());
    struct stat St;
    // Replacing a link must not write through it.
    if (::lstat(Target.c_str(), &St) == 0 && S_ISLNK(St.st_mode)) ::unlink(Target.c_str());
    try {
      W.Entry->SaveToFile(Target);
    } catch (const EStreamError& E) {
      // The name came from the archive (a folder of that name, a name too
      // long for the disk) or the disk is full: the archive's failure.
      Refused(W, E.ErrorCode());
    }
  }
}

void TZipFile::ExtractToBuffer(const std::string& Name, void* Buffer, int64_t Size) {
  int I = IndexOf(Name);
  if (I < 0) return;
  std::string Content = FEntries[I]->GetData();
  if (Size <= 0) return;
  std::memset(Buffer, 0, size_t(Size));
  std::memcpy(Buffer, Content.data(), size_t(std::min<int64_t>(Size, int64_t(Content.size()))));
}

void TZipFile::ExtractToStream(const std::string& Name, TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFile.ExtractToStream: Stream is nil");
  int I = IndexOf(Name);
  if (I >= 0) AsEntry(FEntries[I])->WriteContent(Stream);
}

std::string TZipFile::ExtractToString(const std::string& Name) {
  int I = IndexOf(Name);
  return I < 0 ? std::string() : FEntries[I]->GetData();
}

void TZipFile::LoadFromFile(const std::string& FileName) {
  auto Source = std::make_shared<TZipSource>(FileName);
  FLoading = Source;
  try {
    LoadFromStream(&Source->Reader);
  } catch (...) {
    FLoading.reset();
    throw;
  }
  FLoading.reset();
}

void TZipFile::SaveToFile(const std::string& FileName) {
  // The file may be the one the entries' bytes still lie in.
  for (int I = 0; I < FEntries.Count(); ++I) AsEntry(FEntries[I])->HoldStored();
  TFileStream F(FileName, fmCreate);
  SaveToStream(&F);
}

void TZipFile::LoadFromStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFile.LoadFromStream: Stream is nil");
  Clear();
  FHeader.clear();
  FComment.clear();
  FReadComment.clear();
  FReadCommentBytes.clear();
  FEndRecord.clear();
  // Structure is read in small pieces; a read-ahead buffer keeps that from
  // reaching the source for every field.
  std::unique_ptr<TBufferedStreamReader> Own;
  if (!dynamic_cast<TBufferedStreamReader*>(Stream)) {
    int64_t P = Stream->GetPosition();
    Own = std::make_unique<TBufferedStreamReader>(Stream, 1024);
    Own->SetPosition(P);
    Stream = Own.get();
  }
  int64_t Size = Stream->GetSize();
  int64_t P = Stream->GetPosition();
  bool Preamble = false;
  char B[8];
  if (Stream->Read(B, 8) == 8 && std::memcmp(B, "HVD ", 4) == 0) {
    int64_t L = Get32(B + 4);
    if (Stream->GetPosition() + L < Size) {
      FHeader = ReadBytes(Stream, L, "文件头");
      Preamble = true;
    }
  }
  bool NoLocal = false;
  if (!Preamble) {
    Stream->SetPosition(P);
    NoLocal = !ScanForSignature(Stream, LocalSignature);
    if (!NoLocal) {
      int64_t S = Stream->GetPosition();
      Stream->SetPosition(P);
      FHeader = ReadBytes(Stream, S - P, "文件头");
    }
  }
  int64_t First = NoLocal ? Size : Stream->GetPosition();

  // The end record lies within the last 22 + 65535 bytes. A signature whose
  // comment would run past the end may stand in the comment of the real end
  // record. One that stands after that record's comment, though, is where
  // every other reader takes the end record to be: the archive tells two
  // stories (TwoStories), and is refused.
  auto FindEndRecord = [&](int64_t From, bool& TwoStories) -> int64_t {
    TwoStories = false;
    const int64_t TailStart = std::max(From, Size - int64_t(EndRecordSize + 0xFFFF));
    if (TailStart >= Size) return -1;
    Stream->SetPosition(TailStart);
    std::string Tail = ReadBytes(Stream, Size - TailStart, "目录区");
    int64_t Latest = -1;
    for (int64_t I = int64_t(Tail.size()) - EndRecordSize; I >= 0; --I) {
      if (Tail[size_t(I)] != 'P' || Get32(Tail.data() + I) != EndSignature) continue;
      if (Latest < 0) Latest = I;
      const int64_t CommentEnd = I + EndRecordSize + Get16(Tail.data() + I + 20);
      if (CommentEnd <= int64_t(Tail.size())) {
        TwoStories = Latest >= CommentEnd;
        return TailStart + I;
      }
    }
    return -1;
  };
  bool TwoStories = false;
  int64_t EndPos = FindEndRecord(First, TwoStories);
  if (TwoStories) Raise("压缩文件目录区已损坏");
  // Where the first local header's signature is spelt within the ZIP64 end
  // record or locator right before the end record (in a version, a count or
  // an offset), no entry comes before them: the archive has none.
  bool SignatureInZip64Records = false;
  if (EndPos >= 0 && !NoLocal && !Preamble && EndPos - P >= Zip64EndRecordSize + Zip64LocatorSize &&
      First > EndPos - Zip64EndRecordSize - Zip64LocatorSize) {
    Stream->SetPosition(EndPos - Zip64EndRecordSize - Zip64LocatorSize);
    const std::string Z = ReadBytes(Stream, Zip64EndRecordSize + Zip64LocatorSize, "目录区");
    SignatureInZip64Records =
        Get32(Z.data()) == Zip64EndSignature && Get32(Z.data() + Zip64EndRecordSize) == Zip64LocatorSignature;
  }
  if ((EndPos < 0 || SignatureInZip64Records) && !Preamble) {
    // An archive of no entries has no local header: its end records, telling
    // of an empty directory, are all of it, after any bytes in front. A
    // writer of ZIP64 records puts its ZIP64 end record and locator right
    // before the end record, which then may leave its counts to them (at
    // their markers): those records count the entries then, and are part of
    // the archive, not bytes in front. Whether the two agree is for the
    // directory's reading to say. A local header's signature in the comment
    // is no entry.
    const int64_t Empty = FindEndRecord(P, TwoStories);
    int64_t Start = Empty;
    bool NoEntries = false;
    if (Empty >= 0 && !TwoStories) {
      Stream->SetPosition(Empty);
      const std::string R = ReadBytes(Stream, EndRecordSize, "目录区");
      const char* Counts = R.data() + 8;
      if (Empty - P >= Zip64EndRecordSize + Zip64LocatorSize) {
        Stream->SetPosition(Empty - Zip64EndRecordSize - Zip64LocatorSize);
        const std::string Z = ReadBytes(Stream, Zip64EndRecordSize + Zip64LocatorSize, "目录区");
        if (Get32(Z.data()) == Zip64EndSignature && Get32(Z.data() + Zip64EndRecordSize) == Zip64LocatorSignature) {
          Start = Empty - Zip64EndRecordSize - Zip64LocatorSize;
          NoEntries = Get64(Z.data() + 24) == 0 && Get64(Z.data() + 32) == 0 && Get64(Z.data() + 40) == 0;
          Counts = nullptr;
        }
      }
      if (Counts) NoEntries = Get16(Counts) == 0 && Get16(Counts + 2) == 0 && Get32(Counts + 4) == 0;
    }
    if (NoEntries) {
      Stream->SetPosition(P);
      FHeader = ReadBytes(Stream, Start - P, "文件头");
      First = Start;
      EndPos = Empty;
    } else if (NoLocal) {
      Raise("压缩文件格式非法，无法读取文件头信息");
    }
  }
  Stream->SetPosition(First);
  if (EndPos < 0) {
    LoadEntriesWithoutDirectory(Stream, Size);
    return;
  }
  LoadEntriesFromDirectory(Stream, First, EndPos, Size);
}

void TZipFile::LoadEntriesWithoutDirectory(TStream* Stream, int64_t Size) {
  // Without the directory at the end the archive was cut short. Walking the
  // local headers names the entry that was cut, when there is one.
  char Sig[4];
  while (Stream->GetPosition() + 4 <= Size) {
    int64_t Pos = Stream->GetPosition();
    if (Stream->Read(Sig, 4) != 4 || Get32(Sig) != LocalSignature) break;
    Stream->SetPosition(Pos);
    Ref<TZipFileEntry> E = MakeRef<TZipFileEntry>(this);
    E->ReadLocalHeader(Stream);
    E->ReadDataDescriptor(Stream);
    E->CopyLocalToCentral();
    FEntries.Add(E);
  }
  Raise("压缩文件不完整，找不到目录区");
}

void TZipFile::LoadEntriesFromDirectory(TStream* Stream, int64_t First, int64_t EndPos, int64_t Size) {
  Stream->SetPosition(EndPos);
  FEndRecord = ReadBytes(Stream, EndRecordSize, "目录区");
  const char* R = FEndRecord.data();
  const uint32_t OwnDisk = Get16(R + 4), OwnCDDisk = Get16(R + 6);
  const uint64_t OwnOnDisk = Get16(R + 8), OwnTotal = Get16(R + 10), OwnCDSize = Get32(R + 12),
                 OwnCDOffset = Get32(R + 16);
  uint32_t Disk = OwnDisk, CDDisk = OwnCDDisk;
  uint64_t OnDisk = OwnOnDisk, Total = OwnTotal, CDSize = OwnCDSize, CDOffset = OwnCDOffset;
  FReadCommentBytes = ReadBytes(Stream, Get16(R + 20), "注释");
  FComment = FReadComment = DecodeComment(FReadCommentBytes);
  int64_t After = Stream->GetPosition();
  const std::string Damaged = "压缩文件目录区已损坏";
  // An archive of 65,535 entries or more is counted by a ZIP64 end record,
  // which lies with its locator right before the end record (where
  // Python's zipfile looks for it); the directory ends where it begins.
  bool Zip64 = false;
  uint64_t Named = 0;
  int64_t DirectoryEnd = EndPos;
  if (EndPos - First >= Zip64EndRecordSize + Zip64LocatorSize) {
    Stream->SetPosition(EndPos - Zip64EndRecordSize - Zip64LocatorSize);
    const std::string Z = ReadBytes(Stream, Zip64EndRecordSize + Zip64LocatorSize, "目录区");
    const char* L = Z.data() + Zip64EndRecordSize;
    if (Get32(Z.data()) == Zip64EndSignature && Get32(L) == Zip64LocatorSignature) {
      Zip64 = true;
      DirectoryEnd = EndPos - Zip64EndRecordSize - Zip64LocatorSize;
      if (Get32(L + 4) != 0 || Get32(L + 16) > 1) Raise("不支持分卷压缩文件");
      Named = Get64(L + 8);
      Disk = Get32(Z.data() + 16);
      CDDisk = Get32(Z.data() + 20);
      OnDisk = Get64(Z.data() + 24);
      Total = Get64(Z.data() + 32);
      CDSize = Get64(Z.data() + 40);
      CDOffset = Get64(Z.data() + 48);
    }
  }
  // Entries keep 32-bit offsets and sizes: an archive that needs more is
  // one of over 4 GB.
  if (CDSize >= 0xFFFFFFFFu || CDOffset >= 0xFFFFFFFFu) Raise("不支持 ZIP64 格式的压缩文件");
  if (Disk != 0 || CDDisk != 0 || OnDisk != Total) Raise("不支持分卷压缩文件");
  if (Zip64) {
    // The records' signatures alone may be spelt anywhere, in the name of
    // the directory's last record, say, where a record claiming part of the
    // directory (or another one hidden in an entry's data) would hide the
    // rest from us while other tools list it. A real one is named by its
    // locator as the place right after the directory it describes, and the
    // end record either leaves a field to it (its marker) or says the same.
    auto Agrees = [](uint64_t Own, uint64_t Marker, uint64_t Value) { return Own == Marker || Own == Value; };
    if (Named != CDOffset + CDSize || !Agrees(OwnDisk, 0xFFFF, Disk) || !Agrees(OwnCDDisk, 0xFFFF, CDDisk) ||
        !Agrees(OwnOnDisk, 0xFFFF, OnDisk) || !Agrees(OwnTotal, 0xFFFF, Total) ||
        !Agrees(OwnCDSize, 0xFFFFFFFF, CDSize) || !Agrees(OwnCDOffset, 0xFFFFFFFF, CDOffset))
      Raise(Damaged);
  }
  // The directory ends where the end records begin: a directory claimed
  // elsewhere, with bytes between it and them, or running into them, is
  // no directory this archive was written with. Offsets count from the
  // start of the archive as written; when bytes were put in front of it
  // later, every one of them moves by the same amount (Delta).
  if (int64_t(CDSize) > DirectoryEnd - First) Raise(Damaged);
  const int64_t DirectoryStart = DirectoryEnd - int64_t(CDSize);
  const int64_t Delta = DirectoryStart - int64_t(CDOffset);
  if (Delta < 0) Raise(Damaged);
  if (CDSize > 0) {
    char S[4];
    Stream->SetPosition(DirectoryStart);
    if (Stream->Read(S, 4) != 4 || Get32(S) != CentralSignature) Raise(Damaged);
  }
  Stream->SetPosition(DirectoryStart);
  std::string DirectoryBytes = ReadBytes(Stream, int64_t(CDSize), "目录区");
  // Where each record's local header lies, before any entry is made: the
  // records of a sound archive name headers of their own, so records that
  // share one are refused before they cost memory, however many there are.
  // The directory holds as many records as its size takes, as every other
  // reader walks it: the end record's 16 bits count them only modulo
  // 65,536 when no ZIP64 record says more, and a count taken for all of
  // them would drop every entry past it. A count that disagrees even so
  // tells of a damaged directory. A record that cannot be walked is left
  // to the reading below, which says what is wrong with it.
  struct THeaderAt {
    uint32_t Offset;  // as written
    uint32_t Record;  // where the record starts in the directory
  };
  std::vector<THeaderAt> Headers;
  Headers.reserve(DirectoryBytes.size() / CentralHeaderSize);
  bool Walked = true;
  for (size_t At = 0; At < DirectoryBytes.size();) {
    const char* P = DirectoryBytes.data() + At;
    if (DirectoryBytes.size() - At < size_t(CentralHeaderSize) || Get32(P) != CentralSignature) {
      Walked = false;
      break;
    }
    const size_t Length = size_t(CentralHeaderSize) + Get16(P + 28) + Get16(P + 30) + Get16(P + 32);
    if (Length > DirectoryBytes.size() - At) {
      Walked = false;
      break;
    }
    // An offset at its marker is in the record's ZIP64 block.
    uint32_t Size = Get32(P + 24), Packed = Get32(P + 20), Offset = Get32(P + 42);
    uint16_t Disk = Get16(P + 34);
    const size_t NameLength = Get16(P + 28);
    const std::string_view Extra = std::string_view(DirectoryBytes).substr(At + CentralHeaderSize + NameLength, Get16(P + 30));
    if (const char* Fault = TakeZip64Fields(Extra, &Size, &Packed, &Offset, &Disk)) {
      const std::string Name = DecodeName(DirectoryBytes.substr(At + size_t(CentralHeaderSize), NameLength));
      Raise(Format("%s（文件 %s）", Fault, Name.c_str()));
    }
    Headers.push_back({Offset, uint32_t(At)});
    At += Length;
  }
  const uint64_t Walk = Headers.size();
  if (Walked && (Zip64 ? Walk != Total : (Walk & 0xFFFF) != Total)) Raise(Damaged);
  std::sort(Headers.begin(), Headers.end(), [](const THeaderAt& A, const THeaderAt& B) {
    return A.Offset != B.Offset ? A.Offset < B.Offset : A.Record < B.Record;
  });
  const char* Overlapping = "压缩文件中的文件数据互相重叠";
  // Of the records sharing a header, the first in the directory's order
  // after one that came before it is named.
  uint32_t Shared = UINT32_MAX;
  for (size_t I = 1; I < Headers.size(); ++I)
    if (Headers[I].Offset == Headers[I - 1].Offset) Shared = std::min(Shared, Headers[I].Record);
  if (Shared != UINT32_MAX) {
    const char* P = DirectoryBytes.data() + Shared;
    const std::string Name = DecodeName(DirectoryBytes.substr(Shared + size_t(CentralHeaderSize), Get16(P + 28)));
    Raise(Format("%s（文件 %s）", Overlapping, Name.c_str()));
  }
  TMemoryStream Directory(std::move(DirectoryBytes));
  uint64_t Records = 0;
  while (Directory.GetPosition() < Directory.GetSize()) {
    Ref<TZipFileEntry> E = MakeRef<TZipFileEntry>(this);
    E->ReadCentralHeader(&Directory);
    const uint32_t Offset = E->FCentralRecord.LocalHeaderOffset;
    int64_t Local = int64_t(Offset) + Delta;
    if (Local < 0 || Local >= Size) E->Fail("压缩文件目录区已损坏，找不到文件头");
    Stream->SetPosition(Local);
    if (FLoading && Stream == &FLoading->Reader) E->FSource = FLoading;
    E->ReadLocalHeader(Stream);
    E->ReadDataDescriptor(Stream);
    E->KeepReadFields();
    // Entries of a sound archive share no bytes: each, header, data and
    // descriptor, ends before the next header or the directory begins.
    // Records pointing into each other's bytes would let a small file fill
    // the memory (or the disk) many times over.
    auto Next = std::upper_bound(Headers.begin(), Headers.end(), Offset,
                                 [](uint32_t O, const THeaderAt& H) { return O < H.Offset; });
    const int64_t Bound =
        Next == Headers.end() ? DirectoryStart : std::min(DirectoryStart, int64_t(Next->Offset) + Delta);
    if (Local >= DirectoryStart || Stream->GetPosition() > Bound) E->Fail(Overlapping);
    FEntries.Add(E);
    ++Records;
  }
  if (Zip64 ? Records != Total : (Records & 0xFFFF) != Total) Raise(Damaged);
  Stream->SetPosition(After);
}

void TZipFile::SaveToStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TZipFile.SaveToStream: Stream is nil");
  if (!FHeader.empty()) {
    std::string H = "HVD ";
    Put32(H, uint32_t(FHeader.size()));
    Stream->WriteString(H);
    Stream->WriteString(FHeader);
  }
  for (int I = 0; I < FEntries.Count(); ++I) {
    TZipFileEntry* E = AsEntry(FEntries[I]);
    E->WriteLocalHeader(Stream);
    E->WriteDataDescriptor(Stream);
  }
  int64_t C = Stream->GetPosition();
  for (int I = 0; I < FEntries.Count(); ++I) AsEntry(FEntries[I])->WriteCentralHeader(Stream);
  int64_t End = Stream->GetPosition();
  const std::string& Comment = FKeepReadRecords && FComment == FReadComment ? FReadCommentBytes : FComment;
  if (End > int64_t(0xFFFFFFFFu) || Comment.size() > 0xFFFF) Raise("压缩文件超过 4GB");
  const int64_t Count = FEntries.Count();
  if (Count >= Zip64Count) {
    // The end record cannot count them: a ZIP64 end record and its locator
    // do, as every current tool writes and reads them.
    std::string Z;
    Put32(Z, Zip64EndSignature);
    Put64(Z, Zip64EndRecordSize - 12);
    Put16(Z, 45);
    Put16(Z, 45);
    Put32(Z, 0);
    Put32(Z, 0);
    Put64(Z, uint64_t(Count));
    Put64(Z, uint64_t(Count));
    Put64(Z, uint64_t(End - C));
    Put64(Z, uint64_t(C));
    Put32(Z, Zip64LocatorSignature);
    Put32(Z, 0);
    Put64(Z, uint64_t(End));
    Put32(Z, 1);
    Stream->WriteString(Z);
  }
  std::string R;
  Put32(R, EndSignature);
  Put16(R, 0);
  Put16(R, 0);
  Put16(R, uint16_t(std::min(Count, Zip64Count)));
  Put16(R, uint16_t(std::min(Count, Zip64Count)));
  Put32(R, uint32_t(End - C));
  Put32(R, uint32_t(C));
  Put16(R, uint16_t(Comment.size()));
  FEndRecord = R;
  Stream->WriteString(R);
  Stream->WriteString(Comment);
}

// ---------------------------------------------------------------- readers

TBufferedStreamReader::TBufferedStreamReader(TStream* Source, int BufferSize)
    : FSource(Source), FSourceSize(Source ? Source->GetSize() : 0), FBufferSize(BufferSize),
      FBuffer(size_t(BufferSize)) {
  LUMEN_ASSERT(Source != nullptr, "TBufferedStreamReader.Create: Source is nil");
  LUMEN_ASSERT(BufferSize > 0, "TBufferedStreamReader.Create: BufferSize must be positive");
}

int64_t TBufferedStreamReader::Read(void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count <= 0 || FPosition >= FSourceSize) return 0;
  Count = std::min(Count, FSourceSize - FPosition);
  char* Out = static_cast<char*>(Buffer);
  int64_t Done = 0;
  if (FBufferStart >= 0 && FPosition >= FBufferStart && FPosition < FBufferStart + FBufferCount) {
    int64_t N = std::min(Count, FBufferStart + FBufferCount - FPosition);
    std::memcpy(Out, FBuffer.data() + (FPosition - FBufferStart), size_t(N));
    Done = N;
    FPosition += N;
  }
  int64_t Left = Count - Done;
  if (Left >= FBufferSize) {
    int64_t Direct = Left / FBufferSize * FBufferSize;
    FSource->Seek(FPosition, soBeginning);
    int64_t Got = FSource->Read(Out + Done, Direct);
    if (Got > 0) {
      Done += Got;
      FPosition += Got;
    }
    if (Got < Direct) return Done;
    Left = Count - Done;
  }
  if (Left > 0) {
    FBufferStart = -1;
    FSource->Seek(FPosition, soBeginning);
    FBufferCount = FSource->Read(FBuffer.data(), FBufferSize);
    FBufferStart = FPosition;
    int64_t N = std::min(Left, FBufferCount);
    if (N > 0) {
      std::memcpy(Out + Done, FBuffer.data(), size_t(N));
      Done += N;
      FPosition += N;
    }
  }
  return Done;
}

int64_t TBufferedStreamReader::Write(const void*, int64_t) { Raise("Internal Error: class can not write."); }

int64_t TBufferedStreamReader::Seek(int64_t Offset, int Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FSourceSize + Offset; break;
    default: break;
  }
  return FPosition;
}

TStream* TBufferedFileReader::Open(const std::string& FileName) {
  return new TFileStream(FileName, fmOpenRead | fmShareDenyWrite);
}

TBufferedFileReader::TBufferedFileReader(const std::string& FileName) : TBufferedStreamReader(Open(FileName), 1024) {}

TBufferedFileReader::~TBufferedFileReader() { delete FSource; }

// ---------------------------------------------------------------- routines

Ref<IZipFile> NewZipFile(const std::string& Password) { return MakeRef<TZipFile>(Password); }

Ref<IZipFile> OpenZipFile(const std::string& FileName, const std::string& Password) {
  Ref<IZipFile> Z = NewZipFile(Password);
  Z->LoadFromFile(FileName);
  return Z;
}

bool IsZipFile(const std::string& FileName) {
  TBufferedFileReader R(FileName);
  char B[64];
  // An archive of no entries is its end record alone, or its ZIP64 end
  // record, locator and end record.
  auto Opens = [](const char* P) {
    const uint32_t S = Get32(P);
    return S == LocalSignature || S == EndSignature || S == Zip64EndSignature;
  };
  if (R.Read(B, 4) != 4) return false;
  if (Opens(B)) return true;
  if (std::memcmp(B, "HVD ", 4) == 0) {
    if (R.Read(B, 4) != 4) return false;
    R.Seek(Get32(B), soCurrent);
    return R.Read(B, 4) == 4 && Opens(B);
  }
  int64_t N = 4 + R.Read(B + 4, 60);
  for (int64_t I = 0; I + 4 <= N; ++I)
    if (Opens(B + I)) return true;
  return false;
}

std::string ToZipEntryName(std::string_view Path) {
  std::string S(Path);
  std::replace(S.begin(), S.end(), '\\', '/');
  size_t P = S.find(":/");
  if (P != std::string::npos) S.erase(0, P + 2);
  P = S.find("//");
  if (P != std::string::npos) {
    S.erase(0, P + 2);
    for (int K = 0; K < 2; ++K) {
      size_t Q = S.find('/');
      S.erase(0, Q == std::string::npos ? S.size() : Q + 1);
    }
  }
  // The root of an absolute path here is what a drive is there.
  size_t Lead = S.find_first_not_of('/');
  S.erase(0, Lead == std::string::npos ? S.size() : Lead);
  return S;
}

std::string ZipEntryNameToPath(std::string_view Name) {
  std::string S(Name);
  for (char& C : S)
    if (IsPathDelimiter(C)) C = PathDelim;
  return S;
}
