// The bill-item run of the pricing road: the national standard's trade,
// section and item dictionaries and the category's indicator definitions
// from the indicator server, and trade and section names for every local
// bill item.
#pragma once

#include <string>

#include "OstraSQLite.h"
#include "PellClientFram.h"
#include "VelaIntf.h"

class TSableEtl {
public:
  // Fills the dictionary model and enriches the bill items; hands the
  // dictionary model out. A failed request, an answer that is not a JSON
  // array and a database error raise EOstraException.
  static void Execute(TOstraConnection& Connection, const std::string& StepName, IMainFrame* Sink,
                      const Ref<IVelaModel>& Model, Ref<IVelaModel>& DictModel);

  TSableEtl(TOstraConnection& Connection, const std::string& StepName, IMainFrame* Sink,
            const Ref<IVelaModel>& Model);
  void Prepare();
  void Run();

  const std::string& GetStandard() const { return Standard; }
  const std::string& GetCategoryCode1() const { return CategoryCode1; }
  const Ref<IVelaModel>& GetDictModel() const { return DictModel; }

private:
  void Update(int Percent);
  void ReadTrades();
  void ReadSections();
  void ReadItems();
  void ReadParamCodes();
  void ReadElements();
  void EnrichBQItems();

  Ref<IVelaModel> DictModel;
  TOstraConnection& Connection;
  Ref<IVelaModel> Model;
  std::string StepName;
  IMainFrame* Sink;
  std::string Standard;
  std::string CategoryCode1;
};

// The dictionary code of a section id: "0" and the id up to its last digit
// other than "0", the id's last character never counting.
std::string SectionCodeOf(const std::string& BQSectionID);
// The first N characters (not bytes) of a UTF-8 text.
std::string LeftChars(const std::string& Text, size_t N);
