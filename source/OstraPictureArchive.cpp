#include "OstraPictureArchive.h"

#include <QBuffer>
#include <QImage>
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
    std::string Bytes(size_t(Stream->GetSize()), '\0');
    Stream->SetPosition(0);
    Stream->ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
    QByteArray Data(Bytes.data(), qsizetype(Bytes.size()));
    // The format is decided by the bytes alone: the decoder is told which.
    const char* QtFormat = Format == "BMP" ? "BMP" : Format == "JPEG" ? "JPEG" : Format == "GIF" ? "GIF" : "PNG";
    QImage Image;
    if (!Image.loadFromData(Data, QtFormat)) return false;
    if (Format == "GIF") {
      QMovie Probe;
      QBuffer Buffer(&Data);
      Buffer.open(QIODevice::ReadOnly);
      Probe.setDevice(&Buffer);
      Probe.setFormat("gif");
      if (!Probe.isValid()) return false;
      Picture.SetMovie(Data);
    } else {
      Picture.SetPixmap(QPixmap::fromImage(Image), Format);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
