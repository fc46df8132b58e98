// The sample texts of the controls demo, shared with the font test that
// checks every character of them is in the font the controls draw with.
#pragma once

namespace DemoSamples {

inline constexpr const char* PageTitles[] = {"掩码编辑", "自动完成", "树形选择", "向导页", "主题图形", "表格"};

inline constexpr const char* MaskLabels[] = {"联系电话：", "开工日期：", "登录密码：", "工程名称："};
inline constexpr const char* PhoneMask = "(999) 000-0000;1;_";
// Left unfinished, so the blank character shows.
inline constexpr const char* PhoneValue = "(021) 555";
inline constexpr const char* DateMask = "9999/99/99;1;_";
inline constexpr const char* DateValue = "2026-12-13";
inline constexpr const char* PasswordValue = "gcj2026";
inline constexpr const char* ProjectName = "某市第一中学教学楼扩建工程";

inline constexpr const char* CompleteLabel = "清单项目名称：";
inline constexpr const char* CompleteItems[] = {"混凝土垫层", "混凝土基础", "混凝土矩形柱", "钢筋制作安装",
                                                "砌块墙", "平整场地", "挖基坑土方", "回填方"};
inline constexpr const char* CompleteTyped = "混";

// A pricing project: one single project (单项工程) with its unit projects
// (单位工程) and their trades.
inline constexpr const char* TreeRoot = "单项工程：教学楼";
inline constexpr const char* TreeUnits[] = {"单位工程：建筑工程", "单位工程：装饰装修工程", "单位工程：安装工程"};
inline constexpr const char* TreeTrades[] = {"土石方工程", "混凝土及钢筋混凝土工程", "楼地面装饰工程",
                                             "墙柱面装饰工程", "电气设备安装工程", "给排水安装工程"};
inline constexpr const char* TreeLegend = "勾选状态：已选、未选、部分选中";

inline constexpr const char* WizardSheets[] = {"选择文件", "选择单位工程", "确认工程信息"};
inline constexpr const char* WizardText = "请勾选需要上传指标的单位工程，然后点击“下一步”。";
inline constexpr const char* WizardButtons[] = {"上一步", "下一步", "取消"};

inline constexpr const char* GlyphRows[] = {"主题开", "主题关"};
inline constexpr const char* GlyphCaptions[] = {"未选", "已选", "部分", "折叠", "展开", "省略", "微调",
                                                "下拉", "表头", "高亮表头", "整行", "平面"};

// The grid page: a bill of quantities with a two-row header band.
inline constexpr const char* GridBands[] = {"清单项目", "计量", "金额（元）", "其他"};
inline constexpr const char* GridHeads[] = {"序号",     "项目编码", "项目名称", "单位",     "工程量",
                                            "综合单价", "合价",     "审核口令", "开工日期", "标识颜色",
                                            "定额分类", "调整系数", "备注",     "附件",     "计算式",
                                            "来源",     "标记"};
// The tree of the classification column: chapters and their sections.
inline constexpr const char* GridChapters[] = {"建筑工程", "装饰工程", "安装工程"};
inline constexpr const char* GridSections[] = {"土石方工程", "砌筑工程", "混凝土工程", "楼地面装饰", "墙柱面装饰",
                                               "天棚工程",   "电气设备", "给排水",     "通风空调"};
inline constexpr const char* GridRemarks[] = {"按设计图示尺寸计算", "含运输", "详见说明"};
inline constexpr const char* GridSources[] = {"图纸", "变更", "签证"};
inline constexpr const char* GridNames[] = {"平整场地", "挖基坑土方", "回填方", "混凝土垫层", "混凝土基础",
                                            "混凝土矩形柱", "钢筋制作安装", "砌块墙", "块料楼地面", "墙面一般抹灰"};
inline constexpr const char* GridUnits[] = {"m²", "m³", "m³", "m³", "m³", "m³", "t", "m³", "m²", "m²"};
inline constexpr const char* GridTyped = "现浇构件钢筋";

}  // namespace DemoSamples
