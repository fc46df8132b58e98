/*
 * Builds each indicator server request from BrantServerURL and a path with form-encoded query
 * values, sends it through TOstraSysUtils::HttpGet or HttpPost, and checks the answer's shape
 * before reading it. GetLines, GetObject and AddListItems build on one another: first the answer's
 * lines, then its first line as a JSON object, then one text member of that object split into
 * keys. Every failure goes through Fail into the last request error, and the call returns false or
 * an empty text. The two review requests also record their progress in the upload ledger under
 * their key: sending, then taken or failed.
 */
#include "BrantAction.h"

#include <nlohmann/json.hpp>

#include "OstraHttp.h"
#include "OstraUploadLedger.h"
#include "OstraUtils.h"
#include "TextCodec.h"

// Empty until InitBrantServerURL runs. Url joins every request path onto it, so it must be set
// before the first request.
std::string BrantServerURL;

const char* const StartExamineKey = "startExamine";
const char* const AginExamineKey = "aginExamine";

void InitBrantServerURL() { BrantServerURL = TBrantInfo::GetServerURL(); }

namespace {

using json = nlohmann::json;

void Fail(const std::string& Text) { TOstraSysUtils::SetLastRequestError(Text); }

std::string Url(const std::string& Path) { return JoinURL(BrantServerURL, Path); }

// A successful transfer is not enough. An answer with no lines fails, and so does one with any
// line that is not valid UTF-8; in that case Lines is emptied. Callers read Lines[0] after a true
// result, which the emptiness check makes sound.
bool GetLines(const std::string& URL, std::vector<std::string>& Lines) {
  if (!TOstraSysUtils::HttpGet(URL, Lines)) return false;
  if (Lines.empty()) {
    Fail(Format("指标服务器的应答为空（%s）", URL.c_str()));
    return false;
  }
  for (const std::string& Line : Lines)
    if (!IsValidUTF8(Line)) {
      Fail(Format("指标服务器的应答不是有效的 UTF-8 文本（%s）", URL.c_str()));
      Lines.clear();
      return false;
    }
  return true;
}

// The answer's first line as a JSON object.
bool GetObject(const std::string& URL, json& Value) {
  std::vector<std::string> Lines;
  if (!GetLines(URL, Lines)) return false;
  // Parsed without exceptions (null callback, false): malformed text yields a discarded value,
  // which the next line checks. Only the first line is read.
  Value = json::parse(Lines[0], nullptr, false);
  if (Value.is_discarded() || !Value.is_object()) {
    Fail(Format("指标服务器的应答不是有效的 JSON 对象（%s）", URL.c_str()));
    return false;
  }
  return true;
}

// Adds ElementTypeID followed by each split item as a key with value 0. For example, type "12" and
// member text "a,b" add "12a" and "12b". A missing or non-text member fails before any key is
// added.
bool AddListItems(const std::string& URL, const char* Member, const std::string& ElementTypeID,
                  TStrKeyHash& Keys) {
  json Value;
  if (!GetObject(URL, Value)) return false;
  auto It = Value.find(Member);
  if (It == Value.end() || !It->is_string()) {
    Fail(Format("指标服务器的应答缺少文本成员 %s（%s）", Member, URL.c_str()));
    return false;
  }
  for (const std::string& Item : SplitDelimitedText(It->get<std::string>())) Keys.Add(ElementTypeID + Item, 0);
  return true;
}

}  // namespace

// Example with a comma: ` a, "b""c" ,` gives "a", then b"c (the doubled quote stands for one),
// then "" for the final comma.
std::vector<std::string> SplitDelimitedText(const std::string& Text, char Delim) {
  std::vector<std::string> Items;
  auto Blank = [](char C) { return C != 0 && (unsigned char)C <= ' '; };
  size_t N = Text.size(), P = 0;
  while (P < N && Blank(Text[P])) ++P;
  while (P < N) {
    std::string Item;
    if (Text[P] == '"') {
      ++P;
      // An unclosed quote takes the rest of the text as the item.
      while (P < N) {
        if (Text[P] == '"') {
          if (P + 1 < N && Text[P + 1] == '"') {
            Item += '"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item += Text[P++];
      }
    } else {
      size_t Start = P;
      while (P < N && (unsigned char)Text[P] > ' ' && Text[P] != Delim) ++P;
      Item = Text.substr(Start, P - Start);
    }
    Items.push_back(Item);
    while (P < N && Blank(Text[P])) ++P;
    if (P < N && Text[P] == Delim) {
      // Only a delimiter that is the last character adds the empty item. "a," gives "a" and "",
      // but "a, " gives only "a", because the trailing blank keeps P + 1 short of N.
      if (P + 1 == N) Items.emplace_back();
      do ++P;
      while (P < N && Blank(Text[P]));
    }
  }
  return Items;
}

// The prefix goes in front as it is, without encoding. Only the table's JSON is form-encoded, as
// the UpdateContent value.
std::string UploadBody(TJSonTable& Table) {
  std::string Prefix = Table.GetUpdatePrefix();
  return Prefix + "UpdateContent=" + EncodeFormValue(Table.GetJSON(true));
}

bool TBrantAction::StartExamine(IMainFrame* Sink, const std::string& StepName, const std::string& RefCodeCategory,
                                const std::string& CciProjCategoryID, const std::string& McisingleProjID) {
  LUMEN_ASSERT(Sink != nullptr, "StartExamine needs a frame");
  std::string URL = Url("mci/mci-examine!startExamine.do?refcodecategory=" + EncodeFormValue(RefCodeCategory) +
                        "&cciprojcategoryid=" + EncodeFormValue(CciProjCategoryID) +
                        "&mcisingleprojid=" + EncodeFormValue(McisingleProjID) +
                        "&tenantid=" + EncodeFormValue(GetUserInfo().TenantID));
  // Progress moves to 50 before the request and to 90 after it, whatever the outcome.
  Sink->UpdateStep(StepName, 50);
  json Value;
  // The ledger records the send before the request, so each later taken or failed note follows a
  // sending note.
  NoteUploadSending(StartExamineKey);
  bool Ok = GetObject(URL, Value);
  Sink->UpdateStep(StepName, 90);
  if (!Ok) {
    NoteUploadFailed(StartExamineKey);
    return false;
  }
  auto It = Value.find("result");
  if (It != Value.end() && It->is_string() && SameText(It->get<std::string>(), "success")) {
    NoteUploadTaken(StartExamineKey);
    return true;
  }
  Fail("指标服务器未接受审核请求：" + Value.dump());
  // NoteAnswerRefused runs only when result is text with another value. A missing or non-text
  // result counts as a plain failure.
  if (It != Value.end() && It->is_string()) NoteAnswerRefused();
  NoteUploadFailed(StartExamineKey);
  return false;
}

// Unlike StartExamine, success here is a boolean member named success that is true. A boolean
// false counts as a refusal; any other shape is only a failure. JoinURL drops the path's leading
// slash.
bool TBrantAction::AginExamine(const std::string& QtyProjID, const std::string& QtyProjCategoryID) {
  std::string URL = Url("/qty/proj-examine!aginExamine.do?qtyprojid=" + EncodeFormValue(QtyProjID) +
                        "&isClient=true&providedbyhvdflag=false&tenantid=" + EncodeFormValue(GetUserInfo().TenantID) +
                        "&qtyproj.qtyprojcategoryid=" + EncodeFormValue(QtyProjCategoryID));
  json Value;
  NoteUploadSending(AginExamineKey);
  if (!GetObject(URL, Value)) {
    NoteUploadFailed(AginExamineKey);
    return false;
  }
  auto It = Value.find("success");
  if (It != Value.end() && It->is_boolean() && It->get<bool>()) {
    NoteUploadTaken(AginExamineKey);
    return true;
  }
  Fail("指标服务器未接受重新审核请求：" + Value.dump());
  if (It != Value.end() && It->is_boolean()) NoteAnswerRefused();
  NoteUploadFailed(AginExamineKey);
  return false;
}

// All answer lines are joined into one text, whereas GetAllQtyProjCategory keeps only the first
// line.
std::string TBrantAction::GetCategoryList() {
  std::vector<std::string> Lines;
  if (!GetLines(Url("api/ndb!categorylist.do"), Lines)) return "";
  return JoinLines(Lines);
}

std::string TBrantAction::GetAllQtyProjCategory() {
  std::vector<std::string> Lines;
  if (!GetLines(Url("qty/qty-proj-category!allQtyProjcategory.do"), Lines)) return "";
  return Lines[0];
}

bool TBrantAction::GetSumCondition(const std::string& ElementTypeID, TStrKeyHash& Keys) {
  return AddListItems(Url("qty/qty-model!getSumcondition.do?elementtypeid=" + EncodeFormValue(ElementTypeID)),
                      "propcode", ElementTypeID, Keys);
}

bool TBrantAction::GetSumScope(const std::string& ElementTypeID, TStrKeyHash& Keys) {
  return AddListItems(Url("qty/qty-model!getSumScope.do?elementtypeid=" + EncodeFormValue(ElementTypeID)),
                      "qtycode", ElementTypeID, Keys);
}

bool TBrantAction::CheckMac(const std::string& Mac, const std::string& IP) {
  std::vector<std::string> Lines;
  if (!GetLines(Url("mci/mci-examine!checkMac.do?macaddress=" + EncodeFormValue(Mac) +
                    "&ipaddress=" + EncodeFormValue(IP)),
                Lines))
    return false;
  // The first line must read "true", ignoring case. Any other first line is quoted in the error
  // text.
  if (SameText(Lines[0], "true")) return true;
  Fail("指标服务器未确认本机：" + Lines[0]);
  return false;
}

bool TBrantAction::InsertSingleProj(TJSonTable& Table) {
  TMemoryStream Answer;
  if (!TOstraSysUtils::HttpPost(Url("api/ndb!insertSingleProj.do?"), UploadBody(Table), &Answer)) return false;
  // The answer is read as 8-bit text: bytes that are not UTF-8 only matter
  // inside texts this check does not look at.
  std::string Text = JoinLines(SplitLines(Answer.DataString()));
  // When the text is not valid UTF-8, each byte from 0x80 up becomes '?'. The JSON parser rejects
  // invalid UTF-8 in strings, and this way its ASCII members, such as result, stay readable.
  if (!IsValidUTF8(Text))
    for (char& C : Text)
      if ((unsigned char)C >= 0x80) C = '?';
  json Value = json::parse(Text, nullptr, false);
  if (!Value.is_discarded() && Value.is_object()) {
    auto It = Value.find("result");
    if (It != Value.end() && It->is_string() && It->get<std::string>() == "success") return true;
    // Only an answer that says another result refuses the project; one the
    // program cannot read may come from a server that took it.
    if (It != Value.end() && It->is_string()) NoteAnswerRefused();
  }
  // At most 200 bytes of the answer go into the error text.
  Fail("指标服务器未接受项目上传：" + Text.substr(0, 200));
  return false;
}

bool TBrantAction::WriteTable(TJSonTable& Table) {
  TMemoryStream Answer;
  // Success is only what HttpPost reports; the answer collected in Answer is never read.
  return TOstraSysUtils::HttpPost(Url("api/write-table!write.do?"), UploadBody(Table), &Answer);
}
