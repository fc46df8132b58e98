// A page control without a tab strip: the program switches its sheets
// itself, as a wizard does. No frame and no margins, so a sheet covers the
// whole control; sheets paint their own background.
#pragma once

#include <QStackedWidget>
#include <string>

// One page of the wizard, with its name and caption.
class TTabSheet : public QWidget {
  Q_OBJECT
public:
  explicit TTabSheet(const std::string& Name = {}, QWidget* Parent = nullptr);
  std::string GetCaption() const { return FCaption; }
  void SetCaption(const std::string& Value) { FCaption = Value; }
  std::string GetName() const { return objectName().toStdString(); }

protected:
  void childEvent(QChildEvent* Event) override;

private:
  std::string FCaption;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TWizardPage : public QStackedWidget {
  Q_OBJECT
public:
  explicit TWizardPage(QWidget* Parent = nullptr);

  // Adds a sheet (made here when none is given) and returns it.
  TTabSheet* AddPage(const std::string& Name, const std::string& Caption = {});
  void InsertPage(TTabSheet* Sheet);
  int PageCount() const { return count(); }
  TTabSheet* Pages(int Index) const;
  TTabSheet* FindPage(const std::string& Name) const;

  TTabSheet* GetActivePage() const;
  void SetActivePage(TTabSheet* Sheet);
  int GetActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int Index) { setCurrentIndex(Index); }

  // Stored only: they change what a form designer shows, and there is none.
  bool GetShowHeader() const { return FShowHeader; }
  void SetShowHeader(bool Value) { FShowHeader = Value; }
  TBevelCut GetBevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value) { FBevelOuter = Value; }

private:
  bool FShowHeader = true;
  TBevelCut FBevelOuter = bvNone;
};
