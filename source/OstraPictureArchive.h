// The picture store: every picture of the windows is an entry of "Files.zip"
// beside the program, opened once and kept for the life of the program. The
// format is told by the entry's first two bytes, never by its name.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <memory>
#include <string>

#include "Classes.h"
#include "LumenZipFile.h"

class QBuffer;
class QMovie;

// What an image shows: a still picture, or a running animation (GIF).
class TOstraPicture {
public:
  TOstraPicture();
  ~TOstraPicture();
  TOstraPicture(const TOstraPicture&) = delete;
  TOstraPicture& operator=(const TOstraPicture&) = delete;

  bool IsEmpty() const { return FPixmap.isNull() && !FMovie; }
  // The still picture, or the animation's current frame.
  QPixmap Pixmap() const;
  QMovie* Movie() const { return FMovie.get(); }
  std::string Format() const { return FFormat; }
  QSize Size() const;

  void SetPixmap(const QPixmap& Pixmap, const std::string& Format);
  // Takes the GIF bytes and starts the animation.
  void SetMovie(const QByteArray& Bytes);
  void Clear();

private:
  QPixmap FPixmap;
  std::string FFormat;
  QByteArray FMovieBytes;
  std::unique_ptr<QBuffer> FMovieBuffer;
  std::unique_ptr<QMovie> FMovie;
};

// Opens program folder + "Files.zip"; a missing file or one that is no zip
// archive raises the zip unit's error.
void OpenPictureArchive();
void ClosePictureArchive();
// The archive, opened first when it is not open.
Ref<IZipFile> GetPictureArchive();

// "BMP", "JPEG", "GIF", "PNG", "ERR" for other bytes or a stream shorter than
// the two format bytes, "" for an empty stream. Leaves the position at 0.
std::string DetectPictureFormat(TStream* Stream);

// Loads the stream's picture into Picture. Damaged data, a truncated entry
// or an unknown format leave Picture as it was and answer false; nothing
// raises, since callers run while painting or handling mouse events.
bool LoadPictureFromStream(TStream* Stream, TOstraPicture& Picture);
// A picture kept with the forms (a resource path), decoded by the format its
// name ends in without asking every image plugin; null when it cannot be.
QPixmap LoadFormPicture(const QString& Path);

// The entry Name (ignoring case) of the archive; a missing entry leaves
// Picture as it was.
bool LoadPicture(const std::string& Name, TOstraPicture& Picture);
