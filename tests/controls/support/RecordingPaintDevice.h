// A paint device for painting tests: its engine records every primitive
// with the pen, brush, font and clip in force, so a test asserts on what
// was drawn instead of comparing pixels.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPaintDevice>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <memory>
#include <vector>

struct TPaintRecord {
  enum TKind { pkLine, pkRect, pkPolygon, pkPolyline, pkPoints, pkEllipse, pkPath, pkImage, pkText };
  TKind Kind = pkLine;
  // Line: its two ends; polygon, polyline and points: the points.
  std::vector<QPointF> Points;
  // Rectangle, ellipse, image target and path bounds.
  QRectF Rect;
  QString Text;
  QImage Image;
  QColor PenColor;
  qreal PenWidth = 0;
  Qt::PenStyle PenStyle = Qt::SolidLine;
  QBrush Brush;
  QFont Font;
  bool Clipped = false;
  QRegion Clip;
};

class TRecordingPaintEngine;

class TRecordingPaintDevice : public QPaintDevice {
public:
  TRecordingPaintDevice(int Width, int Height);
  ~TRecordingPaintDevice() override;

  QPaintEngine* paintEngine() const override;
  const std::vector<TPaintRecord>& Records() const { return FRecords; }
  std::vector<TPaintRecord> RecordsOf(TPaintRecord::TKind Kind) const;
  void Clear() { FRecords.clear(); }

protected:
  int metric(PaintDeviceMetric Metric) const override;

private:
  friend class TRecordingPaintEngine;
  int FWidth;
  int FHeight;
  std::vector<TPaintRecord> FRecords;
  std::unique_ptr<TRecordingPaintEngine> FEngine;
};

// Pins what painting and measuring depend on: the Fusion style, its
// standard palette and the controls' default font. Call once the
// QApplication exists.
void PinControlLook();

class QApplication;
struct TMessageBoxRequest;

// The QApplication of a controls test program, made on first use with the
// pinned look. Message boxes are recorded instead of shown (see
// RecordedBoxes); every box answers IDOK.
QApplication& ControlsTestApp();
std::vector<TMessageBoxRequest>& RecordedBoxes();
