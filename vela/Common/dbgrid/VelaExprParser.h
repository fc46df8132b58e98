// A thin holder of one expression parser, for an expression the grid
// evaluates once: text in square brackets is not code, braces enclose
// comments.
#pragma once

#include <string>

#include "KexIntf.h"

class TVelaCustomExprParser {
public:
  // Engine must be given. The callbacks are the parser's function and
  // constant look-ups.
  TVelaCustomExprParser(const Ref<IKexEngine>& Engine, const std::string& Expression,
                        const TKexQueryFunctionEvent& Callback1 = {}, const TKexQueryConstEvent& Callback2 = {});
  virtual ~TVelaCustomExprParser();
  TVelaCustomExprParser(const TVelaCustomExprParser&) = delete;
  TVelaCustomExprParser& operator=(const TVelaCustomExprParser&) = delete;

  virtual void Init();
  virtual void Final();
  virtual void SetExpression(const std::string& Expression, const TKexQueryFunctionEvent& Callback1,
                             const TKexQueryConstEvent& Callback2);

  const Ref<IKexParser>& GetParser() const { return FParser; }
  Ref<IKexData> GetResult() { return FParser->GetResult(); }

protected:
  Ref<IKexParser> FParser;
};
