// Draws every picture the program shows: the buttons, strips and home pages
// that go into Files.zip, and the pictures kept with the forms (written to a
// folder for the shell's resources). One palette and one font throughout.
//   picturegen <Files.zip> <form-picture folder>
#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "GifWriter.h"
#include "LumenZipFile.h"

namespace {

// The palette.
const QColor kNavy(0x1F, 0x4E, 0x79);
const QColor kBlue(0x2E, 0x75, 0xB6);
const QColor kSky(0xDD, 0xEB, 0xF7);
const QColor kOrange(0xF4, 0xA3, 0x40);
const QColor kGreen(0x3A, 0x9D, 0x5D);
const QColor kGrey(0x8F, 0x8F, 0x8F);
const QColor kInk(0x33, 0x33, 0x33);
const QColor kWhite(Qt::white);

// Sets the size in pixels, not points, so text keeps the same pixel height in every picture
// whatever the screen's resolution.
QFont Font(int Px, bool Bold = false) {
  QFont F("Noto Sans CJK SC");
  F.setPixelSize(Px);
  F.setBold(Bold);
  return F;
}

// Uses premultiplied ARGB with a transparent default, so anything a picture leaves unpainted, such
// as the corners outside a rounded button, stays transparent in the PNG.
QImage Blank(int W, int H, QColor Fill = Qt::transparent) {
  QImage Img(W, H, QImage::Format_ARGB32_Premultiplied);
  Img.fill(Fill);
  return Img;
}

// Encodes into memory through a QBuffer. JPG gets quality 90 and every other format gets Qt's
// default of -1. The comparison goes through std::string, so the text is compared, not the
// pointer. A failed encode ends the whole process with status 1.
QByteArray Encode(const QImage& Img, const char* Format) {
  QByteArray Bytes;
  QBuffer Buf(&Bytes);
  Buf.open(QIODevice::WriteOnly);
  if (!Img.save(&Buf, Format, Format == std::string("JPG") ? 90 : -1)) {
    std::fprintf(stderr, "picturegen: cannot encode %s\n", Format);
    std::exit(1);
  }
  return Bytes;
}

// Paints a vertical blue-to-navy gradient over the rectangle's height. A 32-pixel strip and a
// 32-pixel title button therefore get the same colour on each row.
void TitleGradient(QPainter& P, QRect R) {
  QLinearGradient G(R.topLeft(), R.bottomLeft());
  G.setColorAt(0, kBlue);
  G.setColorAt(1, kNavy);
  P.fillRect(R, G);
}

enum class TState { Normal, Enter, Down };

// Enter brightens the colour by 18 per cent and Down divides its brightness by 1.25. Normal and
// any other state keep the colour as it is.
QColor Shade(QColor Base, TState State) {
  switch (State) {
    case TState::Enter: return Base.lighter(118);
    case TState::Down: return Base.darker(125);
    default: return Base;
  }
}

// A rounded caption button.
QImage Button(int W, int H, const QString& Text, QColor Fill, TState State, int Px = 14) {
  QImage Img = Blank(W, H);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(Shade(Fill, State));
  // The half-pixel inset puts the antialiased outline on pixel centres, so the edge stays inside
  // the W x H image. The corner radius is 4.
  P.drawRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 4, 4);
  P.setPen(kWhite);
  P.setFont(Font(Px, true));
  P.drawText(QRect(0, 0, W, H), Qt::AlignCenter, Text);
  return Img;
}

// A title-bar button: the strip behind it and a line symbol.
enum class TSymbol { Min, Max, Restore, Close, Config };
// Always 32 x 32. Paints the title gradient, then for Enter or Down a tint, then the white
// 1.6-pixel symbol. Close gets red, opaque when pressed and alpha 200 on hover. The others get
// translucent white, alpha 90 pressed and 50 on hover.
QImage TitleButton(TSymbol Symbol, TState State) {
  QImage Img = Blank(32, 32);
  QPainter P(&Img);
  TitleGradient(P, QRect(0, 0, 32, 32));
  if (State != TState::Normal)
    P.fillRect(QRect(0, 0, 32, 32), Symbol == TSymbol::Close ? QColor(0xD9, 0x3F, 0x3F, State == TState::Down ? 255 : 200)
                                                           : QColor(255, 255, 255, State == TState::Down ? 90 : 50));
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(kWhite, 1.6));
  P.setBrush(Qt::NoBrush);
  switch (Symbol) {
    case TSymbol::Min: P.drawLine(QPointF(10, 20.5), QPointF(22, 20.5)); break;
    case TSymbol::Max: P.drawRect(QRectF(10.5, 10.5, 11, 11)); break;
    case TSymbol::Restore:
      P.drawRect(QRectF(9.5, 13.5, 9, 9));
      // The back window's outline starts and ends on the front square's edges, so none of its
      // strokes cross the front square.
      P.drawPolyline(QPolygonF({QPointF(12.5, 13.5), QPointF(12.5, 10.5), QPointF(21.5, 10.5), QPointF(21.5, 19.5), QPointF(18.5, 19.5)}));
      break;
    case TSymbol::Close:
      P.drawLine(QPointF(11, 11), QPointF(21, 21));
      P.drawLine(QPointF(21, 11), QPointF(11, 21));
      break;
    case TSymbol::Config:
      // Draws three bars 4.5 pixels apart, at y 11.5, 16 and 20.5.
      for (int I = 0; I < 3; ++I) P.drawLine(QPointF(10, 11.5 + I * 4.5), QPointF(22, 11.5 + I * 4.5));
      break;
  }
  return Img;
}

// The program's mark: a blue rounded square with a white bar chart.
void DrawMark(QPainter& P, QRectF R) {
  // Saves and restores the painter so the caller's pen, brush and render hints survive.
  P.save();
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(kOrange);
  // Fills an orange rounded square whose corner radius is 20 per cent of its width.
  P.drawRoundedRect(R, R.width() * 0.2, R.width() * 0.2);
  P.setBrush(kWhite);
  // Cuts the width into seven columns, and the bars take columns 1, 3 and 5. Each bar rises from
  // 18 per cent above the bottom. For a 44-wide square a column is about 6.29, so the bars start
  // 6.29, 18.86 and 31.43 from the left.
  double W = R.width() / 7;
  double Heights[] = {0.35, 0.6, 0.45};
  for (int I = 0; I < 3; ++I) {
    double H = R.height() * Heights[I];
    P.drawRect(QRectF(R.left() + W * (1 + 2 * I), R.bottom() - R.height() * 0.18 - H, W, H));
  }
  P.restore();
}

// The caption starts at x 36 and is centred in the top 32 rows whatever H is, so on the 105-high
// strip it stays at the top. An empty caption draws nothing.
QImage TitleStrip(int W, int H, const QString& Text) {
  QImage Img = Blank(W, H);
  QPainter P(&Img);
  TitleGradient(P, QRect(0, 0, W, H));
  if (!Text.isEmpty()) {
    P.setPen(kWhite);
    P.setFont(Font(14, true));
    P.drawText(QRect(36, 0, W, 32), Qt::AlignVCenter | Qt::AlignLeft, Text);
  }
  return Img;
}

// A page button of the main window's title: an icon drawing and a caption.
QImage PageButton(const QString& Text, int Kind, bool Over) {
  // Draws a 93 x 78 button. Over adds a translucent white rounded backdrop and turns the caption
  // orange. Kind 0 and 1 pick their own icons, and every other value gets the bar chart.
  QImage Img = Blank(93, 78);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  if (Over) {
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(255, 255, 255, 60));
    P.drawRoundedRect(QRectF(2, 2, 89, 74), 6, 6);
  }
  P.setPen(QPen(kWhite, 2.2));
  P.setBrush(Qt::NoBrush);
  QRectF Icon(31, 8, 31, 31);
  if (Kind == 0) {  // quantity: a ruler square
    P.drawRect(Icon);
    // 7.75 is a quarter of the 31-pixel icon, so the three ticks split the top edge into four
    // parts.
    for (int I = 1; I < 4; ++I) P.drawLine(QPointF(Icon.left() + I * 7.75, Icon.top()), QPointF(Icon.left() + I * 7.75, Icon.top() + 8));
  } else if (Kind == 1) {  // pricing: a coin and a sheet
    P.drawRect(QRectF(Icon.left(), Icon.top(), 22, 28));
    P.drawEllipse(QPointF(Icon.right() - 5, Icon.bottom() - 6), 8, 8);
  } else {  // indicators: a bar chart
    // The bars are 11 pixels apart and 10, 18 and 26 high, all ending on the icon's bottom edge.
    for (int I = 0; I < 3; ++I) P.drawRect(QRectF(Icon.left() + I * 11, Icon.bottom() - 10 - I * 8, 7, 10 + I * 8));
  }
  P.setPen(Over ? kOrange : kWhite);
  P.setFont(Font(14, true));
  P.drawText(QRect(0, 46, 93, 26), Qt::AlignCenter, Text);
  return Img;
}

// Draws a 750 x 523 page: a title, then one numbered box per step in a centred row, with an orange
// arrow in each gap.
QImage HomePage(const QString& Title, const QStringList& Steps) {
  const int W = 750, H = 523;
  QImage Img = Blank(W, H, kWhite);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient G(0, 0, 0, H);
  G.setColorAt(0, kWhite);
  G.setColorAt(1, kSky);
  P.fillRect(Img.rect(), G);
  P.setPen(kNavy);
  P.setFont(Font(26, true));
  P.drawText(QRect(0, 50, W, 40), Qt::AlignCenter, Title);
  P.setFont(Font(14));
  P.setPen(kInk);
  const int Box = 150, Gap = 30;
  // Centres the row of boxes. With three steps, X0 is (750 - 450 - 60) / 2 = 120; with four, it is
  // (750 - 600 - 90) / 2 = 30.
  int X0 = (W - int(Steps.size()) * Box - (int(Steps.size()) - 1) * Gap) / 2;
  for (int I = 0; I < Steps.size(); ++I) {
    QRect R(X0 + I * (Box + Gap), 130, Box, 110);
    P.setPen(QPen(kBlue, 2));
    P.setBrush(kWhite);
    P.drawRoundedRect(R, 8, 8);
    P.setPen(Qt::NoPen);
    P.setBrush(kBlue);
    // The circle's centre sits 30 below the box top. The 32-pixel number box spans top+14 to
    // top+46, so the digit is centred in the circle.
    P.drawEllipse(QPoint(R.center().x(), R.top() + 30), 16, 16);
    P.setPen(kWhite);
    // Font and pen are set again on each pass because the number and the caption use different
    // fonts.
    P.setFont(Font(16, true));
    P.drawText(QRect(R.center().x() - 16, R.top() + 14, 32, 32), Qt::AlignCenter, QString::number(I + 1));
    P.setPen(kInk);
    P.setFont(Font(14));
    P.drawText(QRect(R.left(), R.top() + 56, Box, 40), Qt::AlignCenter | Qt::TextWordWrap, Steps[I]);
    if (I + 1 < Steps.size()) {
      P.setPen(QPen(kOrange, 3));
      // The arrow fills the gap between boxes, less six pixels at each end.
      P.drawLine(R.right() + 6, R.center().y(), R.right() + Gap - 6, R.center().y());
    }
  }
  return Img;
}

// One frame of the running animation: a ring of dots, the bright one moving.
QImage ScanFrame(int Step, int Steps) {
  // Draws a ring of Steps dots, radius 22, around (36.5, 32.5). It starts at the top (angle -π/2)
  // and goes clockwise because y grows downward.
  QImage Img = Blank(73, 65, kWhite);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  for (int I = 0; I < Steps; ++I) {
    double A = 2 * M_PI * I / Steps - M_PI / 2;
    int Age = (Step - I + Steps) % Steps;
    QColor C = Age == 0 ? kOrange : Age < 3 ? kBlue : kSky;
    P.setBrush(C);
    // The head dot has radius 5 and the others radius 4.
    P.drawEllipse(QPointF(36.5 + 22 * std::cos(A), 32.5 + 22 * std::sin(A)), Age == 0 ? 5.0 : 4.0, Age == 0 ? 5.0 : 4.0);
  }
  return Img;
}

// A step line's state: waiting (grey), running (blue, three dots), done
// (green, a tick).
enum class TStepState { Waiting, Running, Done };

// Draws a 60 x 20 picture: a 14-pixel disc at the left in the state's colour, a white tick for
// Done or three white dots for Running, and a caption in the same colour from x 20.
QImage StatusPicture(TStepState State) {
  const QColor Colour = State == TStepState::Done ? kGreen : State == TStepState::Running ? kBlue : kGrey;
  QImage Img = Blank(60, 20);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(Colour);
  P.drawEllipse(QRectF(2, 3, 14, 14));
  P.setPen(QPen(kWhite, 2));
  if (State == TStepState::Done) P.drawPolyline(QPolygonF({QPointF(5, 10), QPointF(8, 13), QPointF(13, 7)}));
  if (State == TStepState::Running) {
    P.setPen(Qt::NoPen);
    P.setBrush(kWhite);
    for (double X : {5.5, 9.0, 12.5}) P.drawEllipse(QPointF(X, 10), 1.2, 1.2);
  }
  P.setPen(Colour);
  P.setFont(Font(12));
  const char* Text = State == TStepState::Done ? "完成" : State == TStepState::Running ? "进行中" : "等待";
  P.drawText(QRect(20, 0, 40, 20), Qt::AlignVCenter | Qt::AlignLeft, Text);
  return Img;
}

// Fields of the login dialog: the drawn picture carries the title, the
// mark and the captions in front of the edit boxes.
QImage LoginPicture() {
  // Draws a 352 x 262 picture on white: an 88-high title band with the mark and two text lines,
  // two captions right-aligned to end at x 84, and a sky rule at y 240.
  QImage Img = Blank(352, 262, kWhite);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  TitleGradient(P, QRect(0, 0, 352, 88));
  DrawMark(P, QRectF(24, 22, 44, 44));
  P.setPen(kWhite);
  P.setFont(Font(22, true));
  P.drawText(QRect(82, 20, 260, 30), Qt::AlignLeft | Qt::AlignVCenter, "HalvardOstra");
  P.setFont(Font(13));
  P.drawText(QRect(82, 50, 260, 20), Qt::AlignLeft | Qt::AlignVCenter, "造价指标云平台 · 用户登录");
  P.setPen(kInk);
  P.setFont(Font(14));
  P.drawText(QRect(20, 102, 64, 26), Qt::AlignRight | Qt::AlignVCenter, "账号");
  P.drawText(QRect(20, 143, 64, 30), Qt::AlignRight | Qt::AlignVCenter, "密码");
  P.setPen(QPen(kSky, 1));
  P.drawLine(0, 240, 352, 240);
  return Img;
}

// The project-information dialog's background, 403 x 290 placed at 0,31 of
// the form: the captions of the boxes drawn at the boxes' heights.
QImage ProjInfoBackground() {
  QImage Img = Blank(403, 290, kWhite);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  // Each section draws a 4 x 16 blue bar at x 10, a bold caption beside it, and a sky rule 26
  // pixels below Y from x 20 to 393.
  auto Section = [&](int Y, const QString& Text) {
    P.setPen(Qt::NoPen);
    P.setBrush(kBlue);
    P.drawRect(QRect(10, Y + 4, 4, 16));
    P.setPen(kNavy);
    P.setFont(Font(14, true));
    P.drawText(QRect(20, Y, 200, 24), Qt::AlignLeft | Qt::AlignVCenter, Text);
    P.setPen(QPen(kSky, 1));
    P.drawLine(20, Y + 26, 393, Y + 26);
  };
  Section(12, "工程信息");
  Section(154, "建筑面积（㎡）");
  P.setPen(kInk);
  P.setFont(Font(13));
  // The first two captions end at x 78 and the three area captions end at x 210, all
  // right-aligned.
  P.drawText(QRect(4, 69, 74, 28), Qt::AlignRight | Qt::AlignVCenter, "工程名称");
  P.drawText(QRect(4, 127, 74, 22), Qt::AlignRight | Qt::AlignVCenter, "工程类别");
  P.drawText(QRect(40, 193, 170, 28), Qt::AlignRight | Qt::AlignVCenter, "总建筑面积");
  P.drawText(QRect(40, 220, 170, 28), Qt::AlignRight | Qt::AlignVCenter, "地上建筑面积");
  P.drawText(QRect(40, 247, 170, 28), Qt::AlignRight | Qt::AlignVCenter, "地下建筑面积");
  P.setPen(kGrey);
  P.setFont(Font(11));
  P.drawText(QRect(82, 98, 300, 18), Qt::AlignLeft | Qt::AlignVCenter, "请依次选择一级、二级、三级类别");
  return Img;
}

// Draws a 180 x 330 picture with no antialiasing hint, so the rings below are drawn aliased. The
// gradient covers every pixel.
QImage AboutLogo() {
  QImage Img = Blank(180, 330);
  QPainter P(&Img);
  QLinearGradient G(0, 0, 0, 330);
  G.setColorAt(0, kBlue);
  G.setColorAt(1, kNavy);
  P.fillRect(Img.rect(), G);
  DrawMark(P, QRectF(50, 60, 80, 80));
  P.setPen(kWhite);
  P.setFont(Font(20, true));
  P.drawText(QRect(0, 160, 180, 30), Qt::AlignCenter, "HalvardOstra");
  P.setFont(Font(13));
  P.drawText(QRect(0, 192, 180, 24), Qt::AlignCenter, "造价指标云平台");
  P.setPen(QColor(255, 255, 255, 70));
  // Draws six rings around (90, 300), each 18 pixels wider and 6 taller than the last. The outer
  // ones, with a horizontal radius up to 110, run past the 90-pixel half width and are clipped.
  for (int I = 0; I < 6; ++I) P.drawEllipse(QPoint(90, 300), 20 + I * 18, 8 + I * 6);
  return Img;
}

QImage Splash() {
  // The navy fill is painted over entirely by the diagonal gradient from the top-left to the
  // bottom-right corner.
  QImage Img = Blank(480, 300, kNavy);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient G(0, 0, 480, 300);
  G.setColorAt(0, kBlue);
  G.setColorAt(1, kNavy);
  P.fillRect(Img.rect(), G);
  DrawMark(P, QRectF(40, 90, 96, 96));
  P.setPen(kWhite);
  P.setFont(Font(32, true));
  P.drawText(QRect(156, 96, 320, 44), Qt::AlignLeft | Qt::AlignVCenter, "HalvardOstra");
  P.setFont(Font(16));
  P.drawText(QRect(156, 142, 320, 30), Qt::AlignLeft | Qt::AlignVCenter, "造价指标云平台");
  P.setPen(kOrange);
  P.setFont(Font(12));
  // The line is right-aligned to end 10 pixels from the right edge, near the bottom.
  P.drawText(QRect(0, 262, 470, 24), Qt::AlignRight | Qt::AlignVCenter, "感谢每一位参与开发的同事");
  return Img;
}

QImage MainRight() {
  // Draws a 240 x 523 sky panel with a heading, a wrapped line of text and a white rule at y 160.
  QImage Img = Blank(240, 523, kSky);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(kNavy);
  P.setFont(Font(16, true));
  P.drawText(QRect(10, 30, 220, 30), Qt::AlignLeft | Qt::AlignVCenter, "欢迎使用");
  P.setPen(kInk);
  P.setFont(Font(12));
  P.drawText(QRect(10, 62, 220, 34), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, "登录后即可导入工程、查看指标");
  P.setPen(QPen(kWhite, 1));
  P.drawLine(10, 160, 230, 160);
  return Img;
}

// Holds one archive entry: its name inside Files.zip and its encoded bytes.
struct TPicture {
  QString Name;
  QByteArray Bytes;
};

}  // namespace

// Returns 2 on wrong arguments and 1 if the archive or any form picture cannot be written. A
// failed encode exits with 1 from inside Encode.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picturegen <Files.zip> <form-picture folder>\n");
    return 2;
  }
  // Set before QGuiApplication is built so Qt picks the offscreen platform and runs with no
  // display. The application object is still needed for fonts and text drawing.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication App(argc, argv);

  std::vector<TPicture> Zip;
  // Each call encodes at once and appends, so entries go into the archive in call order.
  auto Png = [&](const QString& Name, const QImage& Img) { Zip.push_back({Name, Encode(Img, "PNG")}); };

  // Title bar of every window.
  Png("TitleCenture.png", TitleStrip(1200, 32, ""));
  {
    QImage Icon = Blank(20, 20);
    QPainter P(&Icon);
    DrawMark(P, QRectF(1, 1, 18, 18));
    // Painting is ended before the image is encoded.
    P.end();
    Png("TitleLeft.png", Icon);
  }
  Png("MinNormal.png", TitleButton(TSymbol::Min, TState::Normal));
  Png("Min.png", TitleButton(TSymbol::Min, TState::Enter));
  Png("MinClick.png", TitleButton(TSymbol::Min, TState::Down));
  Png("MaxNormal.png", TitleButton(TSymbol::Max, TState::Normal));
  Png("MaxEnter.png", TitleButton(TSymbol::Max, TState::Enter));
  Png("MaxMaxNormal.png", TitleButton(TSymbol::Restore, TState::Normal));
  Png("MaxMaxEnter.png", TitleButton(TSymbol::Restore, TState::Enter));
  Png("MaxNormalBack.png", TitleButton(TSymbol::Max, TState::Normal));
  Png("BaseCalcleNormal.png", TitleButton(TSymbol::Close, TState::Normal));
  Png("BaseCancle.png", TitleButton(TSymbol::Close, TState::Enter));
  Png("ConfigNormal.png", TitleButton(TSymbol::Config, TState::Normal));
  Png("ConfigEnter.png", TitleButton(TSymbol::Config, TState::Enter));
  Png("ConfigClick.png", TitleButton(TSymbol::Config, TState::Down));

  // Login dialog.
  Png("LoginForm.png", LoginPicture());
  Png("btnLogin_Normal.png", Button(105, 30, "登 录", kBlue, TState::Normal));
  Png("btnLogin_Enter.png", Button(105, 30, "登 录", kBlue, TState::Enter));
  Png("Register_Noraml.png", Button(105, 30, "注册账号", kOrange, TState::Normal));
  Png("Register_Enter.png", Button(105, 30, "注册账号", kOrange, TState::Enter));

  // Dialog buttons and strips.
  Png("Confirm_Normal.png", Button(80, 30, "确定", kBlue, TState::Normal));
  Png("Confirm_Enter.png", Button(80, 30, "确定", kBlue, TState::Enter));
  Png("Cancel_Normal.png", Button(80, 30, "取消", kGrey, TState::Normal));
  Png("Cancel_Enter.png", Button(80, 30, "取消", kGrey, TState::Enter));
  Png("SableTitle.png", TitleStrip(1200, 32, "工程信息确认"));
  {
    // Builds a 1200 x 52 bar in a pale blue-grey with a one-pixel sky line along the top row.
    QImage Bottom = Blank(1200, 52, QColor(0xF2, 0xF6, 0xFA));
    QPainter P(&Bottom);
    P.setPen(kSky);
    P.drawLine(0, 0, 1200, 0);
    P.end();
    Png("BottonBg.png", Bottom);
  }

  // Result pages.
  Png("GoToHomePage_Normal.png", Button(81, 35, "返回首页", kBlue, TState::Normal, 13));
  Png("GoToHomePage_Enter.png", Button(81, 35, "返回首页", kBlue, TState::Enter, 13));
  Png("ModifyArea_Normal.png", Button(105, 35, "修改面积", kOrange, TState::Normal, 13));
  Png("ModifyArea_Enter.png", Button(105, 35, "修改面积", kOrange, TState::Enter, 13));

  // Main window.
  {
    // The strip is 105 high, so the gradient spans 105 rows here. The caption is right-aligned to
    // end at x 1180.
    QImage Top = TitleStrip(1200, 105, "");
    QPainter P(&Top);
    P.setPen(kWhite);
    P.setFont(Font(12));
    P.drawText(QRect(300, 40, 880, 40), Qt::AlignRight | Qt::AlignVCenter, "造价指标云平台");
    P.end();
    Png("top_bg.png", Top);
  }
  Png("suanliang_Normal.png", PageButton("算量指标", 0, false));
  Png("suanliang_Over.png", PageButton("算量指标", 0, true));
  Png("jijia_Normal.png", PageButton("计价指标", 1, false));
  Png("jijia_Over.png", PageButton("计价指标", 1, true));
  Png("MyIndex_Normal.png", PageButton("我的指标", 2, false));
  Png("MyIndex_Over.png", PageButton("我的指标", 2, true));
  Png("OstraMainRight.png", MainRight());
  Png("loginImmediately.png", Button(137, 35, "立即登录", kBlue, TState::Normal));
  Png("loginImmediately_hover.png", Button(137, 35, "立即登录", kBlue, TState::Enter));
  Png("suanliangHomePage.png", HomePage("算量文件指标分析", {"导入算量文件", "确认楼层面积", "查看指标结果"}));
  Png("jijiaHomgPage.png", HomePage("计价文件指标分析", {"导入计价文件", "选择单位工程", "确认工程信息", "查看审核结果"}));
  Png("Experience_Normal.png", Button(180, 50, "立即体验", kOrange, TState::Normal, 18));
  Png("Experience_Enter.png", Button(180, 50, "立即体验", kOrange, TState::Enter, 18));
  Png("Experience_MouseDown.png", Button(180, 50, "立即体验", kOrange, TState::Down, 18));
  Png("TaskItem_Status_Normal.png", StatusPicture(TStepState::Waiting));
  Png("TaskItem_Status_Running.png", StatusPicture(TStepState::Running));
  Png("TaskItem_Status_Calculate.png", StatusPicture(TStepState::Done));
  {
    // Six base colours for the animation.
    QVector<QRgb> Palette = {kWhite.rgb(), kOrange.rgb(), kBlue.rgb(), kSky.rgb(), kNavy.rgb(), kGrey.rgb()};
    // Antialiased edges need the steps between the palette colours.
    QVector<QRgb> Full = Palette;
    // Adds three blends, 1/4, 1/2 and 3/4 of the way from A to B, for each pair with A < B.
    // Comparing QRgb numbers counts each unordered pair once and never blends a colour with
    // itself. 15 pairs give 45 colours, 51 in all, under the 256 cap. White to orange at T = 1 has
    // red (255 x 3 + 244) / 4 = 252.
    for (QRgb A : Palette)
      for (QRgb B : Palette)
        for (int T = 1; T < 4; ++T)
          if (A < B && Full.size() < 256)
            Full.append(qRgb((qRed(A) * (4 - T) + qRed(B) * T) / 4, (qGreen(A) * (4 - T) + qGreen(B) * T) / 4,
                             (qBlue(A) * (4 - T) + qBlue(B) * T) / 4));
    // The writer pads the 51 colours with black up to 256.
    TGifWriter Gif(Full);
    const int Steps = 12;
    // Twelve frames of 8 hundredths each, so one turn of the ring takes 0.96 seconds.
    for (int I = 0; I < Steps; ++I) Gif.AddFrame(ScanFrame(I, Steps), 8);
    std::string Bytes = Gif.Bytes();
    // Copies the bytes into a QByteArray with an explicit length, so zero bytes inside the GIF are
    // kept.
    Zip.push_back({"Scan_Runing.gif", QByteArray(Bytes.data(), qsizetype(Bytes.size()))});
  }

  // Exceptions from building or saving the archive end the run with status 1.
  try {
    Ref<IZipFile> Archive = NewZipFile();
    // The pictures are compressed already: stored as they are, they are
    // read back without a second inflating.
    Archive->SetCompressionLevel(0);
    for (const TPicture& Pic : Zip) {
      std::string Name = Pic.Name.toStdString();
      // Entry names come from toStdString, which gives UTF-8.
      Archive->AddBuffer(Name, Pic.Bytes.constData(), Pic.Bytes.size());
    }
    Archive->SaveToFile(argv[1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "picturegen: %s\n", E.what());
    return 1;
  }

  // Pictures kept with the forms.
  QDir Out(QString::fromLocal8Bit(argv[2]));
  // mkpath(".") creates the folder and any missing parents, and also succeeds when the folder
  // already exists.
  if (!Out.mkpath(".")) {
    std::fprintf(stderr, "picturegen: cannot make %s\n", argv[2]);
    return 1;
  }
  // The && chain stops at the first failed save, so the pictures after it are not written.
  bool Ok = ProjInfoBackground().save(Out.filePath("ProjInfoBackground.png"), "PNG") &&
            AboutLogo().save(Out.filePath("AboutLogo.png"), "PNG") &&
            Splash().save(Out.filePath("SPLASHHIGH.jpg"), "JPG", 90);
  {
    // A 32 x 32 icon with the mark inset 2 pixels on each side.
    QImage Icon = Blank(32, 32);
    QPainter P(&Icon);
    DrawMark(P, QRectF(2, 2, 28, 28));
    P.end();
    Ok = Ok && Icon.save(Out.filePath("MainIcon.png"), "PNG");
  }
  if (!Ok) {
    std::fprintf(stderr, "picturegen: cannot write the form pictures\n");
    return 1;
  }
  // The count covers the archive entries only, not the form pictures.
  std::printf("picturegen: %zu pictures in %s\n", Zip.size(), argv[1]);
  return 0;
}
