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
// Picture as it was. A picture whose decoding was started ahead is taken
// from there, waiting for it if need be.
bool LoadPicture(const std::string& Name, TOstraPicture& Picture);

// Starts decoding the entry Name on a worker thread, so that a window's
// pictures decode side by side while the window is built. Each call is one
// claim on the result, ended by a LoadPicture of that name or by
// ForgetPictureDecoding (a control that no longer needs it).
void StartPictureDecoding(const std::string& Name);
void ForgetPictureDecoding(const std::string& Name);

// Decoded pixels of the store's still pictures kept in File between runs,
// so that a start shows the pictures of the last one without decoding them
// again. An entry counts only while the store's entry of that name has the
// CRC-32 and size it was decoded from, and only for the toolkit version
// that decoded it; a damaged or foreign file is ignored (and replaced by
// the next save). An empty name turns the cache off, which is the default.
void SetPictureCacheFile(const std::string& File);
// Writes the pictures decoded since the cache file was set that it lacked
// or held stale, beside those it already held. Nothing raises: the cache is
// only ever a shortcut.
void SavePictureCache();
// Pictures taken from the cache file since it was set.
int PictureCacheHits();
