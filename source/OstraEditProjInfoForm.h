// The pricing job's project-information dialog: the user confirms the
// project's name, its three-level category and its floor areas; OK writes
// them into the local database's ProjectInfo row and appends the
// single-project row to the job's template model.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BaseForm.h"
#include "OstraSQLite.h"
#include "VelaIntf.h"

class QComboBox;
class QLineEdit;

class TOstraEditProjInfoForm : public TBaseForm {
public:
  TOstraEditProjInfoForm(TOstraConnection& Connection, Ref<IVelaModel> Model, QWidget* Parent = nullptr);
  ~TOstraEditProjInfoForm() override;

  // Shows the dialog modally; on OK saves and answers true. The categories
  // are CategoryList, the server's answer the caller fetched (see
  // FetchCategoryList); the first form asks the server itself.
  static bool Execute(TOstraConnection& Connection, Ref<IVelaModel> Model, QWidget* Parent = nullptr);
  static bool Execute(TOstraConnection& Connection, Ref<IVelaModel> Model, const std::string& CategoryList,
                      QWidget* Parent = nullptr);
  // The server's category list for the dialog: false, with
  // TOstraSysUtils::GetLastRequestError telling why, when it did not come or
  // is no list. A job asks it on its own thread before the dialog opens, so
  // that a server that keeps it waiting holds neither the window nor the
  // cancel.
  static bool FetchCategoryList(std::string& CategoryList);

  // Loads the row and the categories (the dialog's initialisation).
  void Initialize();
  void Initialize(const std::string& CategoryList);
  // The OK button's checks (a name, of one line; a category with its
  // codes; areas that are numbers, none empty, none negative, a total that does not
  // show as 0.00, none past kMaxPlausibleArea, no part past the total);
  // closes with OK when they pass.
  void OkClick();
  void Save();

  TOstraImage* imgBackground = nullptr;
  QLineEdit* edtProjName = nullptr;
  QComboBox* cbbCategory1 = nullptr;
  QComboBox* cbbCategory2 = nullptr;
  QComboBox* cbbCategory3 = nullptr;
  QLineEdit* edtArea = nullptr;
  QLineEdit* edtOgArea = nullptr;
  QLineEdit* edtUgArea = nullptr;
  TOstraImage* imgBotton = nullptr;
  TOstraImage* imgOK = nullptr;
  TOstraImage* imgCancel = nullptr;

protected:
  void InitLook() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  // The three codes of a category entry.
  struct TCodes {
    std::string Code1, Code2, Code3;
  };
  void FillBox(QComboBox* Box, const std::vector<TCodes>& Codes, const std::vector<std::string>& Names);
  void Category1Changed(int Index);
  void Category2Changed(int Index);
  void AreaChanged(int Box);
  TCodes SelectedCodes(QComboBox* Box) const;
  // The three areas at OK: false, with the first refused box named in a
  // hint box and its text selected for the correction, when one fails.
  bool CheckAreas();
  // Tells Text in a hint box and hands the keys to Box with its text
  // selected; false.
  bool RefuseArea(QLineEdit* Box, const std::string& Text);
  // OK's category check: true, after a hint box naming the category box and
  // with the keys in it, when the chosen category cannot be uploaded.
  bool RefuseWithoutCategory();

  TOstraConnection& FConnection;
  Ref<IVelaModel> FModel;
  std::string FProjectInfoID;
  bool FHasRow = false;
  std::string FProvince;
  std::string FCity;
  double FTotalPrice = 0;
  // The server's categories by level.
  std::array<nlohmann::json, 3> FLevels;
  std::array<std::vector<TCodes>, 3> FBoxCodes;
  // Per area box (total, above ground, underground): set by a key press, by
  // an input method's commit and at creation; a change acts only while it
  // is set.
  std::array<bool, 3> FAreaFlags{true, true, true};
  bool FLinking = false;
  // Per area box: emptied by the linking (its partner no number then), not
  // by the user; OK names the user's boxes first.
  std::array<bool, 3> FLinkEmptied{};
};
