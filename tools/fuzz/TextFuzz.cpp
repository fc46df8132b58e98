// libFuzzer harness for the platform toolbox's readers of outside text and
// bytes: the stream primitives (clipboard blocks, snapshots), the XML value
// readers with defaults, the expression text routines and the tokenizer they
// all scan with.
//
// The first byte picks the road (modulo 3), the second carries options:
//   0  stream primitives: the option byte's low 4 bits count the reads that
//      follow as one byte each, the rest is the stream. A read may only
//      succeed or raise EVelaException (or ECodecError for text that is not
//      text), and never reads past the stream's end.
//   1  XML: the rest is a document; every element's children and attributes
//      are read as Boolean, integer and text, with names taken from the
//      document and a few foreign ones, and the name readers (versions, data
//      types, field kinds) take each value. Conversion errors are allowed.
//   2  text: the tokenizer with the option byte as its options, forwards,
//      with replacement and matching, and the expression text routines at
//      every position.
// Any other exception, an assertion failure included, ends the run.
// With FUZZ_WRITE_SEEDS=<dir> the program writes seeds into <dir> and stops.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "LumenTextParser.h"
#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"
#include "TextCodec.h"
#include "VelaException.h"
#include "VelaUtils.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "TextFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

void Check(bool Ok, const char* What, const std::string& Detail = {}) {
  if (!Ok) Die(What, Detail);
}

// Runs Fn; the reader's own failures end the step quietly.
template <class F>
bool Allowed(F&& Fn) {
  try {
    Fn();
    return true;
  } catch (const EAssertionFailed& E) {
    Die("assertion failed", E.what());
  } catch (const EVelaException&) {
  } catch (const ECodecError&) {
  } catch (const EConvertError&) {
  }
  return false;
}

void Streams(uint8_t Options, const std::string& Rest) {
  const size_t Ops = std::min<size_t>(Options & 15, Rest.size());
  TMemoryStream S(Rest.substr(Ops));
  const int64_t Size = S.GetSize();
  for (size_t I = 0; I < Ops; ++I) {
    const int64_t Before = S.GetPosition();
    bool Ok = Allowed([&] {
      switch (uint8_t(Rest[I]) % 13) {
        case 0: (void)ReadLongStr(S, false); break;
        case 1: (void)ReadLongStr(S, true); break;
        case 2: (void)ReadAnsiLongStr(S); break;
        case 3: (void)ReadShortStr(S, false); break;
        case 4: (void)ReadShortStr(S, true); break;
        case 5: (void)ReadInteger(S); break;
        case 6: (void)ReadInt64(S); break;
        case 7: (void)ReadByte(S); break;
        case 8: (void)ReadShortInt(S); break;
        case 9: (void)ReadSmallInt(S); break;
        case 10: (void)ReadWord(S); break;
        case 11: (void)ReadBoolean(S); break;
        default: (void)ReadDouble(S); break;
      }
    });
    Check(S.GetPosition() >= Before && S.GetPosition() <= Size, "a read left the stream");
    if (!Ok) break;
  }
}

void Values(const std::string& Text) {
  (void)Allowed([&] { (void)VersionStrToInt(Text); });
  (void)Allowed([&] { (void)StrToVelaDataType(Text); });
  (void)Allowed([&] { (void)KexDataTypeFromName(Text); });
  (void)StrToVelaFieldKind(Text);
  (void)StrToVelaLookupKind(Text);
  (void)StrToVelaMasterDetailRelationship(Text);
  (void)TextToBool(Text);
}

void Element(const Ref<IXMLNode>& Node, int Depth) {
  if (Depth > 64) return;
  std::vector<std::string> Names = {"", "Name", "name", "Version", "X", "中文"};
  Ref<IXMLNodeList> Children = Node->GetChildNodes();
  for (int I = 0; I < Children->GetCount(); ++I) Names.push_back(Children->GetNode(I)->GetName());
  Ref<IXMLNodeAttributes> Attrs = Node->GetAttributes();
  for (int I = 0; I < Attrs->GetCount(); ++I) Names.push_back(Attrs->GetItem(I)->GetName());
  for (const std::string& Name : Names) {
    (void)Allowed([&] { (void)ReadXMLChildBool(Node, Name, true); });
    (void)Allowed([&] { (void)ReadXMLChildInt(Node, Name, 7); });
    (void)Allowed([&] { Values(ReadXMLChildStr(Node, Name, "d")); });
    (void)Allowed([&] { (void)ReadXMLAttrBool(Node, Name, false); });
    (void)Allowed([&] { (void)ReadXMLAttrInt(Node, Name, -1); });
    (void)Allowed([&] { Values(ReadXMLAttrStr(Node, Name, "")); });
  }
  for (int I = 0; I < Children->GetCount(); ++I)
    if (Children->GetNode(I)->GetNodeType() == ntElement) Element(Children->GetNode(I), Depth + 1);
}

void Xml(const std::string& Text) {
  Ref<IXMLDocument> Doc = NewXMLDocument(false, false);
  try {
    Doc->SetXML(Text);
  } catch (const EXMLException&) {
    return;
  }
  if (Ref<IXMLNode> Root = Doc->GetDocumentElement()) Element(Root, 0);
}

void Tokens(uint8_t Options, const std::string& Text) {
  const int32_t N = int32_t(Text.size());
  {
    Ref<ILumenTextParser> P = CreateTextParser(Text, Options);
    int32_t Last = 0;
    for (int Steps = 0;; ++Steps) {
      Check(Steps <= N + 1, "the tokenizer does not come to an end", Text);
      std::string Token = P->NextToken();
      if (P->GetTokenKind() == ttEnd) break;
      Check(P->GetTokenStart() >= 1 && P->GetTokenStart() <= P->GetTokenEnd() && P->GetTokenEnd() <= N + 1,
            "token outside the text", Text);
      Check(P->GetTokenStart() > Last || Token.empty(), "the tokenizer went back", Text);
      Last = P->GetTokenStart();
      int32_t Start = 0, End = 0;
      std::string Body = P->GetBlockBody(Start, End);
      (void)P->PeekNextToken();
      (void)P->PeekNextChar();
    }
  }
  {
    Ref<ILumenTextParser> P = CreateTextParser(Text, Options);
    (void)P->MatchTokens({"select", "(", "x"}, true);
    P->ReplaceTokens(3, [](std::string& Token, TTextTokenKind Kind, int32_t) {
      if (Kind == ttWord) Token += "_1";
      if (Kind == ttInteger) Token.clear();
    });
    (void)P->GetText();
    P->SetPosition(N / 2);
    P->SkipBlanks(false);
    P->SkipBlanks(true);
    (void)P->NextToken();
  }
  // The expression text routines at every position (at most 4,096 of them,
  // evenly spread: each may scan to the end of the text, and a megabyte of
  // positions would make the harness itself quadratic), and the ones that
  // take the whole text.
  const int32_t Step = std::max<int32_t>(1, (N + 2) / 4096);
  auto NextPos = [&](int32_t Pos) { return Pos < 4 || Pos + Step > N - 3 ? Pos + 1 : Pos + Step; };
  for (int32_t Pos = 0; Pos <= N + 1; Pos = NextPos(Pos)) {
    int32_t Start = 0, End = 0;
    std::string Token;
    GetExprToken(Text, Pos, Start, End, true, true, Token);
    Check(End >= Start && End <= N + 1, "forward token outside the text", Text);
    GetExprToken(Text, Pos, Start, End, false, false, Token);
    Check(Start >= 0 && Start <= End && End <= N, "backward token outside the text", Text);
    (void)IsStandaloneOperand(Text, Pos, Pos + 1);
    Check(LineCommentLength(Text, Pos) >= 0 && BlockCommentLength(Text, Pos) >= 0, "negative comment length");
    if (Pos >= 1 && Pos <= N) {
      const char C = Text[size_t(Pos) - 1];
      if (C == '\'') {
        Check(QuotedStrLength(Text, Pos, true) <= N, "literal longer than the text", Text);
        Check(QuotedStrLength(Text, Pos, false) <= N, "literal longer than the text", Text);
      }
      if (C == '(') Check(ParenGroupLength(Text, Pos, true) <= N, "group longer than the text", Text);
      if (C == ')') Check(ParenGroupLength(Text, Pos, false) <= N, "group longer than the text", Text);
      if (C == '[') Check(BracketGroupLength(Text, Pos, true) <= N, "group longer than the text", Text);
      if (C == ']') Check(BracketGroupLength(Text, Pos, false) <= N, "group longer than the text", Text);
    }
  }
  (void)RemoveComments(Text);
  (void)TrimStatementEnd(Text);
  (void)IsParenthesized(Text);
  (void)IsBracketed(Text);
  (void)StripParentheses(Text);
  (void)StripBrackets(Text);
  std::vector<std::string> Parts;
  SplitStringBySet(Text, TTextCharSet(",;"), Parts);
  SplitString(Text, '.', Parts);
  std::vector<std::string> Excluded;
  (void)ParseAllFieldsExcept(Text, Excluded);
  std::string Prefix, Name;
  SplitQualifiedName(Text, Prefix, Name, false);
  SplitQualifiedName(Text, Prefix, Name, true);
  (void)Allowed([&] { CheckIdentifier(Text, "名称"); });
  (void)Allowed([&] { CheckStringLength(Text); });
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  auto Put = [&](const std::string& Name, const std::string& Bytes) {
    std::ofstream(Dir + "/" + Name, std::ios::binary) << Bytes;
  };
  {
    // Every primitive once, as the writers put them.
    TMemoryStream S;
    WriteLongStr(S, "工程量", false);
    WriteLongStr(S, "宽文本", true);
    WriteShortStr(S, "短", false);
    WriteShortStr(S, "wide", true);
    WriteInteger(S, -5);
    WriteByte(S, 200);
    WriteWord(S, 0xBEEF);
    WriteBoolean(S, true);
    std::string Ops = {0, 1, 3, 4, 5, 7, 10, 11, 12};
    Put("stream", std::string("\x00", 1) + char(Ops.size()) + Ops + S.DataString());
  }
  Put("xml", std::string("\x01\x00", 2) +
                 "<Model Version=\"1.2.3\" Flag=\"True\" Count=\"12\"><Name>表</Name><DataType>ftString</DataType>"
                 "<Kind>1</Kind><Field Name=\"A\" Size=\"x\"><Visible>False</Visible></Field></Model>");
  const char* Texts[] = {
      "select a, (b + 1) as c from T where Pos('y''z', F) > 0 -- note\r\n/* block */ order by a;",
      "begin x := 1; try y end; end {brace} [bracket] 12 3.5e2 True \"dq\"",
      "T.F[a = 1].sum + (x - -y) / 2 ,'unclosed",
      "* - [A, B, 中文]",
  };
  int I = 0;
  for (const char* T : Texts) Put("text-" + std::to_string(I), std::string("\x02") + char(31 >> (I & 1)) + T), ++I;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Options = Data[1];
  std::string Rest(reinterpret_cast<const char*>(Data) + 2, Size - 2);
  switch (Data[0] % 3) {
    case 0: Streams(Options, Rest); break;
    case 1: Xml(Rest); break;
    default: Tokens(Options, Rest); break;
  }
  return 0;
}
