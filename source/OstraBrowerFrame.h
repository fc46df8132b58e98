// The result pages of the task frames: an indicator-server page in an
// embedded browser under a strip with the way back home. The quantity page
// also offers the recalculation.
#pragma once

#include <QFrame>
#include <string>

#include "OstraClientFrame.h"
#include "OstraImage.h"

class QWebEngineView;

class TOstraBrowerFrame : public TPellClientFrame {
public:
  TOstraBrowerFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame);

  // Opens the page.
  void Activate() override;
  const std::string& GetURL() const { return FURL; }
  void SetPicture(TOstraImage* Image, const std::string& Name) { FPictureCache.SetPicture(Image, Name); }
  std::string GetPictureName(const TOstraImage* Image) const { return FPictureCache.GetPictureName(Image); }

  QFrame* pnlTop = nullptr;
  TOstraImage* imgReturnPage = nullptr;
  QWebEngineView* wbBrant = nullptr;

protected:
  void AfterCreate() override;
  virtual void InitPictures();
  // The page's address with everything it carries. Such an address is not
  // logged and not handed to any other program.
  std::string FURL;

private:
  void ReturnHome();
  TPictureCache FPictureCache;
};

// The quantity examination page, with the user's credentials.
class TOstraImportTarnFrame : public TOstraBrowerFrame {
public:
  TOstraImportTarnFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame);
  TOstraImage* imgEditArea = nullptr;

protected:
  void AfterCreate() override;
  void InitPictures() override;
};

// The pricing examination page; the frame's text is the job's result query.
class TOstraImportSableFrame : public TOstraBrowerFrame {
public:
  using TOstraBrowerFrame::TOstraBrowerFrame;

protected:
  void AfterCreate() override;
};
