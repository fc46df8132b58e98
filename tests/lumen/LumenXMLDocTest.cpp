/*
 * Checks the XML node and document model, reading bytes in their detected encoding, writing with
 * the writer's layout, and the JSON form of the same trees. The helpers at the top build nodes and
 * documents and move bytes through memory streams. Model tests work through the interface calls,
 * and text tests through load and save. The hostile-input section feeds cut and randomly mutated
 * samples to the readers. Each must either raise the reader's own exception or give a tree that
 * writes and reads back unchanged, and the streaming Scan must report the same elements or error
 * as the tree reader.
 */
#include "LumenXMLDoc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "LumenXMLUtils.h"
#include "TestSupport.h"
#include "TextCodec.h"

using ::testing::HasSubstr;

namespace {

Ref<TXMLDocument> NewDoc() { return MakeRef<TXMLDocument>(); }

// A free-standing element node. What it creates takes its options, as the escaping tests check.
Ref<IXMLNode> NewNode(TXMLOptions Options = {}) {
  return Ref<IXMLNode>(New<TXMLNode>(Options, ntElement));
}

// Options are set before loading because the reader applies them to what it reads, for example
// dropping comments.
Ref<TXMLDocument> LoadBytes(const std::string& Bytes, TXMLOptions Options = {}) {
  Ref<TXMLDocument> D = NewDoc();
  D->SetOptions(Options);
  TMemoryStream S(Bytes);
  D->LoadFromStream(&S);
  return D;
}

// Returns the exact bytes the document writes, declaration and encoding included.
std::string SaveBytes(IXMLDocument* D) {
  TMemoryStream S;
  D->SaveToStream(&S);
  return S.DataString();
}

const std::string Crlf = "\r\n";

}  // namespace

// --- the model ---------------------------------------------------------------

TEST(XMLModel, InterfacesAnswerTheirIdentifiers) {
  Ref<IXMLNode> N = NewNode();
  void* P = nullptr;
  // On success QueryInterface hands out a counted reference, which is released at once. A node
  // does not answer the document's identifier.
  EXPECT_EQ(N->QueryInterface(IXMLJSONNode::IID, &P), S_OK);
  static_cast<IXMLJSONNode*>(P)->_Release();
  EXPECT_EQ(N->QueryInterface(IXMLDocument::IID, &P), E_NOINTERFACE);
  Ref<TXMLDocument> D = NewDoc();
  EXPECT_EQ(D->QueryInterface(IXMLJSONDocument::IID, &P), S_OK);
  static_cast<IXMLJSONDocument*>(P)->_Release();
  EXPECT_EQ(IXMLNode::IID.ToString(), "{4C7DD0DC-7E8D-4479-9B8D-637D097CE206}");
  EXPECT_TRUE(Supports<IXMLNodeList>(N->GetChildNodes()));
}

TEST(XMLModel, AttributesAreFoundByNameIgnoringCaseAndCreatedOnRead) {
  Ref<IXMLNode> N = NewNode();
  Ref<IXMLNodeAttributes> A = N->GetAttributes();
  EXPECT_FALSE(N->HasAttribute("Code"));
  // Reading a missing attribute by name creates it with empty text, so the count becomes 1.
  Ref<IXMLNodeAttribute> Code = A->GetItemsByName("Code");
  EXPECT_EQ(A->GetCount(), 1);
  EXPECT_EQ(A->GetXML(), "Code=\"\"");
  // Add finds an existing attribute ignoring case instead of adding a second one.
  EXPECT_EQ(A->Add("CODE").get(), Code.get());
  EXPECT_EQ(A->IndexOf("code"), 0);
  EXPECT_TRUE(N->HasAttribute("cOdE"));
  // Blanks around a new name are trimmed.
  A->Add(" name\t")->SetText("x");
  EXPECT_EQ(A->GetItem(1)->GetName(), "name");
  EXPECT_EQ(A->GetXML(), "Code=\"\" name=\"x\"");
  // h := rotl(h, 2) xor lower-cased byte
  EXPECT_EQ(Code->GetHashCode(), TXMLNodeAttribute::NameHash("code"));
  // Worked: h = 0 becomes 97 for 'a', then rotl(97, 2) = 388 is xored with 98 for 'b'.
  EXPECT_EQ(TXMLNodeAttribute::NameHash("Ab"), ((97u << 2) ^ 98u));
  // Indexes outside 0..Count-1 raise EXMLException.
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { A->GetItem(2); }), "访问索引越界");
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { A->GetItem(-1); }), "访问索引越界");
  // Delete ignores an index out of range and removes one in range.
  A->Delete(5);
  A->Delete(0);
  EXPECT_EQ(A->GetCount(), 1);
  A->Clear();
  EXPECT_EQ(A->GetCount(), 0);
}

// The walking reader's look-ups must answer exactly as FindNode and
// HasAttribute with GetItemsByName, short and long attribute lists alike.
TEST(XMLModel, ReadOnlyLookUpsAnswerAsTheInterface) {
  // NameHash can be evaluated at compile time.
  static_assert(TXMLNodeAttribute::NameHash("Ab") == ((97u << 2) ^ 98u));
  std::string Long;
  for (int I = 0; I < 40; ++I) Long += Format(" x%d=\"%d\"", I, I);
  // The root's children are the comment, a, B, b and long. The run "text" between elements is not
  // a child, so Child(2) is the leaf B. The long element has 41 attributes, so both short lists
  // and a long one are compared.
  Ref<TXMLDocument> D = LoadBytes("<r><!--c--><a k=\"1\" Key=\"2\"/>text<B/><b n=\"3\"/><long" + Long +
                                  " Tail=\"t\"/></r>");
  TXMLNode* Root = D->DocumentElement();
  Ref<IXMLNodeList> Children = D->GetDocumentElement()->GetChildNodes();
  // The names include case variants, node-kind names and the empty name. Both look-ups must give
  // the same node, or both none.
  for (const char* Name : {"a", "A", "b", "#comment", "#text", "long", "missing", ""}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(static_cast<IXMLNode*>(Root->FindChild(Name)), Children->FindNode(Name).get());
  }
  for (TXMLNode* N : {Root->Child(1), Root->Child(2), Root->Child(3), Root->Child(4)}) {
    Ref<IXMLNode> I(N);
    for (const char* Name : {"k", "KEY", "n", "x0", "X39", "tail", "x40", "missing"}) {
      SCOPED_TRACE(N->Name() + " " + Name);
      TXMLNodeAttribute* A = N->FindAttribute(Name);
      // Presence must agree before identity and hash are compared.
      ASSERT_EQ(A != nullptr, I->HasAttribute(Name));
      if (A) {
        EXPECT_EQ(static_cast<IXMLNodeAttribute*>(A), I->GetAttributes()->GetItemsByName(Name).get());
        EXPECT_EQ(A->Hash(), TXMLNodeAttribute::NameHash(Name));
      }
    }
  }
  // Looking up creates nothing: a leaf keeps neither attributes nor children.
  TXMLNode* Leaf = Root->Child(2);
  EXPECT_EQ(Leaf->FindAttribute("k"), nullptr);
  EXPECT_EQ(Leaf->FindChild("k"), nullptr);
  EXPECT_EQ(Leaf->GetXML(), "<B>");
  // A renamed attribute is found under its new name only, in the long list too.
  TXMLNode* L = Root->Child(4);
  L->FindAttribute("x5")->SetName("Renamed");
  EXPECT_EQ(L->FindAttribute("x5"), nullptr);
  // x5 is the sixth item, index 5, and keeps its place under the new name.
  EXPECT_EQ(L->FindAttribute("renamed"), L->Attributes()->Items()[5].get());
}

TEST(XMLModel, StringValuesAreStoredEscaped) {
  struct TCase {
    std::string Value;
    TXMLOptions Options;
    std::string Stored;
    std::string ReadBack;
  };
  // Each row gives options, the stored escaped text, and what GetAsString returns. CR LF stays raw
  // unless xoEncodeCrLf stores it as character references, and only xoDecodeCrLf turns those back.
  const TCase Cases[] = {
      {"a&b<c>\"d'\r\ne", {}, "a&amp;b&lt;c&gt;&quot;d&apos;\r\ne", "a&b<c>\"d'\r\ne"},
      {"a\r\nb", {xoEncodeCrLf}, "a&#xD;&#xA;b", "a&#xD;&#xA;b"},
      {"a\r\nb", {xoEncodeCrLf, xoDecodeCrLf}, "a&#xD;&#xA;b", "a\r\nb"},
      {"中文&", {}, "中文&amp;", "中文&"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Stored);
    Ref<IXMLNode> N = NewNode(C.Options);
    N->SetAsString(C.Value);
    EXPECT_EQ(N->GetText(), C.Stored);
    EXPECT_EQ(N->GetAsString(), C.ReadBack);
    // Attributes take their options from the node that made their list.
    Ref<IXMLNodeAttribute> A = N->GetAttributes()->Add("v");
    A->SetAsString(C.Value);
    EXPECT_EQ(A->GetText(), C.Stored);
    EXPECT_EQ(A->GetAsString(), C.ReadBack);
    // ... and so do children made by AddChild.
    Ref<IXMLNode> Child = N->AddChild("c");
    Child->SetAsString(C.Value);
    EXPECT_EQ(Child->GetAsString(), C.ReadBack);
  }
}

TEST(XMLModel, NumbersBooleansAndBytesAsText) {
  Ref<IXMLNode> N = NewNode();
  Ref<IXMLNodeAttribute> A = N->GetAttributes()->Add("a");
  struct TIntCase {
    std::string Text;
    int64_t Int64;
    int32_t Int32;
  };
  // Integers come from the leading digits after leading blanks, with '$' or '0x' for hex; no
  // digits give 0. 4294967297 is 2^32 + 1, whose low 32 bits give 1. The twenty nines keep
  // eighteen in 64 bits, 0x0DE0B6B3A763FFFF, whose low 32 bits 0xA763FFFF read as -1486618625.
  for (const TIntCase& C : {TIntCase{"12abc", 12, 12}, TIntCase{"abc", 0, 0}, TIntCase{"", 0, 0},
                            TIntCase{"  -7", -7, -7}, TIntCase{"$1F", 31, 31},
                            TIntCase{"0x10", 16, 16}, TIntCase{"4294967297", 4294967297LL, 1},
                            TIntCase{"99999999999999999999", 999999999999999999LL, -1486618625}}) {
    SCOPED_TRACE(C.Text);
    N->SetText(C.Text);
    A->SetText(C.Text);
    EXPECT_EQ(N->GetAsInt64(), C.Int64);
    EXPECT_EQ(N->GetAsInteger(), C.Int32);
    EXPECT_EQ(A->GetAsInt64(), C.Int64);
    EXPECT_EQ(A->GetAsInteger(), C.Int32);
  }
  N->SetAsInt64(-9000000000LL);
  EXPECT_EQ(N->GetText(), "-9000000000");
  A->SetAsInteger(-5);
  EXPECT_EQ(A->GetText(), "-5");

  N->SetAsFloat(1.5);
  // Floats are written in their shortest form, here 1.5 and 0.1.
  EXPECT_EQ(N->GetText(), "1.5");
  EXPECT_EQ(N->GetAsFloat(), 1.5);
  A->SetAsFloat(0.1);
  EXPECT_EQ(A->GetText(), "0.1");
  N->SetText("");
  // Empty text reads as 0.
  EXPECT_EQ(N->GetAsFloat(), 0);

  // Only "true", in any case, reads as true; "1" does not.
  for (auto [Text, Value] : {std::pair{"True", true}, {"TRUE", true}, {"true", true},
                             {"1", false}, {"False", false}, {"", false}}) {
    N->SetText(Text);
    EXPECT_EQ(N->GetAsBoolean(), Value) << Text;
  }
  N->SetAsBoolean(true);
  // Booleans are written capitalized, as True and False.
  EXPECT_EQ(N->GetText(), "True");
  A->SetAsBoolean(false);
  EXPECT_EQ(A->GetText(), "False");

  const std::string Bytes("\x00\xFF\x10 abc", 7);
  N->SetAsVariant(Variant::FromBytes(Bytes));
  // Byte values are stored as Base64 text, and the zero byte survives the round trip.
  EXPECT_EQ(N->GetText(), "AP8QIGFiYw==");
  EXPECT_EQ(N->GetAsVariant().AsBytes(), Bytes);
  A->SetAsVariant(Variant::FromBytes(Bytes));
  EXPECT_EQ(A->GetAsVariant().AsBytes(), Bytes);
  N->SetAsVariant(Variant());
  EXPECT_EQ(N->GetText(), "");
  // Empty or malformed Base64 reads back as an unassigned variant.
  for (const char* Text : {"", "Q", "===="}) {
    N->SetText(Text);
    EXPECT_TRUE(N->GetAsVariant().IsEmpty()) << Text;
  }
}

TEST(XMLModel, ChildListKeepsOrderAndParents) {
  Ref<IXMLNode> Root = NewNode();
  Root->SetName("root");
  Ref<IXMLNodeList> L = Root->GetChildNodes();
  Ref<IXMLNode> A = Root->AddChild("a");
  Ref<IXMLNode> B = Root->AddChild("b");
  Ref<IXMLNode> C = NewNode();
  C->SetName("c");
  // Add returns the new index; a null node is refused with -1.
  EXPECT_EQ(L->Add(C), 2);
  EXPECT_EQ(L->Add(nullptr), -1);
  EXPECT_EQ(C->GetParent().get(), Root.get());
  // Level counts parents: 1 under the root, and 2 one further down.
  EXPECT_EQ(C->GetLevel(), 1);
  EXPECT_EQ(A->AddChild("x")->GetLevel(), 2);
  EXPECT_EQ(A->NextSibling().get(), B.get());
  EXPECT_EQ(B->PrevSibling().get(), A.get());
  EXPECT_EQ(A->PrevSibling(), nullptr);
  EXPECT_EQ(C->NextSibling(), nullptr);
  EXPECT_EQ(Root->NextSibling(), nullptr);
  EXPECT_EQ(L->FindNode("B").get(), B.get());
  EXPECT_EQ(L->GetNodeByName("zz"), nullptr);
  EXPECT_EQ(L->IndexOf(C), 2);
  EXPECT_EQ(L->IndexOf("C"), 2);

  L->Move(2, 0);  // c a b
  L->Exchange(1, 2);  // c b a
  Ref<IXMLNode> D = NewNode();
  L->Insert(1, D);  // c d b a
  // Inserting a null node is ignored. D has no name, hence the empty entry in the order.
  L->Insert(0, nullptr);
  EXPECT_EQ(D->GetParent().get(), Root.get());
  std::string Order;
  for (int I = 0; I < L->GetCount(); ++I) Order += L->GetNode(I)->GetName() + ",";
  EXPECT_EQ(Order, "c,,b,a,");
  // GetNode raises EXMLException out of range, while Move and Insert raise EListError.
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { L->GetNode(4); }), "访问索引越界");
  EXPECT_THROW(L->Move(0, 9), EListError);
  EXPECT_THROW(L->Insert(9, NewNode()), EListError);

  // A node taken out of the list no longer names its old parent.
  EXPECT_EQ(L->Remove(C), 0);
  EXPECT_EQ(C->GetParent(), nullptr);
  EXPECT_EQ(C->NextSibling(), nullptr);
  EXPECT_EQ(L->Remove(C), -1);
  // Delete by name matches ignoring case and returns the index it removed.
  EXPECT_EQ(L->Delete("B"), 1);
  EXPECT_EQ(B->GetParent(), nullptr);
  EXPECT_EQ(L->Delete("none"), -1);
  // Deleting by an index out of range is ignored.
  L->Delete(7);
  L->Delete(-1);
  EXPECT_EQ(L->GetCount(), 2);
  // Clear detaches every remaining child.
  L->Clear();
  EXPECT_EQ(A->GetParent(), nullptr);
  EXPECT_EQ(D->GetParent(), nullptr);
  EXPECT_FALSE(Root->GetHasChildNodes());
}

TEST(XMLModel, ChildrenThatOutliveTheirParentDoNotPointAtIt) {
  Ref<IXMLNode> Child;
  Ref<IXMLNodeList> List;
  {
    Ref<IXMLNode> Parent = NewNode();
    Child = Parent->AddChild("c");
    List = Parent->GetChildNodes();
  }
  // The parent link does not keep the parent alive. Once the parent is released, the child reports
  // no parent, level 0 and no siblings.
  EXPECT_EQ(Child->GetParent(), nullptr);
  EXPECT_EQ(Child->GetLevel(), 0);
  EXPECT_EQ(Child->NextSibling(), nullptr);
  // The list lives on while referenced and still holds its child.
  EXPECT_EQ(List->GetCount(), 1);
  Ref<IXMLNode> Other = NewNode();
  List->Add(Other);  // the list has no owner left
  EXPECT_EQ(Other->GetParent(), nullptr);
}

TEST(XMLModel, CloneCopiesNodeAttributesAndOptionallyChildren) {
  Ref<TXMLDocument> D = LoadBytes(
      "<r id=\"1\" name=\"a&amp;b\">t<c k=\"v\"><g/></c><!--n--></r>", {xoEncodeCrLf});
  Ref<IXMLNode> R = D->GetDocumentElement();
  // A shallow clone copies name, attributes and text, and has no parent and no children.
  Ref<IXMLNode> Shallow = R->CloneNode(false);
  EXPECT_EQ(Shallow->GetParent(), nullptr);
  EXPECT_FALSE(Shallow->GetHasChildNodes());
  EXPECT_EQ(Shallow->GetXML(), R->GetXML());
  EXPECT_EQ(Shallow->GetText(), "t");
  Ref<IXMLNode> Deep = R->CloneNode(true);
  TMemoryStream A, B;
  R->SaveToStream(&A);
  Deep->SaveToStream(&B);
  // The deep clone writes the same bytes as the original.
  EXPECT_EQ(A.DataString(), B.DataString());
  Ref<IXMLNode> C = Deep->GetChildNodes()->GetNode(0);
  EXPECT_EQ(C->GetParent().get(), Deep.get());
  EXPECT_NE(C.get(), R->GetChildNodes()->GetNode(0).get());
  // Attributes are copied, not shared: changing the clone's leaves the original's "v".
  C->GetAttributes()->Add("k")->SetText("changed");
  EXPECT_EQ(R->GetChildNodes()->GetNode(0)->GetAttributes()->Add("k")->GetText(), "v");
  // Options travel with the clone.
  Deep->SetAsString("\n");
  EXPECT_EQ(Deep->GetText(), "&#xA;");
}

TEST(XMLModel, NodeStartTagTextAndKinds) {
  Ref<IXMLNode> N = NewNode();
  N->AddChild("kept")->SetText("t");
  // SetXML reads a start tag. It replaces the name and attributes, accepts single quotes and the
  // self-closing slash, and keeps existing children.
  N->SetXML("  <row id=\"1\" name='a b'/>  ");
  EXPECT_EQ(N->GetName(), "row");
  EXPECT_EQ(N->GetAttributes()->GetXML(), "id=\"1\" name=\"a b\"");
  EXPECT_EQ(N->GetChildNodes()->GetCount(), 1);
  EXPECT_EQ(N->GetXML(), "<row id=\"1\" name=\"a b\">");
  // A tag without attributes clears the old ones.
  N->SetXML("<plain>");
  EXPECT_EQ(N->GetName(), "plain");
  EXPECT_EQ(N->GetAttributes()->GetCount(), 0);
  EXPECT_EQ(N->GetXML(), "<plain>");

  Ref<IXMLNodeAttributes> A = N->GetAttributes();
  // Attribute text must be name="value" pairs. Bare words, unclosed values and unquoted values all
  // raise the same mismatch error.
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { A->SetXML("a b c"); }), "XML 属性标识符号不匹配");
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { A->SetXML("a=\"1"); }), "XML 属性标识符号不匹配");
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { A->SetXML("a=1"); }), "XML 属性标识符号不匹配");
  A->SetXML("a=\"x='1'\" b = 'y'/");  // one stray character behind the last pair is allowed
  EXPECT_EQ(A->GetXML(), "a=\"x='1'\" b=\"y\"");
  // Of names equal ignoring case, the later value wins and the first spelling stays.
  A->SetXML("A=\"1\" a=\"2\"");
  EXPECT_EQ(A->GetXML(), "A=\"2\"");

  Ref<IXMLNodeAttribute> Attr = A->Add("z");
  // A single attribute keeps the blank before '=' in its name, and blanks inside the quotes in its
  // value.
  Attr->SetXML("k = \" v \" ");
  EXPECT_EQ(Attr->GetName(), "k ");
  EXPECT_EQ(Attr->GetText(), " v ");
  // A bare name gets empty text.
  Attr->SetXML("bare");
  EXPECT_EQ(Attr->GetName(), "bare");
  EXPECT_EQ(Attr->GetText(), "");
  EXPECT_EQ(Attr->GetXML(), "bare=\"\"");

  struct TKind {
    TXMLNodeType Type;
    const char* Name;
    const char* XML;
  };
  // A non-element type renames the node to that kind's name and writes the stored text wrapped as
  // the kind requires. Turning it back into an element keeps that name.
  for (const TKind& K : {TKind{ntText, "#text", "v&amp;"}, TKind{ntCData, "#cdata-section", "<![CDATA[v&amp;]]>"},
                         TKind{ntComment, "#comment", "<!--v&amp;-->"}}) {
    Ref<IXMLNode> E = NewNode();
    E->SetName("e");
    E->SetText("v&amp;");
    E->SetNodeType(K.Type);
    EXPECT_EQ(E->GetName(), K.Name);
    EXPECT_EQ(E->GetXML(), K.XML);
    E->SetNodeType(ntElement);
    EXPECT_EQ(E->GetName(), K.Name);
  }
}

TEST(XMLModel, DocumentHoldsOneElement) {
  Ref<TXMLDocument> D = NewDoc();
  // A new document is empty, indents, writes a header, and reports utf-8 and version 1.0.
  EXPECT_TRUE(D->IsEmptyDoc());
  EXPECT_TRUE(D->GetAutoIndent());
  EXPECT_TRUE(D->GetIncludeHeader());
  EXPECT_EQ(D->GetEncoding(), "utf-8");
  EXPECT_EQ(D->GetVersion(), "1.0");
  D->SetOptions({xoEncodeCrLf});
  Ref<IXMLNode> R = D->CreateElement("root");
  EXPECT_FALSE(D->IsEmptyDoc());
  // The top-level element has no parent.
  EXPECT_EQ(R->GetParent(), nullptr);
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { D->CreateElement("second"); }), "XML 文档只能有一个顶层节点");
  // CreateNode makes a node of any kind without attaching it, and gives it the document's options,
  // as the encoded CR shows.
  Ref<IXMLNode> C = D->CreateNode("my", ntComment);
  EXPECT_EQ(C->GetName(), "my");
  EXPECT_EQ(C->GetNodeType(), ntComment);
  C->SetAsString("\r");
  EXPECT_EQ(C->GetText(), "&#xD;");
  // Null streams are programming errors for both documents and nodes.
  EXPECT_THROW(D->LoadFromStream(nullptr), EAssertionFailed);
  EXPECT_THROW(D->SaveToStream(nullptr), EAssertionFailed);
  EXPECT_THROW(R->LoadFromStream(nullptr), EAssertionFailed);
  EXPECT_THROW(R->SaveToStream(nullptr), EAssertionFailed);
}

// --- reading and writing text ------------------------------------------------------

TEST(XMLText, TextOfAnElementWithChildrenIsTheLastRunAndIsNotWritten) {
  Ref<TXMLDocument> D = LoadBytes("<a>x<b/>y</a>");
  Ref<IXMLNode> A = D->GetDocumentElement();
  // The element's text is the last run, "y". It has one child, and neither run is written back,
  // only the indented child.
  EXPECT_EQ(A->GetText(), "y");
  ASSERT_EQ(A->GetChildNodes()->GetCount(), 1);
  D->SetIncludeHeader(false);
  EXPECT_EQ(D->GetXML(), "<a>" + Crlf + "    <b/>" + Crlf + "</a>" + Crlf);

  D = LoadBytes("<a>\r\n    <b>v</b>\r\n</a>");
  // Indentation read between tags becomes the parent's text, here the CR LF before </a>.
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "\r\n");
  EXPECT_EQ(D->GetDocumentElement()->GetChildNodes()->GetNode(0)->GetText(), "v");
}

TEST(XMLText, ReaderErrorsNameMessageAndPosition) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  // Positions count characters from 1, with the byte-order mark as one. In "<a><b></b></a></c>"
  // the stray end tag starts at 15, and behind the mark it starts at 9. Unclosed tags, comments
  // and CDATA are reported at their '<'. Bytes invalid in the detected encoding are reported at
  // the first bad character, e.g. 40 after the 36-character declaration and "<a>".
  const TCase Cases[] = {
      {"</a>", "XML 标识符号不匹配，错误位置 1"},
      {"<>", "XML 节点内容不能为空，错误位置 1"},
      {"<a><b></b></a></c>", "XML 标识符号不匹配，错误位置 15"},
      {"<a><b", "XML 标识符号不匹配，错误位置 4"},
      {"<a><!-- x > y", "XML 标识符号不匹配，错误位置 4"},
      {"<a><![CDATA[ x > y", "XML 标识符号不匹配，错误位置 4"},
      {"<a></a><!--late-->", "节点内容非法，错误位置 8"},
      {"<a bc></a>", "XML 属性标识符号不匹配"},
      {"\xEF\xBB\xBF<a></a></b>", "XML 标识符号不匹配，错误位置 9"},
      // Bytes that are not what the declaration says are refused, not dropped.
      {"<a>ok\xC3(</a>", "XML 文本编码无效，错误位置 6"},
      {"\xEF\xBB\xBF<a>\xFF</a>", "XML 文本编码无效，错误位置 5"},
      {"<a>\xD6\xD0</a>", "XML 文本编码无效，错误位置 4"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><a>\x81\x20</a>", "XML 文本编码无效，错误位置 40"},
      {"\xFF\xFE<\0a\0>\0\x00\xD8", "XML 文本编码无效"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_THAT(ErrorMessage<EXMLException>([&] { LoadBytes(C.Text); }), HasSubstr(C.Error));
  }
  // A failed load leaves the document empty.
  Ref<TXMLDocument> D = LoadBytes("<x/>");
  TMemoryStream Bad("<a><b></b></a></c>");
  EXPECT_THROW(D->LoadFromStream(&Bad), EXMLException);
  EXPECT_TRUE(D->IsEmptyDoc());
  // Reading through the class-level operation keeps what was read before the error.
  EXPECT_THROW(TXMLParser::Read("<a><b></b></a></c>", D.get()), EXMLException);
  ASSERT_FALSE(D->IsEmptyDoc());
  EXPECT_EQ(D->GetDocumentElement()->GetName(), "a");
  // Reading into a null document asserts.
  EXPECT_THROW(TXMLParser::Read("<a/>", static_cast<TXMLDocument*>(nullptr)), EAssertionFailed);
}

TEST(XMLText, LenientReadingAsTheFilesAlwaysWere) {
  // End tags are not compared; a second top-level element merges into the first.
  Ref<TXMLDocument> D = LoadBytes("<a x=\"1\"><c/></b><z y=\"2\"><d/></z>");
  Ref<IXMLNode> R = D->GetDocumentElement();
  // In the merge, the later tag's name and attributes replace the first's and the children
  // accumulate: c and d.
  EXPECT_EQ(R->GetName(), "z");
  EXPECT_EQ(R->GetAttributes()->GetXML(), "y=\"2\"");
  EXPECT_EQ(R->GetChildNodes()->GetCount(), 2);
  // A DOCTYPE is skipped; comments and CDATA before the element are dropped.
  D = LoadBytes("<!DOCTYPE a><!--c--><![CDATA[x]]><a/>  trailing");
  EXPECT_EQ(D->GetDocumentElement()->GetName(), "a");
  EXPECT_FALSE(D->GetDocumentElement()->GetHasChildNodes());
  // A '>' inside a comment or CDATA does not end it.
  D = LoadBytes("<a><!-- x > y --><![CDATA[<b> & ]]]></a>");
  Ref<IXMLNodeList> L = D->GetDocumentElement()->GetChildNodes();
  ASSERT_EQ(L->GetCount(), 2);
  EXPECT_EQ(L->GetNode(0)->GetNodeType(), ntComment);
  EXPECT_EQ(L->GetNode(0)->GetText(), " x > y ");
  EXPECT_EQ(L->GetNode(1)->GetNodeType(), ntCData);
  EXPECT_EQ(L->GetNode(1)->GetName(), "#cdata-section");
  EXPECT_EQ(L->GetNode(1)->GetText(), "<b> & ]");
  D = LoadBytes("<?><?" "?><a><!----><![CDATA[]]></a>");
  EXPECT_EQ(D->GetDocumentElement()->GetChildNodes()->GetCount(), 2);
}

// A '>' right behind "<!--" or "<![CDATA[" once ended the comment or the
// section there, and what it held was read as markup: an element hidden in
// a comment came to life.
TEST(XMLText, ACommentOrCDataEndsAtItsOwnMarkWhereverAGreaterThanStands) {
  // Each case holds a '>' right after the opening mark or inside it. The node must keep it, and
  // everything up to the closing mark, as its text.
  const struct {
    std::string Text;
    TXMLNodeType Type;
    std::string Held;
  } Cases[] = {
      {"<a><!--><b/>--></a>", ntComment, "><b/>"},
      {"<a><!-- ><b/> --></a>", ntComment, " ><b/> "},
      {"<a><![CDATA[>]]></a>", ntCData, ">"},
      {"<a><![CDATA[ > <b/>]]></a>", ntCData, " > <b/>"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ref<TXMLDocument> D = LoadBytes(C.Text);
    Ref<IXMLNodeList> L = D->GetDocumentElement()->GetChildNodes();
    ASSERT_EQ(L->GetCount(), 1);
    EXPECT_EQ(L->GetNode(0)->GetNodeType(), C.Type);
    EXPECT_EQ(L->GetNode(0)->GetText(), C.Held);
  }
}

// Hand-edited files break tags over lines and indent with tabs: TAB, CR and
// LF stand where a blank may, ending names and separating attributes.
TEST(XMLText, WhiteSpaceInsideTagsIsABlank) {
  struct TCase {
    std::string Text;
    std::string Name;
    std::string Attributes;
  };
  const TCase Cases[] = {
      {"<item\tname=\"x\"/>", "item", "name=\"x\""},
      {"<root\n></root>", "root", ""},
      {"<root\r\n/>", "root", ""},
      {"<a\r\n    x=\"1\"\r\n    y='2'\r\n>t</a>", "a", "x=\"1\" y=\"2\""},
      {"<a x=\"1\"\t\ty=\"2\"\n/>", "a", "x=\"1\" y=\"2\""},
      {"<a\tx\t=\t\"1\"\ty=\"2\"\t>t</a>", "a", "x=\"1\" y=\"2\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    Ref<TXMLDocument> D = LoadBytes(C.Text);
    ASSERT_FALSE(D->IsEmptyDoc());
    EXPECT_EQ(D->GetDocumentElement()->GetName(), C.Name);
    EXPECT_EQ(D->GetDocumentElement()->GetAttributes()->GetXML(), C.Attributes);
  }
  // A declaration over two lines still names the encoding.
  Ref<TXMLDocument> D = LoadBytes("<?xml\tversion=\"1.0\"\r\n\tencoding=\"GBK\"?>\r\n<a\r\n>\xD6\xD0</a>");
  EXPECT_EQ(D->GetEncoding(), "GBK");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
}

// The writer closes what it opens: a text that ends with elements open was
// cut short, and loading it would save a well-formed file without the rest.
// End tags that do not match stay lenient.
TEST(XMLText, TextEndingWithElementsOpenIsRefused) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  // The position is one past the last character. "<a><b/>" has 7 characters, hence 8, and behind
  // the byte-order mark "<a>" ends at 4, hence 5.
  const TCase Cases[] = {
      {"<a><b/>", "XML 文本在节点 a 结束之前结束，错误位置 8"},
      {"<a><b>text", "XML 文本在节点 b 结束之前结束，错误位置 11"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Grid>\r\n    <Column Name=\"a\"/>\r\n",
       "XML 文本在节点 Grid 结束之前结束"},
      {"\xEF\xBB\xBF<a>", "XML 文本在节点 a 结束之前结束，错误位置 5"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_THAT(ErrorMessage<EXMLException>([&] { LoadBytes(C.Text); }), HasSubstr(C.Error));
    Ref<IXMLNode> N = NewNode();
    // The node gets the same text without its byte-order mark and must refuse it too.
    TMemoryStream S(C.Text.substr(C.Text[0] == '\xEF' ? 3 : 0));
    EXPECT_THROW(N->LoadFromStream(&S), EXMLException);
  }
  // End tags close whatever is open whatever their names, so a text whose tags balance loads: a
  // holds b.
  EXPECT_EQ(LoadBytes("<a><b></c></d>")->GetDocumentElement()->GetChildNodes()->GetCount(), 1);
}

// A document object read twice: the second text, declaring nothing, is UTF-8
// as for a new document, whatever the first one declared.
TEST(XMLText, EachLoadDetectsTheEncodingAfresh) {
  Ref<TXMLDocument> D = LoadBytes("<?xml version=\"1.0\" encoding=\"GBK\"?><r>\xB9\xA4\xB3\xCC</r>");
  EXPECT_EQ(D->GetEncoding(), "GBK");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "工程");
  TMemoryStream S("<r>工程</r>");
  D->LoadFromStream(&S);
  EXPECT_EQ(D->GetEncoding(), "utf-8");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "工程");
  // Saving writes the declaration of the newly detected encoding, a CR LF, and the element
  // followed by CR LF.
  EXPECT_EQ(SaveBytes(D.get()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>工程</r>\r\n");
}

TEST(XMLText, OptionsDropCommentsAndCDataAndReachReadNodes) {
  const std::string Text = "<a><!--c--><![CDATA[d]]><b v=\"&#xA;\"/></a>";
  struct TCase {
    TXMLOptions Options;
    int Children;
  };
  // Each ignore option drops its node kind while reading, and only xoDecodeCrLf turns the stored
  // "&#xA;" into a line feed. b is the last child in every row, so its attribute is read at index
  // Children - 1.
  for (const TCase& C : {TCase{{}, 3}, TCase{{xoIgnoreComment}, 2}, TCase{{xoIgnoreCData}, 2},
                         TCase{{xoIgnoreComment, xoIgnoreCData, xoDecodeCrLf}, 1}}) {
    Ref<TXMLDocument> D = LoadBytes(Text, C.Options);
    Ref<IXMLNodeList> L = D->GetDocumentElement()->GetChildNodes();
    ASSERT_EQ(L->GetCount(), C.Children);
    std::string V = L->GetNode(C.Children - 1)->GetAttributes()->Add("v")->GetAsString();
    EXPECT_EQ(V, C.Options.Contains(xoDecodeCrLf) ? "\n" : "&#xA;");
  }
  // "Late" comments are no error when they are ignored anyway.
  EXPECT_NO_THROW(LoadBytes("<a/><!--c-->", {xoIgnoreComment}));
}

TEST(XMLText, DeclarationAndEncodingDetection) {
  // A byte-order mark wins over the declared name, which is kept as Encoding.
  Ref<TXMLDocument> D = LoadBytes("\xEF\xBB\xBF<?xml version=\"1.1\" encoding=\"GBK\"?>\r\n<a>中</a>");
  EXPECT_EQ(D->GetEncoding(), "GBK");
  EXPECT_EQ(D->GetVersion(), "1.1");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
  // Without either, the text is UTF-8.
  D = LoadBytes("<a>中</a>");
  EXPECT_EQ(D->GetEncoding(), "utf-8");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
  // The declared encoding is looked for in the declaration only.
  D = LoadBytes("<?xml version=\"1.0\"?><a note='encoding=\"GBK\"'>中</a>");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
  EXPECT_EQ(D->GetEncoding(), "utf-8");
  // GB2312 and GB18030 are read as code page 936.
  for (const char* Name : {"GB2312", "gbk", "GB18030"}) {
    // Blanks may come before the declaration, and attribute values are decoded like text.
    D = LoadBytes(std::string("\t\r\n <?xml version=\"1.0\" encoding=\"") + Name +
                  "\"?><a t=\"\xD6\xD0\">\xCE\xC4</a>");
    EXPECT_EQ(D->GetEncoding(), Name);
    EXPECT_EQ(D->GetDocumentElement()->GetText(), "文");
    EXPECT_EQ(D->GetDocumentElement()->GetAttributes()->Add("t")->GetText(), "中");
  }
}

TEST(XMLText, WriterLayout) {
  Ref<TXMLDocument> D = NewDoc();
  D->CreateElement("root");
  const std::string Decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // With AutoIndent, a CR LF follows the declaration and every line, and an element without text
  // or children is written self-closed.
  EXPECT_EQ(D->GetXML(), Decl + Crlf + "<root/>" + Crlf);
  D->SetAutoIndent(false);
  EXPECT_EQ(D->GetXML(), Decl + "<root/>");
  D->SetEncoding("");
  D->SetVersion("");
  // An empty version is written as 1.0, and an empty encoding leaves its attribute out.
  EXPECT_EQ(D->GetXML(), "<?xml version=\"1.0\"?><root/>");

  D = NewDoc();
  Ref<IXMLNode> R = D->CreateElement("r");
  R->GetAttributes()->Add("a")->SetAsString("1 & 2");
  Ref<IXMLNode> C = R->AddChild("c");
  // c gets both text and children, so its text is not written.
  C->SetAsString("<x>");
  C->AddChild("g")->GetAttributes()->Add("k");
  C->AddChild("h")->SetText("v");
  Ref<IXMLNode> Comment = D->CreateNode("", ntComment);
  Comment->SetText("note");
  R->GetChildNodes()->Add(Comment);
  Ref<IXMLNode> Data = D->CreateNode("", ntCData);
  Data->SetText("a&amp;b");
  R->GetChildNodes()->Add(Data);
  Ref<IXMLNode> Txt = D->CreateNode("", ntText);
  Txt->SetText("&lt;t");
  R->GetChildNodes()->Add(Txt);
  R->AddChild("e")->SetText("&lt;1&gt;");
  // Each level indents four blanks. Text nodes stand on their own line, and stored escapes are
  // written unchanged.
  const std::string Body = "<r a=\"1 &amp; 2\">" + Crlf +
                           "    <c>" + Crlf +
                           "        <g k=\"\"/>" + Crlf +
                           "        <h>v</h>" + Crlf +
                           "    </c>" + Crlf +
                           "    <!--note-->" + Crlf +
                           "    <![CDATA[a&amp;b]]>" + Crlf +
                           "    &lt;t" + Crlf +
                           "    <e>&lt;1&gt;</e>" + Crlf +
                           "</r>" + Crlf;
  EXPECT_EQ(D->GetXML(), Decl + Crlf + Body);
  EXPECT_EQ(SaveBytes(D.get()), Decl + Crlf + Body);
  // Display text shows element and node values unescaped, attributes as stored.
  std::string Display = D->GetDisplayText();
  EXPECT_THAT(Display, HasSubstr("<r a=\"1 &amp; 2\">"));
  EXPECT_THAT(Display, HasSubstr("<![CDATA[a&b]]>"));
  EXPECT_THAT(Display, HasSubstr("    <t\r\n"));
  EXPECT_THAT(Display, HasSubstr("<e><1></e>"));
  // A node alone: no declaration, indentation or line breaks.
  TMemoryStream S;
  C->SaveToStream(&S);
  EXPECT_EQ(S.DataString(), "<c><g k=\"\"/><h>v</h></c>");
}

TEST(XMLText, RoundTripInEverySupportedEncoding) {
  struct TCase {
    const char* Encoding;
    std::string Starts;  // how the file's bytes begin
    std::string Holds;   // bytes the Chinese text must appear as
  };
  // The saved file must start with the given declaration, or with the UTF-16 byte-order mark and
  // the first characters. Holds is the same two Chinese characters in that encoding; the UTF-16
  // rows are the same bytes swapped.
  const TCase Cases[] = {
      {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", "中文"},
      {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n", "\xD6\xD0\xCE\xC4"},
      {"GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n", "\xD6\xD0\xCE\xC4"},
      {"GB18030", "<?xml version=\"1.0\" encoding=\"GB18030\"?>\r\n", "\xD6\xD0\xCE\xC4"},
      {"UTF-16", std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12), std::string("\x2D\x4E\x87\x65", 4)},
      {"UTF-16BE", std::string("\xFE\xFF\0<\0?\0x\0m\0l", 12), std::string("\x4E\x2D\x65\x87", 4)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Encoding);
    Ref<TXMLDocument> D = NewDoc();
    D->SetEncoding(C.Encoding);
    Ref<IXMLNode> R = D->CreateElement("模型");
    R->GetAttributes()->Add("名称")->SetAsString("中文 \"引号\" & <尖括号>");
    R->GetAttributes()->Add("n")->SetAsFloat(-12.25);
    Ref<IXMLNode> Item = R->AddChild("item");
    Item->SetAsString("中文\r\n第二行 'x' > y");
    Item->GetAttributes()->Add("flag")->SetAsBoolean(true);
    Ref<IXMLNode> Comment = D->CreateNode("", ntComment);
    Comment->SetText(" 注释 ");
    R->GetChildNodes()->Add(Comment);
    Ref<IXMLNode> Data = D->CreateNode("", ntCData);
    Data->SetText("<原样> & ");
    R->GetChildNodes()->Add(Data);
    // The deepest child holds 2^40, which needs 64 bits.
    R->AddChild("empty")->AddChild("deeper")->SetAsInt64(1LL << 40);

    const std::string Bytes = SaveBytes(D.get());
    EXPECT_EQ(Bytes.substr(0, C.Starts.size()), C.Starts);
    EXPECT_NE(Bytes.find(C.Holds), std::string::npos);

    // Reloading must detect the same encoding, rebuild an identical tree and write identical bytes
    // again.
    Ref<TXMLDocument> Back = LoadBytes(Bytes);
    EXPECT_EQ(Back->GetEncoding(), C.Encoding);
    EXPECT_EQ(Back->GetXML(), D->GetXML());
    Ref<IXMLNode> BR = Back->GetDocumentElement();
    EXPECT_EQ(BR->GetName(), "模型");
    EXPECT_EQ(BR->GetAttributes()->Add("名称")->GetAsString(), "中文 \"引号\" & <尖括号>");
    EXPECT_EQ(BR->GetAttributes()->Add("n")->GetAsFloat(), -12.25);
    Ref<IXMLNodeList> L = BR->GetChildNodes();
    ASSERT_EQ(L->GetCount(), 4);
    EXPECT_EQ(L->GetNode(0)->GetAsString(), "中文\r\n第二行 'x' > y");
    EXPECT_TRUE(L->GetNode(0)->GetAttributes()->Add("flag")->GetAsBoolean());
    EXPECT_EQ(L->GetNode(1)->GetNodeType(), ntComment);
    EXPECT_EQ(L->GetNode(1)->GetText(), " 注释 ");
    EXPECT_EQ(L->GetNode(2)->GetNodeType(), ntCData);
    EXPECT_EQ(L->GetNode(2)->GetText(), "<原样> & ");
    EXPECT_EQ(L->GetNode(3)->GetChildNodes()->GetNode(0)->GetAsInt64(), 1LL << 40);
    EXPECT_EQ(SaveBytes(Back.get()), Bytes);
  }
}

TEST(XMLText, QuotesSurviveSaveAndLoad) {
  Ref<TXMLDocument> D = NewDoc();
  D->CreateElement("a")->SetAsString("say \"hi\"");
  D->GetDocumentElement()->GetAttributes()->Add("q")->SetAsString("\"'\"");
  TMemoryStream S;
  D->SaveToStream(&S);
  // The stream is rewound, because loading starts at its current position.
  S.SetPosition(0);
  Ref<TXMLDocument> Back = NewDoc();
  Back->LoadFromStream(&S);
  EXPECT_EQ(Back->GetDocumentElement()->GetAsString(), "say \"hi\"");
  EXPECT_EQ(Back->GetDocumentElement()->GetAttributes()->Add("q")->GetAsString(), "\"'\"");
}

TEST(XMLText, LoadingStartsAtTheStreamPositionAndFilesRememberTheirName) {
  TMemoryStream S("garbage<a>1</a>");
  // Loading starts at position 7, so "garbage" is never read.
  S.SetPosition(7);
  Ref<TXMLDocument> D = NewDoc();
  D->LoadFromStream(&S);
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "1");

  TTempDir Dir;
  D->SetEncoding("GBK");
  D->GetDocumentElement()->SetAsString("中");
  D->SaveToFile(Dir / "a.xml");
  EXPECT_EQ(ReadWholeFile(Dir / "a.xml"),
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<a>\xD6\xD0</a>\r\n");
  D->SaveToFile(Dir / "a.xml");  // an existing file is replaced, not appended to
  Ref<TXMLDocument> Back = NewDoc();
  Back->LoadFromFile(Dir / "a.xml");
  EXPECT_EQ(Back->GetFileName(), Dir / "a.xml");
  EXPECT_EQ(Back->GetDocumentElement()->GetText(), "中");
  // A missing file raises EFOpenError, not an XML error.
  EXPECT_THROW(Back->LoadFromFile(Dir / "missing.xml"), EFOpenError);
}

TEST(XMLText, SetXMLReadsProgramTextWithoutAnEncodingStep) {
  Ref<TXMLDocument> D = NewDoc();
  // SetXML takes program text as it is, so the character stays UTF-8 though the declaration names
  // GBK. Version and encoding are still taken from the declaration.
  D->SetXML("<?xml version=\"2.0\" encoding=\"GBK\"?><a>中</a>");
  EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
  EXPECT_EQ(D->GetEncoding(), "GBK");
  EXPECT_EQ(D->GetVersion(), "2.0");
  D->SetXML("<b/>");
  EXPECT_EQ(D->GetDocumentElement()->GetName(), "b");
  // Without a declaration the version returns to 1.0.
  EXPECT_EQ(D->GetVersion(), "1.0");
}

TEST(XMLText, ReadingIntoANodeStaysInsideIt) {
  Ref<IXMLNode> Parent = NewNode();
  Parent->SetName("p");
  Ref<IXMLNode> N = Parent->AddChild("n");
  N->GetAttributes()->Add("old");
  N->AddChild("oldchild");
  TMemoryStream S("<x a=\"1\"><y/>t</x><z/>");
  // Loading into a child replaces its name, attributes and children with what is read, and the
  // parent keeps exactly one child.
  N->LoadFromStream(&S);
  EXPECT_EQ(Parent->GetChildNodes()->GetCount(), 1);
  EXPECT_EQ(N->GetName(), "z");  // a later top-level tag renames the node, as in documents
  EXPECT_EQ(N->GetAttributes()->GetCount(), 0);
  ASSERT_EQ(N->GetChildNodes()->GetCount(), 1);
  EXPECT_EQ(N->GetChildNodes()->GetNode(0)->GetName(), "y");
  EXPECT_EQ(N->GetText(), "t");

  TMemoryStream Bad("<x>\xFF</x>");
  // Position 4 is the bad byte right behind "<x>".
  EXPECT_THAT(ErrorMessage<EXMLException>([&] { N->LoadFromStream(&Bad); }), HasSubstr("XML 文本编码无效，错误位置 4"));
}

TEST(XMLText, NestingDepthIsBounded) {
  auto Nested = [](int Depth) {
    std::string S;
    for (int I = 0; I < Depth; ++I) S += "<a>";
    for (int I = 0; I < Depth; ++I) S += "</a>";
    return S;
  };
  // MaxDepth nested elements load, and one more level raises the depth error.
  EXPECT_NO_THROW(LoadBytes(Nested(TXMLParser::MaxDepth)));
  EXPECT_THAT(ErrorMessage<EXMLException>([&] { LoadBytes(Nested(TXMLParser::MaxDepth + 1)); }),
              HasSubstr("XML 节点层次过深"));
  // Siblings do not add up.
  std::string Wide = "<r>";
  // Three thousand siblings, each two deep, load: depth counts nesting, not elements.
  for (int I = 0; I < 3000; ++I) Wide += "<a><b/></a>";
  EXPECT_NO_THROW(LoadBytes(Wide + "</r>"));
}

// --- the JSON form ------------------------------------------------------------------------

TEST(XMLJSON, CompactForm) {
  Ref<IXMLNode> A = NewNode();
  A->SetName("a");
  A->GetAttributes()->Add("x")->SetText("1");
  // An element's JSON is an object of its name holding an array: its text if any, then its
  // attributes as one object, then its children. As B shows, the attribute object stands even when
  // empty, and the first child's own JSON ends with a comma because a sibling follows.
  EXPECT_EQ(Ref<IXMLJSONNode>(dynamic_cast<IXMLJSONNode*>(A.get()))->GetJSON(),
            "{\"a\":[{\"x\":\"1\"},]}");

  Ref<IXMLNode> B = NewNode();
  B->SetName("b");
  B->SetText("t");
  B->AddChild("c");
  B->AddChild("d")->SetText("\r\n    ");  // indentation is not text
  Ref<IXMLJSONNode> J;
  ASSERT_TRUE(Supports(B, J));
  EXPECT_EQ(J->GetJSON(), "{\"b\":[\"t\",{},{\"c\":[]},{\"d\":[]}]}");
  Ref<IXMLJSONNode> First;
  ASSERT_TRUE(Supports(B->GetChildNodes()->GetNode(0), First));
  EXPECT_EQ(First->GetJSON(), "{\"c\":[]},");
}

TEST(XMLJSON, ReadingMembersIntoANode) {
  Ref<TXMLNode> N(New<TXMLNode>(TXMLOptions(), ntElement));
  // SetJSON adds the members of an object to the node; an array member becomes a child element.
  N->SetJSON("{\"a\":[{\"x\":\"1\"},]}");
  ASSERT_EQ(N->ChildCount(), 1u);
  EXPECT_EQ(N->Child(0)->Name(), "a");
  EXPECT_EQ(N->Child(0)->GetAttributes()->Add("x")->GetText(), "1");

  N->SetJSON(" {\"flag\":false, \"n\" : 12.5 ,\"s\":\"a,b}\", \"e\":1e3, \"amp\":\"x&y\"}");
  Ref<IXMLNodeAttributes> A = N->GetAttributes();
  EXPECT_EQ(A->GetCount(), 0);  // text not starting with '{' reads as nothing
  N->SetJSON("{\"flag\":false, \"n\" : 12.5 ,\"s\":\"a,b}\", \"e\":-1E3, \"amp\":\"x&y\"}");
  // Other values become attributes with their text as written, strings escaped.
  EXPECT_EQ(A->Add("flag")->GetText(), "false");
  EXPECT_EQ(A->Add("n")->GetText(), "12.5");
  EXPECT_EQ(A->Add("s")->GetText(), "a,b}");
  EXPECT_EQ(A->Add("e")->GetText(), "-1E3");
  EXPECT_EQ(A->Add("amp")->GetText(), "x&amp;y");
  EXPECT_EQ(N->ChildCount(), 1u);  // members are added to what was there

  // The strings in an array set the new child's text, the later one last, so k holds "second".
  N->SetJSON("{\"k\":[\"first\",\"second\",{}]}");
  EXPECT_EQ(N->Child(1)->Text(), "second");

  // Each malformed text raises the plain Exception with the single JSON format message, not an XML
  // error.
  for (const char* Bad : {"{\"s\":null}", "{\"s\":\"open}", "{\"s\":1", "{\"key:1}",
                          "{\"a\":[\"x\"", "{\"a\":[1 2]}x", "{\"a\":{\"b\":1} \"c\"}",
                          "{\"s\": }"}) {
    EXPECT_EQ(ErrorMessage<Exception>([&] { N->SetJSON(Bad); }), "错误的JSON格式") << Bad;
  }
}

TEST(XMLJSON, DocumentStreamsAndRoundTrip) {
  Ref<TXMLDocument> D = NewDoc();
  Ref<IXMLNode> R = D->CreateElement("model");
  R->GetAttributes()->Add("name")->SetAsString("中文 a&b, \"q\"");
  R->GetAttributes()->Add("v")->SetText("1");
  Ref<IXMLNode> T = R->AddChild("table");
  T->SetText("text");
  T->AddChild("field")->GetAttributes()->Add("id")->SetText("7");
  R->AddChild("last");

  TMemoryStream S;
  D->SaveToJSONStream(&S);
  // The stream form puts each item on its own line ending in CR LF, indented by nesting. Values
  // appear unescaped, inner quotes included, and still read back to the same tree below.
  const std::string Expected =
      "{\"model\":[\r\n"
      "{\r\n"
      "    \"name\":\"中文 a&b, \"q\"\",\r\n"
      "    \"v\":\"1\"\r\n"
      "},\r\n"
      "    {\"table\":[\r\n"
      "    \"text\",\r\n"
      "    {\r\n"
      "    },\r\n"
      "        {\"field\":[\r\n"
      "        {\r\n"
      "            \"id\":\"7\"\r\n"
      "        },\r\n"
      "        ]}\r\n"
      "    ]},\r\n"
      "    {\"last\":[\r\n"
      "    ]}\r\n"
      "]}\r\n";
  EXPECT_EQ(S.DataString(), Expected);

  // The indented stream and the compact GetJSON text both load back to the same XML, with the root
  // detached from any parent.
  for (const std::string& Text : {S.DataString(), D->GetJSON()}) {
    SCOPED_TRACE(Text);
    Ref<TXMLDocument> Back = NewDoc();
    TMemoryStream In(Text);
    Back->LoadFromJSONStream(&In);
    ASSERT_FALSE(Back->IsEmptyDoc());
    EXPECT_EQ(Back->GetDocumentElement()->GetParent(), nullptr);
    EXPECT_EQ(Back->GetXML(), D->GetXML());
  }

  TTempDir Dir;
  D->SaveToJSONFile(Dir / "m.json");
  Ref<TXMLDocument> FromFile = NewDoc();
  FromFile->LoadFromJSONFile(Dir / "m.json");
  EXPECT_EQ(FromFile->GetFileName(), Dir / "m.json");
  EXPECT_EQ(FromFile->GetXML(), D->GetXML());

  // A leading blank, a byte-order mark, empty text, an empty object, and an object without an
  // array member all read as an empty document.
  for (const char* Text : {" {\"a\":[]}", "\xEF\xBB\xBF{\"a\":[]}", "", "{}", "{\"x\":\"1\"}"}) {
    TMemoryStream In(Text);
    FromFile->LoadFromJSONStream(&In);
    EXPECT_TRUE(FromFile->IsEmptyDoc()) << Text;
  }
  Ref<TXMLDocument> Empty = NewDoc();
  // SetJSON needs a document element to add to.
  EXPECT_THROW(Empty->SetJSON("{}"), EAssertionFailed);
  D->SetJSON("{\"extra\":[]}");
  // On an existing root the new member joins table and last as the third child.
  EXPECT_EQ(D->GetDocumentElement()->GetChildNodes()->GetCount(), 3);
}

// --- hostile input --------------------------------------------------------------------------

namespace {

// Every node kind, both quote kinds, entities, a character reference, Chinese text.
const std::string Sample =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE m>\r\n"
    "<m a=\"1 &amp; 2\" b='x \"y\"' c=\"&#xA;\">\r\n"
    "    <!-- 注释 -->\r\n"
    "    <t>中文 &lt;x&gt;</t>\r\n"
    "    <![CDATA[<raw> & ]]>\r\n"
    "    <e/>\r\n"
    "    <n k=\"v\"><d>1</d></n>\r\n"
    "</m>\r\n";

// Prints bytes for failure messages: printable ASCII as it is, and every other byte as \xNN.
std::string Shown(const std::string& Bytes) {
  std::string R;
  for (unsigned char C : Bytes) {
    if (C >= 32 && C < 127) {
      R += char(C);
    } else {
      R += Format("\\x%02X", C);
    }
  }
  return R;
}

// What the writer keeps of a tree: an element with children loses its text.
std::string Shape(TXMLNode* N) {
  // Gives the node type number and name, then each attribute as stored. A leaf adds its text; an
  // element with children adds the children in braces instead.
  std::string S = Format("%d[%s]", int(N->GetNodeType()), N->Name().c_str());
  for (size_t I = 0; I < N->AttributeCount(); ++I)
    S += " @" + N->Attributes()->Items()[I]->Name() + "=" + N->Attributes()->Items()[I]->Text();
  if (N->ChildCount() == 0) return S + " #" + N->Text();
  S += " {";
  for (size_t I = 0; I < N->ChildCount(); ++I) S += Shape(N->Child(I)) + ";";
  return S + "}";
}

std::string Shape(TXMLDocument* D) {
  // An empty document shapes as "(empty)".
  return D->DocumentElement() ? Shape(D->DocumentElement()) : std::string("(empty)");
}

// Loads Bytes as a document and as a node. The only acceptable outcomes are
// EXMLException or a tree that is written and read back unchanged. Returns
// what went wrong, or "".
std::string LoadAndWriteBack(const std::string& Bytes, TXMLOptions Options) {
  try {
    // The node is read as the only child of a parent. Whether or not the read raises, it must not
    // replace or leave that child.
    Ref<TXMLNode> Parent(New<TXMLNode>(Options, ntElement));
    TXMLNode* N = static_cast<TXMLNode*>(Parent->AddChild("n").get());
    TMemoryStream In(Bytes);
    try {
      N->LoadFromStream(&In);
    } catch (const EXMLException&) {
    }
    if (Parent->ChildCount() != 1 || N->Parent() != Parent.get()) return "node reading left the node";

    Ref<TXMLDocument> D = NewDoc();
    D->SetOptions(Options);
    TMemoryStream DocIn(Bytes);
    try {
      D->LoadFromStream(&DocIn);
    } catch (const EXMLException&) {
      // A document load that raises must leave no element behind.
      return D->IsEmptyDoc() ? "" : "a failed load kept an element";
    }
    std::string Written;
    try {
      Written = SaveBytes(D.get());
    } catch (const EXMLException& E) {
      // Text from UTF-8 or UTF-16 that the declared encoding cannot hold.
      return E.Message().find("编码写出") != std::string::npos ? "" : "writing failed: " + E.Message();
    }
    Ref<TXMLDocument> Back = NewDoc();
    Back->SetOptions(Options);
    TMemoryStream BackIn(Written);
    try {
      Back->LoadFromStream(&BackIn);
    } catch (const EXMLException& E) {
      return "written form does not load: " + E.Message() + " in " + Shown(Written);
    }
    // Shapes are compared instead of bytes, since the written layout may differ from the input
    // while the tree must not.
    if (Shape(Back.get()) != Shape(D.get())) return "written form reads differently: " + Shown(Written);
    return "";
  } catch (const std::exception& E) {
    return std::string("unexpected exception: ") + E.what();
  }
}

// The elements of a tree, names, attributes and nesting: what a scan
// tells of a document.
std::string ElementShape(TXMLNode* N) {
  // Only element children count, as a scan reports elements only.
  std::string S = N->Name();
  for (size_t I = 0; I < N->AttributeCount(); ++I)
    S += " @" + N->Attributes()->Items()[I]->Name() + "=" + N->Attributes()->Items()[I]->Text();
  S += " {";
  for (size_t I = 0; I < N->ChildCount(); ++I)
    if (N->Child(I)->GetNodeType() == ntElement) S += ElementShape(N->Child(I)) + ";";
  return S + "}";
}

// The same built from a scan's elements, a second top-level element read
// into the first as the tree reader does.
class TShapeSink : public IXMLElementSink {
public:
  // Depth must equal the number of elements currently open. Depth 0 starts the root again: the
  // head is replaced and the children are kept, as the reader merges a second top-level element
  // into the first.
  void StartElement(TXMLNode& Tag, int Depth) override {
    std::string Head = Tag.Name();
    for (size_t I = 0; I < Tag.AttributeCount(); ++I)
      Head += " @" + Tag.Attributes()->Items()[I]->Name() + "=" + Tag.Attributes()->Items()[I]->Text();
    if (Depth != int(FOpen.size())) FDepthsRight = false;
    if (Depth == 0) {
      FRoot.Head = Head;
      FHasRoot = true;
      FOpen = {&FRoot};
      return;
    }
    // The new element is appended to the innermost open one and becomes innermost. Only that
    // element's list grows, and it holds no open element, so the pointers in FOpen stay valid.
    FOpen.back()->Items.push_back({Head, {}});
    FOpen.push_back(&FOpen.back()->Items.back());
  }
  void EndElement() override { FOpen.pop_back(); }
  std::string Shape() const {
    // One wrong depth anywhere spoils the whole result.
    if (!FDepthsRight) return "depths told wrong";
    return FHasRoot ? Shape(FRoot) : std::string("(empty)");
  }

private:
  struct TElement {
    std::string Head;
    std::vector<TElement> Items;
  };
  static std::string Shape(const TElement& E) {
    std::string S = E.Head + " {";
    for (const TElement& I : E.Items) S += Shape(I) + ";";
    return S + "}";
  }
  TElement FRoot;
  bool FHasRoot = false, FDepthsRight = true;
  std::vector<TElement*> FOpen;
};

// Scanning Bytes tells the elements the document reader reads, or raises
// its error with its message. Returns what differs, or "".
std::string ScanAsRead(const std::string& Bytes) {
  std::string ReadError, Read;
  try {
    // The tree reader's element shape, or below its error message.
    Read = [&] {
      Ref<TXMLDocument> D = LoadBytes(Bytes);
      return D->DocumentElement() ? ElementShape(D->DocumentElement()) : std::string("(empty)");
    }();
  } catch (const EXMLException& E) {
    ReadError = E.Message();
  }
  try {
    // The same bytes are decoded as the document reader decodes them, then scanned. The scan must
    // raise exactly when the reader does, with the same message, and otherwise report the same
    // elements.
    const TXMLDocumentText Text = DecodeXMLDocument(Bytes, TXMLOptions());
    TShapeSink Sink;
    TXMLParser::Scan(Text.View(), Sink, Text.Bias);
    if (!ReadError.empty()) return "read raised " + ReadError + ", the scan did not";
    return Sink.Shape() == Read ? "" : "read " + Read + ", scanned " + Sink.Shape();
  } catch (const EXMLException& E) {
    return E.Message() == ReadError ? "" : "read raised " + ReadError + ", the scan " + E.Message();
  }
}

// Outcomes of the JSON reader: success or its one documented error.
std::string LoadJSON(const std::string& Text) {
  try {
    Ref<TXMLDocument> D = NewDoc();
    TMemoryStream In(Text);
    D->LoadFromJSONStream(&In);
    if (!D->IsEmptyDoc()) {
      // The input was UTF-8; no name or value read from it may break that.
      if (!IsValidUTF8(D->GetXML())) return "read text is not UTF-8";
      TMemoryStream Out;
      // Writing the tree out and reading its compact JSON back in must not raise either.
      D->SaveToJSONStream(&Out);
      D->SetJSON(D->GetJSON());
    }
  } catch (const EXMLException& E) {
    return "XML error from the JSON reader: " + E.Message();
  } catch (const Exception& E) {
    // The format message is the only failure allowed; an empty result means success.
    if (E.Message() != "错误的JSON格式") return "unexpected message: " + E.Message();
  } catch (const std::exception& E) {
    return std::string("unexpected exception: ") + E.what();
  }
  return "";
}

// One to three edits: a byte replaced, a piece the readers look for inserted,
// or a run deleted.
std::string Mutate(std::string S, std::mt19937& Rnd) {
  static const char* const Pieces[] = {"<", ">", "/", "\"", "'", "=", " ", "<!--", "-->",
                                       "<![CDATA[", "]]>", "<?xml ", "?>", "&", "\xEF\xBB\xBF",
                                       "\xFF", "\xE4", "{", "}", "[", "]", ":", ",", "\"\""};
  // Makes one to three random edits, drawn from the given generator so a fixed seed repeats the
  // same inputs.
  int Edits = 1 + int(Rnd() % 3);
  for (int E = 0; E < Edits; ++E) {
    size_t At = S.empty() ? 0 : Rnd() % S.size();
    switch (Rnd() % 3) {
      case 0:
        // Replaces a byte at a random position; an empty string gets no replacement.
        if (!S.empty()) S[At] = char(Rnd());
        break;
      // Inserts a piece at a random position, which is 0 for an empty string.
      case 1: S.insert(At, Pieces[Rnd() % std::size(Pieces)]); break;
      // erase stops at the end of the string, so a run near the end removes less.
      case 2: S.erase(At, 1 + Rnd() % 8); break;
    }
  }
  return S;
}

// The sample in every encoding the reader detects.
std::vector<std::string> EncodedSamples() {
  std::string Gbk = Sample;
  // The GBK copy names GBK in its declaration before conversion, so the bytes agree with the name.
  Gbk.replace(Gbk.find("utf-8"), 5, "GBK");
  // Four variants: plain UTF-8, UTF-8 with its byte-order mark, GBK, and UTF-16LE with its mark.
  return {Sample, "\xEF\xBB\xBF" + Sample, UTF8ToCP936(Gbk), "\xFF\xFE" + UTF8ToUTF16LEBytes(Sample)};
}

}  // namespace

TEST(XMLHostile, TruncatedAndMutatedDocumentsLoadOrRaiseTheReadersException) {
  const std::vector<std::string> Variants = EncodedSamples();
  // The intact sample must load and write back unchanged before cut and mutated forms are tried.
  ASSERT_EQ(LoadAndWriteBack(Sample, {}), "");
  for (const std::string& V : Variants) {
    // Every prefix of every encoded variant, from empty to whole.
    for (size_t Len = 0; Len <= V.size(); ++Len) {
      std::string Cut = V.substr(0, Len);
      ASSERT_EQ(LoadAndWriteBack(Cut, {}), "") << Shown(Cut);
    }
  }
  std::mt19937 Rnd(20261213);
  for (int I = 0; I < 3000; ++I) {
    // Iterations with I % 8 == 7 mutate the UTF-16 variant, and the rest cycle over the first
    // three: I = 7 takes 3, and I = 8 takes 2.
    const std::string& From = Variants[I % 8 == 7 ? 3 : I % 3];
    std::string M = Mutate(From, Rnd);
    TXMLOptions Options;
    // Each option is included by a coin flip.
    for (TXMLOption O : {xoDecodeCrLf, xoEncodeCrLf, xoIgnoreCData, xoIgnoreComment})
      if (Rnd() % 2) Options.Include(O);
    ASSERT_EQ(LoadAndWriteBack(M, Options), "") << Shown(M);
  }
}

// A scan reads what the document reader reads, without keeping it: the same
// elements in the same nesting, or the same error, for every encoding, a
// text cut anywhere and mutated ones.
TEST(XMLHostile, AScanTellsTheElementsTheReaderReadsOrRaisesItsError) {
  std::vector<std::string> Variants = EncodedSamples();
  // Two extra texts. One has a stray end tag and merges a second top-level element; the other has
  // '>' in a comment, an extra ']' before the CDATA end, and a repeated attribute.
  Variants.push_back("<a x=\"1\"><c/></b><z y=\"2\"><d/></z><w/>");
  Variants.push_back("<a><!-- x > y --><![CDATA[<b> & ]]]><b k='\"q\"' k=\"2\"/></a>");
  for (const std::string& V : Variants)
    for (size_t Len = 0; Len <= V.size(); ++Len) ASSERT_EQ(ScanAsRead(V.substr(0, Len)), "") << Shown(V.substr(0, Len));
  std::mt19937 Rnd(20261215);
  for (int I = 0; I < 3000; ++I) {
    const std::string M = Mutate(Variants[I % Variants.size()], Rnd);
    ASSERT_EQ(ScanAsRead(M), "") << Shown(M);
  }
  // Nesting past the bound is refused as the reader refuses it.
  std::string Deep;
  // MaxDepth + 1 unclosed elements: the scan must raise the same error as the reader.
  for (int I = 0; I <= TXMLParser::MaxDepth; ++I) Deep += "<a>";
  EXPECT_THAT(ScanAsRead(Deep), "");
  EXPECT_THROW(LoadBytes(Deep), EXMLException);
}

TEST(XMLHostile, TruncatedAndMutatedJSONReadsOrRaisesItsOneError) {
  Ref<TXMLDocument> D = LoadBytes(Sample);
  TMemoryStream Indented;
  D->SaveToJSONStream(&Indented);
  // Both JSON forms, the indented stream and the compact text, are cut and mutated.
  const std::string Variants[] = {Indented.DataString(), D->GetJSON()};
  for (const std::string& V : Variants) {
    ASSERT_EQ(LoadJSON(V), "");
    for (size_t Len = 0; Len <= V.size(); ++Len) {
      std::string Cut = V.substr(0, Len);
      ASSERT_EQ(LoadJSON(Cut), "") << Shown(Cut);
    }
  }
  std::mt19937 Rnd(1213);
  for (int I = 0; I < 3000; ++I) {
    std::string M = Mutate(Variants[I % 2], Rnd);
    ASSERT_EQ(LoadJSON(M), "") << Shown(M);
  }
}

TEST(XMLHostile, ChunkedLoadingRaisesTheReadersException) {
  struct TCase {
    std::string Bytes;
    std::string Error;
  };
  const TCase Cases[] = {
      {"", "流中没有数据"},
      // A byte that can start no character, last in the piece.
      {"<a>x\xF8", "XML 文本编码无效，错误位置 5"},
      {"\xEF\xBB\xBF<a>\xFF", "XML 文本编码无效，错误位置 5"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Shown(C.Bytes));
    TMemoryStream S(C.Bytes);
    // For each of these inputs LoadXMLDocumentEx must raise the reader's exception with the given
    // message.
    EXPECT_THAT(ErrorMessage<EXMLException>([&] { LoadXMLDocumentEx(&S, true); }), HasSubstr(C.Error));
  }
}

TEST(XMLHostile, NamesThatCouldNotBeWrittenBackAreRefused) {
  // Written back, the first two would become "<>" and "</>"; the third an
  // empty element whose children escape it; the fourth would end its value early.
  for (const char* Text : {"< >", "<  a=\"1\"/>", "<a/ ><b/></a/>", "<a x\"y=\"1\"/>",
                           "<a x'y'=\"1\"/>"}) {
    SCOPED_TRACE(Text);
    std::string Error = ErrorMessage<EXMLException>([&] { LoadBytes(Text); });
    EXPECT_TRUE(Error.find("XML 节点名称非法") != std::string::npos ||
                Error == "XML 属性标识符号不匹配")
        << Error;
  }
  // Position 4 is the '<' of the bad tag "<a/ >".
  EXPECT_THAT(ErrorMessage<EXMLException>([&] { LoadBytes("<r><a/ ></r>"); }), HasSubstr("XML 节点名称非法，错误位置 4"));
  // Names the writer can reproduce stay readable.
  Ref<TXMLDocument> D = LoadBytes("<a/b c d=\"1\"><x.y/></a/b>");
  // A slash inside a name and a blank inside an attribute name are kept, since the writer
  // reproduces them.
  EXPECT_EQ(D->GetDocumentElement()->GetName(), "a/b");
  EXPECT_EQ(D->GetDocumentElement()->GetAttributes()->GetItem(0)->GetName(), "c d");
}

TEST(XMLHostile, QuotesReadFromAFileAreWrittenBackEscaped) {
  Ref<TXMLDocument> D =
      LoadBytes("<?xml version='1.0\"' encoding='x\"y'?><a b='say \"hi\"' c=\"it's\"/>");
  Ref<IXMLNodeAttributes> A = D->GetDocumentElement()->GetAttributes();
  // A single-quoted value holding double quotes is stored escaped, so GetText shows &quot; while
  // GetAsString restores the quotes. An apostrophe in a double-quoted value stays raw.
  EXPECT_EQ(A->Add("b")->GetText(), "say &quot;hi&quot;");
  EXPECT_EQ(A->Add("b")->GetAsString(), "say \"hi\"");
  EXPECT_EQ(A->Add("c")->GetText(), "it's");
  EXPECT_EQ(D->GetEncoding(), "x\"y");
  const std::string Written = SaveBytes(D.get());
  // Declaration values are escaped on writing as well, and read back unchanged.
  EXPECT_EQ(Written.substr(0, Written.find('\r')),
            "<?xml version=\"1.0&quot;\" encoding=\"x&quot;y\"?>");
  Ref<TXMLDocument> Back = LoadBytes(Written);
  EXPECT_EQ(Back->GetVersion(), "1.0\"");
  EXPECT_EQ(Back->GetEncoding(), "x\"y");
  EXPECT_EQ(Shape(Back.get()), Shape(D.get()));
}

TEST(XMLHostile, LongAttributeListsKeepTheirLookUpRules) {
  // Long lists are searched through an index; it must answer as the plain search.
  std::string Tag = "<a";
  for (int I = 0; I < 200; ++I) Tag += Format(" n%d=\"%d\"", I, I);
  Tag += " N7=\"again\"/>";
  Ref<TXMLDocument> D = LoadBytes(Tag);
  Ref<IXMLNodeAttributes> A = D->GetDocumentElement()->GetAttributes();
  // There are 201 pairs but 200 attributes: N7 matches n7 ignoring case and sets its value.
  ASSERT_EQ(A->GetCount(), 200);
  EXPECT_EQ(A->IndexOf("N150"), 150);
  EXPECT_EQ(A->Add("n7")->GetText(), "again");  // the later one of equal names set the value
  EXPECT_EQ(A->IndexOf("missing"), -1);
  EXPECT_EQ(A->Add("new")->GetText(), "");
  // A new attribute is appended at 200.
  EXPECT_EQ(A->IndexOf("NEW"), 200);
  A->GetItem(3)->SetName("renamed");
  // After renaming, the old name finds nothing.
  EXPECT_EQ(A->IndexOf("n3"), -1);
  EXPECT_EQ(A->IndexOf("Renamed"), 3);
  A->GetItem(5)->SetXML("n4=\"dup\"");  // now two attributes are named n4: the first wins
  EXPECT_EQ(A->IndexOf("n4"), 4);
  A->Delete(0);
  // Deleting index 0 shifts the rest down by one: n4 moves from 4 to 3, and new from 200 to 199.
  EXPECT_EQ(A->IndexOf("n4"), 3);
  EXPECT_EQ(A->IndexOf("new"), 199);
  A->Clear();
  EXPECT_EQ(A->IndexOf("n4"), -1);

  // A JSON object with many members lands in one attribute list the same way.
  std::string Json = "{";
  for (int I = 0; I < 100; ++I) Json += Format("\"k%d\":%d,", I, I);
  Json += "\"K0\":\"last\"}";
  Ref<TXMLNode> N(New<TXMLNode>(TXMLOptions(), ntElement));
  N->SetJSON(Json);
  // There are 101 members, but K0 repeats k0, so there are 100 attributes and k0 holds the later
  // value.
  EXPECT_EQ(N->AttributeCount(), 100u);
  EXPECT_EQ(N->GetAttributes()->Add("k0")->GetText(), "last");
}

TEST(XMLHostile, TextTheDeclaredEncodingCannotHoldIsRefusedOnWriting) {
  // UTF-8 by its byte-order mark, GBK by its declaration; U+3B74 has no GBK bytes.
  Ref<TXMLDocument> D =
      LoadBytes("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xE3\xAD\xB4</a>");
  // Reading worked because the mark decided UTF-8; writing uses the declared GBK.
  EXPECT_EQ(D->GetEncoding(), "GBK");
  EXPECT_EQ(ErrorMessage<EXMLException>([&] { SaveBytes(D.get()); }), "XML 文本无法以 GBK 编码写出");
  D->SetEncoding("utf-16");
  // UTF-16 can hold the character, so the same tree writes and reads back.
  EXPECT_EQ(LoadBytes(SaveBytes(D.get()))->GetDocumentElement()->GetText(), "\xE3\xAD\xB4");
}

TEST(XMLHostile, TheBytesAreDecodedWithTheEncodingTheDocumentReports) {
  struct TCase {
    std::string Bytes;
    std::string Encoding;
  };
  const TCase Cases[] = {
      // An empty name is no name: the text stays UTF-8 and is written as such.
      {"<?xml version=\"1.0\" encoding=\"\"?><a>中</a>", "utf-8"},
      // Text inside another value is not the encoding.
      {"\xEF\xBB\xBF<?xml version=\"1 encoding=\" encoding=\"utf-8\"?><a>中</a>", "utf-8"},
      // Quoted as the reader allows it, the name is used for the bytes too.
      {"<?xml version=\"1.0\" encoding='GBK'?><a>\xD6\xD0</a>", "GBK"},
      {"<?xml version=\"1.0\" ENCODING=\"GBK\"?><a>\xD6\xD0</a>", "GBK"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Shown(C.Bytes));
    Ref<TXMLDocument> D = LoadBytes(C.Bytes);
    EXPECT_EQ(D->GetEncoding(), C.Encoding);
    EXPECT_EQ(D->GetDocumentElement()->GetText(), "中");
    // Written in the reported encoding, the text reads back the same.
    Ref<TXMLDocument> Back = LoadBytes(SaveBytes(D.get()));
    EXPECT_EQ(Back->GetDocumentElement()->GetText(), "中");
  }
}

TEST(XMLHostile, JSONKeysWithoutQuotesLoseWholeCharacters) {
  struct TCase {
    std::string Key;
    std::string Name;
  };
  // Each row gives the key as placed in the object and the name the attribute gets. The names left
  // of unquoted keys are whole characters, as each row expects.
  const TCase Cases[] = {
      {"\"中文\"", "中文"}, {"x中文y", "中文"}, {"中ab文", "ab"}, {"中文", ""}, {"\xEF\xBB\xBFid\"", "id"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Key);
    Ref<TXMLDocument> D = NewDoc();
    // The key sits in the attribute object of element r.
    TMemoryStream In("{\"r\":[{" + C.Key + ":\"1\"}]}");
    D->LoadFromJSONStream(&In);
    ASSERT_FALSE(D->IsEmptyDoc());
    Ref<IXMLNodeAttributes> A = D->GetDocumentElement()->GetAttributes();
    ASSERT_EQ(A->GetCount(), 1);
    EXPECT_EQ(A->GetItem(0)->GetName(), C.Name);
    EXPECT_EQ(A->GetItem(0)->GetText(), "1");
  }
}
