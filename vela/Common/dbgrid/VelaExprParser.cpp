/*
 * Holds one parser created from the given engine. Construction creates it, registers the bracket
 * and brace delimiters, and then hands it the expression and callbacks. Destruction drops the
 * parser.
 */
#include "VelaExprParser.h"

TVelaCustomExprParser::TVelaCustomExprParser(const Ref<IKexEngine>& Engine, const std::string& Expression,
                                             const TKexQueryFunctionEvent& Callback1,
                                             const TKexQueryConstEvent& Callback2) {
  LUMEN_ASSERT(Engine, "TVelaCustomExprParser needs an expression engine");
  FParser = Engine->CreateParser();
  Init();
  SetExpression(Expression, Callback1, Callback2);
}

TVelaCustomExprParser::~TVelaCustomExprParser() { Final(); }

void TVelaCustomExprParser::Init() {
  // These are registered before SetExpression runs in the constructor, so the first parse already
  // treats the delimiters this way.
  FParser->RegisterIgnoreCodeDelimiter('[', ']');
  FParser->RegisterCommentDelimiter('{', '}');
}

void TVelaCustomExprParser::Final() { FParser = nullptr; }

void TVelaCustomExprParser::SetExpression(const std::string& Expression, const TKexQueryFunctionEvent& Callback1,
                                          const TKexQueryConstEvent& Callback2) {
  FParser->SetExpression(Expression, Callback1, Callback2, nullptr, nullptr, {}, nullptr);
}
