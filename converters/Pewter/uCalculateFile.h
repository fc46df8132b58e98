// The re-pricing converter: sets the caller's prices on a project's
// material summary, has the budget program recalculate and save it, and
// converts the updated project with the model converter's export. One
// TCalculateFile per call of the export.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CobaltArchive.h"
#include "VelaConverter.h"
#include "VelaPrice.h"
#include "uBudgetEngine.h"
#include "uExportToVela.h"

// Results beside the documented ones: two entries of an archive land on one
// file (-7), or an entry is larger than its reader accepts (-13, as the
// converter answers it). Both show a box naming the entry; the source is
// left as it was.
inline constexpr int32_t ResultDuplicateEntry = -7;
inline constexpr int32_t ResultPewterEntryTooLarge = -13;
// The -7 box: the source file and the entry.
inline constexpr const char* SDuplicateEntry =
    "文件 %s 中有多个名为 %s 的文件，无法确定应以哪一个为准。价格未更新，文件未作任何改动。";

// The box of a source that has another name (a hard link): the file and
// how many names besides the one given it has.
inline constexpr const char* SSourceHasOtherNames =
    "文件 %s 还有另外 %d 个名字（硬链接）。重新计价只能更新其中一个名字，其余名字仍会是原来的价格，"
    "因此价格未更新，文件未作任何改动。请把该文件复制为一个独立的文件后再重新计价。";

// The boxes of the other -5s, each naming the source file (without its
// folder) and why: a re-pricing, calculation or save that failed, or a
// re-priced file that would not read back (the reason); a conversion that
// failed without a box of its own (the converter's result and what it
// means), or that could not be started (the reason); a re-priced and
// converted file that could not replace the source
// (the destination and the reason); anything else that failed (the reason).
inline constexpr const char* SRePriceFailed = "文件 %s 未能重新计价：%s。价格未更新，文件未作任何改动。";
inline constexpr const char* SConversionFailed =
    "文件 %s 未能转换为 Vela 文件（转换程序的结果为 %d%s）。价格未更新，文件未作任何改动。";
inline constexpr const char* SNotHandedOver =
    "文件 %s 未能交给转换程序：%s。价格未更新，文件未作任何改动。";
inline constexpr const char* SReplaceFailed =
    "文件 %s 已按新价格重新计价并转换为 %s，但重新计价后的文件无法替换它：%s。该文件仍是原来的价格。";
inline constexpr const char* SCalculateFailed = "文件 %s 未能重新计价并转换：%s。";
// The box of a call that failed where no file was known yet: the reason.
inline constexpr const char* SCallFailed = "重新计价未能完成：%s。";
// The boxes of the other failures, each naming the source file (-1 with its
// folder, the others without).
inline constexpr const char* SPewterSourceMissing = "找不到要重新计价的文件 %s。";
inline constexpr const char* SNoPrices = "没有给出任何价格，文件 %s 未作任何改动。";
inline constexpr const char* SPewterWrongExtension = "文件 %s 的扩展名既不是 .cbx 也不是 .cby，无法重新计价。";
inline constexpr const char* SUnitCannotOpen =
    "文件 %s 中有单位工程无法打开，未能重新计价。价格未更新，文件未作任何改动。";
inline constexpr const char* SPewterCannotOpen =
    "文件 %s 无法打开，或其中没有可用的项目树，未能重新计价。价格未更新，文件未作任何改动。";
inline constexpr const char* SNoBudgetEngine =
    "无法创建或初始化 Cobalt 预算程序的对象，文件 %s 未能重新计价。价格未更新，文件未作任何改动。";
inline constexpr const char* SPewterOtherFailure = "文件 %s 未能重新计价（结果为 %d）。价格未更新，文件未作任何改动。";

// Shows an error box; a presenter that fails changes no result.
void ShowErrorBox(const std::string& Text);
// Why the exception being handled (inside a catch) was raised, as a box
// can say it.
std::string CurrentFailureReason();

// A re-priced project would replace one name of a file that has others:
// they would keep the old prices.
class ESourceHasOtherNames : public Exception {
public:
  ESourceHasOtherNames(const std::string& File, int Others);
};

// A copy of Source beside it, in a new file of MakeSiblingTempFile's (with
// Mark): its name, holding what Source held when it was opened. The wait
// for a lease's holder is told to Report; raises
// ESourceHeld when the holder never lets go, another exception when no copy
// can be made (nothing is left then).
std::string CopyBesideSource(const std::string& Source, const std::string& Mark, const TLeaseWaitReport& Report);

// What a re-pricing puts, with the tag of the project's path, into the
// names of the files it writes beside the project (".p.cbx.pewter.<tag>.
// XXXXXX") and of its folders in the temp folder ("Pewter.<tag>.XXXXXX"),
// so that what an interrupted one left is known for its own (TargetTurn.h).
inline constexpr const char* SLeftoverMark = ".pewter";

class TCalculateFile {
public:
  // AExport converts the updated project; AEngine makes the budget engine;
  // AExportAfterWait, where given, converts in AExport's place and is told
  // how long the call waited for its turn on the project, so that the
  // call's waits share one bound.
  TCalculateFile(TExportToVelaFunc AExport, TBudgetEngineFactory AEngine,
                 TExportAfterWaitFunc AExportAfterWait = nullptr);
  ~TCalculateFile();
  TCalculateFile(const TCalculateFile&) = delete;
  TCalculateFile& operator=(const TCalculateFile&) = delete;

  // 1 re-priced and converted, 0 nothing to re-price and converted; -1 no
  // source, -6 no price, -4 another extension or (".cby") a unit that
  // cannot be opened, -2 the project or archive cannot be opened (a lease's
  // holder that never lets go at any step it is read included, with the
  // conversion's lease box), -3 no budget engine, -5 a failure while
  // re-pricing, calculating or saving (a disk or temp folder with no room
  // among them, named), or the conversion failed, -7 an archive with two entries of one file,
  // -13 an entry too large to read; every failure comes with one box saying
  // why (a failed conversion with the converter's own), every -5 among them a destination
  // that is the source, and a source with other names (hard links) when a
  // price changed. The re-priced project is converted before it
  // replaces the source, so whatever fails, the conversion included, leaves
  // the source as it was. A source that is a symbolic link is re-priced
  // where the link leads. Re-pricings of one project take turns, and the
  // one whose turn it is removes what earlier ones left. Raises nothing
  // that it can catch.
  int CalculateFile(const std::string& ASourceFile, const std::string& ADestFile, const TVelaPriceList* APrices,
                    TProcessEvent ProcessFunc);

  // The roads on the source itself (a file, not a link to one): 1 changed,
  // with ARePriced the re-priced project in a temporary file beside the
  // source, checked to read back as the converters read it, which the
  // caller renames over the source or removes; 0 unchanged; or a negative
  // result as above. They raise what they do not map
  // (ECobaltDuplicateEntry, ECobaltEntryTooLarge and ESourceHasOtherNames
  // among it).
  int CalculateCBX(const std::string& ASourceFile, std::string& ARePriced);
  int CalculateCBY(const std::string& ASourceFile, std::string& ARePriced);
  // Sets the matching prices on the opened project; true when one differed.
  static bool RePrice(IBudgetEngine& AEngine, const TVelaPriceIndex& APrices);

  // The event that keeps the multi-project archive's header through its
  // rebuild; not owned, nil for the own one.
  void SetArchiveEvent(TArchiveEvent* Event) { FArchiveEvent = Event ? Event : &FOwnArchiveEvent; }
  // This call's work-folder prefix inside its private folder ("FileTemp" or
  // "PrjTemp", four digits of the tick count, "_"); the caller appends a name.
  std::string GetWorkDir(bool IsPrj);
  // Removes this call's private folder with everything in it, and nothing else.
  void DeleteWorkDir();
  void ShowProcess(int APosition, const std::string& AMess);

private:
  // Tells the host, at the step shown last, while a read of ASourceFile
  // waits for a lease's holder.
  TLeaseWaitReport LeaseReport(const std::string& ASourceFile);
  // This call's private folder, made when first asked for.
  std::string OwnTempDir();
  // The conversion's result for the destination, of ARePriced when given
  // (ASourceFile re-priced), else of ASourceFile itself. Raises Exception
  // when there is no converter or the re-priced file cannot be handed to it.
  int Export(const std::string& ASourceFile, const std::string& ARePriced, const std::string& ADestFile);

  TExportToVelaFunc FExport;
  TBudgetEngineFactory FEngine;
  TExportAfterWaitFunc FExportAfterWait;
  // How long this call waited for its turn on the project.
  std::chrono::milliseconds FWaitSpent{0};
  std::unique_ptr<TVelaPriceIndex> FPrices;
  TProcessEvent FProcessFunc;
  int FPosition = 0;  // of the progress shown last
  TArchiveEvent FOwnArchiveEvent;
  TArchiveEvent* FArchiveEvent = &FOwnArchiveEvent;
  std::string FTempDir;
  // Its name's beginning: "Pewter." and, inside CalculateFile, the tag of
  // the project and "."; the mark of the files written beside the project.
  std::string FTempPrefix = "Pewter.";
  std::string FTempMark = SLeftoverMark;
};
