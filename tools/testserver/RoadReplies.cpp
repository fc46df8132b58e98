/*
 * Registers canned replies on test servers for the demo and the road checks. Each Script call
 * binds a method and a path, query included, to a reply made of a status, a body and optionally a
 * content type. The pricing and quantity scripts answer the indicator server's dictionary, table,
 * write and examine calls with fixed JSON. ScriptResultPages and ScriptMyIndicatorsPage add HTML
 * pages, and ScriptLogin splits the sign-in between the account and indicator servers. ScriptDemo
 * puts all of these on one indicator server and adds empty replies for query-less paths.
 */
#include "RoadReplies.h"

#include <string>
#include <utility>

// Root path of the indicator endpoints; each indicator-server path scripted below begins with this
// text.
const char* const kRoadBrantRoot = "/brant/";

namespace {

// A query value as the client form-encodes it (UTF-8 here: the table names
// are ASCII).
std::string FormEncoded(const std::string& Text) {
  // Keeps letters, digits and - _ . * and writes each other byte as % plus two uppercase hex
  // digits, high nibble first. So ':' (0x3A) becomes "%3A", and "tb_qtytype:tb_qtysumscope" is
  // sent as "tb_qtytype%3Atb_qtysumscope".
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  for (unsigned char C : Text) {
    if (isalnum(C) || C == '-' || C == '_' || C == '.' || C == '*') {
      Out += char(C);
    } else {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    }
  }
  return Out;
}

// Scripts the scope and condition lookups for one element type. The codes are pasted into the JSON
// string unescaped, so they must hold no quote or backslash. Several codes go comma-separated in
// one string.
void ScriptFilter(TTestServer& S, int Type, const std::string& QtyCodes, const std::string& PropCodes) {
  std::string T = std::to_string(Type);
  S.Script("GET", "/brant/qty/qty-model!getSumScope.do?elementtypeid=" + T, {200, "{\"qtycode\":\"" + QtyCodes + "\"}"});
  S.Script("GET", "/brant/qty/qty-model!getSumcondition.do?elementtypeid=" + T,
           {200, "{\"propcode\":\"" + PropCodes + "\"}"});
}

void ScriptTable(TTestServer& S, const std::string& Name, const std::string& Json) {
  // The table name goes into the path encoded, so the reply is bound to the encoded form of Name.
  S.Script("GET", "/brant/api/read-table!readTable.do?tablename=" + FormEncoded(Name), {200, Json});
}

}  // namespace

// Trade, section and element dictionaries used by the pricing road; the parameter-code list
// answers empty.
void ScriptPricingDictionaries(TTestServer& S) {
  S.Script("POST", "/brant/api/ndb!tradelist.do",
           {200, R"([{"code":"01","name":"建筑工程","bqtradeid":1},{"code":"03","name":"安装工程","bqtradeid":3}])"});
  // Sections form a tree: pid names the parent's bqsectionid and 0 marks a top section, so 1010100
  // sits under 1010000.
  S.Script("POST", "/brant/api/ndb!sectionlist.do",
           {200, R"([{"pid":0,"bqtradeid":1,"bqsectionid":"1010000","name":"土石方工程"},
                     {"pid":1010000,"bqtradeid":1,"bqsectionid":"1010100","name":"土方工程"},
                     {"pid":0,"bqtradeid":1,"bqsectionid":"1040000","name":"砌筑工程"},
                     {"pid":1040000,"bqtradeid":1,"bqsectionid":"1040100","name":"砖砌体"}])"});
  S.Script("POST", "/brant/api/ndb!ccipbsparamcodeoftype5.do", {200, "[]"});
  // Next to Q1's two comma-separated options, Q2 has an empty dimoptionvalue and Q3 has no
  // denominator or unit field.
  S.Script("POST", "/brant/api/ndb!ccipbselementoftype5.do",
           {200, R"([{"pbselementcode":"Q1","pbselementname":"砌体","measurecode":"体积","denominator":"建筑面积",
                      "unit":"m3/m2","dimoptionvalue":"0101,0104"},
                     {"pbselementcode":"Q2","pbselementname":"全部","measurecode":"数量","denominator":"建筑面积",
                      "unit":"个/m2","dimoptionvalue":""},
                     {"pbselementcode":"Q3","pbselementname":"无","measurecode":"数量","dimoptionvalue":"88"}])"});
}

void ScriptPricingRoad(TTestServer& S) {
  ScriptPricingDictionaries(S);
  // A three-level category tree in which each code extends its parent's (01, 0101, 010101) and
  // each row repeats its ancestors' codes. Category 0301 has no third level.
  S.Script("GET", "/brant/api/ndb!categorylist.do",
           {200, R"([{"level":1,"categorycode1":"01","categorycode2":"","categorycode3":"","categoryname":"居住建筑"},)"
                 R"({"level":2,"categorycode1":"01","categorycode2":"0101","categorycode3":"","categoryname":"住宅"},)"
                 R"({"level":3,"categorycode1":"01","categorycode2":"0101","categorycode3":"010101","categoryname":"普通住宅"},)"
                 R"({"level":3,"categorycode1":"01","categorycode2":"0101","categorycode3":"010102","categoryname":"别墅"},)"
                 R"({"level":2,"categorycode1":"01","categorycode2":"0102","categorycode3":"","categoryname":"宿舍"},)"
                 R"({"level":3,"categorycode1":"01","categorycode2":"0102","categorycode3":"010201","categoryname":"学生宿舍"},)"
                 R"({"level":1,"categorycode1":"02","categorycode2":"","categorycode3":"","categoryname":"公共建筑"},)"
                 R"({"level":2,"categorycode1":"02","categorycode2":"0201","categorycode3":"","categoryname":"办公建筑"},)"
                 R"({"level":3,"categorycode1":"02","categorycode2":"0201","categorycode3":"020101","categoryname":"写字楼"},)"
                 R"({"level":2,"categorycode1":"02","categorycode2":"0202","categorycode3":"","categoryname":"商业建筑"},)"
                 R"({"level":3,"categorycode1":"02","categorycode2":"0202","categorycode3":"020201","categoryname":"商场"},)"
                 R"({"level":1,"categorycode1":"03","categorycode2":"","categorycode3":"","categoryname":"工业建筑"},)"
                 R"({"level":2,"categorycode1":"03","categorycode2":"0301","categorycode3":"","categoryname":"厂房"}])"});
  // Uploading the project and starting the examination both report success.
  S.Script("POST", "/brant/api/ndb!insertSingleProj.do", {200, R"({"result":"success"})"});
  S.Script("GET", "/brant/mci/mci-examine!startExamine.do", {200, R"({"result":"success"})"});
}

void ScriptQuantityRoad(TTestServer& S) {
  // Types 1 and 2 share their quantity codes and differ only in the property code.
  ScriptFilter(S, 1, "体积,模板面积", "材质");
  ScriptFilter(S, 2, "体积,模板面积", "房间");
  // Colon-joined table names read several tables at once. Type 1's concrete row lists the property
  // values "C30,C35", while the other rows leave property code and values empty.
  ScriptTable(S, "tb_qtytype:tb_qtysumscope:tb_qtysumcondition",
              R"J([{"elementtypeid":"1","description":"混凝土","qtycode":"体积","propcode":"材质","propvalues":"C30,C35"},)J"
              R"J({"elementtypeid":"1","description":"模板","qtycode":"模板面积","propcode":"","propvalues":""},)J"
              R"J({"elementtypeid":"2","description":"混凝土","qtycode":"体积","propcode":"","propvalues":""},)J"
              R"J({"elementtypeid":"2","description":"模板","qtycode":"模板面积","propcode":"","propvalues":""}])J");
  // Type 2 has a null group name.
  ScriptTable(S, "tb_elementtype:tb_elegroupdetail:tb_elementgroup",
              R"J([{"elementtypeid":"1","description":"柱","elementgroupname":"主体结构"},)J"
              R"J({"elementtypeid":"2","description":"梁","elementgroupname":null}])J");
  // Type 9 appears here but not in the element type table above.
  ScriptTable(S, "tb_qtytype:tb_qtysumscope",
              R"J([{"elementtypeid":"1","description":"混凝土"},{"elementtypeid":"1","description":"模板"},)J"
              R"J({"elementtypeid":"2","description":"混凝土"},{"elementtypeid":"2","description":"模板"},)J"
              R"J({"elementtypeid":"9","description":"混凝土"}])J");
  ScriptTable(S, "tb_qtymodel",
              R"J([{"qtymodelid":"M1","custommodeltype":"汇总表"},{"qtymodelid":"M2","custommodeltype":"钢筋混凝土模板分析表"},)J"
              R"J({"qtymodelid":"M3","custommodeltype":"其它"}])J");
  // Models M1 to M3 with their elements. otherdim holds name:value pairs joined by ';', E03 gives
  // a floor option value, and Z01 has an empty denominator.
  ScriptTable(S, "tb_qtyelement",
              R"J([{"qtymodelid":"M1","qtyelementcode":"E01","qtyelementname":"混凝土","dimname":"工程量分类","dimoptionvalue":"","otherdim":"","denominator":"建筑面积","unit":"m3/m2","remark":"r"},)J"
              R"J({"qtymodelid":"M1","qtyelementcode":"E02","qtyelementname":"柱","dimname":"构件类型","dimoptionvalue":"","otherdim":"工程量分类:模板;垂直部位:地上","denominator":"地上建筑面积","unit":"m2/m2","remark":""},)J"
              R"J({"qtymodelid":"M1","qtyelementcode":"E03","qtyelementname":"x","dimname":"楼层名称","dimoptionvalue":"不存在的层","otherdim":"","denominator":"建筑面积","unit":"","remark":""},)J"
              R"J({"qtymodelid":"M2","qtyelementcode":"S01","qtyelementname":"梁","dimname":"构件类型","dimoptionvalue":"","otherdim":"","denominator":"地下建筑面积","unit":"","remark":""},)J"
              R"J({"qtymodelid":"M3","qtyelementcode":"Z01","qtyelementname":"梁","dimname":"构件类型","dimoptionvalue":"","otherdim":"","denominator":"","unit":"","remark":""}])J");
  // The rows are listed with ord 2 before ord 1.
  ScriptTable(S, "tb_floorqtycode",
              R"J([{"qtymodelid":"M1","ord":2,"qtycaption":"模板(m2)","qtyindexcaption":"模板含量","qtytypename":"模板"},)J"
              R"J({"qtymodelid":"M1","ord":1,"qtycaption":"混凝土(m3)","qtyindexcaption":"混凝土含量","qtytypename":"混凝土"}])J");
  // The write call gets a plain-text "ok" body, not JSON.
  S.Script("POST", "/brant/api/write-table!write.do", {200, "ok"});
  S.Script("GET", "/brant/qty/proj-examine!aginExamine.do", {200, R"J({"success":true})J"});
  // Two-level project categories, with the subcategories nested inside each parent entry.
  S.Script("GET", "/brant/qty/qty-proj-category!allQtyProjcategory.do",
           {200, R"([{"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"11","name":"住宅"},)"
                 R"({"projcategoryid":"12","name":"宿舍"},{"projcategoryid":"13","name":"公寓"}]},)"
                 R"({"projcategoryid":"2","name":"公共建筑","subcategory":[{"projcategoryid":"21","name":"办公楼"},)"
                 R"({"projcategoryid":"22","name":"商场"},{"projcategoryid":"23","name":"学校"}]},)"
                 R"({"projcategoryid":"3","name":"工业建筑","subcategory":[{"projcategoryid":"31","name":"厂房"},)"
                 R"({"projcategoryid":"32","name":"仓库"}]}])"});
}

void ScriptLogin(TTestServer& Indicator, TTestServer& Account) {
  // The token reply carries an explicit JSON content type; the user info gives avatarPath as an
  // empty array.
  Account.Script("POST", "/oauth2/token",
                 {200, R"({"access_token":"demo-token","token_type":"bearer"})", "application/json"});
  Account.Script("GET", "/account/userinfo",
                 {200, R"({"fullname":"演示用户","globalId":"G-DEMO","avatarPath":[]})"});
  // The login reply is an array of tenants, and the machine check answers a bare true.
  Indicator.Script("POST", "/brant/login!loginyun.do", {200, R"([{"tenantid":"T-DEMO","tenanttype":"标准会员"}])"});
  Indicator.Script("GET", "/brant/mci/mci-examine!checkMac.do", {200, "true"});
}

void ScriptResultPages(TTestServer& S) {
  // Shared HTML head and style for both result pages, with UTF-8 declared in the meta tag as well
  // as in the content type.
  const std::string Head = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;"
                           "margin:24px;color:#234}h1{font-size:20px;color:#1f5fa0}td,th{border:1px solid #bcd;"
                           "padding:4px 10px}table{border-collapse:collapse}</style></head><body>";
  S.Script("GET", "/brant/mci/mci-examine!examine.do",
           {200, Head + "<h1>计价指标审核结果</h1><p>本地测试服务器的示例页面。</p><table><tr><th>指标</th><th>单方"
                        "造价(元/m2)</th></tr><tr><td>整个工程</td><td>66.85</td></tr><tr><td>建筑工程</td><td>46.35"
                        "</td></tr></table></body></html>",
            "text/html; charset=utf-8"});
  S.Script("GET", "/brant/qty/proj-examine!toProjExamineForClient.do",
           {200, Head + "<h1>算量指标审核结果</h1><p>本地测试服务器的示例页面。</p><table><tr><th>指标</th><th>含量"
                        "</th></tr><tr><td>混凝土</td><td>0.004 m3/m2</td></tr><tr><td>柱模板</td><td>0.0111 m2/m2"
                        "</td></tr></table></body></html>",
            "text/html; charset=utf-8"});
}

void ScriptMyIndicatorsPage(TTestServer& S) {
  // The indicators page has its own head, with a title and an h2 heading.
  S.Script("GET", "/brant/qty/qty-check!getQtyProjCategory.do",
           {200,
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>我的指标</title><style>body{font-family:"
            "sans-serif;margin:24px;color:#234}h2{font-size:20px;color:#1f5fa0}td,th{border:1px solid #bcd;"
            "padding:4px 10px}table{border-collapse:collapse}</style></head><body><h2>我的指标</h2>"
            "<p>本地测试服务器的示例页面。</p><table><tr><th>工程分类</th><th>项目数</th></tr>"
            "<tr><td>住宅</td><td>3</td></tr><tr><td>办公楼</td><td>1</td></tr></table></body></html>",
            "text/html; charset=utf-8"});
}

void ScriptDemo(TTestServer& Indicator, TTestServer& Account) {
  // The specific replies are registered before the query-less fallbacks below, and the login
  // replies come last.
  ScriptPricingRoad(Indicator);
  ScriptQuantityRoad(Indicator);
  ScriptResultPages(Indicator);
  ScriptMyIndicatorsPage(Indicator);
  // What neither road's replies cover answers empty, so that a sample file
  // beyond the tests' data still runs through.
  Indicator.Script("GET", "/brant/api/read-table!readTable.do", {200, "[]"});
  // The fallback lookups answer with empty codes, in the same JSON shape as ScriptFilter's
  // replies.
  Indicator.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, R"({"propcode":""})"});
  Indicator.Script("GET", "/brant/qty/qty-model!getSumScope.do", {200, R"({"qtycode":""})"});
  // The item list is scripted only here, as an empty array.
  Indicator.Script("POST", "/brant/api/ndb!itemlist.do", {200, "[]"});
  ScriptLogin(Indicator, Account);
}
