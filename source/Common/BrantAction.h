// Every request to the indicator server after login. No request raises for
// a failed transfer, an error status or an answer of the wrong shape: it
// returns false (or an empty text) and TOstraSysUtils::GetLastRequestError
// tells why.
#pragma once

#include <string>
#include <vector>

#include "LumenHashUtils.h"
#include "OstraJSonTable.h"
#include "PellClientFram.h"

// The indicator server's root, read once from the settings file at start
// (InitBrantServerURL) before any thread runs; a later change of the file
// takes effect after a restart.
extern std::string BrantServerURL;
void InitBrantServerURL();

// The keys the review requests note under in the job's upload ledger.
extern const char* const StartExamineKey;
extern const char* const AginExamineKey;

class TBrantAction {
public:
  static bool StartExamine(IMainFrame* Sink, const std::string& StepName, const std::string& RefCodeCategory,
                           const std::string& CciProjCategoryID, const std::string& McisingleProjID);
  static bool AginExamine(const std::string& QtyProjID, const std::string& QtyProjCategoryID);
  // The answer text; empty when the request failed.
  static std::string GetCategoryList();
  static std::string GetAllQtyProjCategory();
  // Adds ElementTypeID + each code of the answer's list to Keys (value 0).
  // False when the request failed or the answer lacks the list; a code that
  // Keys already holds raises as TStrKeyHash::Add does.
  static bool GetSumCondition(const std::string& ElementTypeID, TStrKeyHash& Keys);
  static bool GetSumScope(const std::string& ElementTypeID, TStrKeyHash& Keys);
  static bool CheckMac(const std::string& Mac, const std::string& IP);
  // Both send the table once: its rows are gone afterwards.
  static bool InsertSingleProj(TJSonTable& Table);
  // True when the server took the upload (a 2xx answer); its text is not read.
  static bool WriteTable(TJSonTable& Table);
};

// The server's delimited lists: split at Delim (a comma unless said), double
// quotes group (a doubled quote inside stands for one), blanks separate too,
// a delimiter at the very end adds an empty item.
std::vector<std::string> SplitDelimitedText(const std::string& Text, char Delim = ',');

// The form body of an upload: the update prefix, then the table's JSON.
std::string UploadBody(TJSonTable& Table);
