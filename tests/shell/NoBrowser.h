// A desktop on which no outside browser can be started, as a user's may be:
// no program on the search path that opens a web page, none named in the
// environment. The desktop services look for one at each request until one
// is found, so the machine's own browser, if it has one, stays out of the
// tests while this lives. Header only.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

#include "TestSupport.h"

class TNoBrowser {
public:
  TNoBrowser() {
    for (const char* Name : {"PATH", "BROWSER", "DEFAULT_BROWSER"}) {
      FSaved.emplace_back(Name, qEnvironmentVariableIsSet(Name) ? std::optional(qgetenv(Name)) : std::nullopt);
      qunsetenv(Name);
    }
    qputenv("PATH", QByteArray::fromStdString(FEmpty.Path()));
  }
  ~TNoBrowser() {
    for (const auto& [Name, Value] : FSaved)
      if (Value)
        qputenv(Name, *Value);
      else
        qunsetenv(Name);
  }
  TNoBrowser(const TNoBrowser&) = delete;
  TNoBrowser& operator=(const TNoBrowser&) = delete;

private:
  TTempDir FEmpty;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> FSaved;
};
