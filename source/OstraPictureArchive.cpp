#include "OstraPictureArchive.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <mutex>

#include "OstraUtils.h"
#include "PathUtils.h"

namespace {

std::mutex GArchiveLock;
Ref<IZipFile> GArchive;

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
  std::lock_guard<std::mutex> Lock(GArchiveLock);
  GArchive = Archive;
}

void ClosePictureArchive() {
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

bool LoadPictureFromStream(TStream* Stream, TOstraPicture& Picture) {
  try {
    std::string Format = DetectPictureFormat(Stream);
    if (Format.empty() || Format == "ERR") return false;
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
    // The format is decided by the bytes alone: the decoder is told which.
    if (Format == "GIF") {
      QBuffer Buffer(&Data);
      Buffer.open(QIODevice::ReadOnly);
      QImageReader Reader(&Buffer, "GIF");
      QImage First;
      if (!Reader.read(&First)) return false;
      // The animation reads its bytes as it runs: a copy of its own.
      Picture.SetMovie(QByteArray(Data.constData(), Data.size()));
    } else {
      const char* QtFormat = Format == "BMP" ? "bmp" : Format == "JPEG" ? "jpeg" : "png";
      // The format is known: without detection the reader goes straight to
      // its decoder instead of loading every image plugin to ask it.
      QBuffer Buffer(&Data);
      Buffer.open(QIODevice::ReadOnly);
      QImageReader Reader(&Buffer, QtFormat);
      Reader.setAutoDetectImageFormat(false);
      QImage Image;
      if (!Reader.read(&Image)) return false;
      Picture.SetPixmap(QPixmap::fromImage(std::move(Image)), Format);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
    Ref<IZipFile> Archive = GetPictureArchive();
    TMemoryStream Stream;
    Archive->ExtractToStream(Name, &Stream);
    Stream.SetPosition(0);
    return LoadPictureFromStream(&Stream, Picture);
  } catch (const std::exception&) {
    return false;
  }
}
