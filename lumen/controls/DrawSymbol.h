// Texts of cost engineering that plain text cannot show: reinforcing-bar
// grade symbols (a diameter sign with a grade code, such as Φ16 or ΦB),
// drawn as small pictures of our own, and the units m2 and m3 with a small
// raised digit, and "#" in a smaller size. The view grid offers a cell's text
// to the manager when the cell asks for symbol handling.
#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

struct TDiameterSymbolRec {
  const char* Code;        // UTF-8
  const char* BitmapName;  // the picture's name
};
// The codes in the order they are searched.
extern const TDiameterSymbolRec DiameterSymbols[18];

// The picture of a bar-grade code by its name: black strokes on a
// transparent ground, 12 pixels high. A null image for an unknown name.
QImage BarGradeImage(const std::string& ABitmapName);

// One piece of a text as a drawer lays it out.
struct TSymbolPiece {
  enum TKind : uint8_t { spText, spImage, spSquare, spCube, spSmallHash };
  TKind Kind = spText;
  std::string Text;       // spText: the text; spImage: the code
  std::string ImageName;  // spImage
  friend bool operator==(const TSymbolPiece&, const TSymbolPiece&) = default;
};

// The text cut at the bar-grade codes it holds (codes that overlap an
// earlier one are left as text).
std::vector<TSymbolPiece> SplitDiameterText(const std::string& AText);
// The text cut at m2, m3 (either case) and "#".
std::vector<TSymbolPiece> SplitUnitText(const std::string& AText);

class TCustomDrawSymbol {
public:
  virtual ~TCustomDrawSymbol() = default;
  // AScale in per cent; AAlign 0 left, 1 right, 2 centre.
  virtual void Draw(QPainter&, int /*AScale*/, const QRect&, int /*AAlign*/, const std::string& /*AText*/) {}
};

class TDiaDrawSymbol : public TCustomDrawSymbol {
public:
  static bool CanDraw(const std::string& AText);
  void Draw(QPainter& ACanvas, int AScale, const QRect& ARect, int AAlign, const std::string& AText) override;
};

class TMeterDrawSymbol : public TCustomDrawSymbol {
public:
  static bool CanDraw(const std::string& AText);
  void Draw(QPainter& ACanvas, int AScale, const QRect& ARect, int AAlign, const std::string& AText) override;
};

// A drawer class: what it can draw and how to make one.
struct TDrawSymbolClass {
  const char* Name;
  bool (*CanDraw)(const std::string&);
  std::unique_ptr<TCustomDrawSymbol> (*Create)();
};

class TDrawSymbolManager {
public:
  TDrawSymbolManager();
  void Register(const TDrawSymbolClass& AClass);
  int FindDrawer(const std::string& AText) const;
  const std::vector<TDrawSymbolClass>& Classes() const { return FClasses; }
  // AHandled tells whether a drawer took the text; the painter's brush is
  // restored afterwards, also when drawing fails.
  void Draw(QPainter& ACanvas, int AScale, bool& AHandled, const QRect& ARect, int AAlign, const std::string& AText);
  // Where the bar-grade pictures come from; tests take some away.
  std::function<QImage(const std::string&)> ImageSource = BarGradeImage;

private:
  std::vector<TDrawSymbolClass> FClasses;
};

TDrawSymbolManager& DrawSymbolManager();
