#include "OstraPictureArchive.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QThreadPool>
#include <future>
#include <map>
#include <mutex>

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

TDecodedPicture DecodeEntry(const Ref<IZipFile>& Archive, const std::string& Name) {
  TMemoryStream Stream;
  {
    std::lock_guard<std::mutex> Lock(GExtractLock);
    Archive->ExtractToStream(Name, &Stream);
  }
  Stream.SetPosition(0);
  return DecodePicture(&Stream);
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
