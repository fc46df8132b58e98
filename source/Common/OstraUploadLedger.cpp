/*
 * Keeps, for one job, where each upload request stands and turns that record into the text a job
 * shows when it ends early. A job builds a TUploadLedger from its table plan and holds a
 * TUploadLedgerScope around its uploads. The upload code then calls the Note functions, which
 * reach the ledger of the innermost scope on the same thread and move one piece through not sent,
 * sent, taken or refused. Afterwards EndedUploadText reads the ledger and lists the pieces by
 * state.
 */
#include "OstraUploadLedger.h"

#include <utility>

#include "OstraUtils.h"

namespace {

// Thread-local, so two jobs on different threads never note into each other's ledger; null outside
// any scope, which makes every Note call do nothing.
thread_local TUploadLedger* GLedger = nullptr;

// Joins names with the enumeration comma, e.g. {A, B, C} gives "A、B、C"; an empty list gives "".
std::string Joined(const std::vector<std::string>& Names) {
  std::string Text;
  for (const std::string& N : Names) Text += (Text.empty() ? "" : "、") + N;
  return Text;
}

}  // namespace

TUploadLedger::TUploadLedger(const std::vector<std::pair<std::string, std::string>>& Tables,
                             const std::string& ReviewKey)
    : FReviewKey(ReviewKey) {
  // Every piece starts as not sent, in the order given, which is the order Names later reports.
  for (const auto& [Key, Name] : Tables) FPieces.push_back({Key, Name, usNotSent});
}

// Yields a state only when it currently equals From, so a note out of order or repeated changes
// nothing: Taken on a piece still not sent is ignored. The review key is tried before the tables,
// and among tables with the same key the first one in state From is the one changed.
TUploadLedger::TState* TUploadLedger::StateOf(const std::string& Key, TState From) {
  if (!FReviewKey.empty() && Key == FReviewKey) return FReview == From ? &FReview : nullptr;
  for (TPiece& P : FPieces)
    if (P.Key == Key && P.State == From) return &P.State;
  return nullptr;
}

void TUploadLedger::Sending(const std::string& Key) {
  // A refusal flagged for an earlier request must not carry over to this one.
  FAnswerRefused = false;
  if (TState* S = StateOf(Key, usNotSent)) *S = usSent;
}

void TUploadLedger::Taken(const std::string& Key) {
  if (TState* S = StateOf(Key, usSent)) *S = usTaken;
}

void TUploadLedger::NotSent(const std::string& Key) {
  if (TState* S = StateOf(Key, usSent)) *S = usNotSent;
}

void TUploadLedger::Refused(const std::string& Key) {
  if (TState* S = StateOf(Key, usSent)) *S = usRefused;
}

void TUploadLedger::Failed(const std::string& Key, bool Left) {
  // Reads the flag and clears it in one step. A request whose whole body left and whose answer did
  // not refuse it stays usSent: it may have been taken.
  if (std::exchange(FAnswerRefused, false))
    Refused(Key);
  else if (!Left)
    NotSent(Key);
}

bool TUploadLedger::AnySent() const {
  for (const TPiece& P : FPieces)
    if (P.State == usSent || P.State == usTaken) return true;
  return FReview == usSent || FReview == usTaken;
}

bool TUploadLedger::TablesTaken() const {
  for (const TPiece& P : FPieces)
    if (P.State != usTaken) return false;
  // A ledger with no tables never counts as having all of them taken.
  return !FPieces.empty();
}

std::vector<std::string> TUploadLedger::Names(TState State) const {
  std::vector<std::string> Out;
  for (const TPiece& P : FPieces)
    if (P.State == State || (State == usNotSent && P.State == usRefused)) Out.push_back(P.Name);
  return Out;
}

// The previous ledger is saved here and put back by the destructor, so nested scopes unwind in
// order.
TUploadLedgerScope::TUploadLedgerScope(TUploadLedger& Ledger) : FOuter(GLedger) { GLedger = &Ledger; }

TUploadLedgerScope::~TUploadLedgerScope() { GLedger = FOuter; }

void NoteUploadSending(const std::string& Key) {
  if (GLedger) GLedger->Sending(Key);
}

void NoteUploadTaken(const std::string& Key) {
  if (GLedger) GLedger->Taken(Key);
}

void NoteUploadFailed(const std::string& Key) {
  // Left is what this thread's last HttpGet or HttpPost recorded, so the call must come before
  // this thread sends another request.
  if (GLedger) GLedger->Failed(Key, TOstraSysUtils::LastRequestLeft());
}

void NoteAnswerRefused() {
  if (GLedger) GLedger->AnswerRefused();
}

std::string EndedUploadText(const TUploadLedger& Ledger, TJobEnd End, const std::string& Whole,
                            const std::string& Remedy) {
  // Nothing left the machine, so there is nothing to tell.
  if (!Ledger.AnySent()) return "";
  const bool Cancelled = End == TJobEnd::Cancelled;
  const std::string Before = Cancelled ? "任务已取消，但取消前" : "任务未能完成，但在此之前";
  const std::vector<std::string> Taken = Ledger.Names(TUploadLedger::usTaken);
  std::string Text;
  // When every table was taken, only the sentence naming Whole is shown; the per-piece lists
  // appear only when some table was not taken.
  if (Ledger.TablesTaken()) {
    Text = Before + Whole + "已上传到指标服务器，这次上传仍然有效，不会撤回。";
  } else {
    // Only what the server answered as taken is said to stand; what may
    // have gone up is told as such.
    Text = Before + "已开始上传到指标服务器，" +
           (Taken.empty() ? "服务器收下的部分不会撤回。" : "已上传的部分仍然有效，不会撤回。");
    const std::vector<std::string> Sent = Ledger.Names(TUploadLedger::usSent);
    const std::vector<std::string> NotSent = Ledger.Names(TUploadLedger::usNotSent);
    if (!Taken.empty()) Text += "\n已上传：" + Joined(Taken);
    if (!Sent.empty())
      Text += std::string("\n可能已上传（") +
              (Cancelled ? "取消时正在上传" : "请求已发出，但没有得到服务器的确认") +
              "，服务器可能已经收下）：" + Joined(Sent);
    if (!NotSent.empty()) Text += "\n未上传：" + Joined(NotSent);
  }
  if (Ledger.HasReview()) {
    switch (Ledger.Review()) {
      case TUploadLedger::usTaken: Text += "\n审核请求：已提交"; break;
      case TUploadLedger::usSent:
        Text += std::string("\n审核请求：可能已提交（") +
                (Cancelled ? "取消时正在提交" : "请求已发出，但没有得到服务器的确认") + "，服务器可能已经收下）";
        break;
      case TUploadLedger::usRefused: Text += "\n审核请求：服务器未接受"; break;
      case TUploadLedger::usNotSent: Text += "\n审核请求：未提交"; break;
    }
  }
  // Remedy goes on its own line after the list and the review line.
  return Remedy.empty() ? Text : Text + "\n" + Remedy;
}
