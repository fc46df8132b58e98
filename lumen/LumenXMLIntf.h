// The program's XML document model: counted interfaces over a tree of nodes
// whose values are all kept as (escaped) text. The engine's model and table
// readers use the same interfaces, so identities and method order are fixed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Classes.h"
#include "Interfaces.h"
#include "Variants.h"

// Node kinds stored in one byte; the numbering is part of the shared model, so the existing values
// must keep their numbers.
enum TXMLNodeType : uint8_t { ntElement = 0, ntText = 1, ntCData = 2, ntComment = 3 };

// Each option's value is its bit number inside the 16-bit set.
enum TXMLOption : uint8_t {
  // Values start at 1, so bit 0 of the set is never named; {xoDecodeCrLf, xoIgnoreComment} sets
  // bits 1 and 3, giving Bits() == 0x0A.
  xoDecodeCrLf = 1,
  xoEncodeCrLf = 2,
  xoIgnoreCData = 4,
  xoIgnoreComment = 8,
};

// A set of TXMLOption held in one 16-bit word, usable in constant expressions; copying it copies
// the whole set.
class TXMLOptions {
public:
  constexpr TXMLOptions() = default;
  // Each listed option is included in turn, so repeats are harmless and order does not matter; an
  // empty list gives the empty set.
  constexpr TXMLOptions(std::initializer_list<TXMLOption> Items) {
    for (TXMLOption O : Items) Include(O);
  }
  // Takes the raw word unchecked: bits that no option names are kept and count in operator== and
  // IsEmpty, e.g. FromBits(1) is not empty yet contains no option.
  static constexpr TXMLOptions FromBits(uint16_t Bits) {
    TXMLOptions R;
    R.FBits = Bits;
    return R;
  }
  // Tests the bit whose number is the option's value: xoIgnoreCData (4) reads bit 4, mask 0x10.
  constexpr bool Contains(TXMLOption O) const { return (FBits >> O) & 1u; }
  // Cast back to 16 bits because the shift and the | are computed as unsigned int.
  constexpr void Include(TXMLOption O) { FBits = uint16_t(FBits | (1u << O)); }
  constexpr void Exclude(TXMLOption O) { FBits = uint16_t(FBits & ~(1u << O)); }
  constexpr uint16_t Bits() const { return FBits; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  // Compares whole words, so two sets are equal only if every bit, named or not, matches.
  friend constexpr bool operator==(TXMLOptions A, TXMLOptions B) { return A.FBits == B.FBits; }

private:
  uint16_t FBits = 0;
};

class IXMLNode;
class IXMLNodeList;
class IXMLNodeAttributes;
class IXMLNodeAttribute;
class IXMLDocument;

// Each interface derives virtually from IInterface, so one object implementing several of them
// holds a single IInterface base; IID is the identity used to ask an object for this interface.
class IXMLNode : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{4C7DD0DC-7E8D-4479-9B8D-637D097CE206}");
  virtual Ref<IXMLNode> AddChild(const std::string& Name) = 0;
  virtual Ref<IXMLNode> CloneNode(bool Deep) = 0;
  virtual bool HasAttribute(const std::string& Name) = 0;
  virtual Ref<IXMLNode> NextSibling() = 0;
  virtual Ref<IXMLNode> PrevSibling() = 0;
  virtual bool GetAsBoolean() = 0;
  virtual double GetAsFloat() = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual std::string GetAsString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual Ref<IXMLNodeAttributes> GetAttributes() = 0;
  virtual Ref<IXMLNodeList> GetChildNodes() = 0;
  virtual bool GetHasChildNodes() = 0;
  virtual int32_t GetLevel() = 0;
  virtual std::string GetName() = 0;
  virtual TXMLNodeType GetNodeType() = 0;
  virtual Ref<IXMLNode> GetParent() = 0;
  virtual std::string GetText() = 0;
  virtual std::string GetXML() = 0;
  virtual void SetAsBoolean(bool Value) = 0;
  virtual void SetAsFloat(double Value) = 0;
  virtual void SetAsInteger(int32_t Value) = 0;
  virtual void SetAsString(const std::string& Value) = 0;
  virtual void SetAsVariant(const Variant& Value) = 0;
  virtual void SetName(const std::string& Name) = 0;
  virtual void SetNodeType(TXMLNodeType Value) = 0;
  // Sets the back reference only; the parent's child list is not touched.
  virtual void SetParent(IXMLNode* Node) = 0;
  virtual void SetText(const std::string& Value) = 0;
  virtual void SetXML(const std::string& Text) = 0;
  // Streams are passed as raw pointers; the counted references of these interfaces do not cover
  // them.
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  // The 64-bit accessors sit after the stream methods, not beside the other typed ones; since
  // method order is fixed, moving them would shift the slot of every method after them.
  virtual int64_t GetAsInt64() = 0;
  virtual void SetAsInt64(int64_t Value) = 0;
};

class IXMLNodeList : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A97C487B-F099-4798-A62B-D2C5BF742711}");
  virtual int32_t Add(const Ref<IXMLNode>& Node) = 0;
  virtual int32_t Delete(const std::string& Name) = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual Ref<IXMLNode> FindNode(const std::string& Name) = 0;
  virtual int32_t IndexOf(const Ref<IXMLNode>& Node) = 0;
  virtual int32_t IndexOf(const std::string& Name) = 0;
  virtual int32_t Remove(const Ref<IXMLNode>& Node) = 0;
  virtual void Clear() = 0;
  virtual void Insert(int32_t Index, const Ref<IXMLNode>& Node) = 0;
  virtual void Move(int32_t CurIndex, int32_t NewIndex) = 0;
  virtual void Exchange(int32_t Index1, int32_t Index2) = 0;
  virtual int32_t GetCount() = 0;
  virtual Ref<IXMLNode> GetNode(int32_t Index) = 0;
  virtual Ref<IXMLNode> GetNodeByName(const std::string& Name) = 0;
};

class IXMLNodeAttributes : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{F5755073-FC55-4077-9729-D4FA833BDB15}");
  virtual Ref<IXMLNodeAttribute> Add(const std::string& Name) = 0;
  virtual int32_t IndexOf(const std::string& Name) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual int32_t GetCount() = 0;
  // GetItem reads by position, 0 to GetCount() - 1; to test for a name without creating it, use
  // IndexOf or the node's HasAttribute rather than GetItemsByName.
  virtual Ref<IXMLNodeAttribute> GetItem(int32_t Index) = 0;
  // Reading an absent name creates the attribute, exactly as Add.
  virtual Ref<IXMLNodeAttribute> GetItemsByName(const std::string& Name) = 0;
  virtual std::string GetXML() = 0;
  virtual void SetXML(const std::string& Text) = 0;
};

class IXMLNodeAttribute : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{FAE28ACE-04F6-4395-8F76-6EEFE495BDB1}");
  virtual bool GetAsBoolean() = 0;
  virtual double GetAsFloat() = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual std::string GetAsString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual uint32_t GetHashCode() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetText() = 0;
  virtual std::string GetXML() = 0;
  virtual void SetAsBoolean(bool Value) = 0;
  virtual void SetAsFloat(double Value) = 0;
  virtual void SetAsInteger(int32_t Value) = 0;
  virtual void SetAsString(const std::string& Value) = 0;
  virtual void SetAsVariant(const Variant& Value) = 0;
  virtual void SetName(const std::string& Name) = 0;
  virtual void SetText(const std::string& Value) = 0;
  virtual void SetXML(const std::string& Text) = 0;
  virtual int64_t GetAsInt64() = 0;
  virtual void SetAsInt64(int64_t Value) = 0;
};

class IXMLDocument : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{10774EA2-0132-4D59-A799-9D4CA4A69626}");
  virtual Ref<IXMLNode> CreateElement(const std::string& Name) = 0;
  virtual Ref<IXMLNode> CreateNode(const std::string& Name, TXMLNodeType NodeType) = 0;
  virtual bool GetAutoIndent() = 0;
  virtual std::string GetDisplayText() = 0;
  virtual Ref<IXMLNode> GetDocumentElement() = 0;
  virtual std::string GetEncoding() = 0;
  virtual std::string GetFileName() = 0;
  virtual bool GetIncludeHeader() = 0;
  // Options come back by value: change a copy with Include or Exclude, then pass it to SetOptions
  // for the change to take effect.
  virtual TXMLOptions GetOptions() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetXML() = 0;
  virtual bool IsEmptyDoc() = 0;
  virtual void LoadFromFile(const std::string& FileName) = 0;
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToFile(const std::string& FileName) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual void SetAutoIndent(bool Value) = 0;
  virtual void SetEncoding(const std::string& Value) = 0;
  virtual void SetFileName(const std::string& Value) = 0;
  virtual void SetIncludeHeader(bool Value) = 0;
  virtual void SetOptions(TXMLOptions Value) = 0;
  virtual void SetVersion(const std::string& Value) = 0;
  virtual void SetXML(const std::string& Text) = 0;
};

// The JSON-like text form of a node (and of a document's element).
class IXMLJSONNode : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{55F64FD4-46AA-458C-BE28-9787E48F352F}");
  virtual std::string GetJSON() = 0;
  virtual void SetJSON(const std::string& Value) = 0;
};

class IXMLJSONDocument : public virtual IInterface {
public:
  // The JSON load and save methods have their own interface and IID, so they are reached by asking
  // the document for this IID, not through IXMLDocument.
  static constexpr TGUID IID = MakeGUID("{D90716FB-506C-4624-9073-DB60702A25E2}");
  virtual void LoadFromJSONFile(const std::string& FileName) = 0;
  virtual void LoadFromJSONStream(TStream* Stream) = 0;
  virtual void SaveToJSONFile(const std::string& FileName) = 0;
  virtual void SaveToJSONStream(TStream* Stream) = 0;
};
