// What a job has sent to the indicator server, piece by piece. A job that
// ends before its uploads are done tells the user from it which pieces the
// server holds, which it may hold, and which it never got: the server keeps
// whatever it took, and a cancel cannot take it back.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TUploadLedger {
public:
  enum TState { usNotSent, usSent, usTaken };
  // The job's uploads in the order it sends them: the table each goes as
  // (the key the uploads note under) and its name in the user's words.
  explicit TUploadLedger(const std::vector<std::pair<std::string, std::string>>& Plan = {});
  // A request for Key is about to leave; until Taken it may or may not
  // reach the server.
  void Sending(const std::string& Key);
  // The server answered the request for Key as taken.
  void Taken(const std::string& Key);
  // The request for Key was given up before all of it left: the server
  // never got it.
  void NotSent(const std::string& Key);
  bool AnySent() const;
  bool AllTaken() const;
  // The user's names of the pieces in State, in plan order.
  std::vector<std::string> Names(TState State) const;

private:
  struct TPiece {
    std::string Key, Name;
    TState State;
  };
  std::vector<TPiece> FPieces;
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
// left, the server never got it.
void NoteUploadFailed(const std::string& Key);

// The box a job ended by the user (取消, or the window closing) shows once
// it has sent anything: Whole names everything the job uploads, for when
// all of it went up; Remedy is what the user does to make the server whole
// otherwise. "" when nothing was sent.
std::string CancelledUploadText(const TUploadLedger& Ledger, const std::string& Whole, const std::string& Remedy);
