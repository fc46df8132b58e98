// What a job has sent to the indicator server, piece by piece: its tables,
// and the review it asks for once they are up. A job that ends before its
// uploads are done (cancelled, or failed on the way) tells the user from it
// which pieces the server holds, which it may hold, and which it never got:
// the server keeps whatever it took, and neither a cancel nor a failure
// takes it back.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TUploadLedger {
public:
  // usRefused: the server answered that it did not take the request.
  enum TState { usNotSent, usSent, usTaken, usRefused };
  // The job's tables in the order it sends them: the key each goes as (the
  // key the uploads note under) and its name in the user's words;
  // ReviewKey, when the job asks for a review after them, the key that
  // request notes under.
  explicit TUploadLedger(const std::vector<std::pair<std::string, std::string>>& Tables = {},
                         const std::string& ReviewKey = "");
  // A request for Key is about to leave; until Taken it may or may not
  // reach the server.
  void Sending(const std::string& Key);
  // The server answered the request for Key as taken.
  void Taken(const std::string& Key);
  // The request for Key was given up before all of it left: the server
  // never got it.
  void NotSent(const std::string& Key);
  // The server answered the request for Key, and its answer refused it.
  void Refused(const std::string& Key);
  // The request being sent was answered, and the answer refuses it.
  void AnswerRefused() { FAnswerRefused = true; }
  // The request for Key failed: refused when its answer said so, never
  // got when not all of it Left, else it may have been taken.
  void Failed(const std::string& Key, bool Left);
  // Whether any request left (the review's included).
  bool AnySent() const;
  // Whether the server took every table.
  bool TablesTaken() const;
  bool HasReview() const { return !FReviewKey.empty(); }
  TState Review() const { return FReview; }
  // The user's names of the tables in State, in plan order; usNotSent
  // takes the refused ones in as well.
  std::vector<std::string> Names(TState State) const;

private:
  TState* StateOf(const std::string& Key, TState From);
  struct TPiece {
    std::string Key, Name;
    TState State;
  };
  std::vector<TPiece> FPieces;
  std::string FReviewKey;
  TState FReview = usNotSent;
  bool FAnswerRefused = false;
};

// Makes Ledger the one this thread's uploads note into while it lives
// (nested scopes: the innermost). Without a scope the notes go nowhere.
class TUploadLedgerScope {
public:
  explicit TUploadLedgerScope(TUploadLedger& Ledger);
  ~TUploadLedgerScope();
  TUploadLedgerScope(const TUploadLedgerScope&) = delete;
  TUploadLedgerScope& operator=(const TUploadLedgerScope&) = delete;

private:
  TUploadLedger* FOuter;
};

// What the uploads call around each request they make.
void NoteUploadSending(const std::string& Key);
void NoteUploadTaken(const std::string& Key);
// After a request for Key that failed or was given up: unless all of it
// left, the server never got it; an answer that refused it (see
// NoteAnswerRefused) says the server did not take it.
void NoteUploadFailed(const std::string& Key);
// The answer to this thread's request came, and it refuses what the
// request asked; told before the caller's NoteUploadFailed.
void NoteAnswerRefused();

// How a job that sent something ended: the user's cancel (取消, or the
// window closing), or a failure the user is told of.
enum class TJobEnd { Cancelled, Failed };

// The box of a job that ended once it had sent anything: what went up
// (Whole names every table the job uploads, for when all of them went up),
// what may have, what did not, the review's fate, then Remedy: what stays
// on the server and what the user can do. "" when nothing was sent.
std::string EndedUploadText(const TUploadLedger& Ledger, TJobEnd End, const std::string& Whole,
                            const std::string& Remedy);
