// The clipboard layer of copied rows on the system clipboard: each format
// name becomes its own MIME type, so blocks of different tables stay apart
// and other programs see what kind of data is there. Text is the desktop's
// own plain text, which every other program reads and writes.
#pragma once

#include "VelaClipbrdRule.h"

class TVelaQtClipboard : public TVelaClipboard {
public:
  void Put(const std::string& Name, const std::string& Bytes) override;
  bool HasFormat(const std::string& Name) override;
  bool Read(const std::string& Name, std::string& Bytes) override;
  void PutText(const std::string& Text) override;
  bool HasText() override;
  bool ReadText(std::string& Text) override;
};

// Makes the system clipboard the one copied rows go to (needs a
// QGuiApplication).
void InstallVelaQtClipboard();
