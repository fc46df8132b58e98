/*
 * Draws cell texts that carry diameter codes or unit markers such as "m2" and "#".
 * TDrawSymbolManager keeps registered drawer classes, each a name, a CanDraw test and a factory;
 * its Draw picks the first class that accepts the text, builds a fresh drawer and runs it between
 * save and restore on the painter. The diameter drawer splits the text into plain runs and codes
 * and asks the manager's ImageSource for each code's picture, writing the code as text when none
 * comes back; BarGradeImage paints such pictures itself. The unit drawer splits the text into
 * characters and raised or shrunken markers and wraps lines by its own measurements.
 */
#include "DrawSymbol.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "SysUtils.h"

// Every code in the table begins with these two bytes, which is why BarGradeImage cuts its suffix
// at offset 2.
#define PHI "\xCE\xA6"

// Row order matters: when several codes start at one position, SplitDiameterText keeps the one in
// the earliest row.
const TDiameterSymbolRec DiameterSymbols[18] = {
    {PHI "16", "SDIABFE"}, {PHI "15", "SDIAEEE"}, {PHI "13", "SDIABE"}, {PHI "14", "SDIACE"}, {PHI "17", "SDIACFE"},
    {PHI "18", "SDIAEFE"}, {PHI "A", "SDIAA"},    {PHI "B", "SDIAB"},   {PHI "2", "SDIABF"},  {PHI "C", "SDIAC"},
    {PHI "3", "SDIACF"},   {PHI "D", "SDIAD"},    {PHI "E", "SDIAE"},   {PHI "5", "SDIAEF"},  {PHI "G", "SDIAG"},
    {PHI "L", "SDIAL"},    {PHI "N", "SDIAN"},    {PHI "Y", "SDIAY"}};

namespace {

// Decodes as UTF-8 with an explicit length, so the multibyte prefix is read whole.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The diameter sign: a ring crossed by an upright stroke, in a 9 × 12 box
// at X.
void PaintPhi(QPainter& P, int X) {
  // Half-pixel coordinates put the one-pixel, unantialiased lines on pixel centres: a ring over x
  // 0.5 to 7.5 and y 3.5 to 9.5, with the stroke at x 4 from the top row to the bottom one.
  P.drawEllipse(QRectF(X + 0.5, 3.5, 7, 6));
  P.drawLine(QPointF(X + 4, 0.5), QPointF(X + 4, 11.5));
}

}  // namespace

// A name not in the table gives a null QImage. "SDIAB" has suffix "B": a 9 × 12 image with the
// sign and a bar on row 11; "SDIABF" has suffix "2", so the image is 9 + text advance + 1 wide.
QImage BarGradeImage(const std::string& ABitmapName) {
  const TDiameterSymbolRec* Rec = nullptr;
  for (const TDiameterSymbolRec& R : DiameterSymbols)
    if (ABitmapName == R.BitmapName) Rec = &R;
  if (!Rec) return {};
  const std::string Code = Rec->Code;
  const std::string Suffix = Code.substr(2);
  // Grades A, B and C are the sign with none, one or two bars; the others
  // carry their code small at the foot of the sign.
  const bool Bars = Suffix == "A" || Suffix == "B" || Suffix == "C";
  QFont Small("DejaVu Sans");
  Small.setPixelSize(7);
  // One pixel of gap follows the suffix's advance.
  const int SuffixWidth = Bars ? 0 : QFontMetrics(Small).horizontalAdvance(Q(Suffix)) + 1;
  QImage Img(9 + SuffixWidth, 12, QImage::Format_ARGB32_Premultiplied);
  Img.fill(Qt::transparent);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing, false);
  P.setPen(QPen(Qt::black, 1));
  P.setBrush(Qt::NoBrush);
  PaintPhi(P, 0);
  // Row 11 is the bottom bar (B and C), row 0 the top bar (C only).
  if (Suffix == "B" || Suffix == "C") P.drawLine(2, 11, 6, 11);
  if (Suffix == "C") P.drawLine(2, 0, 6, 0);
  if (!Bars) {
    P.setFont(Small);
    // The suffix sits right of the sign in rows 4 to 11, aligned to the bottom.
    P.drawText(QRect(9, 4, SuffixWidth, 8), Qt::AlignLeft | Qt::AlignBottom, Q(Suffix));
  }
  P.end();
  return Img;
}

// Returns pieces covering AText in order: text runs, and one image piece per code whose Text is
// the code itself; "" gives no pieces. Each occurrence of each code is found, overlapping ones
// too, because a search resumes one byte after a hit.
std::vector<TSymbolPiece> SplitDiameterText(const std::string& AText) {
  struct Hit {
    size_t Pos;
    size_t Row;
  };
  std::vector<Hit> Hits;
  for (size_t Row = 0; Row < 18; ++Row) {
    const std::string Code = DiameterSymbols[Row].Code;
    for (size_t P = AText.find(Code); P != std::string::npos; P = AText.find(Code, P + 1)) Hits.push_back({P, Row});
  }
  // The sort is stable, so hits at one position keep their table order and the earliest row is
  // taken first.
  std::stable_sort(Hits.begin(), Hits.end(), [](const Hit& A, const Hit& B) { return A.Pos < B.Pos; });
  std::vector<TSymbolPiece> Out;
  size_t Walk = 0;
  for (const Hit& H : Hits) {
    if (H.Pos < Walk) continue;  // overlaps a code already taken
    if (H.Pos > Walk) Out.push_back({TSymbolPiece::spText, AText.substr(Walk, H.Pos - Walk), {}});
    const TDiameterSymbolRec& R = DiameterSymbols[H.Row];
    Out.push_back({TSymbolPiece::spImage, R.Code, R.BitmapName});
    // Walk moves past the code's full byte length, so hits starting inside it are dropped by the
    // check above.
    Walk = H.Pos + std::string(R.Code).size();
  }
  if (Walk < AText.size()) Out.push_back({TSymbolPiece::spText, AText.substr(Walk), {}});
  return Out;
}

// Scans byte by byte: "m2"/"M2" give a square piece, "m3"/"M3" a cube piece, "#" a small-hash
// piece, and every other byte joins the current text run. "10m2#a" gives text "10", square "m2",
// hash "#", text "a"; the bytes of a multibyte character land in one run.
std::vector<TSymbolPiece> SplitUnitText(const std::string& AText) {
  std::vector<TSymbolPiece> Out;
  auto AddText = [&](const std::string& T) {
    if (!Out.empty() && Out.back().Kind == TSymbolPiece::spText)
      Out.back().Text += T;
    else
      Out.push_back({TSymbolPiece::spText, T, {}});
  };
  for (size_t I = 0; I < AText.size();) {
    const char C = AText[I];
    if ((C == 'm' || C == 'M') && I + 1 < AText.size() && (AText[I + 1] == '2' || AText[I + 1] == '3')) {
      Out.push_back({AText[I + 1] == '2' ? TSymbolPiece::spSquare : TSymbolPiece::spCube, AText.substr(I, 2), {}});
      I += 2;
    } else if (C == '#') {
      Out.push_back({TSymbolPiece::spSmallHash, "#", {}});
      ++I;
    } else {
      AddText(std::string(1, C));
      ++I;
    }
  }
  return Out;
}

// ---------------------------------------------------------------- diameter codes

bool TDiaDrawSymbol::CanDraw(const std::string& AText) {
  for (const TDiameterSymbolRec& R : DiameterSymbols)
    if (AText.find(R.Code) != std::string::npos) return true;
  return false;
}

namespace {

// Alignment 1 is right; 0 and 2 both give left text here, since centring is applied only to a
// leading picture.
int TextFlags(int AAlign) {
  return (AAlign == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap;
}

}  // namespace

// When the only code comes first, its picture is placed by alignment at the top and the rest is
// written beside it; any other text is laid out left to right, piece by piece, from the rect's
// left edge.
void TDiaDrawSymbol::Draw(QPainter& ACanvas, int AScale, const QRect& ARect, int AAlign, const std::string& AText) {
  LUMEN_ASSERT(AAlign >= 0 && AAlign <= 2, "symbol alignment");
  const std::vector<TSymbolPiece> Pieces = SplitDiameterText(AText);
  const int L = ARect.left(), T = ARect.top(), R = ARect.left() + ARect.width(), B = ARect.top() + ARect.height();
  auto Scaled = [&](const QImage& I) {
    // AScale is a percentage and each side is at least one pixel: 9 × 12 at 150 gives 13 × 18, at
    // 5 gives 1 × 1.
    return QSize(std::max(1, I.width() * AScale / 100), std::max(1, I.height() * AScale / 100));
  };
  // With no ImageSource set, every code is written out as text.
  const std::function<QImage(const std::string&)>& Source = DrawSymbolManager().ImageSource;
  if (Pieces.size() >= 1 && Pieces[0].Kind == TSymbolPiece::spImage &&
      std::count_if(Pieces.begin(), Pieces.end(), [](const TSymbolPiece& P) { return P.Kind == TSymbolPiece::spImage; }) == 1) {
    const QImage Img = Source ? Source(Pieces[0].ImageName) : QImage();
    if (!Img.isNull()) {
      const QSize S = Scaled(Img);
      // Centre example: L 0, R 100, picture width 13 gives X 43.
      const int X = AAlign == 0 ? L : AAlign == 1 ? R - S.width() : (L + R - S.width()) / 2;
      ACanvas.drawImage(QRect(QPoint(X, T), S), Img);
      std::string Rest;
      // With a single image piece, every later piece is text, so joining their Text rebuilds the
      // rest of the string.
      for (size_t I = 1; I < Pieces.size(); ++I) Rest += Pieces[I].Text;
      if (!Rest.empty()) {
        // Right alignment writes the rest left of the picture; left and centre write it to the
        // right.
        const QRect Where = AAlign == 1 ? QRect(L, T, X - L, B - T) : QRect(X + S.width(), T, R - X - S.width(), B - T);
        ACanvas.drawText(Where, TextFlags(AAlign), Q(Rest));
      }
      return;
    }
    // Without its picture the code is written out, so the cell never
    // goes blank.
  }
  int X = L;
  const QFontMetrics FM(ACanvas.font());
  auto PutText = [&](const std::string& S) {
    if (S.empty()) return;
    ACanvas.drawText(QRect(X, T, std::max(0, R - X), B - T), TextFlags(AAlign), Q(S));
    // X advances by the single-line advance of the run.
    X += FM.horizontalAdvance(Q(S));
  };
  for (const TSymbolPiece& P : Pieces) {
    if (P.Kind != TSymbolPiece::spImage) {
      PutText(P.Text);
      continue;
    }
    const QImage Img = Source ? Source(P.ImageName) : QImage();
    if (Img.isNull()) {
      PutText(P.Text);
      continue;
    }
    const QSize S = Scaled(Img);
    ACanvas.drawImage(QRect(QPoint(X, T), S), Img);
    X += S.width();
  }
}

// ---------------------------------------------------------------- units

bool TMeterDrawSymbol::CanDraw(const std::string& AText) {
  for (const char* U : {"m2", "m3", "M2", "M3", "#"})
    if (AText.find(U) != std::string::npos) return true;
  return false;
}

void TMeterDrawSymbol::Draw(QPainter& ACanvas, int, const QRect& ARect, int AAlign, const std::string& AText) {
  LUMEN_ASSERT(AAlign >= 0 && AAlign <= 2, "symbol alignment");
  const QFont Base = ACanvas.font();
  // pointSizeF is -1 for a font sized in pixels; 9 pt is used then.
  const double Size = Base.pointSizeF() > 0 ? Base.pointSizeF() : 9.0;
  QFont Half = Base, Hash = Base;
  // At 9 pt the raised digit is 5 pt and the hash 7 pt (6.3 rounded up).
  Half.setPointSizeF(std::ceil(Size * 0.5));
  Hash.setPointSizeF(std::ceil(Size * 0.7));
  const QFontMetrics FB(Base), FH(Half), FS(Hash);
  // One drawable element: a character, a unit marker, a small "#" or a
  // line break.
  struct Item {
    TSymbolPiece::TKind Kind;
    QString Text;
    int Width;
    int Height;
    bool Break;
  };
  std::vector<Item> Items;
  for (const TSymbolPiece& P : SplitUnitText(AText)) {
    if (P.Kind == TSymbolPiece::spSquare || P.Kind == TSymbolPiece::spCube) {
      const QString M = Q(P.Text.substr(0, 1)), D = Q(P.Text.substr(1, 1));
      // Square and cube are equally wide: base "m" plus a half-size "3"; their height is the base
      // line's.
      Items.push_back({P.Kind, M + D, FB.horizontalAdvance(M) + FH.horizontalAdvance(QStringLiteral("3")),
                       FB.height(), false});
    } else if (P.Kind == TSymbolPiece::spSmallHash) {
      Items.push_back({P.Kind, QStringLiteral("#"), FS.horizontalAdvance(QChar('#')), FS.height(), false});
    } else {
      const QString S = Q(P.Text);
      for (qsizetype I = 0; I < S.size();) {
        // Only a CR LF pair becomes a line break; a lone CR or LF is an ordinary character.
        if (S[I] == QChar('\r') && I + 1 < S.size() && S[I + 1] == QChar('\n')) {
          Items.push_back({TSymbolPiece::spText, {}, 0, 0, true});
          I += 2;
          continue;
        }
        // A surrogate pair stays one item, so a character beyond the BMP is measured whole.
        const qsizetype N = S[I].isHighSurrogate() && I + 1 < S.size() ? 2 : 1;
        const QString C = S.mid(I, N);
        Items.push_back({TSymbolPiece::spText, C, FB.horizontalAdvance(C), FB.height(), false});
        I += N;
      }
    }
  }
  // Lines are filled greedily by item width, so a line can end inside a word.
  const int Width = ARect.width();
  int Top = ARect.top();
  size_t I = 0;
  while (I < Items.size()) {
    size_t End = I;
    int Used = 0;
    bool Break = false;
    while (End < Items.size()) {
      if (Items[End].Break) {
        Break = true;
        break;
      }
      // The item that would overflow begins the next line.
      if (Used + Items[End].Width > Width) break;
      Used += Items[End].Width;
      ++End;
    }
    // When the first item of a line alone is wider than the rect, drawing stops and the rest stays
    // unpainted.
    if (End == I && !Break) return;  // not even one character fits
    size_t Last = End;
    // Trailing blanks are consumed but neither drawn nor counted in Used, so right and centre
    // alignment ignore them.
    while (Last > I && Items[Last - 1].Kind == TSymbolPiece::spText && Items[Last - 1].Text.trimmed().isEmpty()) {
      --Last;
      Used -= Items[Last].Width;
    }
    // Centre example: width 100, used 40 gives left + 30.
    int X = AAlign == 0 ? ARect.left() : AAlign == 1 ? ARect.left() + Width - Used : ARect.left() + (Width - Used) / 2;
    int LineHeight = FB.height();
    for (size_t K = I; K < Last; ++K) {
      const Item& It = Items[K];
      if (It.Kind == TSymbolPiece::spSquare || It.Kind == TSymbolPiece::spCube) {
        const QString M = It.Text.left(1), D = It.Text.mid(1, 1);
        ACanvas.setFont(Base);
        ACanvas.drawText(QRect(X, Top, FB.horizontalAdvance(M), FB.height()), Qt::AlignLeft | Qt::AlignTop, M);
        ACanvas.setFont(Half);
        ACanvas.drawText(QRect(X + FB.horizontalAdvance(M), Top, FH.horizontalAdvance(D), FH.height()),
                         Qt::AlignLeft | Qt::AlignTop, D);
      } else if (It.Kind == TSymbolPiece::spSmallHash) {
        ACanvas.setFont(Hash);
        ACanvas.drawText(QRect(X, Top, It.Width, FS.height()), Qt::AlignLeft | Qt::AlignTop, It.Text);
      } else {
        ACanvas.setFont(Base);
        ACanvas.drawText(QRect(X, Top, It.Width, FB.height()), Qt::AlignLeft | Qt::AlignTop, It.Text);
      }
      X += It.Width;
      // The line is as tall as its tallest item and never lower than the base font.
      LineHeight = std::max(LineHeight, It.Height);
    }
    ACanvas.setFont(Base);
    // Steps over the break item as well.
    I = End + (Break ? 1 : 0);
    Top += LineHeight;
  }
}

// ---------------------------------------------------------------- manager

TDrawSymbolManager::TDrawSymbolManager() {
  // Registration order is priority: FindDrawer takes the first class that accepts, so a text with
  // a diameter code and "m2" goes to the diameter drawer.
  Register({"TDiaDrawSymbol", &TDiaDrawSymbol::CanDraw,
            [] { return std::unique_ptr<TCustomDrawSymbol>(new TDiaDrawSymbol); }});
  Register({"TMeterDrawSymbol", &TMeterDrawSymbol::CanDraw,
            [] { return std::unique_ptr<TCustomDrawSymbol>(new TMeterDrawSymbol); }});
}

// A second class with an existing name is ignored; the first registration stays.
void TDrawSymbolManager::Register(const TDrawSymbolClass& AClass) {
  for (const TDrawSymbolClass& C : FClasses)
    if (std::string(C.Name) == AClass.Name) return;
  FClasses.push_back(AClass);
}

int TDrawSymbolManager::FindDrawer(const std::string& AText) const {
  for (size_t I = 0; I < FClasses.size(); ++I)
    if (FClasses[I].CanDraw(AText)) return int(I);
  return -1;
}

// When no class accepts, AHandled is false and the painter is left untouched for the caller's own
// drawing.
void TDrawSymbolManager::Draw(QPainter& ACanvas, int AScale, bool& AHandled, const QRect& ARect, int AAlign,
                              const std::string& AText) {
  const int Index = FindDrawer(AText);
  AHandled = Index >= 0;
  if (!AHandled) return;
  // Restore's destructor undoes the save even if Draw throws, so fonts set by a drawer do not leak
  // out.
  ACanvas.save();
  struct Restore {
    QPainter& P;
    ~Restore() { P.restore(); }
  } R{ACanvas};
  ACanvas.setBrush(Qt::NoBrush);
  // A new drawer is created per call and destroyed at the end of this statement.
  FClasses[size_t(Index)].Create()->Draw(ACanvas, AScale, ARect, AAlign, AText);
}

// Built on first use, with both built-in drawers registered by the constructor.
TDrawSymbolManager& DrawSymbolManager() {
  static TDrawSymbolManager M;
  return M;
}
