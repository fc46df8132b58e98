// The classes of the XML document model, its XML text reader and writer and
// its JSON text form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Classes.h"
#include "LumenXMLIntf.h"

class EXMLException : public Exception {
  using Exception::Exception;
};

// The framework's ordinary counted object, freed with its last reference.
class TXMLIntfObject : public TInterfacedObject {};

class TXMLNode;
class TXMLNodeAttribute;
class TXMLDocument;

template <class T>
using TXMLList = std::vector<Ref<T>>;

class TXMLNodeAttribute : public TXMLIntfObject, public IXMLNodeAttribute {
public:
  explicit TXMLNodeAttribute(TXMLOptions Options) : FOptions(Options) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  bool GetAsBoolean() override;
  double GetAsFloat() override;
  int32_t GetAsInteger() override;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  uint32_t GetHashCode() override { return FNameHash; }
  std::string GetName() override { return FName; }
  std::string GetText() override { return FText; }
  std::string GetXML() override;
  void SetAsBoolean(bool Value) override;
  void SetAsFloat(double Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsString(const std::string& Value) override;
  void SetAsVariant(const Variant& Value) override;
  void SetName(const std::string& Name) override;
  void SetText(const std::string& Value) override { FText = Value; }
  void SetXML(const std::string& Text) override;
  int64_t GetAsInt64() override;
  void SetAsInt64(int64_t Value) override;

  // The hash of a name with its ASCII letters folded to lower case: equal
  // for any two names that SameText calls equal.
  static constexpr uint32_t NameHash(std::string_view Name) {
    uint32_t H = 0;
    for (char Ch : Name) {
      uint32_t C = static_cast<unsigned char>(Ch);
      if (C >= 'A' && C <= 'Z') C += 32;
      H = ((H << 2) | (H >> 30)) ^ C;
    }
    return H;
  }
  const std::string& Name() const { return FName; }
  const std::string& Text() const { return FText; }
  uint32_t Hash() const { return FNameHash; }

private:
  friend class TXMLNodeAttributes;
  friend class TXMLNode;
  std::string FName;
  std::string FText;
  uint32_t FNameHash = 0;
  TXMLOptions FOptions;
};

class TXMLNodeAttributes : public TXMLIntfObject, public IXMLNodeAttributes {
public:
  explicit TXMLNodeAttributes(TXMLOptions Options) : FOptions(Options) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  Ref<IXMLNodeAttribute> Add(const std::string& Name) override;
  int32_t IndexOf(const std::string& Name) override;
  void Clear() override {
    FItems.clear();
    FIndex.reset();
  }
  void Delete(int32_t Index) override;
  int32_t GetCount() override { return int32_t(FItems.size()); }
  Ref<IXMLNodeAttribute> GetItem(int32_t Index) override;
  Ref<IXMLNodeAttribute> GetItemsByName(const std::string& Name) override { return Add(Name); }
  std::string GetXML() override;
  void SetXML(const std::string& Text) override;

  // The reader's form of SetXML, straight from its buffer.
  void ReadXML(std::string_view Text);
  TXMLNodeAttribute* FindOrAdd(std::string_view Name);
  // The attribute IndexOf finds, or nullptr; nothing is added.
  TXMLNodeAttribute* FindItem(std::string_view Name) const;
  const TXMLList<TXMLNodeAttribute>& Items() const { return FItems; }

private:
  int32_t Find(std::string_view Name, uint32_t Hash) const;
  TXMLOptions FOptions;
  TXMLList<TXMLNodeAttribute> FItems;
  // Long lists, which only unusual input makes, are searched through an
  // index by case-folded name, so that reading one stays linear. It is made
  // on demand and dropped on deletion or when any attribute was renamed.
  static constexpr size_t IndexFrom = 32;
  mutable std::unique_ptr<std::unordered_map<std::string, size_t>> FIndex;
  mutable uint64_t FIndexStamp = 0;
};

class TXMLNodeList : public TXMLIntfObject, public IXMLNodeList {
public:
  explicit TXMLNodeList(TXMLNode* Owner) : FOwner(Owner) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  int32_t Add(const Ref<IXMLNode>& Node) override;
  int32_t Delete(const std::string& Name) override;
  void Delete(int32_t Index) override;
  Ref<IXMLNode> FindNode(const std::string& Name) override;
  int32_t IndexOf(const Ref<IXMLNode>& Node) override;
  int32_t IndexOf(const std::string& Name) override;
  int32_t Remove(const Ref<IXMLNode>& Node) override;
  void Clear() override;
  void Insert(int32_t Index, const Ref<IXMLNode>& Node) override;
  void Move(int32_t CurIndex, int32_t NewIndex) override;
  void Exchange(int32_t Index1, int32_t Index2) override;
  int32_t GetCount() override { return int32_t(FItems.size()); }
  Ref<IXMLNode> GetNode(int32_t Index) override;
  Ref<IXMLNode> GetNodeByName(const std::string& Name) override { return FindNode(Name); }

  const TXMLList<TXMLNode>& Items() const { return FItems; }

private:
  friend class TXMLNode;
  friend class TXMLParser;
  void Detach(TXMLNode* Node);
  TXMLNode* FOwner;
  TXMLList<TXMLNode> FItems;
};

class TXMLNode : public TXMLIntfObject, public IXMLNode, public IXMLJSONNode {
public:
  TXMLNode(TXMLOptions Options, TXMLNodeType NodeType);
  ~TXMLNode() override;
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  Ref<IXMLNode> AddChild(const std::string& Name) override;
  Ref<IXMLNode> CloneNode(bool Deep) override;
  bool HasAttribute(const std::string& Name) override;
  Ref<IXMLNode> NextSibling() override;
  Ref<IXMLNode> PrevSibling() override;
  bool GetAsBoolean() override;
  double GetAsFloat() override;
  int32_t GetAsInteger() override;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  Ref<IXMLNodeAttributes> GetAttributes() override;
  Ref<IXMLNodeList> GetChildNodes() override;
  bool GetHasChildNodes() override { return ChildCount() > 0; }
  int32_t GetLevel() override;
  std::string GetName() override { return FName; }
  TXMLNodeType GetNodeType() override { return FNodeType; }
  Ref<IXMLNode> GetParent() override { return FParent; }
  std::string GetText() override { return FText; }
  std::string GetXML() override;
  void SetAsBoolean(bool Value) override;
  void SetAsFloat(double Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsString(const std::string& Value) override;
  void SetAsVariant(const Variant& Value) override;
  void SetName(const std::string& Name) override { FName = Name; }
  void SetNodeType(TXMLNodeType Value) override;
  void SetParent(IXMLNode* Node) override;
  void SetText(const std::string& Value) override { FText = Value; }
  void SetXML(const std::string& Text) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  int64_t GetAsInt64() override;
  void SetAsInt64(int64_t Value) override;

  std::string GetJSON() override;
  void SetJSON(const std::string& Value) override;

  TXMLNode* Parent() const { return FParent; }
  const std::string& Name() const { return FName; }
  const std::string& Text() const { return FText; }
  TXMLOptions Options() const { return FOptions; }
  size_t ChildCount() const { return FChildNodes ? FChildNodes->FItems.size() : 0; }
  TXMLNode* Child(size_t Index) const { return FChildNodes->FItems[Index].get(); }
  size_t AttributeCount() const { return FAttributes ? FAttributes->Items().size() : 0; }
  TXMLNodeAttributes* Attributes();
  TXMLNodeList* ChildNodes();
  // Look-ups for readers that walk a large tree: they make no attribute or
  // child list, take no reference and copy no name. FindChild answers as
  // FindNode of the child list, FindAttribute as HasAttribute and then the
  // attribute itself; both give nullptr where those find nothing.
  TXMLNode* FindChild(std::string_view Name) const;
  TXMLNodeAttribute* FindAttribute(std::string_view Name) const;
  // Start-tag text read straight from a buffer (the reader's SetXML).
  void ReadStartTag(std::string_view Tag);

private:
  friend class TXMLNodeList;
  friend class TXMLParser;
  TXMLNode* FParent = nullptr;
  // Made on first use: most nodes of a large file have no children.
  Ref<TXMLNodeAttributes> FAttributes;
  Ref<TXMLNodeList> FChildNodes;
  std::string FName;
  std::string FText;
  TXMLOptions FOptions;
  TXMLNodeType FNodeType;
};

class TXMLDocument : public TXMLIntfObject,
                     public IXMLDocument,
                     public IXMLJSONDocument,
                     public IXMLJSONNode {
public:
  TXMLDocument() = default;
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  Ref<IXMLNode> CreateElement(const std::string& Name) override;
  Ref<IXMLNode> CreateNode(const std::string& Name, TXMLNodeType NodeType) override;
  bool GetAutoIndent() override { return FAutoIndent; }
  std::string GetDisplayText() override;
  Ref<IXMLNode> GetDocumentElement() override { return FDocumentElement; }
  std::string GetEncoding() override { return FEncoding; }
  std::string GetFileName() override { return FFileName; }
  bool GetIncludeHeader() override { return FIncludeHeader; }
  TXMLOptions GetOptions() override { return FOptions; }
  std::string GetVersion() override { return FVersion; }
  std::string GetXML() override;
  bool IsEmptyDoc() override { return !FDocumentElement; }
  void LoadFromFile(const std::string& FileName) override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToFile(const std::string& FileName) override;
  void SaveToStream(TStream* Stream) override;
  void SetAutoIndent(bool Value) override { FAutoIndent = Value; }
  void SetEncoding(const std::string& Value) override { FEncoding = Value; }
  void SetFileName(const std::string& Value) override { FFileName = Value; }
  void SetIncludeHeader(bool Value) override { FIncludeHeader = Value; }
  void SetOptions(TXMLOptions Value) override { FOptions = Value; }
  void SetVersion(const std::string& Value) override { FVersion = Value; }
  void SetXML(const std::string& Text) override;

  void LoadFromJSONFile(const std::string& FileName) override;
  void LoadFromJSONStream(TStream* Stream) override;
  void SaveToJSONFile(const std::string& FileName) override;
  void SaveToJSONStream(TStream* Stream) override;
  std::string GetJSON() override;
  void SetJSON(const std::string& Value) override;

  // UTF-8 content is read again from position 0 in pieces (LoadXMLDocumentEx).
  void SetChunkedLoad(bool Value) { FChunkedLoad = Value; }
  TXMLNode* DocumentElement() const { return FDocumentElement.get(); }

private:
  friend class TXMLParser;
  Ref<TXMLNode> FDocumentElement;
  bool FAutoIndent = true;
  bool FIncludeHeader = true;
  bool FChunkedLoad = false;
  std::string FEncoding = "utf-8";
  std::string FFileName;
  std::string FVersion = "1.0";
  TXMLOptions FOptions;
};

// Told of the elements of an XML text in document order as
// TXMLParser::Scan reads it, where no tree is kept: a text of many elements
// costs the reader what the receiver keeps of it.
class IXMLElementSink {
public:
  virtual ~IXMLElementSink() = default;
  // A start tag read into Tag (name and attributes, no children or text;
  // one node for every tag, read anew each time). Depth 0 is the document
  // element; an element after it is read into it again, as the tree reader
  // reads it, and what follows goes on inside it.
  virtual void StartElement(TXMLNode& Tag, int Depth) = 0;
  // The end of the element started last and not ended yet (an empty
  // element's too).
  virtual void EndElement() = 0;
};

// A document's bytes as the reader parses them: by its byte-order mark,
// else the encoding it declares (UTF-8 when none), in UTF-8. Text holds
// them from Start (behind a UTF-8 mark); Bias is what error positions add
// (a mark counts as one character). Bytes that are not of the encoding
// raise EXMLException with the position of the first of them.
struct TXMLDocumentText {
  std::string Text;
  size_t Start = 0;
  int Bias = 0;
  std::string Encoding;
  std::string_view View() const { return std::string_view(Text).substr(Start); }
};
// Chunked: the stream that gave Bytes, whose UTF-8 content is read again
// from position 0 in pieces (LoadXMLDocumentEx); nullptr for none.
// Encoding, when given, gets the encoding as soon as it is known, even when
// the bytes then turn out not to be of it.
TXMLDocumentText DecodeXMLDocument(std::string Bytes, TXMLOptions Options, TStream* Chunked = nullptr,
                                   std::string* Encoding = nullptr);

// Reads XML text into the node tree. Errors: EXMLException "%s，错误位置 %d"
// with the 1-based position of the '<' being read.
class TXMLParser {
public:
  // Reads Text as Read reads a document, with the same errors, and tells
  // Sink of its elements instead of keeping them. With QuotedValues, for
  // files that other writers make: a start tag ends at the first '>'
  // outside its quoted values (a quote never closed raises the attribute
  // reader's error), a processing instruction at its "?>", only the XML
  // declaration being read, and a comment behind the document element is
  // taken; so well-formed XML reads whole.
  static void Scan(std::string_view Text, IXMLElementSink& Sink, int PositionBias = 0, bool QuotedValues = false);
  // Sets the document's element, Version and Encoding from what was read;
  // after an error the document holds what was read before it.
  // PositionBias is added to error positions (a byte-order mark that was cut off).
  static void Read(std::string_view Text, TXMLDocument* Document, size_t StartPosition = 1,
                   int PositionBias = 0);
  // The first start tag renames Node and replaces its attributes; everything
  // inside goes into it.
  static void Read(std::string_view Text, TXMLNode* Node, TXMLOptions Options);

  // Deeper nesting is refused: freeing or writing such a tree would exhaust the stack.
  static constexpr int MaxDepth = 1024;

private:
  TXMLParser(std::string_view Text, TXMLOptions Options, int PositionBias)
      : FText(Text), FOptions(Options), FPositionBias(PositionBias) {}
  void Parse(size_t Start);
  // The '>' of the start tag whose '<' is at Pos, with QuotedValues.
  size_t StartTagEnd(size_t Pos) const;
  [[noreturn]] void Error(const char* Message, size_t At) const;
  void AddSpecial(TXMLNodeType Type, std::string_view Text, size_t At);
  void Close();

  std::string_view FText;
  TXMLOptions FOptions;
  int FPositionBias;
  // Scanning: the receiver, the node each start tag is read into and the
  // names of the elements open.
  IXMLElementSink* FSink = nullptr;
  bool FQuotedValues = false;
  Ref<TXMLNode> FTag;
  std::vector<std::string> FOpenNames;
  Ref<TXMLNode> FRoot;
  TXMLNode* FCurrent = nullptr;
  int FDepth = 0;
  std::string FEncoding = "utf-8";
  std::string FVersion = "1.0";
};

// Writes the node tree as XML text.
class TXMLBuilder {
public:
  static void WriteDocument(TXMLDocument* Document, TStream* Stream);
  // Never converted: the program's own text. RawText off writes values unescaped.
  static std::string DocumentToString(TXMLDocument* Document, bool RawText);
  // The subtree without declaration, indentation or line breaks.
  static void WriteNode(TXMLNode* Node, TStream* Stream);
};

// The JSON-like text form: TJSONBuilder writes it indented, TXMLNode.GetJSON
// compactly, TJSONParser reads both. Errors: Exception "错误的JSON格式".
class TJSONParser {
public:
  static void Read(std::string_view Text, TXMLNode* Node);
};

class TJSONBuilder {
public:
  static void WriteNode(TXMLNode* Node, TStream* Stream);
};
