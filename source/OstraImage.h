// An image control of the shell's windows: shows one picture of the picture
// store (still or animated) and reports the mouse as the forms' image
// buttons need it. No exception leaves its event handlers.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "OstraPictureArchive.h"

class TOstraImage : public QWidget {
public:
  explicit TOstraImage(QWidget* Parent = nullptr);
  ~TOstraImage() override;

  // A picture set while the control is hidden is decoded only when it is
  // first shown or asked for (a hidden page's large pictures cost start-up
  // time for nothing).
  TOstraPicture& Picture() {
    LoadPending();
    return FPicture;
  }
  // Loads the store's picture Name: now, or, when the control is hidden and
  // its size does not follow the picture, when it is first shown.
  void LoadStorePicture(const std::string& Name);
  // Call after the picture changed: repaints, resizes when AutoSize is on and
  // follows the animation's frames.
  void PictureChanged();
  // The picture fills the control instead of standing at its top left.
  void SetStretch(bool Value);
  bool GetStretch() const { return FStretch; }
  // The picture as large as the control allows without changing its
  // proportions, centred at the top (FitRect); its edge rows and columns
  // carry on to the control's sides, so a picture on a gradient or a plain
  // colour reads as one page at every size. Wins over stretching.
  void SetKeepProportions(bool Value);
  // The picture unscaled against the control's right edge; a wider control
  // carries its left column on, a narrower one cuts its left part off (for
  // a strip whose words stand at its right end). Wins over stretching.
  void SetAnchorRight(bool Value);
  // Where a picture of size Picture stands in Area when its proportions
  // are kept.
  static QRect FitRect(QSize Picture, QRect Area);
  // The control takes the picture's size.
  void SetAutoSize(bool Value);

  std::function<void(QMouseEvent*)> OnMouseDown;
  std::function<void(QMouseEvent*)> OnMouseUp;
  std::function<void()> OnMouseEnter;
  std::function<void()> OnMouseLeave;
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void(QMouseEvent*)> OnMouseMove;
  // Runs once a press of the left button has carried the pointer the
  // application's drag distance away, with the press's place in the
  // control's window (the window's own co-ordinates, unrounded: what the
  // window system was told of the press, which a place on the screen of a
  // scaled display is not). From then on the press is a drag: its release
  // is no click, wherever it lands. Without a handler a press never turns
  // into a drag.
  std::function<void(QPointF PressedAt)> OnStartDrag;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void enterEvent(QEnterEvent* Event) override;
  void leaveEvent(QEvent* Event) override;

private:
  // Runs a handler; an exception is reported, never passed to Qt.
  void Fire(const std::function<void()>& Handler);
  void LoadPending();
  std::string FPending;
  // FPending is being decoded ahead for this control (one claim on it).
  bool FDecodingAhead = false;
  TOstraPicture FPicture;
  QMetaObject::Connection FFrameConnection;
  bool FStretch = false;
  bool FKeepProportions = false;
  bool FAnchorRight = false;
  bool FAutoSize = false;
  bool FPressed = false;
  // The press was handed to OnStartDrag.
  bool FDragged = false;
  // Where the control stood on the screen at the press.
  QPoint FPressedAt;
  // Where the pointer was at the press: on the screen, and in the window.
  QPointF FPressPoint;
  QPointF FPressInWindow;
};

// Which picture each image of a window shows, by name: a picture is loaded
// from the store only when an image's name changes (ignoring case). A name
// the store lacks is remembered too, so it is not looked for again.
class TPictureCache {
public:
  void SetPicture(TOstraImage* Image, const std::string& Name);
  std::string GetPictureName(const TOstraImage* Image) const;

private:
  std::map<const TOstraImage*, std::string> FNames;
};
