#include "uBudgetEngine.h"

#include <cmath>

#include "EntryBounds.h"
#include "LumenFileUtils.h"
#include "ParadoxTable.h"
#include "PathUtils.h"
#include "SourceFile.h"
#include "SystemError.h"
#include "TextCodec.h"
#include "uMyPub.h"

namespace {

const char* const SSummaryTable = "GljTotal.DB";

// A stored value as the writer takes it back, texts by their stored bytes.
TParadoxValue StoredValue(const TParadoxField& F) {
  if (F.IsNull()) return TParadoxValue();
  switch (F.GetDataType()) {
    case pxfAlpha:
      return TParadoxValue(CP936ToUTF8(F.RawBytes()));
    case pxfLogical:
      return TParadoxValue(F.AsBoolean());
    case pxfDate:
      return TParadoxValue(double(F.AsDateTime()));
    default:
      return TParadoxValue(F.AsFloat());
  }
}

double NumberOf(const TParadoxValue& V) { return V.Null ? 0.0 : V.Number; }

// What a field of type F keeps of the price or total V, in the user's
// words, where the table writer would refuse V or keep another value (a
// text field keeps no number, a logical only 0 or 1, a date its whole
// days, a whole-number field its range); "" where V reads back as it is.
// A text read from the table goes back as it came.
std::string CannotHold(const TParadoxFieldDef& F, const TParadoxValue& V) {
  if (V.Null) return std::string();
  // A product past every double is no price or total, whatever field keeps it.
  if (!std::isfinite(V.Number)) return "只能存放可计算的数值";
  auto Whole = [&](double Least, double Most) {
    if (V.Number >= Least && V.Number <= Most && V.Number == std::trunc(V.Number)) return std::string();
    return Format("只能存放 %.0f 至 %.0f 的整数", Least, Most);
  };
  // The days a date field stores are counted from the writer's own start.
  constexpr double DateDays = 693594;
  switch (F.Type) {
    case pxfNumber:
    case pxfCurrency: return std::string();
    case pxfShort: return Whole(-32767, 32767);
    case pxfLong: return Whole(-2147483647.0, 2147483647.0);
    case pxfDate: return Whole(1 - DateDays, 2147483647.0 - DateDays);
    case pxfLogical: return V.Number == 0 || V.Number == 1 ? std::string() : std::string("只能存放 0 或 1");
    case pxfAlpha: return V.Text.empty() ? std::string("只能存放文字，不能存放数值") : std::string();
  }
  return "不能存放数值";
}

// A number as a user reads it, to its last digit where fifteen do not tell
// it (a hair off a whole number is shown off it).
std::string ExactNumberText(double V) {
  if (std::isnan(V)) return "无法计算的数值";
  if (std::isinf(V)) return "超出可计算范围的数值";
  std::string Text = FloatToStr(V);
  double Back = 0;
  if (TryStrToFloat(Text, Back) && Back == V) return Text;
  return FloatToExactStr(V);
}

}  // namespace

TGljBudgetEngine::~TGljBudgetEngine() { Close(); }

void TGljBudgetEngine::Open(const std::string& FileName) {
  if (!FInitialized) throw EBudgetEngine("预算程序尚未初始化");
  Close();
  try {
    FArchive = std::make_unique<TCobaltArchive>();
    FArchive->SetEvent(&FEvent);
    FArchive->SetShownName(FShownName);
    FArchive->Open(FileName, FLeaseReport);
    FDir = MakePrivateTempDir("Pewter.", FTempFolder);
    // Only the summary is taken out: the project's other entries go into
    // the saved archive as they are stored.
    FArchive->GetFiles();  // a name leaving the folder spoils the archive
    FTableEntry = FArchive->FindFile(SSummaryTable);
    if (FTableEntry < 0) throw EBudgetEngine(Format("文件 %s 中没有 %s", Shown(FileName).c_str(), SSummaryTable));
    FTableFile = PathJoin(FDir, SSummaryTable);
    FArchive->ExtractEntry(FTableEntry, FTableFile, EntryInflateLimit(*FArchive, FTableEntry));
    TParadoxTable Table;
    Table.SetTableName(FTableFile);
    Table.Open();
    for (int I = 0; I < Table.GetFieldCount(); ++I) {
      const TParadoxField* F = Table.GetField(I);
      FFields.push_back({F->GetFieldName(), F->GetDataType(), F->GetSize()});
    }
    FNameField = FieldIndex("Name");
    FPriceField = FieldIndex("Price");
    if (FNameField < 0 || FPriceField < 0)
      throw EBudgetEngine(Format("文件 %s 中的 %s 没有 Name 或 Price 字段", Shown(FileName).c_str(), SSummaryTable));
    const int Total = FieldIndex("Total");
    for (Table.First(); !Table.Eof(); Table.Next()) {
      TParadoxRow Row;
      Row.reserve(FFields.size());
      for (int I = 0; I < Table.GetFieldCount(); ++I) Row.push_back(StoredValue(*Table.GetField(I)));
      if (Total >= 0) FTotalCost += NumberOf(Row[size_t(Total)]);
      FRows.push_back(std::move(Row));
    }
  } catch (const EBudgetEngine&) {
    Close();
    throw;
  } catch (const ECobaltEntryTooLarge&) {
    Close();
    throw;
  } catch (const ENoRoom&) {
    Close();
    throw;  // no damage of the file
  } catch (const EWorkFolder&) {
    Close();
    throw;
  } catch (const ESourceHeld&) {
    Close();
    throw;
  } catch (const std::exception& E) {
    Close();
    throw EBudgetEngine(Format("无法打开文件 %s：%s", Shown(FileName).c_str(), E.what()));
  }
}

int TGljBudgetEngine::FieldIndex(const char* Name) const {
  for (size_t I = 0; I < FFields.size(); ++I)
    if (SameText(FFields[I].Name, Name)) return int(I);
  return -1;
}

void TGljBudgetEngine::CheckOpen(const char* What) const {
  if (FDir.empty()) throw EBudgetEngine(Format("%s：没有打开的预算文件", What));
}

TBudgetSummaryNode TGljBudgetEngine::GetNode(int Index) const {
  CheckOpen("GetNode");
  if (Index < 0 || Index >= GetNodeCount()) throw EBudgetEngine(Format("没有第 %d 个汇总材料", Index));
  const TParadoxRow& Row = FRows[size_t(Index)];
  return {Row[size_t(FNameField)].Text, NumberOf(Row[size_t(FPriceField)])};
}

void TGljBudgetEngine::SetPrice(int Index, double Price) {
  CheckOpen("SetPrice");
  if (Index < 0 || Index >= GetNodeCount()) throw EBudgetEngine(Format("没有第 %d 个汇总材料", Index));
  FRows[size_t(Index)][size_t(FPriceField)] = TParadoxValue(Price);
}

void TGljBudgetEngine::Calculate() {
  CheckOpen("Calculate");
  const int Amount = FieldIndex("Amount");
  const int Total = FieldIndex("Total");
  if (Amount < 0 || Total < 0) throw EBudgetEngine(Format("%s 没有 Amount 或 Total 字段", SSummaryTable));
  double Sum = 0;
  for (TParadoxRow& Row : FRows) {
    // MyRound gives -0 for 0; the table gets a plain 0.
    const double Value =
        double(MyRound(-2, (long double)NumberOf(Row[size_t(FPriceField)]) * NumberOf(Row[size_t(Amount)]))) + 0.0;
    Row[size_t(Total)] = TParadoxValue(Value);
    Sum += Value;
  }
  FTotalCost = Sum;
}

void TGljBudgetEngine::Save() {
  CheckOpen("Save");
  // A summary that keeps its prices or totals in fields of another kind
  // than numbers (whole numbers, logicals, dates, texts) cannot take every
  // price: said in the user's words, before the table writer refuses it in
  // its own or keeps another value in silence.
  for (const int Field : {FPriceField, FieldIndex("Total")}) {
    if (Field < 0) continue;
    const TParadoxFieldDef& F = FFields[size_t(Field)];
    for (const TParadoxRow& Row : FRows) {
      const TParadoxValue& V = Row[size_t(Field)];
      if (const std::string Why = CannotHold(F, V); !Why.empty())
        throw EBudgetEngine(Format("无法保存预算文件 %s：其中 %s 的 %s 字段%s，存不下重新计价后的 %s",
                                   Shown(FArchive->GetFileName()).c_str(), SSummaryTable, F.Name.c_str(), Why.c_str(),
                                   ExactNumberText(V.Number).c_str()));
    }
  }
  try {
    const std::string Bytes = ParadoxTableBytes(FTableFile, FFields, FRows);
    // The summary goes into the private folder in the temp folder: a full
    // one is named as such, never by the summary's own file.
    if (const int Err = WriteFileParts(FTableFile, {Bytes}); Err != 0) {
      if (IsNoRoom(Err)) throw ENoRoom(Err, FDir);
      throw EBudgetEngine(Format("无法保存预算文件 %s：无法写出其中的 %s（%s）", Shown(FArchive->GetFileName()).c_str(),
                                 SSummaryTable, SystemErrorText(Err).c_str()));
    }
    FArchive->Rebuild({{FTableEntry, FTableFile}});
  } catch (const EBudgetEngine&) {
    throw;
  } catch (const ENoRoom&) {
    throw;  // no damage of the file
  } catch (const EParadoxError&) {
    // The writer's words are English and name the temporary table.
    throw EBudgetEngine(Format("无法保存预算文件 %s：其中的 %s 无法按原有的字段写回", Shown(FArchive->GetFileName()).c_str(),
                               SSummaryTable));
  } catch (const std::exception& E) {
    throw EBudgetEngine(Format("无法保存预算文件 %s：%s", Shown(FArchive->GetFileName()).c_str(), E.what()));
  }
}

void TGljBudgetEngine::Close() noexcept {
  if (!FDir.empty()) DeletePath(FDir);
  FDir.clear();
  FTableFile.clear();
  FTableEntry = -1;
  FArchive.reset();
  FFields.clear();
  FRows.clear();
  FNameField = FPriceField = -1;
  FTotalCost = 0;
}

void TGljBudgetEngine::Finalize() noexcept {
  Close();
  FInitialized = false;
}
