/*
 * Implements the recording paint device and the shared test application. The engine tracks the
 * pen, brush, font and clip state that Qt passes through updateState. Each draw call appends
 * records that copy this state: one per line or rectangle, and one per call for points, polygons,
 * paths, images and text. The device owns the engine and the records and reports fixed metrics at
 * 96 dpi. ControlsTestApp builds the QApplication once, pins the look and sends message boxes to
 * RecordedBoxes, and a gtest environment deletes the application when the program ends.
 */
#include "RecordingPaintDevice.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>
#include <QTextItem>

#include "LumenControlUtils.h"

class TRecordingPaintEngine : public QPaintEngine {
public:
  // AllFeatures tells QPainter the engine handles every primitive itself, so primitives arrive
  // here as drawn rather than broken into simpler calls.
  explicit TRecordingPaintEngine(TRecordingPaintDevice* Device) : QPaintEngine(AllFeatures), FDevice(Device) {}

  // There is nothing to open or flush; records go straight into the device.
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  // Only the dirty parts of the state change and the rest keeps its last value, so each record
  // carries the state in force when it was drawn.
  void updateState(const QPaintEngineState& State) override {
    const DirtyFlags F = State.state();
    if (F & DirtyPen) FPen = State.pen();
    if (F & DirtyBrush) FBrush = State.brush();
    if (F & DirtyFont) FFont = State.font();
    if (F & DirtyClipEnabled) FClipped = State.isClipEnabled();
    if (F & DirtyClipRegion) {
      FClip = State.clipRegion();
      FClipped = State.clipOperation() != Qt::NoClip;
    }
    // A clip path is kept as its bounding rectangle, so a record shows where it was clipped but
    // not the exact shape.
    if (F & DirtyClipPath) {
      FClip = QRegion(State.clipPath().boundingRect().toAlignedRect());
      FClipped = State.clipOperation() != Qt::NoClip;
    }
  }

  void drawLines(const QLineF* Lines, int Count) override {
    // One record per line, holding its two ends.
    for (int I = 0; I < Count; ++I) Add(TPaintRecord::pkLine).Points = {Lines[I].p1(), Lines[I].p2()};
  }
  void drawLines(const QLine* Lines, int Count) override {
    for (int I = 0; I < Count; ++I) Add(TPaintRecord::pkLine).Points = {QPointF(Lines[I].p1()), QPointF(Lines[I].p2())};
  }
  void drawRects(const QRectF* Rects, int Count) override {
    for (int I = 0; I < Count; ++I) Add(TPaintRecord::pkRect).Rect = Rects[I];
  }
  void drawRects(const QRect* Rects, int Count) override {
    for (int I = 0; I < Count; ++I) Add(TPaintRecord::pkRect).Rect = QRectF(Rects[I]);
  }
  void drawEllipse(const QRectF& R) override { Add(TPaintRecord::pkEllipse).Rect = R; }
  void drawEllipse(const QRect& R) override { Add(TPaintRecord::pkEllipse).Rect = QRectF(R); }
  // A path keeps only its bounds.
  void drawPath(const QPainterPath& Path) override { Add(TPaintRecord::pkPath).Rect = Path.boundingRect(); }
  void drawPoints(const QPointF* Points, int Count) override {
    Add(TPaintRecord::pkPoints).Points.assign(Points, Points + Count);
  }
  void drawPoints(const QPoint* Points, int Count) override {
    TPaintRecord& R = Add(TPaintRecord::pkPoints);
    for (int I = 0; I < Count; ++I) R.Points.emplace_back(Points[I]);
  }
  void drawPolygon(const QPointF* Points, int Count, PolygonDrawMode Mode) override {
    Add(Mode == PolylineMode ? TPaintRecord::pkPolyline : TPaintRecord::pkPolygon).Points.assign(Points, Points + Count);
  }
  void drawPolygon(const QPoint* Points, int Count, PolygonDrawMode Mode) override {
    TPaintRecord& R = Add(Mode == PolylineMode ? TPaintRecord::pkPolyline : TPaintRecord::pkPolygon);
    for (int I = 0; I < Count; ++I) R.Points.emplace_back(Points[I]);
  }
  // Only the source part of the pixmap is kept, converted to an image.
  void drawPixmap(const QRectF& Target, const QPixmap& Pixmap, const QRectF& Source) override {
    TPaintRecord& R = Add(TPaintRecord::pkImage);
    R.Rect = Target;
    R.Image = Pixmap.toImage().copy(Source.toAlignedRect());
  }
  void drawImage(const QRectF& Target, const QImage& Image, const QRectF& Source, Qt::ImageConversionFlags) override {
    TPaintRecord& R = Add(TPaintRecord::pkImage);
    R.Rect = Target;
    R.Image = Image.copy(Source.toAlignedRect());
  }
  // A tiled pixmap keeps the whole pixmap and the target; the tile offset is dropped.
  void drawTiledPixmap(const QRectF& Target, const QPixmap& Pixmap, const QPointF&) override {
    TPaintRecord& R = Add(TPaintRecord::pkImage);
    R.Rect = Target;
    R.Image = Pixmap.toImage();
  }
  // The item's own font overwrites the state font that Add copied.
  void drawTextItem(const QPointF& Pos, const QTextItem& Item) override {
    TPaintRecord& R = Add(TPaintRecord::pkText);
    R.Text = Item.text();
    R.Font = Item.font();
    R.Points = {Pos};
  }

private:
  // Pushes a record carrying the current state and returns a reference to it. The reference holds
  // only until the next record, since push_back may reallocate the vector.
  TPaintRecord& Add(TPaintRecord::TKind Kind) {
    TPaintRecord R;
    R.Kind = Kind;
    R.PenColor = FPen.color();
    R.PenWidth = FPen.widthF();
    R.PenStyle = FPen.style();
    R.Brush = FBrush;
    R.Font = FFont;
    R.Clipped = FClipped;
    R.Clip = FClip;
    FDevice->FRecords.push_back(std::move(R));
    return FDevice->FRecords.back();
  }

  TRecordingPaintDevice* FDevice;
  QPen FPen;
  QBrush FBrush;
  QFont FFont;
  bool FClipped = false;
  QRegion FClip;
};

// The engine keeps a pointer back to the device so it can append to its records.
TRecordingPaintDevice::TRecordingPaintDevice(int Width, int Height)
    : FWidth(Width), FHeight(Height), FEngine(std::make_unique<TRecordingPaintEngine>(this)) {}

TRecordingPaintDevice::~TRecordingPaintDevice() = default;

QPaintEngine* TRecordingPaintDevice::paintEngine() const { return FEngine.get(); }

// Copies the records of one kind, in drawing order.
std::vector<TPaintRecord> TRecordingPaintDevice::RecordsOf(TPaintRecord::TKind Kind) const {
  std::vector<TPaintRecord> Out;
  for (const TPaintRecord& R : FRecords)
    if (R.Kind == Kind) Out.push_back(R);
  return Out;
}

int TRecordingPaintDevice::metric(PaintDeviceMetric Metric) const {
  switch (Metric) {
    case PdmWidth: return FWidth;
    case PdmHeight: return FHeight;
    // Millimetres at 96 dpi: pixels / 96 * 25.4, computed in integers as * 254 / 960, so 960
    // pixels give 254 mm.
    case PdmWidthMM: return FWidth * 254 / 960;
    case PdmHeightMM: return FHeight * 254 / 960;
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    // Qt expects the ratio multiplied by devicePixelRatioFScale(); with a ratio of 1 that is the
    // scale itself.
    case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    default: return 0;
  }
}

void PinControlLook() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The palette is taken from the style just set, so these two lines must stay in this order.
  QApplication::setPalette(QApplication::style()->standardPalette());
  QApplication::setFont(LumenDefaultFont());
}

#include <gtest/gtest.h>

#include "VelaMsgBox.h"

// A function-local static, so the vector exists on first use from any test, whatever the order of
// static initialisation.
std::vector<TMessageBoxRequest>& RecordedBoxes() {
  static std::vector<TMessageBoxRequest> Boxes;
  return Boxes;
}

namespace {

QApplication* GApp = nullptr;

// The application lives for the whole test program and is deleted at its
// end, so that the sanitizer sees Qt's objects released.
class TControlsAppEnvironment : public ::testing::Environment {
public:
  void TearDown() override {
    delete GApp;
    GApp = nullptr;
  }
};
// Registered during static initialisation so that gtest calls TearDown after the last test.
const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TControlsAppEnvironment);

}  // namespace

QApplication& ControlsTestApp() {
  if (!GApp) {
    // Offscreen only when no platform is chosen, so an explicit QT_QPA_PLATFORM wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int Argc = 1;
    static char Name[] = "controls_tests";
    static char* Argv[] = {Name, nullptr};
    GApp = new QApplication(Argc, Argv);
    PinControlLook();
    // Every box is recorded and answered with IDOK, so no test waits on a dialog.
    SetMessageBoxPresenter([](const TMessageBoxRequest& R) {
      RecordedBoxes().push_back(R);
      return IDOK;
    });
  }
  return *GApp;
}
