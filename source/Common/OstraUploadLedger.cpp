#include "OstraUploadLedger.h"

#include "OstraUtils.h"

namespace {

thread_local TUploadLedger* GLedger = nullptr;

std::string Joined(const std::vector<std::string>& Names) {
  std::string Text;
  for (const std::string& N : Names) Text += (Text.empty() ? "" : "、") + N;
  return Text;
}

}  // namespace

TUploadLedger::TUploadLedger(const std::vector<std::pair<std::string, std::string>>& Plan) {
  for (const auto& [Key, Name] : Plan) FPieces.push_back({Key, Name, usNotSent});
}

void TUploadLedger::Sending(const std::string& Key) {
  for (TPiece& P : FPieces)
    if (P.Key == Key && P.State == usNotSent) {
      P.State = usSent;
      return;
    }
}

void TUploadLedger::Taken(const std::string& Key) {
  for (TPiece& P : FPieces)
    if (P.Key == Key && P.State == usSent) {
      P.State = usTaken;
      return;
    }
}

void TUploadLedger::NotSent(const std::string& Key) {
  for (TPiece& P : FPieces)
    if (P.Key == Key && P.State == usSent) {
      P.State = usNotSent;
      return;
    }
}

bool TUploadLedger::AnySent() const {
  for (const TPiece& P : FPieces)
    if (P.State != usNotSent) return true;
  return false;
}

bool TUploadLedger::AllTaken() const {
  for (const TPiece& P : FPieces)
    if (P.State != usTaken) return false;
  return !FPieces.empty();
}

std::vector<std::string> TUploadLedger::Names(TState State) const {
  std::vector<std::string> Out;
  for (const TPiece& P : FPieces)
    if (P.State == State) Out.push_back(P.Name);
  return Out;
}

TUploadLedgerScope::TUploadLedgerScope(TUploadLedger& Ledger) : FOuter(GLedger) { GLedger = &Ledger; }

TUploadLedgerScope::~TUploadLedgerScope() { GLedger = FOuter; }

void NoteUploadSending(const std::string& Key) {
  if (GLedger) GLedger->Sending(Key);
}

void NoteUploadTaken(const std::string& Key) {
  if (GLedger) GLedger->Taken(Key);
}

void NoteUploadFailed(const std::string& Key) {
  if (GLedger && !TOstraSysUtils::LastRequestLeft()) GLedger->NotSent(Key);
}

std::string CancelledUploadText(const TUploadLedger& Ledger, const std::string& Whole, const std::string& Remedy) {
  if (!Ledger.AnySent()) return "";
  if (Ledger.AllTaken()) return "任务已取消，但取消前" + Whole + "已上传到指标服务器，这次上传仍然有效，不会撤回。";
  std::string Text = "任务已取消，但取消前已开始上传到指标服务器，已上传的部分仍然有效，不会撤回。";
  const std::vector<std::string> Taken = Ledger.Names(TUploadLedger::usTaken);
  const std::vector<std::string> Sent = Ledger.Names(TUploadLedger::usSent);
  const std::vector<std::string> NotSent = Ledger.Names(TUploadLedger::usNotSent);
  if (!Taken.empty()) Text += "\n已上传：" + Joined(Taken);
  if (!Sent.empty()) Text += "\n可能已上传（取消时正在上传，服务器可能已经收下）：" + Joined(Sent);
  if (!NotSent.empty()) Text += "\n未上传：" + Joined(NotSent);
  return Text + "\n" + Remedy;
}
