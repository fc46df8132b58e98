/*
 * Puts named binary formats and plain text on the application clipboard through Qt.
 * VelaClipbrdMimeType turns a format name into the MIME type used to store and find it, and
 * InstallVelaQtClipboard registers one instance as the program's clipboard.
 */
#include "VelaClipboardQt.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace {

QString MimeOf(const std::string& Name) { return QString::fromStdString(VelaClipbrdMimeType(Name)); }

}  // namespace

void TVelaQtClipboard::Put(const std::string& Name, const std::string& Bytes) {
  const QString Mime = MimeOf(Name);
  // A name without a MIME type is not written, and the clipboard keeps its contents.
  if (Mime.isEmpty()) return;
  auto* Data = new QMimeData();
  Data->setData(Mime, QByteArray(Bytes.data(), qsizetype(Bytes.size())));
  QGuiApplication::clipboard()->setMimeData(Data);  // the clipboard owns Data
}

bool TVelaQtClipboard::HasFormat(const std::string& Name) {
  const QString Mime = MimeOf(Name);
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  return !Mime.isEmpty() && Data && Data->hasFormat(Mime);
}

bool TVelaQtClipboard::Read(const std::string& Name, std::string& Bytes) {
  // False when the name has no MIME type or the clipboard holds no data of it; Bytes is then left
  // as it was.
  if (!HasFormat(Name)) return false;
  const QByteArray Data = QGuiApplication::clipboard()->mimeData()->data(MimeOf(Name));
  Bytes.assign(Data.constData(), size_t(Data.size()));
  return true;
}

void TVelaQtClipboard::PutText(const std::string& Text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(Text));
}

bool TVelaQtClipboard::HasText() {
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  return Data && Data->hasText();
}

bool TVelaQtClipboard::ReadText(std::string& Text) {
  const QString Clip = QGuiApplication::clipboard()->text();
  // Empty clipboard text counts as no text and leaves Text unchanged.
  if (Clip.isEmpty()) return false;
  Text = Clip.toStdString();
  return true;
}

void InstallVelaQtClipboard() { SetVelaClipboard(std::make_shared<TVelaQtClipboard>()); }
