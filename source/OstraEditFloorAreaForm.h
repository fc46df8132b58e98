// The quantity job's floor-area dialog: the user picks the two-level
// quantity-project category and types the area of every floor into a
// data-bound grid laid out by the shipped "FloorArea.Kelp". The grid edits a
// copy of the floors in a model of the dialog's own; only an accepted OK
// writes the areas and category ids into the current quantity model, so a
// refused OK, Cancel and Escape leave it exactly as it was.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "BaseForm.h"
#include "LumenGridTypes.h"
#include "VelaDB.h"
#include "VelaIntf.h"

class QComboBox;
class QLabel;
class TVelaDBGrid;

class TOstraEditFloorAreaForm : public TBaseForm {
public:
  explicit TOstraEditFloorAreaForm(QWidget* Parent = nullptr);
  ~TOstraEditFloorAreaForm() override;

  // Shows the dialog modally over the current quantity model. On OK the
  // model holds the areas and category ids, CategoryID the level-2 id, and
  // the answer is true; otherwise CategoryID and the model are untouched.
  // The category boxes can be changed only when IsImport is true. The
  // categories are CategoryList, the server's answer the caller fetched
  // (see FetchCategoryList).
  static bool Execute(std::string& CategoryID, bool IsImport, const std::string& CategoryList);
  // The server's quantity-project categories for the dialog: false, with
  // TOstraSysUtils::GetLastRequestError telling why, when they did not come
  // or are no list. The quantity job asks them on its own thread before the
  // dialog opens, so that a server that keeps them waiting holds neither
  // the window nor the cancel.
  static bool FetchCategoryList(std::string& CategoryList);

  // The grid-setting key that opens an enciphered setting file (16 bytes,
  // empty for none); the program sets it at start from its settings file.
  static void SetGridCipherKey(const std::string& Key);
  static const std::string& GetGridCipherKey();
  // [GridSetting] CipherKey of the settings file as the 16 key bytes; ""
  // when the file or the value is missing. A value that is not 32
  // hexadecimal digits raises.
  static std::string ReadGridCipherKey();

  // The dialog's initialisation: categories (CategoryList; a text that is
  // no list leaves both boxes empty), the floor copy, the grid.
  void Initialize(bool IsImport, const std::string& CategoryList);
  // The OK button: closes with OK when, at the import, a category with an
  // id is chosen in both boxes, no area is negative, past
  // kMaxPlausibleArea or shown as 0.00 without being 0, and the building
  // area of the matched floors (the foundation and the roof left out, as
  // the indicators leave them out) does not show as 0.00 and is not past
  // the bound, after writing them into the current model, and
  // the category ids when importing (in a recalculation the category stays
  // as the import set it).
  void OkClick();

  // The dialog's floor model (the grid edits its Business.tb_tarnfloor).
  const Ref<IVelaModel>& FloorModel() const { return FFloorModel; }
  // The level-2 ids of cbbCategory2, in box order.
  const std::vector<std::string>& Category2IDs() const { return FCategory2IDs; }

  QFrame* pnlCategory = nullptr;
  QLabel* lbl1 = nullptr;
  QComboBox* cbbCategory1 = nullptr;
  QComboBox* cbbCategory2 = nullptr;
  TVelaDBGrid* dbgFloor = nullptr;
  TVelaDBDataSource* dsFloorArea = nullptr;
  TVelaTableProxy* tpFloorAreaFloor = nullptr;
  QFrame* pnlBottom = nullptr;
  QLabel* lblEmptyAreaHint = nullptr;
  TOstraImage* imgOK = nullptr;
  TOstraImage* imgCancel = nullptr;

protected:
  void InitLook() override;
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  // Tab and Enter step from area to area: the other columns are shown, not
  // typed in.
  void StepThroughAreas();
  // The grid keeps Tab for its areas; Ctrl+Tab and Ctrl+Shift+Tab leave it,
  // and so does Shift+Tab from the first floor's area, back to the category
  // boxes. True when the key was used up here.
  bool TabOutOfGrid(TShiftState Shift);
  void Category1Changed(int Index);
  // Why OK cannot take the category the boxes show ("" when it can); Box
  // receives the box to choose in. Every project goes for audit under a
  // category the user chose or saw chosen.
  std::string CheckCategories(QComboBox** Box) const;
  // OK's category check: true, with the reason under the grid and the keys
  // in the box, when it refuses.
  bool RefuseWithoutCategory();
  void RecheckCategoryHint();
  // "qtyprojcategoryid" or "qtyprojcategoryoneid" of the current model's
  // first tb_tarnfile record; "" without one.
  std::string CurrentFileValue(const char* FieldName) const;
  void LayoutPanels();
  // Puts Text under the grid ("" clears it), in lines of even length.
  void ShowHint(const std::string& Text);
  // Why OK cannot take the areas of the copy (the hint under the grid), ""
  // when it can; Areas receives the current model's floors with their new
  // areas.
  std::string CheckAreas(std::vector<std::pair<Ref<IVelaRecord>, double>>* Areas) const;
  std::string InputErrorText(int ACol, int ARow, const Ref<IVelaField>& AField, const Ref<IVelaRecord>& ARecord,
                             int Code, const std::string& Message);

  Ref<IVelaModel> FCurrentModel;
  bool FIsImport = true;
  Ref<IVelaModel> FFloorModel;
  nlohmann::json FCategories = nlohmann::json::array();
  std::vector<std::string> FCategory2IDs;
  // The category refusal last shown under the grid.
  std::string FCategoryHint;
  // The grid column of the floors' areas; -1 when the setting shows none.
  int FAreaCol = -1;
};

// A category id as the server gave it, as text: a string as it is, an
// integral number as its integer text (never "1.0"), anything else "".
std::string CategoryIDText(const nlohmann::json& Value);
