/*
 * Reads, holds and writes an XML tree, and maps that tree to and from a JSON form.
 * DecodeXMLDocument turns file bytes into UTF-8 from a byte-order mark or a declared encoding.
 * TXMLParser then walks that text once, either building TXMLNode elements under a document or a
 * given node, or reporting start and end tags to a sink without keeping a tree. Nodes and
 * attributes keep their text in escaped form and unescape it on typed reads. TXMLWriter renders a
 * tree into a TOutput, which flushes large pieces converted to the document's encoding, while long
 * attribute lists are searched through a name index that a global rename counter invalidates.
 */
#include "LumenXMLDoc.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "LumenXMLUtils.h"
#include "TextCodec.h"

namespace {

const char* const SIndexOutOfRange = "访问索引越界";
const char* const SAttrMismatch = "XML 属性标识符号不匹配";
const char* const STagMismatch = "XML 标识符号不匹配";
const char* const SEmptyTag = "XML 节点内容不能为空";
const char* const SBadContent = "节点内容非法";
const char* const SBadEncoding = "XML 文本编码无效";
const char* const STooDeep = "XML 节点层次过深";
const char* const SBadName = "XML 节点名称非法";
// SUnclosed and SCannotEncode are Format patterns: their %s takes the name of the unclosed node
// and the name of the encoding.
const char* const SUnclosed = "XML 文本在节点 %s 结束之前结束";
const char* const SCannotEncode = "XML 文本无法以 %s 编码写出";
const char* const SBadJSON = "错误的JSON格式";

// Raised by Insert, Move and Exchange for an index outside the list. GetNode and GetItem throw
// SIndexOutOfRange instead, and Delete ignores a bad index.
[[noreturn]] void ListIndexError(int32_t Index) {
  throw EListError(Format("List index out of bounds (%d)", Index));
}

// Only double quotes are replaced. For example, a"b becomes a&quot;b, so the value can sit inside
// the double quotes the writer always puts around attribute values.
std::string EscapeQuotes(std::string_view S) {
  std::string R;
  for (char C : S) {
    if (C == '"')
      R += "&quot;";
    else
      R += C;
  }
  return R;
}

// Counts renamings of attributes, which the name indexes of long attribute
// lists cannot see: an index made before the last one is out of date.
std::atomic<uint64_t> GAttributeRenames{0};

// Only A to Z are folded, so bytes from 128 up, such as those of UTF-8 names, stay as they are in
// index keys.
std::string FoldedName(std::string_view Name) {
  std::string R(Name);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = char(C + 32);
  return R;
}

// Null passes through as null. Any other node must be a TXMLNode, because lists and parent links
// hold concrete TXMLNode pointers.
TXMLNode* AsNode(IXMLNode* Node) {
  if (!Node) return nullptr;
  TXMLNode* N = dynamic_cast<TXMLNode*>(Node);
  LUMEN_ASSERT(N != nullptr, "XML node of another implementation");
  return N;
}

// Inside a tag TAB, CR and LF stand where a blank may: hand-edited files
// break tags over lines.
inline bool IsTagSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Removes only the four tag blanks from both ends; other control bytes stay.
std::string_view TrimTagSpace(std::string_view S) {
  while (!S.empty() && IsTagSpace(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsTagSpace(S.back())) S.remove_suffix(1);
  return S;
}

// Callers pass a 1-based position that already includes their own adjustment for a byte-order mark
// or UTF-16 units.
[[noreturn]] void EncodingError(int64_t Position) {
  throw EXMLException(Format("%s，错误位置 %lld", SBadEncoding, static_cast<long long>(Position)));
}

// The declaration tag from its '<' at Start to its '>' at End, read as a
// start tag without the '?' behind the '<' and the character before the '>'.
Ref<TXMLNode> ReadDeclaration(std::string_view Text, size_t Start, size_t End, TXMLOptions Options) {
  // For example, with <?xml version="1.0"?> the bytes from Start+2 up to just before End-1 are xml
  // version="1.0", so Tag becomes <xml version="1.0">. A bare "<?>" gives "<>".
  std::string Tag = "<";
  if (End > Start + 3) Tag.append(Text.substr(Start + 2, End - 1 - (Start + 2)));
  Tag += '>';
  // This is a scratch element: ReadStartTag sets its name to the declaration's target and reads
  // the pairs as attributes, and bad attribute text throws EXMLException.
  Ref<TXMLNode> Decl(New<TXMLNode>(Options, ntElement));
  Decl->ReadStartTag(Tag);
  return Decl;
}

std::string DeclaredValue(TXMLNode* Decl, const char* Name) {
  // The value is empty when the declaration has no attributes or lacks Name. A found value comes
  // back unescaped through GetAsString.
  if (Decl->AttributeCount() == 0) return std::string();
  int32_t I = Decl->Attributes()->IndexOf(Name);
  return I >= 0 ? Decl->Attributes()->Items()[size_t(I)]->GetAsString() : std::string();
}

// The encoding a declaration at the start of the text names; empty when
// there is no declaration or it names none. The declaration is read as the
// reader reads it, so that the encoding used for the bytes is the one the
// document reports, and text inside another value is never taken for it.
std::string DeclaredEncoding(std::string_view Text, TXMLOptions Options) {
  size_t I = 0;
  while (I < Text.size() && IsTagSpace(Text[I])) ++I;
  // The text must start with "<?xml" followed by a tag blank, so "<?xml-stylesheet" or "<?xmlfoo"
  // is not taken for a declaration.
  if (Text.substr(I, 5) != "<?xml" || I + 5 >= Text.size() || !IsTagSpace(Text[I + 5])) return std::string();
  // The first '>' behind the start ends the declaration; nothing after it is looked at.
  size_t End = Text.find('>', I);
  if (End == std::string_view::npos) return std::string();
  try {
    return DeclaredValue(ReadDeclaration(Text, I, End, Options).get(), "encoding");
  } catch (const EXMLException&) {
    return std::string();  // reported by the reader where the declaration stands
  }
}

// --- output ----------------------------------------------------------------

enum class TOutCoding { Raw, CP936, UTF16LE, UTF16BE };

TOutCoding CodingOf(const std::string& Encoding) {
  // Names are compared ignoring case. "utf-16be" is tested before the "utf-16" prefix so that it
  // is not written little-endian. Every other name, the empty one included, is written as code
  // page 936.
  if (SameText(Encoding, "utf-8")) return TOutCoding::Raw;
  if (SameText(Encoding, "utf-16be")) return TOutCoding::UTF16BE;
  if (SameText(Encoding.substr(0, 6), "utf-16")) return TOutCoding::UTF16LE;
  return TOutCoding::CP936;
}

// Collects text and hands it to the stream in large pieces, converted to the
// file's encoding. Pieces end at line ends, so no character is ever split.
class TOutput {
public:
  // A null stream makes a buffer that only collects text, as DocumentToString needs: no byte-order
  // mark is written and LineDone never flushes.
  TOutput(TStream* Stream, TOutCoding Coding, std::string Encoding = std::string())
      : FStream(Stream), FCoding(Coding), FEncoding(std::move(Encoding)) {
    if (FStream) {
      // The extra room beyond FlushSize takes the line that crosses the threshold without
      // regrowing the buffer.
      FBuf.reserve(FlushSize + 4096);
      // UTF-16 output gets its byte-order mark before any text is converted.
      if (FCoding == TOutCoding::UTF16LE) FStream->WriteString("\xFF\xFE");
      if (FCoding == TOutCoding::UTF16BE) FStream->WriteString("\xFE\xFF");
    }
  }
  // Writers append UTF-8 straight into this buffer; it is converted only when Flush hands it to
  // the stream.
  std::string& Buf() { return FBuf; }
  // Flushing only after whole lines keeps each multibyte UTF-8 sequence within one piece given to
  // the converter.
  void LineDone() {
    if (FStream && FBuf.size() >= FlushSize) Flush();
  }
  // Must be called once after the last line, or text below FlushSize is never written.
  void Flush() {
    if (!FStream || FBuf.empty()) return;
    try {
      Convert();
    } catch (const ECodecError&) {
      // Text read from UTF-8 or UTF-16 may hold characters that the declared
      // encoding has no bytes for.
      throw EXMLException(Format(SCannotEncode, FEncoding.c_str()));
    }
    // The buffer is cleared only after a successful write; a conversion error leaves it in place.
    FBuf.clear();
  }

private:
  void Convert() {
    switch (FCoding) {
      case TOutCoding::Raw: FStream->WriteString(FBuf); break;
      case TOutCoding::CP936: FStream->WriteString(UTF8ToCP936(FBuf)); break;
      case TOutCoding::UTF16LE: FStream->WriteString(UTF8ToUTF16LEBytes(FBuf)); break;
      // Big-endian output is made by swapping each byte pair of the little-endian form. For
      // example, 'A' as 41 00 becomes 00 41.
      case TOutCoding::UTF16BE: {
        std::string B = UTF8ToUTF16LEBytes(FBuf);
        for (size_t I = 0; I + 1 < B.size(); I += 2) std::swap(B[I], B[I + 1]);
        FStream->WriteString(B);
        break;
      }
    }
  }

  // Flush threshold of 65536 bytes.
  static constexpr size_t FlushSize = 1 << 16;
  TStream* FStream;
  TOutCoding FCoding;
  std::string FEncoding;
  std::string FBuf;
};

// Holds a reference to the output's buffer, not a copy, so every append lands in the buffer that
// TOutput flushes.
class TXMLWriter {
public:
  TXMLWriter(TOutput& Out, bool AutoIndent, bool RawText)
      : FOut(Out), FBuf(Out.Buf()), FAutoIndent(AutoIndent), FRawText(RawText) {}

  void Header(const std::string& Version, const std::string& Encoding) {
    // The reader unescapes these two values, so they are escaped here: a
    // quote read from a file must not end the value early when written back.
    FBuf += "<?xml version=\"";
    // An empty version is written as 1.0, so the header always carries one.
    FBuf += Version.empty() ? std::string("1.0") : XMLEscape(Version, false);
    FBuf += '"';
    if (!Encoding.empty()) {
      FBuf += " encoding=\"";
      FBuf += XMLEscape(Encoding, false);
      FBuf += '"';
    }
    FBuf += "?>";
    EndLine();
  }

  // An element with children is written as its start tag, each child one level deeper, then its
  // end tag; its own text is left out in that case. Only a childless node gets its text, framed
  // according to its node type.
  void Node(TXMLNode* N, int Level) {
    Indent(Level);
    size_t Count = N->ChildCount();
    if (Count > 0) {
      StartTag(N, false);
      EndLine();
      for (size_t I = 0; I < Count; ++I) Node(N->Child(I), Level + 1);
      Indent(Level);
      FBuf += "</";
      FBuf += N->Name();
      FBuf += '>';
      EndLine();
      return;
    }
    // With RawText the stored, still escaped text is written as it is, as file output needs.
    // Otherwise a copy is unescaped for display.
    std::string Unescaped;
    const std::string* V = &N->Text();
    if (!FRawText) {
      Unescaped = XMLUnescape(N->Text(), N->Options().Contains(xoDecodeCrLf));
      V = &Unescaped;
    }
    switch (N->GetNodeType()) {
      case ntText: FBuf += *V; break;
      case ntCData:
        FBuf += "<![CDATA[";
        FBuf += *V;
        FBuf += "]]>";
        break;
      case ntComment:
        FBuf += "<!--";
        FBuf += *V;
        FBuf += "-->";
        break;
      case ntElement:
        // A childless element with no text is written in the self-closing form.
        if (V->empty()) {
          StartTag(N, true);
        } else {
          StartTag(N, false);
          FBuf += *V;
          FBuf += "</";
          FBuf += N->Name();
          FBuf += '>';
        }
        break;
    }
    EndLine();
  }

private:
  // Four spaces per level, and only when auto-indent is on.
  void Indent(int Level) {
    if (FAutoIndent && Level > 0) FBuf.append(size_t(Level) * 4, ' ');
  }
  void EndLine() {
    // Without auto-indent no line break is written, but LineDone still lets the buffer flush
    // between nodes.
    if (FAutoIndent) FBuf += "\r\n";
    FOut.LineDone();
  }
  // Attribute texts are stored escaped and are written as they are, inside double quotes.
  void StartTag(TXMLNode* N, bool Empty) {
    FBuf += '<';
    FBuf += N->Name();
    if (N->AttributeCount() > 0) {
      for (const auto& A : N->Attributes()->Items()) {
        FBuf += ' ';
        FBuf += A->Name();
        FBuf += "=\"";
        FBuf += A->Text();
        FBuf += '"';
      }
    }
    FBuf += Empty ? "/>" : ">";
  }

  TOutput& FOut;
  std::string& FBuf;
  bool FAutoIndent;
  bool FRawText;
};

// --- typed values -----------------------------------------------------------

int32_t Int32Of(const std::string& Text) { return int32_t(uint32_t(uint64_t(XMLStrToInt64(Text)))); }

// Empty text, text that is not valid Base64, and Base64 that decodes to no bytes all give an
// unassigned Variant.
Variant VariantOf(const std::string& Text) {
  Variant V;
  if (Text.empty() || !Base64ToVariant(Text, V) || V.AsBytes().empty()) return Variant();
  return V;
}

std::string Base64Of(const Variant& Value) {
  std::string T;
  VariantToBase64(Value, T);
  return T;
}

// Answers the interfaces I... by their identifiers, as the engine asks for them.
template <class... I, class T>
HRESULT QueryInterfaces(T* Self, const TGUID& IID, void** Obj) {
  // Folds over the interfaces in the order given: the first whose IID matches gets Self cast to
  // that base, which makes the pointer adjustment that base needs.
  bool Found = ((IID == I::IID ? (*Obj = static_cast<I*>(Self), true) : false) || ...);
  // Unknown identifiers fall through to TInterfacedObject's own lookup, which answers for itself.
  if (!Found) return Self->TInterfacedObject::QueryInterface(IID, Obj);
  // A found interface is handed out as a counted reference, so the count is raised here.
  Self->_AddRef();
  return S_OK;
}

}  // namespace

HRESULT TXMLNodeAttribute::QueryInterface(const TGUID& IID, void** Obj) {
  return QueryInterfaces<IXMLNodeAttribute>(this, IID, Obj);
}
HRESULT TXMLNodeAttributes::QueryInterface(const TGUID& IID, void** Obj) {
  return QueryInterfaces<IXMLNodeAttributes>(this, IID, Obj);
}
HRESULT TXMLNodeList::QueryInterface(const TGUID& IID, void** Obj) {
  return QueryInterfaces<IXMLNodeList>(this, IID, Obj);
}
// A node answers as IXMLNode and IXMLJSONNode. The document below also answers as IXMLJSONNode, so
// callers can ask either for JSON.
HRESULT TXMLNode::QueryInterface(const TGUID& IID, void** Obj) {
  return QueryInterfaces<IXMLNode, IXMLJSONNode>(this, IID, Obj);
}
HRESULT TXMLDocument::QueryInterface(const TGUID& IID, void** Obj) {
  return QueryInterfaces<IXMLDocument, IXMLJSONDocument, IXMLJSONNode>(this, IID, Obj);
}

// --- TXMLNodeAttribute --------------------------------------------------------

bool TXMLNodeAttribute::GetAsBoolean() { return XMLStrToBool(FText); }
double TXMLNodeAttribute::GetAsFloat() { return XMLStrToFloat(FText); }
// Int32Of keeps the low 32 bits of the 64-bit parse. For example, "4294967297" gives 1 and
// "4294967295" gives -1.
int32_t TXMLNodeAttribute::GetAsInteger() { return Int32Of(FText); }
int64_t TXMLNodeAttribute::GetAsInt64() { return XMLStrToInt64(FText); }
// FText holds the escaped form; the option decides whether escaped line breaks are turned back
// into CR and LF.
std::string TXMLNodeAttribute::GetAsString() {
  return XMLUnescape(FText, FOptions.Contains(xoDecodeCrLf));
}
Variant TXMLNodeAttribute::GetAsVariant() { return VariantOf(FText); }
// Writes the stored escaped text, so the result can be read back by SetXML.
std::string TXMLNodeAttribute::GetXML() { return FName + "=\"" + FText + "\""; }
void TXMLNodeAttribute::SetAsBoolean(bool Value) { FText = XMLBoolToStr(Value); }
void TXMLNodeAttribute::SetAsFloat(double Value) { FText = XMLFloatToStr(Value); }
// Goes through the 64-bit formatter, so the text matches what SetAsInt64 would write for the same
// number.
void TXMLNodeAttribute::SetAsInteger(int32_t Value) { FText = XMLInt64ToStr(Value); }
void TXMLNodeAttribute::SetAsInt64(int64_t Value) { FText = XMLInt64ToStr(Value); }
// Escaping on store keeps FText in escaped form for every setter, which GetXML and the writer rely
// on.
void TXMLNodeAttribute::SetAsString(const std::string& Value) {
  FText = XMLEscape(Value, FOptions.Contains(xoEncodeCrLf));
}
void TXMLNodeAttribute::SetAsVariant(const Variant& Value) { FText = Base64Of(Value); }

// Raising the global counter makes every name index built before this call rebuild on its next
// lookup, because an attribute cannot tell which list indexes it.
void TXMLNodeAttribute::SetName(const std::string& Name) {
  FName = Trim(Name);
  FNameHash = NameHash(FName);
  GAttributeRenames.fetch_add(1, std::memory_order_relaxed);
}

// Splits at the first '=' outside quotes; without one, the whole text becomes the name and the
// value is emptied. For example, id="7" gives name id and text 7. Only double quotes are taken off
// the value, and the text is stored without unescaping.
void TXMLNodeAttribute::SetXML(const std::string& Text) {
  std::string_view T(Text);
  char Quote = 0;
  size_t Eq = std::string_view::npos;
  for (size_t I = 0; I < T.size(); ++I) {
    char C = T[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '=') {
      Eq = I;
      break;
    }
  }
  if (Eq == std::string_view::npos) {
    FName = Text;
    FText.clear();
  } else {
    FName = std::string(T.substr(0, Eq));
    std::string_view V = TrimView(T.substr(Eq + 1));
    if (!V.empty() && V.front() == '"') V.remove_prefix(1);
    if (!V.empty() && V.back() == '"') V.remove_suffix(1);
    FText = std::string(V);
  }
  FNameHash = NameHash(FName);
  GAttributeRenames.fetch_add(1, std::memory_order_relaxed);
}

// --- TXMLNodeAttributes -------------------------------------------------------

int32_t TXMLNodeAttributes::Find(std::string_view Name, uint32_t Hash) const {
  // Lists of at least IndexFrom attributes use a map from folded name to position. Shorter lists
  // are scanned, comparing the stored hash before the text.
  if (FItems.size() >= IndexFrom) {
    const uint64_t Stamp = GAttributeRenames.load(std::memory_order_relaxed);
    // The map is rebuilt when it is absent or was built before the latest rename anywhere in the
    // program.
    if (!FIndex || FIndexStamp != Stamp) {
      FIndex = std::make_unique<std::unordered_map<std::string, size_t>>();
      FIndex->reserve(FItems.size() * 2);
      // The first of equal names wins, as in the search below.
      for (size_t I = 0; I < FItems.size(); ++I) FIndex->emplace(FoldedName(FItems[I]->FName), I);
      FIndexStamp = Stamp;
    }
    // The Hash argument is not used on this path; the folded name is the key.
    auto It = FIndex->find(FoldedName(Name));
    return It == FIndex->end() ? -1 : int32_t(It->second);
  }
  for (size_t I = 0; I < FItems.size(); ++I) {
    const TXMLNodeAttribute* A = FItems[I].get();
    // Comparing the stored hash first rejects most other names without a text comparison.
    if (A->FNameHash == Hash && SameText(A->FName, Name)) return int32_t(I);
  }
  return -1;
}

// The name is trimmed and looked up first, so this path never adds a second attribute of the same
// name. A new attribute starts with empty text and is entered into an existing map at its future
// position, so the map stays current without a rebuild.
TXMLNodeAttribute* TXMLNodeAttributes::FindOrAdd(std::string_view Name) {
  std::string_view Trimmed = TrimView(Name);
  uint32_t Hash = TXMLNodeAttribute::NameHash(Trimmed);
  int32_t I = Find(Trimmed, Hash);
  if (I >= 0) return FItems[size_t(I)].get();
  Ref<TXMLNodeAttribute> A(New<TXMLNodeAttribute>(FOptions));
  A->FName.assign(Trimmed);
  A->FNameHash = Hash;
  if (FIndex) FIndex->emplace(FoldedName(Trimmed), FItems.size());
  FItems.push_back(std::move(A));
  return FItems.back().get();
}

TXMLNodeAttribute* TXMLNodeAttributes::FindItem(std::string_view Name) const {
  const int32_t I = Find(Name, TXMLNodeAttribute::NameHash(Name));
  return I >= 0 ? FItems[size_t(I)].get() : nullptr;
}

// Returns the existing attribute when the name is already present rather than adding a duplicate.
Ref<IXMLNodeAttribute> TXMLNodeAttributes::Add(const std::string& Name) { return FindOrAdd(Name); }

// Unlike FindOrAdd, the name is looked up without trimming.
int32_t TXMLNodeAttributes::IndexOf(const std::string& Name) {
  return Find(Name, TXMLNodeAttribute::NameHash(Name));
}

void TXMLNodeAttributes::Delete(int32_t Index) {
  // An out-of-range index is ignored. The map is dropped because every position behind the deleted
  // item shifts down by one.
  if (Index >= 0 && size_t(Index) < FItems.size()) {
    FItems.erase(FItems.begin() + Index);
    FIndex.reset();
  }
}

Ref<IXMLNodeAttribute> TXMLNodeAttributes::GetItem(int32_t Index) {
  // Unlike Delete, a bad index here throws instead of being ignored.
  if (Index < 0 || size_t(Index) >= FItems.size()) throw EXMLException(SIndexOutOfRange);
  return FItems[size_t(Index)];
}

// Pairs are joined by single spaces, with no leading or trailing blank.
std::string TXMLNodeAttributes::GetXML() {
  std::string R;
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (I > 0) R += ' ';
    R += FItems[I]->GetXML();
  }
  return R;
}

void TXMLNodeAttributes::SetXML(const std::string& Text) { ReadXML(Text); }

// Clears first, then reads name="value" pairs from left to right. A later pair whose name was
// already read overwrites the earlier value through FindOrAdd.
void TXMLNodeAttributes::ReadXML(std::string_view T) {
  Clear();
  const size_t N = T.size();
  size_t P = 0;
  // A single character behind the last pair is tolerated, as it always was.
  while (P + 1 < N) {
    while (P < N && IsTagSpace(T[P])) ++P;
    if (P + 1 >= N) break;
    size_t I = P;
    char Quote = 0;
    // The name runs to the first '=' outside quotes.
    for (; I < N; ++I) {
      char C = T[I];
      if (Quote) {
        if (C == Quote) Quote = 0;
      } else if (C == '"' || C == '\'') {
        Quote = C;
      } else if (C == '=') {
        break;
      }
    }
    // Text with no '=' left in it cannot be a pair.
    if (I >= N) throw EXMLException(SAttrMismatch);
    // The value opens at the first quote of either kind behind the '='; anything between the '='
    // and that quote is skipped.
    size_t Q1 = I + 1;
    while (Q1 < N && T[Q1] != '"' && T[Q1] != '\'') ++Q1;
    if (Q1 >= N) throw EXMLException(SAttrMismatch);
    // The value closes at the next quote of the same kind, with no escape inside. For example,
    // k='a"b' ends at the second single quote.
    size_t Q2 = T.find(T[Q1], Q1 + 1);
    if (Q2 == std::string_view::npos) throw EXMLException(SAttrMismatch);
    // The writer puts names bare and values in double quotes: a name with a
    // quote in it could not be read back, and a double quote inside a value
    // in single quotes is kept in its escaped form.
    std::string_view Name = T.substr(P, I - P);
    // White space may stand before the '='.
    while (!Name.empty() && static_cast<unsigned char>(Name.back()) < 33) Name.remove_suffix(1);
    if (Name.find_first_of("\"'") != std::string_view::npos) throw EXMLException(SAttrMismatch);
    // Reserved once for the first pair, for the usual short tag.
    if (FItems.empty()) FItems.reserve(8);
    std::string& Value = FindOrAdd(Name)->FText;
    Value.assign(T.substr(Q1 + 1, Q2 - Q1 - 1));
    if (T[Q1] == '\'' && Value.find('"') != std::string::npos) Value = EscapeQuotes(Value);
    // The next pair is searched for from just behind the closing quote.
    P = Q2 + 1;
  }
}

// --- TXMLNodeList ---------------------------------------------------------------

void TXMLNodeList::Detach(TXMLNode* Node) {
  // Only a parent that is this list's owner is cleared, so a node that has since been added under
  // another parent keeps its new parent.
  if (Node->FParent == FOwner) Node->FParent = nullptr;
}

int32_t TXMLNodeList::Add(const Ref<IXMLNode>& Node) {
  // A null node gives -1. The node is not taken out of any list it is already in; only its parent
  // link moves here.
  TXMLNode* N = AsNode(Node.get());
  if (!N) return -1;
  FItems.emplace_back(N);
  N->FParent = FOwner;
  return int32_t(FItems.size() - 1);
}

int32_t TXMLNodeList::Delete(const std::string& Name) {
  // Deletes the first child whose name matches, ignoring case, and returns its former index, or -1
  // when none matches.
  int32_t I = IndexOf(Name);
  if (I >= 0) Delete(I);
  return I;
}

void TXMLNodeList::Delete(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FItems.size()) return;
  // The reference is moved out first so the node stays alive until Detach has run.
  Ref<TXMLNode> N = std::move(FItems[size_t(Index)]);
  FItems.erase(FItems.begin() + Index);
  Detach(N.get());
}

Ref<IXMLNode> TXMLNodeList::FindNode(const std::string& Name) {
  int32_t I = IndexOf(Name);
  return I >= 0 ? Ref<IXMLNode>(FItems[size_t(I)]) : nullptr;
}

int32_t TXMLNodeList::IndexOf(const Ref<IXMLNode>& Node) {
  IXMLNode* P = Node.get();
  // Matches by identity, comparing interface pointers, not by name.
  for (size_t I = 0; I < FItems.size(); ++I)
    if (static_cast<IXMLNode*>(FItems[I].get()) == P) return int32_t(I);
  return -1;
}

int32_t TXMLNodeList::IndexOf(const std::string& Name) {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I]->FName, Name)) return int32_t(I);
  return -1;
}

int32_t TXMLNodeList::Remove(const Ref<IXMLNode>& Node) {
  int32_t I = IndexOf(Node);
  if (I >= 0) Delete(I);
  return I;
}

void TXMLNodeList::Clear() {
  // Items are removed from the back, and each is detached only after it has left the list.
  while (!FItems.empty()) {
    Ref<TXMLNode> N = std::move(FItems.back());
    FItems.pop_back();
    Detach(N.get());
  }
}

void TXMLNodeList::Insert(int32_t Index, const Ref<IXMLNode>& Node) {
  TXMLNode* N = AsNode(Node.get());
  // A null node is ignored before the index is checked. Index may equal the count, which appends.
  if (!N) return;
  if (Index < 0 || size_t(Index) > FItems.size()) ListIndexError(Index);
  FItems.emplace(FItems.begin() + Index, N);
  N->FParent = FOwner;
}

void TXMLNodeList::Move(int32_t CurIndex, int32_t NewIndex) {
  // NewIndex is a position in the list after removal, and both indexes must be within the current
  // count. For example, [a,b,c] with Move(0,2) becomes [b,c,a].
  if (CurIndex == NewIndex) return;
  if (CurIndex < 0 || size_t(CurIndex) >= FItems.size()) ListIndexError(CurIndex);
  if (NewIndex < 0 || size_t(NewIndex) >= FItems.size()) ListIndexError(NewIndex);
  Ref<TXMLNode> N = std::move(FItems[size_t(CurIndex)]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(N));
}

void TXMLNodeList::Exchange(int32_t Index1, int32_t Index2) {
  // Both indexes are checked before anything is swapped, so a failure leaves the list unchanged.
  if (Index1 < 0 || size_t(Index1) >= FItems.size()) ListIndexError(Index1);
  if (Index2 < 0 || size_t(Index2) >= FItems.size()) ListIndexError(Index2);
  FItems[size_t(Index1)].swap(FItems[size_t(Index2)]);
}

Ref<IXMLNode> TXMLNodeList::GetNode(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FItems.size()) throw EXMLException(SIndexOutOfRange);
  return FItems[size_t(Index)];
}

// --- TXMLNode --------------------------------------------------------------------

TXMLNode::TXMLNode(TXMLOptions Options, TXMLNodeType NodeType)
    : FOptions(Options), FNodeType(NodeType) {
  // Text, CDATA and comment nodes get fixed names; an element keeps an empty name until one is
  // set.
  switch (NodeType) {
    case ntText: FName = "#text"; break;
    case ntCData: FName = "#cdata-section"; break;
    case ntComment: FName = "#comment"; break;
    default: break;
  }
}

// Children that outlive this node (someone still holds them or the list)
// must not keep pointing at it.
TXMLNode::~TXMLNode() {
  if (FChildNodes) {
    for (const auto& C : FChildNodes->FItems)
      if (C->FParent == this) C->FParent = nullptr;
    // Clearing the list's owner makes a later Detach on a list that outlives this node compare
    // against null, so its nodes keep whatever parent they have.
    FChildNodes->FOwner = nullptr;
  }
}

TXMLNodeAttributes* TXMLNode::Attributes() {
  // Created on first access. HasAttribute and FindAttribute test FAttributes directly, so a lookup
  // never allocates.
  if (!FAttributes) FAttributes = MakeRef<TXMLNodeAttributes>(FOptions);
  return FAttributes.get();
}

TXMLNodeList* TXMLNode::ChildNodes() {
  // The list is created with this node as owner, which Add, Insert and Detach use as the parent.
  if (!FChildNodes) FChildNodes = MakeRef<TXMLNodeList>(this);
  return FChildNodes.get();
}

Ref<IXMLNodeAttributes> TXMLNode::GetAttributes() { return Attributes(); }
Ref<IXMLNodeList> TXMLNode::GetChildNodes() { return ChildNodes(); }

// Appends a new element under the name as given, with no check for an existing child of that name.
Ref<IXMLNode> TXMLNode::AddChild(const std::string& Name) {
  Ref<TXMLNode> N(New<TXMLNode>(FOptions, ntElement));
  N->FName = Name;
  ChildNodes()->FItems.push_back(N);
  N->FParent = this;
  return N;
}

// The clone has no parent. Attribute texts are copied in escaped form. With Deep, each child is
// cloned recursively and added through the list, so its parent becomes the clone.
Ref<IXMLNode> TXMLNode::CloneNode(bool Deep) {
  Ref<TXMLNode> N(New<TXMLNode>(FOptions, FNodeType));
  N->FName = FName;
  N->FText = FText;
  if (AttributeCount() > 0) {
    TXMLNodeAttributes* To = N->Attributes();
    for (const auto& A : FAttributes->Items()) To->FindOrAdd(A->FName)->FText = A->FText;
  }
  if (Deep) {
    for (size_t I = 0; I < ChildCount(); ++I) {
      Ref<IXMLNode> C = Child(I)->CloneNode(true);
      N->ChildNodes()->Add(C);
    }
  }
  return N;
}

// False without a search when no attribute list was ever created.
bool TXMLNode::HasAttribute(const std::string& Name) {
  return FAttributes && FAttributes->IndexOf(Name) >= 0;
}

// Finds the first direct child whose name matches, ignoring case; grandchildren are not searched.
TXMLNode* TXMLNode::FindChild(std::string_view Name) const {
  if (!FChildNodes) return nullptr;
  for (const auto& C : FChildNodes->FItems)
    if (SameText(C->FName, Name)) return C.get();
  return nullptr;
}

TXMLNodeAttribute* TXMLNode::FindAttribute(std::string_view Name) const {
  return FAttributes ? FAttributes->FindItem(Name) : nullptr;
}

// A linear search through the parent's list; null for the last child or a node without a parent.
Ref<IXMLNode> TXMLNode::NextSibling() {
  if (!FParent || !FParent->FChildNodes) return nullptr;
  const auto& Items = FParent->FChildNodes->FItems;
  for (size_t I = 0; I + 1 < Items.size(); ++I)
    if (Items[I].get() == this) return Items[I + 1];
  return nullptr;
}

Ref<IXMLNode> TXMLNode::PrevSibling() {
  if (!FParent || !FParent->FChildNodes) return nullptr;
  const auto& Items = FParent->FChildNodes->FItems;
  for (size_t I = 1; I < Items.size(); ++I)
    if (Items[I].get() == this) return Items[I - 1];
  return nullptr;
}

bool TXMLNode::GetAsBoolean() { return XMLStrToBool(FText); }
double TXMLNode::GetAsFloat() { return XMLStrToFloat(FText); }
int32_t TXMLNode::GetAsInteger() { return Int32Of(FText); }
int64_t TXMLNode::GetAsInt64() { return XMLStrToInt64(FText); }
std::string TXMLNode::GetAsString() { return XMLUnescape(FText, FOptions.Contains(xoDecodeCrLf)); }
Variant TXMLNode::GetAsVariant() { return VariantOf(FText); }
void TXMLNode::SetAsBoolean(bool Value) { FText = XMLBoolToStr(Value); }
void TXMLNode::SetAsFloat(double Value) { FText = XMLFloatToStr(Value); }
void TXMLNode::SetAsInteger(int32_t Value) { FText = XMLInt64ToStr(Value); }
void TXMLNode::SetAsInt64(int64_t Value) { FText = XMLInt64ToStr(Value); }
void TXMLNode::SetAsString(const std::string& Value) {
  FText = XMLEscape(Value, FOptions.Contains(xoEncodeCrLf));
}
void TXMLNode::SetAsVariant(const Variant& Value) { FText = Base64Of(Value); }

// Counts ancestors: a root is level 0 and its children are level 1. The JSON writer indents by
// this level.
int32_t TXMLNode::GetLevel() {
  int32_t L = 0;
  for (TXMLNode* P = FParent; P; P = P->FParent) ++L;
  return L;
}

// For an element, only the start tag with its attributes comes back, with no children, text or end
// tag.
std::string TXMLNode::GetXML() {
  switch (FNodeType) {
    case ntText: return FText;
    case ntCData: return "<![CDATA[" + FText + "]]>";
    case ntComment: return "<!--" + FText + "-->";
    default: break;
  }
  if (AttributeCount() == 0) return "<" + FName + ">";
  return "<" + FName + " " + FAttributes->GetXML() + ">";
}

// Switching to ntElement keeps the former name, such as "#text".
void TXMLNode::SetNodeType(TXMLNodeType Value) {
  if (Value == FNodeType) return;
  FNodeType = Value;
  switch (Value) {
    case ntText: FName = "#text"; break;
    case ntCData: FName = "#cdata-section"; break;
    case ntComment: FName = "#comment"; break;
    default: break;
  }
}

// Sets only the link. The node is not added to or removed from any child list.
void TXMLNode::SetParent(IXMLNode* Node) { FParent = AsNode(Node); }

void TXMLNode::SetXML(const std::string& Text) { ReadStartTag(Text); }

// Takes a bare tag body or a whole tag with '<' and '>' or '/>'. The name runs to the first tag
// blank and the rest is read as attribute text. For example, <item id="3" /> gives name item and
// attribute id with text 3.
void TXMLNode::ReadStartTag(std::string_view Tag) {
  Tag = TrimTagSpace(Tag);
  if (!Tag.empty() && Tag.front() == '<') Tag.remove_prefix(1);
  if (!Tag.empty() && Tag.back() == '>') {
    Tag.remove_suffix(1);
    if (!Tag.empty() && Tag.back() == '/') Tag.remove_suffix(1);
  }
  size_t Blank = 0;
  while (Blank < Tag.size() && !IsTagSpace(Tag[Blank])) ++Blank;
  // With no blank, the whole body is the name and any old attributes are cleared.
  if (Blank == Tag.size()) {
    FName.assign(Tag);
    if (FAttributes) FAttributes->Clear();
    return;
  }
  FName.assign(Tag.substr(0, Blank));
  std::string_view Rest = TrimTagSpace(Tag.substr(Blank + 1));
  // When the rest is empty, old attributes are cleared without creating a list.
  if (!Rest.empty())
    Attributes()->ReadXML(Rest);
  else if (FAttributes)
    FAttributes->Clear();
}

// Replaces the node's children and attributes with those read from the stream. Bytes must be
// UTF-8, and no byte-order mark or declared encoding is looked at; the first bad byte is reported
// with a 1-based position.
void TXMLNode::LoadFromStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLNode.LoadFromStream: no stream");
  ChildNodes()->Clear();
  if (FAttributes) FAttributes->Clear();
  std::string Text = Stream->ReadToEnd();
  size_t Bad = FindInvalidUTF8(Text);
  if (Bad != std::string::npos) EncodingError(int64_t(Bad) + 1);
  // This node is the parser's root, so the first start tag renames it and sets its attributes.
  TXMLParser::Read(Text, this, FOptions);
}

void TXMLNode::SaveToStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLNode.SaveToStream: no stream");
  // Written as UTF-8 with no header and no indentation.
  TXMLBuilder::WriteNode(this, Stream);
}

// --- TXMLDocument ------------------------------------------------------------------

Ref<IXMLNode> TXMLDocument::CreateElement(const std::string& Name) {
  // A document holds one top-level element, so a second call throws.
  if (FDocumentElement) throw EXMLException("XML 文档只能有一个顶层节点");
  Ref<TXMLNode> N(New<TXMLNode>(FOptions, ntElement));
  N->SetName(Name);
  FDocumentElement = N;
  return N;
}

// The node is created detached and is not inserted anywhere.
Ref<IXMLNode> TXMLDocument::CreateNode(const std::string& Name, TXMLNodeType NodeType) {
  Ref<TXMLNode> N(New<TXMLNode>(FOptions, NodeType));
  N->SetName(Name);
  return N;
}

// GetXML writes the stored escaped texts; GetDisplayText writes them unescaped.
std::string TXMLDocument::GetXML() { return TXMLBuilder::DocumentToString(this, true); }
std::string TXMLDocument::GetDisplayText() { return TXMLBuilder::DocumentToString(this, false); }

void TXMLDocument::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&F);
  // The file name is kept only after the load has succeeded.
  FFileName = FileName;
}

// Returns the text as UTF-8, together with the offset Start where parsing begins and a Bias that
// the parser adds to each error position it reports. The encoding name found is also written to
// *Encoding when a pointer is given.
TXMLDocumentText DecodeXMLDocument(std::string Bytes, TXMLOptions Options, TStream* Chunked,
                                   std::string* Encoding) {
  auto Starts = [&](const char* Prefix, size_t Len) {
    return Bytes.size() >= Len && std::memcmp(Bytes.data(), Prefix, Len) == 0;
  };
  const bool Utf8Bom = Starts("\xEF\xBB\xBF", 3);
  const bool Utf16LE = !Utf8Bom && Starts("\xFF\xFE", 2);
  const bool Utf16BE = !Utf8Bom && Starts("\xFE\xFF", 2);

  TXMLDocumentText Out;
  if (Utf16LE || Utf16BE) {
    // The two-byte mark is dropped; an odd number of remaining bytes cannot be UTF-16.
    std::string Units = Bytes.substr(2);
    if (Units.size() % 2 != 0) EncodingError(int64_t(Bytes.size()));
    // Big-endian input is swapped into little-endian so that one decoder serves both.
    if (Utf16BE)
      for (size_t I = 0; I < Units.size(); I += 2) std::swap(Units[I], Units[I + 1]);
    try {
      Out.Text = UTF16LEBytesToUTF8(Units);
    } catch (const ECodecError& E) {
      // The position reported is Offset times 2 plus 3; for example, an Offset of 5 reports 13.
      EncodingError(int64_t(E.Offset()) * 2 + 3);
    }
    // A declared name is preferred over the generic "UTF-16", so the document reports and later
    // writes back under the name it declares.
    std::string Declared = DeclaredEncoding(Out.Text, Options);
    Out.Encoding = Declared.empty() ? std::string("UTF-16") : Declared;
    if (Encoding) *Encoding = Out.Encoding;
    Out.Bias = 1;
    return Out;
  }
  // Each load starts afresh: an encoding left from an earlier load of the
  // same object would garble a text that declares none.
  std::string Detected = Utf8Bom ? std::string("utf-8") : DeclaredEncoding(Bytes, Options);
  Out.Encoding = Detected.empty() ? std::string("utf-8") : Detected;
  if (Encoding) *Encoding = Out.Encoding;
  // Any encoding other than utf-8 is decoded as code page 936, whatever name was declared.
  if (!SameText(Out.Encoding, "utf-8")) {
    try {
      Out.Text = CP936ToUTF8(Bytes);
    } catch (const ECodecError& E) {
      EncodingError(int64_t(E.Offset()) + 1);
    }
    return Out;
  }
  // With Chunked, the text comes from UTF8StreamToText over the stream, which gives the first bad
  // byte through BadOffset, or a negative value when there is none.
  if (Chunked) {
    int64_t BadOffset;
    try {
      Bytes = UTF8StreamToText(Chunked, BadOffset);
    } catch (const EXMLException&) {
      // The reader's own exception passes through unchanged; only other exceptions are rewrapped.
      throw;
    } catch (const Exception& E) {
      // "流中没有数据": callers of the reader expect its own exception.
      throw EXMLException(E.Message());
    }
    // With a mark the position is lowered by 1, without one it is raised by 1. For example, an
    // offset of 10 is reported as 9 or 11.
    if (BadOffset >= 0) EncodingError(Utf8Bom ? BadOffset - 1 : BadOffset + 1);
  } else {
    size_t Bad = FindInvalidUTF8(Bytes);
    if (Bad != std::string::npos) EncodingError(Utf8Bom ? int64_t(Bad) - 1 : int64_t(Bad) + 1);
  }
  Out.Text = std::move(Bytes);
  // With a mark, parsing begins behind its three bytes and a Bias of 1 reaches the error
  // positions.
  if (Utf8Bom) {
    Out.Start = 3;
    Out.Bias = 1;
  }
  return Out;
}

void TXMLDocument::LoadFromStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLDocument.LoadFromStream: no stream");
  const TXMLDocumentText Text =
      DecodeXMLDocument(Stream->ReadToEnd(), FOptions, FChunkedLoad ? Stream : nullptr, &FEncoding);
  // The old element and version are reset before parsing, so nothing from an earlier load
  // survives.
  FDocumentElement = nullptr;
  FVersion = "1.0";
  try {
    TXMLParser::Read(Text.View(), this, 1, Text.Bias);
  } catch (...) {
    // The parser stores its partial tree even on failure; here it is dropped, so a failed load
    // leaves no document element.
    FDocumentElement = nullptr;
    throw;
  }
}

void TXMLDocument::SaveToFile(const std::string& FileName) {
  // fmCreate creates a new file or empties an existing one before writing.
  TFileStream F(FileName, fmCreate);
  SaveToStream(&F);
}

void TXMLDocument::SaveToStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLDocument.SaveToStream: no stream");
  TXMLBuilder::WriteDocument(this, Stream);
}

void TXMLDocument::SetXML(const std::string& Text) {
  // The text is taken as UTF-8 without any detection of its encoding, and version and element are
  // reset first.
  FDocumentElement = nullptr;
  FVersion = "1.0";
  TXMLParser::Read(Text, this, 1);
}

void TXMLDocument::LoadFromJSONFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromJSONStream(&F);
  FFileName = FileName;
}

void TXMLDocument::LoadFromJSONStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLDocument.LoadFromJSONStream: no stream");
  std::string Text = Stream->ReadToEnd();
  // Invalid UTF-8 raises the generic JSON error, not EXMLException.
  if (FindInvalidUTF8(Text) != std::string::npos) throw Exception(SBadJSON);
  // The JSON is read into a scratch element, and its first child becomes the document element.
  Ref<TXMLNode> Holder(New<TXMLNode>(TXMLOptions(), ntElement));
  TJSONParser::Read(Text, Holder.get());
  FDocumentElement = nullptr;
  // Text whose top object yields no child leaves the document with no element.
  if (Holder->ChildCount() > 0) {
    FDocumentElement = Holder->Child(0);
    // The parent link to the scratch holder is cleared, since the holder is released when this
    // method returns.
    FDocumentElement->SetParent(nullptr);
  }
}

void TXMLDocument::SaveToJSONFile(const std::string& FileName) {
  TFileStream F(FileName, fmCreate);
  SaveToJSONStream(&F);
}

void TXMLDocument::SaveToJSONStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "TXMLDocument.SaveToJSONStream: no stream");
  // Nothing is written when the document has no element.
  if (FDocumentElement) TJSONBuilder::WriteNode(FDocumentElement.get(), Stream);
}

std::string TXMLDocument::GetJSON() {
  LUMEN_ASSERT(FDocumentElement, "TXMLDocument.GetJSON: the document has no element");
  return FDocumentElement->GetJSON();
}

void TXMLDocument::SetJSON(const std::string& Value) {
  LUMEN_ASSERT(FDocumentElement, "TXMLDocument.SetJSON: the document has no element");
  FDocumentElement->SetJSON(Value);
}

// --- TXMLParser -----------------------------------------------------------------------

void TXMLParser::Read(std::string_view Text, TXMLDocument* Document, size_t StartPosition,
                      int PositionBias) {
  LUMEN_ASSERT(Document != nullptr, "TXMLParser: no document");
  TXMLParser P(Text, Document->FOptions, PositionBias);
  try {
    // StartPosition is 1-based; both 0 and 1 start at the first byte.
    P.Parse(StartPosition > 0 ? StartPosition - 1 : 0);
  } catch (...) {
    // The partial tree is stored even on failure, and callers decide whether to keep it.
    Document->FDocumentElement = P.FRoot;
    throw;
  }
  // Version and encoding are taken over only after a successful parse.
  Document->FDocumentElement = P.FRoot;
  Document->FVersion = P.FVersion;
  Document->FEncoding = P.FEncoding;
}

void TXMLParser::Read(std::string_view Text, TXMLNode* Node, TXMLOptions Options) {
  LUMEN_ASSERT(Node != nullptr, "TXMLParser: no node");
  // The given node is the root, so the first start tag renames it. Version and encoding read from
  // a declaration are not kept.
  TXMLParser P(Text, Options, 0);
  P.FRoot = Node;
  P.Parse(0);
}

void TXMLParser::Scan(std::string_view Text, IXMLElementSink& Sink, int PositionBias, bool QuotedValues) {
  // In sink mode no tree is built: one scratch node, FTag, is reused for every start tag that is
  // reported.
  TXMLParser P(Text, TXMLOptions(), PositionBias);
  P.FSink = &Sink;
  // QuotedValues switches on the quote-aware tag end, the check on declaration targets and the
  // acceptance of a comment behind the document element.
  P.FQuotedValues = QuotedValues;
  P.FTag = New<TXMLNode>(TXMLOptions(), ntElement);
  P.Parse(0);
}

// Quotes are followed from behind the name on, as the attribute reader
// follows them; each character is looked at once, so a tag costs its length.
size_t TXMLParser::StartTagEnd(size_t Pos) const {
  const char* T = FText.data();
  const size_t N = FText.size();
  size_t I = Pos + 1;
  while (I < N && T[I] != '>' && !IsTagSpace(T[I])) ++I;
  char Quote = 0;
  for (; I < N; ++I) {
    const char C = T[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '>') {
      return I;
    }
  }
  // An open quote at the end of the text is reported as an attribute error; a missing '>' as a tag
  // error.
  if (Quote) throw EXMLException(SAttrMismatch);
  Error(STagMismatch, Pos);
}

void TXMLParser::Error(const char* Message, size_t At) const {
  // At is 0-based, so the position reported is At + 1 + FPositionBias. For example, At 9 with bias
  // 1 reports 11.
  throw EXMLException(
      Format("%s，错误位置 %lld", Message, static_cast<long long>(At) + 1 + FPositionBias));
}

// Closing the element read into never climbs above it: what follows it in
// the text must not land in a node the caller did not give.
void TXMLParser::Close() {
  --FDepth;
  // In sink mode, open names are tracked on a stack, and there is no current element once the
  // outermost one closes.
  if (FSink) {
    FSink->EndElement();
    FOpenNames.pop_back();
    if (FOpenNames.empty()) FCurrent = nullptr;
    return;
  }
  // A root with a parent, as when reading into a given node, is never left for that parent.
  FCurrent = FCurrent == FRoot.get() ? nullptr : FCurrent->FParent;
}

void TXMLParser::AddSpecial(TXMLNodeType Type, std::string_view Text, size_t At) {
  // Options can drop comments and CDATA sections before any position check.
  if (Type == ntComment && FOptions.Contains(xoIgnoreComment)) return;
  if (Type == ntCData && FOptions.Contains(xoIgnoreCData)) return;
  if (!FCurrent) {
    // Reading files of other writers, a comment behind the document element
    // is as well-formed as one before it, and dropped as that one is.
    if (FRoot && !(FQuotedValues && Type == ntComment)) Error(SBadContent, At);
    return;  // before the first element: nothing to hold it
  }
  // The sink is not given comments or CDATA.
  if (FSink) return;
  Ref<TXMLNode> N(New<TXMLNode>(FOptions, Type));
  N->FText.assign(Text);
  N->FParent = FCurrent;
  FCurrent->ChildNodes()->FItems.push_back(std::move(N));
}

// Each pass handles one markup item: the text run before the next '<', then the tag from that '<'
// to its closing position G.
void TXMLParser::Parse(size_t Pos) {
  const char* T = FText.data();
  const size_t N = FText.size();
  // At least two bytes must remain for a '<' and the character that names the kind of tag.
  while (Pos + 1 < N) {
    if (T[Pos] != '<') {
      const char* Lt = static_cast<const char*>(std::memchr(T + Pos, '<', N - Pos));
      if (!Lt) break;  // text behind the last tag is not read
      size_t L = size_t(Lt - T);
      // Each text run replaces the current element's text, so only the last run before a tag is
      // kept. For example, with <a>x<b/>y</a> the text of a ends as y, and between indented
      // children it is the line break and indentation.
      if (FCurrent && !FSink) FCurrent->FText.assign(T + Pos, L - Pos);
      Pos = L;
    }
    // A '<' as the last byte cannot start a tag.
    if (Pos + 1 >= N) Error(STagMismatch, Pos);
    const char C = T[Pos + 1];
    size_t G;
    // In sink mode a processing instruction ends at "?>", not at the first '>'.
    if (FQuotedValues && C == '?') {
      const size_t End = FText.find("?>", Pos + 2);
      if (End == std::string_view::npos) Error(STagMismatch, Pos);
      G = End + 1;
      // Only the target "xml" followed by a blank or '?' is a declaration; any other instruction
      // is stepped over.
      if (!(FText.substr(Pos + 2, 3) == "xml" && Pos + 5 < G && (IsTagSpace(T[Pos + 5]) || T[Pos + 5] == '?'))) {
        Pos = G + 1;  // an instruction to some other program
        continue;
      }
    } else if (FQuotedValues && C != '/' && C != '!') {
      // The quote-aware end keeps a '>' inside an attribute value from ending the tag.
      G = StartTagEnd(Pos);
    } else {
      // In other cases the first '>' ends the tag.
      const char* Gt = static_cast<const char*>(std::memchr(T + Pos + 1, '>', N - Pos - 1));
      if (!Gt) Error(STagMismatch, Pos);
      G = size_t(Gt - T);
    }
    const size_t TagLen = G - Pos + 1;
    // "<>" has no content and is rejected.
    if (TagLen == 2) Error(SEmptyTag, Pos);
    if (C == '/') {
      // An end tag with no element open is an error. Otherwise the end tag closes the current
      // element.
      if (!FCurrent) Error(STagMismatch, Pos);
      Close();
      Pos = G + 1;
    } else if (C == '?') {
      // A declaration anywhere in the text updates the encoding and version, read the same way as
      // during detection.
      Ref<TXMLNode> Decl = ReadDeclaration(FText, Pos, G, FOptions);
      // An empty name says nothing, as in the detection before reading:
      // taken over, it would have the text written back undeclared as code page 936.
      std::string Encoding = DeclaredValue(Decl.get(), "encoding");
      if (!Encoding.empty()) FEncoding = Encoding;
      // The version is taken over only when the declaration has one, so 1.0 set by the caller
      // remains otherwise.
      if (Decl->HasAttribute("version")) FVersion = DeclaredValue(Decl.get(), "version");
      Pos = G + 1;
    } else if (C == '!') {
      // A comment or a CDATA section ends at its own closing mark, not at
      // the first '>': one may stand right behind the opening ("<!-->"),
      // and what follows it is still the comment's, never markup.
      const std::string_view From = FText.substr(Pos);
      if (From.substr(0, 4) == "<!--") {
        const size_t End = FText.find("-->", Pos + 4);
        if (End == std::string_view::npos) Error(STagMismatch, Pos);
        AddSpecial(ntComment, FText.substr(Pos + 4, End - (Pos + 4)), Pos);
        Pos = End + 3;
      } else if (From.substr(0, 9) == "<![CDATA[") {
        const size_t End = FText.find("]]>", Pos + 9);
        if (End == std::string_view::npos) Error(STagMismatch, Pos);
        AddSpecial(ntCData, FText.substr(Pos + 9, End - (Pos + 9)), Pos);
        Pos = End + 3;
      } else {
        // Other "<!" markup, such as a document type, is skipped up to its first '>'.
        Pos = G + 1;
      }
    } else {
      std::string_view Tag(T + Pos, TagLen);
      TXMLNode* Node;
      // There are three cases. The sink reuses its scratch node; the first start tag read into a
      // given root renames that root; any other tag creates an element under the current one, or
      // becomes the root when none is open.
      if (FSink) {
        Node = FTag.get();
        Node->ReadStartTag(Tag);
      } else if (!FCurrent && FRoot) {
        Node = FRoot.get();
        Node->ReadStartTag(Tag);
      } else {
        Ref<TXMLNode> New(::New<TXMLNode>(FOptions, ntElement));
        New->ReadStartTag(Tag);
        Node = New.get();
        if (FCurrent) {
          New->FParent = FCurrent;
          FCurrent->ChildNodes()->FItems.push_back(std::move(New));
        } else {
          FRoot = std::move(New);
        }
      }
      // A tag without a name, or whose name ends in '/', would be written
      // back as an end tag or as an empty element.
      if (Node->FName.empty() || Node->FName.back() == '/') Error(SBadName, Pos);
      if (FSink) {
        FSink->StartElement(*Node, FDepth);
        FOpenNames.push_back(Node->FName);
        // In sink mode, FRoot marks that an element has been seen, so AddSpecial's checks on
        // content outside the element apply from then on.
        if (!FRoot) FRoot = FTag;
      }
      FCurrent = Node;
      // The depth limit bounds nesting, which the writer and JSON code follow by recursion.
      if (++FDepth > MaxDepth) Error(STooDeep, Pos);
      // A self-closing tag is closed at once, after depth and current have been set, so the sink
      // sees a start and an end.
      if (T[G - 1] == '/') Close();
      Pos = G + 1;
    }
  }
  // A text cut short would load as a shorter document that saves well-formed
  // without the rest; the writer always closes what it opens.
  if (FDepth > 0 && FCurrent)
    Error(Format(SUnclosed, (FSink ? FOpenNames.back() : FCurrent->FName).c_str()).c_str(), N);
}

// --- TXMLBuilder ---------------------------------------------------------------------

void TXMLBuilder::WriteDocument(TXMLDocument* Document, TStream* Stream) {
  LUMEN_ASSERT(Document != nullptr && Stream != nullptr, "TXMLBuilder: no document or stream");
  // Text goes out escaped as stored, indented as the document asks, and converted to the encoding
  // the document reports.
  TOutput Out(Stream, CodingOf(Document->GetEncoding()), Document->GetEncoding());
  TXMLWriter W(Out, Document->GetAutoIndent(), true);
  if (Document->GetIncludeHeader()) W.Header(Document->GetVersion(), Document->GetEncoding());
  if (Document->DocumentElement()) W.Node(Document->DocumentElement(), 0);
  // The final flush writes whatever remains below the threshold.
  Out.Flush();
}

std::string TXMLBuilder::DocumentToString(TXMLDocument* Document, bool RawText) {
  LUMEN_ASSERT(Document != nullptr, "TXMLBuilder: no document");
  // Collects UTF-8 in memory only; the buffer is moved out as the result.
  TOutput Out(nullptr, TOutCoding::Raw);
  TXMLWriter W(Out, Document->GetAutoIndent(), RawText);
  if (Document->GetIncludeHeader()) W.Header(Document->GetVersion(), Document->GetEncoding());
  if (Document->DocumentElement()) W.Node(Document->DocumentElement(), 0);
  return std::move(Out.Buf());
}

void TXMLBuilder::WriteNode(TXMLNode* Node, TStream* Stream) {
  LUMEN_ASSERT(Node != nullptr && Stream != nullptr, "TXMLBuilder: no node or stream");
  // A single node is written as UTF-8 with no header and no indentation.
  TOutput Out(Stream, TOutCoding::Raw);
  TXMLWriter W(Out, false, true);
  W.Node(Node, 0);
  Out.Flush();
}

// --- JSON ----------------------------------------------------------------------------------

namespace {

bool HasOwnText(const std::string& Text) {
  // Text that starts a line is the indentation between child elements.
  return !Text.empty() && Text[0] != '\r' && Text[0] != '\n';
}

// Attribute values are written unescaped by both writers, because the reader
// stores them through SetAsString, which escapes them again.
void CompactJSON(TXMLNode* N, bool HasNext, std::string& Out) {
  // The shape is {"name":[text,{attributes},child,...]}. For example, <a x="1">t<b/></a> gives
  // {"a":["t",{"x":"1"},{"b":[]}]}.
  Out += "{\"";
  Out += N->Name();
  Out += "\":[";
  const bool Members = N->AttributeCount() > 0 || N->ChildCount() > 0;
  if (HasOwnText(N->Text())) {
    Out += '"';
    Out += N->Text();
    Out += '"';
    if (Members) Out += ',';
  }
  if (Members) {
    Out += '{';
    bool First = true;
    if (N->AttributeCount() > 0) {
      for (const auto& A : N->Attributes()->Items()) {
        if (!First) Out += ',';
        First = false;
        Out += '"';
        Out += A->Name();
        Out += "\":\"";
        Out += XMLUnescape(A->Text(), false);
        Out += '"';
      }
    }
    Out += "},";
  }
  // HasNext decides the comma behind each child, so only the last child has none.
  for (size_t I = 0; I < N->ChildCount(); ++I) CompactJSON(N->Child(I), I + 1 < N->ChildCount(), Out);
  Out += "]}";
  if (HasNext) Out += ',';
}

// Has the same shape as the compact form, with one item per line, four spaces per level and CR LF
// line ends; each line lets the output flush.
void IndentedJSON(TXMLNode* N, int Level, bool HasNext, TOutput& Out) {
  std::string& B = Out.Buf();
  auto Line = [&](int L, std::string_view Text) {
    B.append(size_t(L) * 4, ' ');
    B += Text;
    B += "\r\n";
    Out.LineDone();
  };
  Line(Level, "{\"" + N->Name() + "\":[");
  const bool Members = N->AttributeCount() > 0 || N->ChildCount() > 0;
  if (HasOwnText(N->Text())) Line(Level, "\"" + N->Text() + "\"" + (Members ? "," : ""));
  if (Members) {
    Line(Level, "{");
    if (N->AttributeCount() > 0) {
      const auto& Items = N->Attributes()->Items();
      for (size_t I = 0; I < Items.size(); ++I)
        Line(Level + 1, "\"" + Items[I]->Name() + "\":\"" +
                            XMLUnescape(Items[I]->Text(), false) + "\"" +
                            (I + 1 < Items.size() ? "," : ""));
    }
    Line(Level, "},");
  }
  for (size_t I = 0; I < N->ChildCount(); ++I)
    IndentedJSON(N->Child(I), Level + 1, I + 1 < N->ChildCount(), Out);
  Line(Level, HasNext ? "]}," : "]}");
}

// Reads the shape the writers produce. A key whose value is an object or an array becomes a child
// element, a scalar value becomes an attribute, and a scalar inside an array becomes the element's
// text.
class TJSONReader {
public:
  explicit TJSONReader(std::string_view Text) : FText(Text) {}

  void Read(TXMLNode* Node) {
    // The text must begin with '{' at its very first byte; otherwise nothing is read and no error
    // is raised.
    if (!FText.empty() && FText[0] == '{') ReadObject(Node);
  }

private:
  [[noreturn]] static void Fail() { throw Exception(SBadJSON); }

  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' ||
                                   FText[FPos] == '\r' || FText[FPos] == '\n'))
      ++FPos;
  }

  void Enter() {
    // Shares the XML parser's depth limit, since reading recurses once per object and per array.
    if (++FDepth > TXMLParser::MaxDepth) Fail();
  }

  // A scalar runs to the first of Stops, behind its quoted part when it
  // begins with a quote. FPos is left at the stop.
  std::string_view Scalar(const char* Stops, char& Stop) {
    size_t Start = FPos, From = FPos;
    // For a quoted scalar, the search for a stop begins behind its closing quote, so ',' or '}'
    // inside the quotes do not end it; a quote cannot be escaped.
    if (FText[FPos] == '"') {
      size_t Q = FText.find('"', FPos + 1);
      if (Q == std::string_view::npos) Fail();
      From = Q + 1;
    }
    size_t E = FText.find_first_of(Stops, From);
    if (E == std::string_view::npos) Fail();
    Stop = FText[E];
    FPos = E;
    return FText.substr(Start, E - Start);
  }

  // The text without its first and last characters (the quotes of a key
  // that has them). Whole characters: a key without quotes must not lose
  // part of a multibyte one.
  static std::string_view WithoutEnds(std::string_view S) {
    // For example, "id" with its quotes gives id. A key shorter than two bytes gives an empty
    // name.
    auto Continues = [&](size_t I) { return (static_cast<unsigned char>(S[I]) & 0xC0) == 0x80; };
    if (S.size() < 2) return std::string_view();
    size_t B = 1;
    while (B < S.size() && Continues(B)) ++B;
    size_t E = S.size() - 1;
    while (E > B && Continues(E)) --E;
    return E > B ? S.substr(B, E - B) : std::string_view();
  }

  static std::string Value(std::string_view Raw) {
    std::string_view S = TrimView(Raw);
    // A quoted value keeps its inner text as written, with no unescaping.
    if (!S.empty() && S[0] == '"') {
      if (S.size() < 2 || S.back() != '"') Fail();
      return std::string(S.substr(1, S.size() - 2));
    }
    // Digits and dots pass through without being parsed. Otherwise only true, false or a number
    // TryStrToFloat accepts are taken, and anything else fails.
    if (!S.empty() && S.find_first_not_of("0123456789.") == std::string_view::npos)
      return std::string(S);
    double D;
    if (SameText(S, "true") || SameText(S, "false") || TryStrToFloat(S, D)) return std::string(S);
    Fail();
  }

  // FPos at '{'; leaves FPos behind the object.
  void ReadObject(TXMLNode* Current) {
    Enter();
    // "{}" with nothing between the braces is stepped over at once.
    if (FPos + 1 < FText.size() && FText[FPos + 1] == '}') {
      FPos += 2;
      --FDepth;
      return;
    }
    while (true) {
      // Each pass starts on the '{' or the ',' before the next member.
      ++FPos;  // over '{' or ','
      SkipBlanks();
      // The end of the text ends the object without an error.
      if (FPos >= FText.size()) break;
      if (FText[FPos] == '}') {
        ++FPos;
        break;
      }
      size_t ColonFrom = FPos;
      // The colon is searched for behind a quoted key's closing quote, so a ':' inside the key
      // does not split it.
      if (FText[FPos] == '"') {
        size_t Q = FText.find('"', FPos + 1);
        if (Q == std::string_view::npos) Fail();
        ColonFrom = Q + 1;
      }
      size_t Colon = FText.find(':', ColonFrom);
      // Without a colon, reading stops silently at the end of the text.
      if (Colon == std::string_view::npos) {
        FPos = FText.size();
        break;
      }
      std::string_view KeyText = TrimView(FText.substr(FPos, Colon - FPos));
      std::string Key(WithoutEnds(KeyText));
      FPos = Colon + 1;
      SkipBlanks();
      if (FPos >= FText.size()) Fail();
      if (FText[FPos] == '{' || FText[FPos] == '[') {
        // An object or array value becomes a child element named after the key.
        Ref<IXMLNode> Child = Current->AddChild(Key);
        TXMLNode* C = static_cast<TXMLNode*>(Child.get());
        if (FText[FPos] == '{') {
          ReadObject(C);
        } else {
          ++FPos;
          ReadArray(C);
        }
        SkipBlanks();
        if (FPos >= FText.size()) Fail();
        if (FText[FPos] == '}') {
          ++FPos;
          break;
        }
        if (FText[FPos] != ',') Fail();
      } else {
        char Stop;
        std::string_view Raw = Scalar(",}", Stop);
        // Values go in through SetAsString, which escapes them again. A repeated key overwrites
        // the earlier attribute through FindOrAdd.
        Current->Attributes()->FindOrAdd(Key)->SetAsString(Value(Raw));
        if (Stop == '}') {
          ++FPos;
          break;
        }
      }
    }
    --FDepth;
  }

  // FPos behind '['; leaves FPos behind the ']'.
  void ReadArray(TXMLNode* Node) {
    Enter();
    while (true) {
      SkipBlanks();
      // A leading comma before a member is skipped.
      if (FPos < FText.size() && FText[FPos] == ',') {
        ++FPos;
        SkipBlanks();
      }
      if (FPos >= FText.size()) Fail();
      char C = FText[FPos];
      // A stray '}' is stepped over.
      if (C == '}') {
        ++FPos;
      } else if (C == ']') {
        ++FPos;
        break;
      } else if (C == '{') {
        // An object inside an array adds its keys to this same node. For example, {"a":[{"b":[]}]}
        // gives a with child b, and {"x":"1"} gives a an attribute x.
        ReadObject(Node);
      } else {
        char Stop;
        // Each scalar replaces the node's text, so the last one wins.
        Node->SetText(Value(Scalar(",]", Stop)));
      }
    }
    --FDepth;
  }

  std::string_view FText;
  size_t FPos = 0;
  int FDepth = 0;
};

}  // namespace

std::string TXMLNode::GetJSON() {
  std::string Out;
  // A node that has a following sibling gets a comma at the end, as in its place within the
  // parent's output.
  CompactJSON(this, bool(NextSibling()), Out);
  return Out;
}

// Keys of the top object become children or attributes of this node; nothing it already holds is
// cleared first.
void TXMLNode::SetJSON(const std::string& Value) { TJSONParser::Read(Value, this); }

void TJSONParser::Read(std::string_view Text, TXMLNode* Node) {
  LUMEN_ASSERT(Node != nullptr, "TJSONParser: no node");
  TJSONReader(Text).Read(Node);
}

void TJSONBuilder::WriteNode(TXMLNode* Node, TStream* Stream) {
  LUMEN_ASSERT(Node != nullptr && Stream != nullptr, "TJSONBuilder: no node or stream");
  TOutput Out(Stream, TOutCoding::Raw);
  // Indentation starts at the node's level in its tree, not at zero.
  IndentedJSON(Node, Node->GetLevel(), bool(Node->NextSibling()), Out);
  Out.Flush();
}
