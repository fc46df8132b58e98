#include "OstraPictureArchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QSaveFile>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

#include <zlib.h>

#include "OstraUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"

namespace {

std::mutex GArchiveLock;
Ref<IZipFile> GArchive;

// Pictures decoded ahead belong to the store they were read from.
void DropDecodingAhead();

}  // namespace

TOstraPicture::TOstraPicture() = default;

TOstraPicture::~TOstraPicture() { Clear(); }

QPixmap TOstraPicture::Pixmap() const { return FMovie ? FMovie->currentPixmap() : FPixmap; }

QSize TOstraPicture::Size() const { return FMovie ? FMovie->frameRect().size() : FPixmap.size(); }

void TOstraPicture::SetPixmap(const QPixmap& Pixmap, const std::string& Format) {
  Clear();
  FPixmap = Pixmap;
  FFormat = Format;
}

void TOstraPicture::SetMovie(const QByteArray& Bytes) {
  Clear();
  FMovieBytes = Bytes;
  FMovieBuffer = std::make_unique<QBuffer>(&FMovieBytes);
  FMovieBuffer->open(QIODevice::ReadOnly);
  FMovie = std::make_unique<QMovie>(FMovieBuffer.get(), "gif");
  FMovie->setCacheMode(QMovie::CacheAll);
  FMovie->start();
  FFormat = "GIF";
}

void TOstraPicture::Clear() {
  if (FMovie) FMovie->stop();
  FMovie.reset();
  FMovieBuffer.reset();
  FMovieBytes.clear();
  FPixmap = QPixmap();
  FFormat.clear();
}

void OpenPictureArchive() {
  Ref<IZipFile> Archive = OpenZipFile(IncludeTrailingPathDelimiter(TOstraSysUtils::GetProgramDir()) + "Files.zip", "");
  DropDecodingAhead();
  std::lock_guard<std::mutex> Lock(GArchiveLock);
  GArchive = Archive;
}

void ClosePictureArchive() {
  DropDecodingAhead();
  std::lock_guard<std::mutex> Lock(GArchiveLock);
  GArchive = nullptr;
}

Ref<IZipFile> GetPictureArchive() {
  {
    std::lock_guard<std::mutex> Lock(GArchiveLock);
    if (GArchive) return GArchive;
  }
  OpenPictureArchive();
  std::lock_guard<std::mutex> Lock(GArchiveLock);
  return GArchive;
}

std::string DetectPictureFormat(TStream* Stream) {
  if (Stream->GetSize() == 0) return "";
  Stream->SetPosition(0);
  uint8_t Bytes[2] = {0, 0};
  int64_t Got = Stream->Read(Bytes, 2);
  Stream->SetPosition(0);
  if (Got != 2) return "ERR";
  switch (uint16_t(Bytes[0] | (Bytes[1] << 8))) {
    case 0x4D42: return "BMP";
    case 0xD8FF: return "JPEG";
    case 0x4947: return "GIF";
    case 0x5089: return "PNG";
    default: return "ERR";
  }
}

namespace {

// A picture decoded without touching any window object, so that any thread
// may do it; the pixmap or animation is made from it on the main thread.
struct TDecodedPicture {
  bool Ok = false;
  std::string Format;
  QImage Image;           // still pictures
  QByteArray MovieBytes;  // GIF: the animation reads its bytes as it runs
};

// The pixel format the screen's pixmap would convert the picture to, chosen
// here so that the conversion runs where the decoding does: opaque pictures
// lose their unused alpha channel, the others are premultiplied. The pixels
// drawn are the same either way.
void PrepareForPixmap(QImage& Image) {
  if (Image.format() != QImage::Format_ARGB32) return;
  bool Opaque = true;
  for (int Y = 0; Y < Image.height() && Opaque; ++Y) {
    auto* Line = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
    for (int X = 0; X < Image.width(); ++X)
      if (qAlpha(Line[X]) != 255) {
        Opaque = false;
        break;
      }
  }
  if (Opaque)
    Image.reinterpretAsFormat(QImage::Format_RGB32);
  else
    Image.convertTo(QImage::Format_ARGB32_Premultiplied);
}

TDecodedPicture DecodePicture(TStream* Stream) {
  TDecodedPicture Result;
  try {
    std::string Format = DetectPictureFormat(Stream);
    if (Format.empty() || Format == "ERR") return Result;
    // A memory stream is decoded in place; other streams are read first.
    std::string Bytes;
    QByteArray Data;
    if (auto* Memory = dynamic_cast<TMemoryStream*>(Stream)) {
      Data = QByteArray::fromRawData(Memory->Memory(), qsizetype(Memory->GetSize()));
    } else {
      Bytes.resize(size_t(Stream->GetSize()));
      Stream->SetPosition(0);
      Stream->ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
      Data = QByteArray::fromRawData(Bytes.data(), qsizetype(Bytes.size()));
    }
    // The format is decided by the bytes alone: the decoder is told which,
    // and goes straight to it instead of loading every image plugin to ask.
    const char* QtFormat = Format == "GIF" ? "gif" : Format == "BMP" ? "bmp" : Format == "JPEG" ? "jpeg" : "png";
    QBuffer Buffer(&Data);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader Reader(&Buffer, QtFormat);
    Reader.setAutoDetectImageFormat(false);
    QImage Image;
    if (!Reader.read(&Image)) return Result;
    if (Format == "GIF") {
      Result.MovieBytes = QByteArray(Data.constData(), Data.size());
    } else {
      PrepareForPixmap(Image);
      Result.Image = std::move(Image);
    }
    Result.Format = Format;
    Result.Ok = true;
  } catch (const std::exception&) {
    Result.Ok = false;
  }
  return Result;
}

bool ApplyDecodedPicture(TDecodedPicture&& Decoded, TOstraPicture& Picture) {
  if (!Decoded.Ok) return false;
  if (Decoded.Format == "GIF")
    Picture.SetMovie(Decoded.MovieBytes);
  else
    Picture.SetPixmap(QPixmap::fromImage(std::move(Decoded.Image)), Decoded.Format);
  return true;
}

// Entries are read one at a time; decoding runs side by side.
std::mutex GExtractLock;

// ---------------------------------------------------------------------------
// The cache file: a header, an index, then the pixel rows of each picture
// as the decoder left them. It is this machine's own file, written and read
// by the same build, so numbers are stored as they lie in memory. Each
// record carries the CRC-32 of its pixel bytes, checked when the picture is
// taken: a disk or a crash can damage pixels that the index cannot tell.
// Files of the first layout (no pixel checksums) have another magic and are
// simply not used.

const char kCacheMagic[8] = {'O', 'S', 'T', 'R', 'P', 'X', '0', '2'};
constexpr uint64_t kCacheLimit = 64u << 20;  // pixel bytes written at most

struct TCacheRecord {
  uint32_t Crc = 0;
  uint64_t Size = 0;
  uint8_t Kind = 0;  // 1 PNG, 2 BMP, 3 JPEG
  int32_t Format = 0, Width = 0, Height = 0, BytesPerLine = 0;
  uint64_t Offset = 0, Length = 0;
  uint32_t PixelCrc = 0;  // of the Length bytes at Offset
};

uint32_t PixelChecksum(const uchar* Bits, uint64_t Length) {
  uLong Crc = crc32(0L, Z_NULL, 0);
  while (Length > 0) {
    const uInt Piece = uInt(std::min<uint64_t>(Length, 1u << 30));
    Crc = crc32(Crc, Bits, Piece);
    Bits += Piece;
    Length -= Piece;
  }
  return uint32_t(Crc);
}

const char* KindName(uint8_t Kind) { return Kind == 1 ? "PNG" : Kind == 2 ? "BMP" : Kind == 3 ? "JPEG" : ""; }
uint8_t KindOf(const std::string& Format) {
  return Format == "PNG" ? 1 : Format == "BMP" ? 2 : Format == "JPEG" ? 3 : 0;
}

// Formats whose pixels stand alone (no colour table), and the bytes a row
// of Width pixels needs in them.
bool CacheableFormat(int32_t Format) {
  switch (QImage::Format(Format)) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
      return true;
    default:
      return false;
  }
}

struct TMappedCache {
  QFile File;
  const uchar* Data = nullptr;
  qint64 Size = 0;
  std::map<std::string, TCacheRecord> Records;  // by lower-case name
  ~TMappedCache() {
    if (Data) File.unmap(const_cast<uchar*>(Data));
  }
};

// Reads the index of a cache file; any fault in it leaves the whole file
// unused.
class TCacheReader {
public:
  TCacheReader(const uchar* Data, qint64 Size) : FData(Data), FSize(uint64_t(Size)) {}
  template <class T>
  bool Get(T& Value) {
    if (FSize - FPos < sizeof(T)) return false;
    std::memcpy(&Value, FData + FPos, sizeof(T));
    FPos += sizeof(T);
    return true;
  }
  bool GetText(std::string& Text) {
    uint32_t Length = 0;
    if (!Get(Length) || FSize - FPos < Length) return false;
    Text.assign(reinterpret_cast<const char*>(FData + FPos), Length);
    FPos += Length;
    return true;
  }
  uint64_t Size() const { return FSize; }

private:
  const uchar* FData;
  uint64_t FSize;
  uint64_t FPos = 0;
};

bool ReadCacheIndex(TMappedCache& Cache) {
  TCacheReader R(Cache.Data, Cache.Size);
  char Magic[8];
  std::string Version;
  uint32_t Count = 0;
  if (!R.Get(Magic) || std::memcmp(Magic, kCacheMagic, 8) != 0) return false;
  if (!R.GetText(Version) || Version != qVersion() || !R.Get(Count)) return false;
  for (uint32_t I = 0; I < Count; ++I) {
    std::string Name;
    TCacheRecord Rec;
    if (!R.GetText(Name) || !R.Get(Rec.Crc) || !R.Get(Rec.Size) || !R.Get(Rec.Kind) || !R.Get(Rec.Format) ||
        !R.Get(Rec.Width) || !R.Get(Rec.Height) || !R.Get(Rec.BytesPerLine) || !R.Get(Rec.Offset) ||
        !R.Get(Rec.Length) || !R.Get(Rec.PixelCrc))
      return false;
    if (!*KindName(Rec.Kind) || !CacheableFormat(Rec.Format) || Rec.Width <= 0 || Rec.Height <= 0 ||
        Rec.Width > 32767 || Rec.Height > 32767)
      return false;
    const uint64_t Depth = uint64_t(QImage::toPixelFormat(QImage::Format(Rec.Format)).bitsPerPixel());
    if (uint64_t(Rec.BytesPerLine) < (uint64_t(Rec.Width) * Depth + 7) / 8 || Rec.BytesPerLine % 4 != 0 ||
        Rec.Length != uint64_t(Rec.BytesPerLine) * uint64_t(Rec.Height) || Rec.Offset % 16 != 0 ||
        Rec.Offset > R.Size() || Rec.Length > R.Size() - Rec.Offset)
      return false;
    Cache.Records[Name] = Rec;
  }
  return true;
}

std::mutex GCacheLock;
std::string GCacheFile;
bool GCacheRead = false;
std::shared_ptr<TMappedCache> GCache;
std::atomic<int> GCacheHits{0};
struct TFreshPicture {
  std::string Name;
  uint32_t Crc;
  uint64_t Size;
  uint8_t Kind;
  QImage Image;
};
std::map<std::string, TFreshPicture> GFresh;  // by lower-case name

// The mapped cache file, read on first use; null when there is none.
std::shared_ptr<TMappedCache> CacheMap() {
  std::lock_guard<std::mutex> Lock(GCacheLock);
  if (GCacheFile.empty()) return nullptr;
  if (!GCacheRead) {
    GCacheRead = true;
    auto Cache = std::make_shared<TMappedCache>();
    Cache->File.setFileName(QString::fromStdString(GCacheFile));
    if (Cache->File.open(QIODevice::ReadOnly) && Cache->File.size() > 0) {
      Cache->Size = Cache->File.size();
      Cache->Data = Cache->File.map(0, Cache->Size);
      if (Cache->Data && ReadCacheIndex(*Cache)) GCache = Cache;
    }
  }
  return GCache;
}

// The picture the cache holds for this entry, its pixels left where they
// are mapped (the image keeps the mapping alive).
bool FromCache(const std::string& Key, uint32_t Crc, uint64_t Size, TDecodedPicture& Result) {
  std::shared_ptr<TMappedCache> Cache = CacheMap();
  if (!Cache) return false;
  auto It = Cache->Records.find(Key);
  if (It == Cache->Records.end() || It->second.Crc != Crc || It->second.Size != Size) return false;
  const TCacheRecord& Rec = It->second;
  if (PixelChecksum(Cache->Data + Rec.Offset, Rec.Length) != Rec.PixelCrc) {
    // One damaged picture makes the whole file suspect: it is no longer
    // used (pictures already taken from it passed their own check) and goes
    // from the disk, so that the next save writes a sound one.
    std::lock_guard<std::mutex> Lock(GCacheLock);
    if (GCache == Cache) {
      GCache = nullptr;
      QFile::remove(QString::fromStdString(GCacheFile));
    }
    return false;
  }
  auto* Keep = new std::shared_ptr<TMappedCache>(Cache);
  Result.Image = QImage(Cache->Data + Rec.Offset, Rec.Width, Rec.Height, Rec.BytesPerLine, QImage::Format(Rec.Format),
                        [](void* Info) { delete static_cast<std::shared_ptr<TMappedCache>*>(Info); }, Keep);
  if (Result.Image.isNull()) return false;
  Result.Format = KindName(Rec.Kind);
  Result.Ok = true;
  ++GCacheHits;
  return true;
}

void RememberDecoded(const std::string& Name, uint32_t Crc, uint64_t Size, const TDecodedPicture& Decoded) {
  uint8_t Kind = KindOf(Decoded.Format);
  if (!Decoded.Ok || !Kind || !CacheableFormat(Decoded.Image.format())) return;
  std::lock_guard<std::mutex> Lock(GCacheLock);
  if (GCacheFile.empty()) return;
  GFresh[LowerCase(Name)] = {Name, Crc, Size, Kind, Decoded.Image};
}

TDecodedPicture DecodeEntry(const Ref<IZipFile>& Archive, const std::string& Name) {
  TMemoryStream Stream;
  uint32_t Crc = 0;
  uint64_t Size = 0;
  bool Known = false;
  {
    std::lock_guard<std::mutex> Lock(GExtractLock);
    int Index = Archive->IndexOf(Name);
    if (Index >= 0) {
      Ref<IZipFileEntry> Entry = Archive->GetEntry(Index);
      Crc = Entry->GetCRC32();
      Size = uint64_t(Entry->GetSize());
      Known = true;
    }
  }
  TDecodedPicture Result;
  if (Known && FromCache(LowerCase(Name), Crc, Size, Result)) return Result;
  {
    std::lock_guard<std::mutex> Lock(GExtractLock);
    Archive->ExtractToStream(Name, &Stream);
  }
  Stream.SetPosition(0);
  Result = DecodePicture(&Stream);
  if (Known) RememberDecoded(Name, Crc, Size, Result);
  return Result;
}

// Pictures being decoded ahead on worker threads, by lower-case name, with
// how many controls wait for each.
struct TDecodeAhead {
  std::shared_future<TDecodedPicture> Result;
  int Claims = 0;
};
std::mutex GAheadLock;
std::map<std::string, TDecodeAhead> GAhead;

void DropDecodingAhead() {
  std::lock_guard<std::mutex> Lock(GAheadLock);
  GAhead.clear();
}

}  // namespace

bool LoadPictureFromStream(TStream* Stream, TOstraPicture& Picture) {
  return ApplyDecodedPicture(DecodePicture(Stream), Picture);
}

void StartPictureDecoding(const std::string& Name) {
  if (Name.empty()) return;
  std::string Key = LowerCase(Name);
  std::lock_guard<std::mutex> Lock(GAheadLock);
  auto It = GAhead.find(Key);
  if (It != GAhead.end()) {
    ++It->second.Claims;
    return;
  }
  Ref<IZipFile> Archive;
  try {
    Archive = GetPictureArchive();
  } catch (const std::exception&) {
    return;  // loading it later tells the same
  }
  auto Promise = std::make_shared<std::promise<TDecodedPicture>>();
  GAhead[Key] = {Promise->get_future().share(), 1};
  QThreadPool::globalInstance()->start([Promise, Archive, Name] {
    try {
      Promise->set_value(DecodeEntry(Archive, Name));
    } catch (...) {
      Promise->set_value(TDecodedPicture());
    }
  });
}

void ForgetPictureDecoding(const std::string& Name) {
  std::lock_guard<std::mutex> Lock(GAheadLock);
  auto It = GAhead.find(LowerCase(Name));
  if (It != GAhead.end() && --It->second.Claims <= 0) GAhead.erase(It);
}

QPixmap LoadFormPicture(const QString& Path) {
  QImageReader Reader(Path, Path.section('.', -1).toLower().toLatin1());
  Reader.setAutoDetectImageFormat(false);
  QImage Image;
  if (!Reader.read(&Image)) return QPixmap();
  return QPixmap::fromImage(std::move(Image));
}

bool LoadPicture(const std::string& Name, TOstraPicture& Picture) {
  try {
    std::shared_future<TDecodedPicture> Ahead;
    bool Last = false;
    {
      std::lock_guard<std::mutex> Lock(GAheadLock);
      auto It = GAhead.find(LowerCase(Name));
      if (It != GAhead.end()) {
        Ahead = It->second.Result;
        Last = --It->second.Claims <= 0;
        if (Last) GAhead.erase(It);
      }
    }
    if (Ahead.valid()) {
      // The last claimant holds the only future left: it takes the pixels
      // instead of copying them.
      TDecodedPicture Decoded =
          Last ? std::move(const_cast<TDecodedPicture&>(Ahead.get())) : TDecodedPicture(Ahead.get());
      return ApplyDecodedPicture(std::move(Decoded), Picture);
    }
    return ApplyDecodedPicture(DecodeEntry(GetPictureArchive(), Name), Picture);
  } catch (const std::exception&) {
    return false;
  }
}

void SetPictureCacheFile(const std::string& File) {
  std::lock_guard<std::mutex> Lock(GCacheLock);
  GCacheFile = File;
  GCacheRead = false;
  GCache = nullptr;
  GFresh.clear();
  GCacheHits = 0;
}

int PictureCacheHits() { return GCacheHits; }

void SavePictureCache() {
  try {
    std::shared_ptr<TMappedCache> Old = CacheMap();
    std::lock_guard<std::mutex> Lock(GCacheLock);
    if (GCacheFile.empty() || GFresh.empty()) return;
    // What the file held and this run did not decode anew stays.
    struct TOut {
      std::string Key;
      TCacheRecord Rec;
      const uchar* Bits;
    };
    std::vector<TOut> Out;
    uint64_t Total = 0;
    auto Add = [&](const std::string& Key, TCacheRecord Rec, const uchar* Bits) {
      if (Total + Rec.Length > kCacheLimit) return;
      Total += Rec.Length;
      Out.push_back({Key, Rec, Bits});
    };
    for (const auto& [Key, F] : GFresh) {
      TCacheRecord Rec;
      Rec.Crc = F.Crc;
      Rec.Size = F.Size;
      Rec.Kind = F.Kind;
      Rec.Format = int32_t(F.Image.format());
      Rec.Width = F.Image.width();
      Rec.Height = F.Image.height();
      Rec.BytesPerLine = int32_t(F.Image.bytesPerLine());
      Rec.Length = uint64_t(F.Image.sizeInBytes());
      Rec.PixelCrc = PixelChecksum(F.Image.constBits(), Rec.Length);
      Add(Key, Rec, F.Image.constBits());
    }
    if (Old)
      for (const auto& [Key, Rec] : Old->Records)
        if (!GFresh.count(Key) && PixelChecksum(Old->Data + Rec.Offset, Rec.Length) == Rec.PixelCrc)
          Add(Key, Rec, Old->Data + Rec.Offset);

    QByteArray Index;
    auto Put = [&Index](const auto& V) { Index.append(reinterpret_cast<const char*>(&V), sizeof V); };
    auto PutText = [&](const std::string& T) {
      Put(uint32_t(T.size()));
      Index.append(T.data(), qsizetype(T.size()));
    };
    Index.append(kCacheMagic, 8);
    PutText(qVersion());
    Put(uint32_t(Out.size()));
    uint64_t IndexSize = uint64_t(Index.size());
    for (const TOut& O : Out) IndexSize += 4 + O.Key.size() + 4 + 8 + 1 + 4 * 4 + 8 + 8 + 4;
    uint64_t Offset = (IndexSize + 15) / 16 * 16;
    for (TOut& O : Out) {
      O.Rec.Offset = Offset;
      Offset = (Offset + O.Rec.Length + 15) / 16 * 16;
      PutText(O.Key);
      Put(O.Rec.Crc);
      Put(O.Rec.Size);
      Put(O.Rec.Kind);
      Put(O.Rec.Format);
      Put(O.Rec.Width);
      Put(O.Rec.Height);
      Put(O.Rec.BytesPerLine);
      Put(O.Rec.Offset);
      Put(O.Rec.Length);
      Put(O.Rec.PixelCrc);
    }
    QDir().mkpath(QFileInfo(QString::fromStdString(GCacheFile)).absolutePath());
    QSaveFile File(QString::fromStdString(GCacheFile));
    if (!File.open(QIODevice::WriteOnly)) return;
    File.write(Index);
    const char Zeros[16] = {};
    uint64_t At = uint64_t(Index.size());
    for (const TOut& O : Out) {
      File.write(Zeros, qint64(O.Rec.Offset - At));
      File.write(reinterpret_cast<const char*>(O.Bits), qint64(O.Rec.Length));
      At = O.Rec.Offset + O.Rec.Length;
    }
    if (File.commit()) {
      // The next look-up maps the file just written.
      GFresh.clear();
      GCache = nullptr;
      GCacheRead = false;
    }
  } catch (const std::exception&) {
  }
}
