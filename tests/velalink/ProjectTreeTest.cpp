#include <gtest/gtest.h>

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <functional>

#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"
#include "ProjectTree.h"
#include "TestSupport.h"
#include "TextCodec.h"

namespace {

// A cost as its shortest text that reads back to it.
std::string CostOf(double Value) {
  char Buf[64];
  return std::string(Buf, std::to_chars(Buf, Buf + sizeof(Buf), Value).ptr);
}

// Root, two level-1 nodes, the first with a level-2 node holding two units.
TProjectTreeSpec SampleTree() {
  TProjectTreeSpec U1{"U1", "土建 <\"&'>", "u1.cbx", 0.1 + 0.2, {}};
  TProjectTreeSpec U2{"U2", "安装", "sub/u2.cbx", 1234567.891, {}};
  TProjectTreeSpec L2{"L2", "一标段", "", 0, {U1, U2}};
  TProjectTreeSpec L1a{"L1a", "A", "", 5, {L2}};
  TProjectTreeSpec L1b{"L1b", "B", "", -2.5, {}};
  return {"R", "建设项目", "", 99.99, {L1a, L1b}};
}

TEST(ProjectTree, LoadsWhatTheFixtureWriterWroteInOrder) {
  TTempDir Dir;
  WriteWholeFile(Dir / "ProjectTree.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  T.CreateDataModule();
  T.DataModuleLoadFromFile(Dir / "ProjectTree.dat");
  TProjectTreeNode& R = T.Get_RootNode();
  EXPECT_EQ(R.Get_Caption(), "建设项目");
  EXPECT_DOUBLE_EQ(R.Get_SavedCost(), 99.99);
  ASSERT_EQ(R.Get_Count(), 2);
  EXPECT_EQ(R.Get_Items(0).Get_Name(), "L1a");
  EXPECT_EQ(R.Get_Items(1).Get_Name(), "L1b");
  EXPECT_EQ(R.Get_Items(1).Get_Count(), 0);
  TProjectTreeNode& L2 = R.Get_Items(0).Get_Items(0);
  ASSERT_EQ(L2.Get_Count(), 2);
  EXPECT_EQ(L2.Get_Items(0).Get_Caption(), "土建 <\"&'>");  // markup characters survive
  EXPECT_EQ(L2.Get_Items(0).Get_Id(), "u1.cbx");
  EXPECT_EQ(L2.Get_Items(0).Get_SavedCost(), 0.1 + 0.2);  // exactly
  EXPECT_EQ(L2.Get_Items(1).Get_Id(), "sub/u2.cbx");
  EXPECT_EQ(L2.Get_Id(), "");
}

TEST(ProjectTree, WritesBackASetCostAndKeepsTheRest) {
  TTempDir Dir;
  WriteWholeFile(Dir / "in.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "in.dat");
  T.Get_RootNode().Get_Items(0).Get_Items(0).Get_Items(1).Set_SavedCost(7.77 * 3);
  T.DataModuleSaveToFile(Dir / "out.dat");

  TProjectTree Back;
  Back.DataModuleLoadFromFile(Dir / "out.dat");
  TProjectTreeNode& R = Back.Get_RootNode();
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(1).Get_SavedCost(), 7.77 * 3);
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(0).Get_SavedCost(), 0.1 + 0.2);
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(0).Get_Caption(), "土建 <\"&'>");
  EXPECT_EQ(R.Get_Items(1).Get_SavedCost(), -2.5);
  EXPECT_EQ(R.Get_Items(1).Get_Caption(), "B");
  // Written back unchanged, the file is what the fixture writer made.
  TProjectTree Same;
  Same.DataModuleLoadFromFile(Dir / "in.dat");
  Same.DataModuleSaveToFile(Dir / "same.dat");
  EXPECT_EQ(ReadWholeFile(Dir / "same.dat"), ReadWholeFile(Dir / "in.dat"));
}

// Written back, a tree takes no more room than it came in: no indentation
// (a node a thousand levels deep would take four kilobytes of it), and only
// the attributes a node was read with, plus a cost that was set.
TEST(ProjectTree, WritesBackNoLargerThanItCameButForTheCostsSet) {
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    const char* Shape;
    std::string In, Out;
  } Cases[] = {
      {"indented, every attribute",
       Head + "\r\n<ProjectTree>\r\n    <Node Name=\"R\" Caption=\"r\" SavedCost=\"1\">\r\n        <Node Name=\"U\" "
              "Caption=\"u\" Id=\"u.cbx\" SavedCost=\"1\"/>\r\n    </Node>\r\n</ProjectTree>\r\n",
       Head + "<ProjectTree><Node Name=\"R\" Caption=\"r\" SavedCost=\"1\"><Node Name=\"U\" Caption=\"u\" Id=\"u.cbx\" "
              "SavedCost=\"27.5\"/></Node></ProjectTree>"},
      {"bare nodes", Head + "<ProjectTree><Node><Node Id=\"u.cbx\"/><Node/></Node></ProjectTree>",
       Head + "<ProjectTree><Node><Node Id=\"u.cbx\" SavedCost=\"27.5\"/><Node/></Node></ProjectTree>"},
      {"an empty Id kept", Head + "<ProjectTree><Node Id=\"\"><Node Name=\"\"/><Node/></Node></ProjectTree>",
       Head + "<ProjectTree><Node Id=\"\"><Node Name=\"\" SavedCost=\"27.5\"/><Node/></Node></ProjectTree>"},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    WriteWholeFile(Dir / "in.dat", C.In);
    TProjectTree T;
    T.DataModuleLoadFromFile(Dir / "in.dat");
    T.Get_RootNode().Get_Items(0).Set_SavedCost(27.5);
    T.DataModuleSaveToFile(Dir / "out.dat");
    EXPECT_EQ(ReadWholeFile(Dir / "out.dat"), C.Out) << C.Shape;
  }
  // A thousand levels deep: as long as it came.
  std::string Deep = Head + "<ProjectTree>";
  for (int I = 0; I < 999; ++I) Deep += "<Node Name=\"n\">";
  Deep += "<Node Name=\"n\"/>";
  for (int I = 0; I < 999; ++I) Deep += "</Node>";
  Deep += "</ProjectTree>";
  WriteWholeFile(Dir / "deep.dat", Deep);
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "deep.dat");
  T.DataModuleSaveToFile(Dir / "deep.out");
  const std::string Out = ReadWholeFile(Dir / "deep.out");
  EXPECT_EQ(Out.size(), Deep.size());
  EXPECT_TRUE(Out == Deep);  // not shown: 20 kilobytes
}

TEST(ProjectTree, MissingAttributesAreEmptyAndABadCostIsZero) {
  TTempDir Dir;
  WriteWholeFile(Dir / "t.dat",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectTree><Node><Node Caption=\"x\" "
                 "SavedCost=\"abc\"/></Node></ProjectTree>");
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "t.dat");
  EXPECT_EQ(T.Get_RootNode().Get_Name(), "");
  EXPECT_EQ(T.Get_RootNode().Get_SavedCost(), 0);
  EXPECT_EQ(T.Get_RootNode().Get_Items(0).Get_Caption(), "x");
  EXPECT_EQ(T.Get_RootNode().Get_Items(0).Get_SavedCost(), 0);
}

// The tree as the document model reads it: the document element's Node
// children (exactly one) and below each node its Node children, attributes
// absent or present; "" and Error set when it is no tree.
std::string ModelTree(const std::string& File, std::string& Error) {
  Ref<IXMLDocument> Doc;
  try {
    Doc = LoadXMLDocumentFile(File);
  } catch (const Exception& E) {
    Error = "无法读取项目树 " + File + "：" + E.Message();
    return "";
  }
  auto Nodes = [](const Ref<IXMLNode>& Parent) {
    std::vector<Ref<IXMLNode>> Out;
    for (int32_t I = 0; I < Parent->GetChildNodes()->GetCount(); ++I) {
      Ref<IXMLNode> C = Parent->GetChildNodes()->GetNode(I);
      if (C->GetNodeType() == ntElement && C->GetName() == "Node") Out.push_back(C);
    }
    return Out;
  };
  Ref<IXMLNode> Top = Doc->GetDocumentElement();
  std::vector<Ref<IXMLNode>> Roots;
  if (Top && Top->GetName() == "ProjectTree") Roots = Nodes(Top);
  if (Roots.size() != 1) {
    Error = File + " 不是项目树文件";
    return "";
  }
  std::function<std::string(const Ref<IXMLNode>&)> Shape = [&](const Ref<IXMLNode>& X) {
    std::string S;
    for (const char* A : {"Name", "Caption", "Id"})
      S += X->HasAttribute(A) ? X->GetAttributes()->GetItemsByName(A)->GetAsString() + "|" : "-|";
    // A cost goes back in its shortest form.
    S += X->HasAttribute("SavedCost")
             ? CostOf(XMLStrToFloat(X->GetAttributes()->GetItemsByName("SavedCost")->GetAsString())) + "|"
             : "-|";
    S += "{";
    for (const Ref<IXMLNode>& C : Nodes(X)) S += Shape(C) + ";";
    return S + "}";
  };
  return Shape(Roots[0]);
}

// The same of a loaded tree, read through its nodes and written back.
std::string LoadedTree(const std::string& File, std::string& Error) {
  TProjectTree T;
  try {
    T.DataModuleLoadFromFile(File);
  } catch (const EProjectTree& E) {
    Error = E.Message();
    return "";
  }
  T.DataModuleSaveToFile(File + ".out");
  // Written back, every attribute a node was read with is there again.
  std::string Written;
  const std::string Back = ModelTree(File + ".out", Written);
  std::function<std::string(const TProjectTreeNode&)> Texts = [&](const TProjectTreeNode& N) {
    std::string S = N.Get_Name() + "," + N.Get_Caption() + "," + N.Get_Id() + "," + CostOf(N.Get_SavedCost()) + "{";
    for (int I = 0; I < N.Get_Count(); ++I) S += Texts(N.Get_Items(I)) + ";";
    return S + "}";
  };
  return Back + " / " + Texts(T.Get_RootNode());
}

// The tree of ModelTree as the nodes give it: absent texts empty, the cost
// a number.
std::string ModelTexts(const std::string& File) {
  Ref<IXMLDocument> Doc = LoadXMLDocumentFile(File);
  std::function<std::string(const Ref<IXMLNode>&)> Texts = [&](const Ref<IXMLNode>& X) {
    auto Text = [&](const char* A) {
      return X->HasAttribute(A) ? X->GetAttributes()->GetItemsByName(A)->GetAsString() : std::string();
    };
    std::string S = Text("Name") + "," + Text("Caption") + "," + Text("Id") + "," +
                    CostOf(XMLStrToFloat(Text("SavedCost"))) + "{";
    for (int32_t I = 0; I < X->GetChildNodes()->GetCount(); ++I) {
      Ref<IXMLNode> C = X->GetChildNodes()->GetNode(I);
      if (C->GetNodeType() == ntElement && C->GetName() == "Node") S += Texts(C) + ";";
    }
    return S + "}";
  };
  Ref<IXMLNode> Root;
  Ref<IXMLNode> Top = Doc->GetDocumentElement();
  for (int32_t I = 0; I < Top->GetChildNodes()->GetCount(); ++I)
    if (Top->GetChildNodes()->GetNode(I)->GetName() == "Node") Root = Top->GetChildNodes()->GetNode(I);
  return Texts(Root);
}

// The tree is read element by element, not as a document; it is the tree
// the document model reads, for every shape a file may take: the texts,
// costs and nesting of its nodes, which attributes each had (written back
// as read), and the same refusal of what is no tree. (Character
// references, which the document model keeps as they stand, and a comment
// behind the tree, which it refuses, the tree reads as every XML reader
// does: see AWellFormedTreeReadsAsExpatReadsIt.)
TEST(ProjectTree, ReadsTheTreeTheDocumentModelReads) {
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    const char* Shape;
    std::string Text;
  } Cases[] = {
      {"the fixture's", MakeProjectTreeXML(SampleTree())},
      {"indented, comments and text between",
       Head + "\r\n<ProjectTree>\r\n  <!-- c > d --><Node Name=\"R\">text<![CDATA[<Node/>]]>\r\n    <Node Name=\"U\" "
              "Id=\"u.cbx\"\tSavedCost=\"2.5\"/>\r\n  </Node>\r\n</ProjectTree>\r\n"},
      {"other elements and the nodes inside them passed over",
       Head + "<ProjectTree><Other><Node Name=\"no\"/></Other><Node Name=\"R\"><Item><Node Name=\"no\"/></Item>"
              "<Node Name=\"yes\"><node Name=\"case\"/></Node></Node><Nodes/></ProjectTree>"},
      {"escaped texts, single quotes, names in another case, one attribute twice",
       Head + "<ProjectTree><Node Name='a &amp; \"b\"' caption=\"&lt;c&gt;&amp;\" ID=\"u&apos;1\" Name=\"again\" "
              "SavedCost=\" 12\"/></ProjectTree>"},
      {"costs of every form", Head + "<ProjectTree><Node SavedCost=\"1e3\"><Node SavedCost=\"-0\"/><Node SavedCost=\"$1F\"/>"
                                     "<Node SavedCost=\"\"/><Node SavedCost=\"0.1\"/></Node></ProjectTree>"},
      {"end tags of other names", Head + "<ProjectTree><Node Name=\"R\"><Node Name=\"A\"></x></y></ProjectTree>"},
      {"a second top-level element read into the first",
       Head + "<Tree><Node Name=\"R\"/></Tree><ProjectTree><Node Name=\"S\"/></ProjectTree>"},
      {"a second document element of no tree", Head + "<ProjectTree><Node Name=\"R\"/></ProjectTree><Tree/>"},
      {"a byte-order mark", "\xEF\xBB\xBF" + MakeProjectTreeXML(SampleTree())},
      {"code page 936", "<?xml version=\"1.0\" encoding=\"GBK\"?><ProjectTree><Node Caption=\"" +
                            UTF8ToCP936("建设项目") + "\"/></ProjectTree>"},
      {"UTF-16", "\xFF\xFE" + UTF8ToUTF16LEBytes("<ProjectTree><Node Caption=\"土建\"/></ProjectTree>")},
      {"no tree: two roots", Head + "<ProjectTree><Node/><Other/><Node/></ProjectTree>"},
      {"no tree: two roots in two top-level elements", Head + "<ProjectTree><Node/></ProjectTree><ProjectTree><Node/></ProjectTree>"},
      {"no tree: another element", Head + "<Tree><Node/></Tree>"},
      {"no tree: the root inside another element", Head + "<ProjectTree><Other><Node/></Other></ProjectTree>"},
      {"no tree: nothing", ""},
      {"no XML: cut short", Head + "<ProjectTree><Node Name=\"R\"><Node/>"},
      {"no XML: a bad attribute", Head + "<ProjectTree><Node Name=\"R/></ProjectTree>"},
      {"no XML: bytes of no encoding", Head + "<ProjectTree><Node Name=\"\xFF\"/></ProjectTree>"},
      {"no XML: too deep", Head + "<ProjectTree>" + [] {
         std::string S;
         for (int I = 0; I < TXMLParser::MaxDepth; ++I) S += "<Node>";
         return S;
       }()},
  };
  TTempDir Dir;
  const std::string File = Dir / "ProjectTree.dat";
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shape);
    WriteWholeFile(File, C.Text);
    std::string ModelError, LoadedError;
    const std::string Model = ModelTree(File, ModelError);
    const std::string Loaded = LoadedTree(File, LoadedError);
    EXPECT_EQ(LoadedError, ModelError);
    if (!ModelError.empty()) continue;
    EXPECT_EQ(Loaded, Model + " / " + ModelTexts(File));
  }
}

// The fuzzer's find: a NUL byte in a node's text is read as it stands, but
// the reader drops every NUL of a text that holds an escaped character, so
// a text written escaped ("'" as "&apos;" in the find) lost the byte on the
// next reading, and one that stood escaped in the file lost it on this one.
// Each text goes back as it stood in the file: the tree reads back as it
// read, and written again it gives the same bytes.
TEST(ProjectTree, ATextIsWrittenBackAsItStoodWithEveryNulByte) {
  using namespace std::string_literals;
  const struct {
    const char* Where;
    std::string Attribute;  // as it stands in the file
    std::string Text;       // as the tree gives it
    std::string Written;    // as it is written back
  } Cases[] = {
      {"the find: Id, with a bare apostrophe", "Id=\"0\x01\0\0os;' N\""s, "0\x01\0\0os;' N"s, ""},
      {"Name", "Name=\"a\0b\""s, "a\0b"s, ""},
      {"Caption, with a bare apostrophe", "Caption=\"a'\0b\""s, "a'\0b"s, ""},
      {"Name, with a bare less-than sign", "Name=\"a<\0b\""s, "a<\0b"s, ""},
      // Read without the byte, which the file keeps all the same.
      {"Id, beside an escaped ampersand", "Id=\"a&amp;\0b\""s, "a&b", ""},
      {"Caption, between escaped quotes", "Caption=\"&quot;\0&apos;\""s, "\"'", ""},
      {"Caption in single quotes, with a double quote", "Caption='say \"hi\"\0'"s, "say \"hi\"",
       "Caption=\"say &quot;hi&quot;\0\""s},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    WriteWholeFile(Dir / "in.dat", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"R\"><Node " +
                                       C.Attribute + "/></Node></ProjectTree>");
    TProjectTree T;
    T.DataModuleLoadFromFile(Dir / "in.dat");
    auto Texts = [](const TProjectTree& Tree) {
      const TProjectTreeNode& U = Tree.Get_RootNode().Get_Items(0);
      return U.Get_Name() + "|" + U.Get_Caption() + "|" + U.Get_Id();
    };
    const std::string Read = Texts(T);
    EXPECT_NE(Read.find(C.Text), std::string::npos);
    T.Get_RootNode().Set_SavedCost(5);
    T.DataModuleSaveToFile(Dir / "out.dat");
    const std::string Out = ReadWholeFile(Dir / "out.dat");
    EXPECT_NE(Out.find(" " + (C.Written.empty() ? C.Attribute : C.Written) + "/>"), std::string::npos) << Out;
    TProjectTree Back;
    Back.DataModuleLoadFromFile(Dir / "out.dat");
    EXPECT_TRUE(Texts(Back) == Read);
    EXPECT_EQ(Back.Get_RootNode().Get_SavedCost(), 5);
    Back.DataModuleSaveToFile(Dir / "again.dat");
    EXPECT_TRUE(ReadWholeFile(Dir / "again.dat") == Out);
  }
}

// Our reader takes a '<' in a value, or an '&' that begins no reference
// (bare, an entity no document defines, a character no document may hold),
// as it stands; no other XML reader takes such a file. Written back, the
// tree is a document expat reads, its texts as our reader read them, and
// written again it gives the same bytes. A text with a NUL byte stays as it
// stood (see above), and so do references every reader takes.
TEST(ProjectTree, TextsNoXMLReaderTakesAreWrittenBackWellFormed) {
  const struct {
    const char* Where;
    std::string Value;  // as it stands in the file, in double quotes
    std::string Read;   // as the tree and expat give it back
  } Cases[] = {
      {"a less-than sign", "a<b", "a<b"},
      {"a bare ampersand", "p & q; r", "p & q; r"},
      {"an ampersand at the end", "A&", "A&"},
      {"an undefined entity", "x&nbsp;y", "x&nbsp;y"},
      {"a reference to NUL", "x&#0;y", "x&#0;y"},
      {"a reference to a surrogate", "x&#xD800;y", "x&#xD800;y"},
      {"a reference to a control character", "x&#1;y", "x&#1;y"},
      {"a reference past the last character", "x&#x110000;y", "x&#x110000;y"},
      {"a reference of no digits", "x&#x;y&#;", "x&#x;y&#;"},
      {"a reference spelt in capitals, an entity without its semicolon", "&#X41;&AMP;&amp", "&#X41;&AMP;&amp"},
      {"escaped beside bare", "&lt;a&amp;<b&", "<a&<b&"},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    WriteWholeFile(Dir / "in.dat", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"R\"><Node Name=\"" +
                                       C.Value + "\" Caption=\"c" + C.Value + "\" Id=\"u.cbx\"/></Node></ProjectTree>");
    TProjectTree T;
    T.DataModuleLoadFromFile(Dir / "in.dat");
    EXPECT_EQ(T.Get_RootNode().Get_Items(0).Get_Name(), C.Read);
    T.Get_RootNode().Set_SavedCost(5);
    T.DataModuleSaveToFile(Dir / "out.dat");
    // expat's names and captions of the nodes, one per line.
    WriteWholeFile(Dir / "expat.py",
                   "import sys, xml.parsers.expat\n"
                   "p = xml.parsers.expat.ParserCreate()\n"
                   "out = open(sys.argv[2], 'w', encoding='utf-8')\n"
                   "p.StartElementHandler = lambda n, a: out.write(a.get('Name', '') + '|' + a.get('Caption', '') + "
                   "'\\n' if n == 'Node' else '')\n"
                   "p.Parse(open(sys.argv[1], 'rb').read(), True)\n");
    ASSERT_EQ(RunCommand("python3 " + Dir / "expat.py" + " " + Dir / "out.dat" + " " + Dir / "expat.txt"), 0)
        << ReadWholeFile(Dir / "out.dat");
    EXPECT_EQ(ReadWholeFile(Dir / "expat.txt"), "R|\n" + C.Read + "|c" + C.Read + "\n");
    TProjectTree Back;
    Back.DataModuleLoadFromFile(Dir / "out.dat");
    const TProjectTreeNode& U = Back.Get_RootNode().Get_Items(0);
    EXPECT_EQ(U.Get_Name(), C.Read);
    EXPECT_EQ(U.Get_Caption(), "c" + C.Read);
    Back.DataModuleSaveToFile(Dir / "again.dat");
    EXPECT_TRUE(ReadWholeFile(Dir / "again.dat") == ReadWholeFile(Dir / "out.dat"));
  }
  // Spellings every reader takes go back as they stood.
  const std::string Kept = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"&#65;&#x4E2D;&#xA;&#9;"
                           "&amp;&lt;&gt;&quot;&apos;'\" Caption=\"&#x10FFFF;&#xFFFD;&#x0000000000041;\"/></ProjectTree>";
  WriteWholeFile(Dir / "kept.dat", Kept);
  TProjectTree K;
  K.DataModuleLoadFromFile(Dir / "kept.dat");
  K.DataModuleSaveToFile(Dir / "kept.out");
  EXPECT_EQ(ReadWholeFile(Dir / "kept.out"), Kept);
}

// Every node's Name, Caption and Id as expat reads File, in the order of
// the file, each in hexadecimal; "" and Error set when expat refuses it.
std::string ExpatTexts(const TTempDir& Dir, const std::string& File, std::string& Error) {
  WriteWholeFile(Dir / "texts.py",
                 "import sys, xml.parsers.expat\n"
                 "p = xml.parsers.expat.ParserCreate()\n"
                 "out = []\n"
                 "def start(n, a):\n"
                 "    if n == 'Node':\n"
                 "        out.append('|'.join(a.get(k, '').encode('utf-8').hex() for k in ('Name', 'Caption', 'Id')))\n"
                 "p.StartElementHandler = start\n"
                 "try:\n"
                 "    p.Parse(open(sys.argv[1], 'rb').read(), True)\n"
                 "except xml.parsers.expat.ExpatError as e:\n"
                 "    open(sys.argv[2], 'w').write('error: ' + str(e))\n"
                 "    sys.exit(0)\n"
                 "open(sys.argv[2], 'w').write(';'.join(out))\n");
  if (RunCommand("python3 " + Dir / "texts.py" + " " + File + " " + Dir / "texts.txt") != 0) {
    Error = "python3 failed";
    return "";
  }
  const std::string Out = ReadWholeFile(Dir / "texts.txt");
  if (Out.rfind("error: ", 0) == 0) Error = Out;
  return Error.empty() ? Out : "";
}

// The same of a loaded tree, its nodes walked in the order of the file.
std::string TreeTexts(const TProjectTree& T) {
  auto Hex = [](const std::string& S) {
    static const char* const Digits = "0123456789abcdef";
    std::string H;
    for (unsigned char C : S) {
      H += Digits[C >> 4];
      H += Digits[C & 15];
    }
    return H;
  };
  std::string Out;
  std::function<void(const TProjectTreeNode&)> Walk = [&](const TProjectTreeNode& N) {
    if (!Out.empty()) Out += ';';
    Out += Hex(N.Get_Name()) + "|" + Hex(N.Get_Caption()) + "|" + Hex(N.Get_Id());
    for (int I = 0; I < N.Get_Count(); ++I) Walk(N.Get_Items(I));
  };
  Walk(T.Get_RootNode());
  return Out;
}

// A well-formed tree reads as expat reads it: a '>' in a value in either
// kind of quotes, references, white space in a value (a blank, as XML reads
// it), and markup of other kinds around the nodes. Written back, expat and
// we read it the same again, and written once more it keeps its bytes.
TEST(ProjectTree, AWellFormedTreeReadsAsExpatReadsIt) {
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    const char* Shape;
    std::string Text;
  } Cases[] = {
      {"a '>' in double quotes",
       Head + "<ProjectTree><Node Name=\"a>b\" Caption=\"x > y >\"><Node Name=\">\" Id=\"u>.cbx\"/></Node>"
              "</ProjectTree>"},
      {"a '>' in single quotes",
       Head + "<ProjectTree><Node Name='a>b' Caption='>'><Node Name='c>' Id='u>.cbx'/></Node></ProjectTree>"},
      {"quotes of the other kind beside a '>'",
       Head + "<ProjectTree><Node Name=\"it's > 'x'\" Caption='say \"a>b\"' Id=\"'>'\"/></ProjectTree>"},
      {"a '>' in the texts between the nodes",
       Head + "<ProjectTree>a > b<Node Name=\"R\">c &gt; d > &amp; &#65;<Node Name=\"c\"/> ]&gt; > </Node>"
              "</ProjectTree>"},
      {"character references",
       Head + "<ProjectTree><Node Name=\"&#65;&#x4E2D;&#x10FFFF;&#xFFFD;\" Caption=\"&#9;&#10;&#13;x&#32;\" "
              "Id=\"&#x0000041;&#000066;.cbx\"/></ProjectTree>"},
      {"the predefined entities",
       Head + "<ProjectTree><Node Name='&lt;&gt;&amp;&quot;&apos;' Caption=\"&amp;amp;&amp;#65;\"/></ProjectTree>"},
      {"white space around the equals signs",
       Head + "<ProjectTree><Node Name = \"a>b\"\tCaption\r\n=\r\n'c'\nId\t=\"u.cbx\"/></ProjectTree>"},
      {"white space in values",
       Head + "<ProjectTree><Node Name=\"a\tb\nc\r\nd\re\" Caption='\t\r\n'/></ProjectTree>"},
      {"instructions, comments and a declaration of the document type around the nodes",
       Head + "<?xml-stylesheet href=\"a>b\"?><!DOCTYPE ProjectTree><!-- > --><ProjectTree><?pi x > y?>"
              "<Node Name=\"R\"><!-- '>' --><?pi a'b > c?><Node Name=\"U>\"/></Node></ProjectTree>"},
      {"comments and instructions behind the tree",
       Head + "<ProjectTree><Node Name=\"R\"/></ProjectTree>\r\n<!-- written > by hand -->\r\n<?pi x?><!---->"},
      {"nodes inside a comment and a CDATA section that a '>' opens",
       Head + "<ProjectTree><!--><Node Name=\"no\"/>--><Node Name=\"R\"><![CDATA[>]]><![CDATA[ ><Node Name=\"no\"/>]]>"
              "<!-- ><Node Name=\"no\"/> --><Node Name=\"U\"/></Node></ProjectTree>"},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shape);
    WriteWholeFile(Dir / "in.dat", C.Text);
    std::string ExpatError;
    const std::string Expat = ExpatTexts(Dir, Dir / "in.dat", ExpatError);
    ASSERT_EQ(ExpatError, "");
    TProjectTree T;
    ASSERT_NO_THROW(T.DataModuleLoadFromFile(Dir / "in.dat"));
    EXPECT_EQ(TreeTexts(T), Expat);
    T.Get_RootNode().Set_SavedCost(5);
    T.DataModuleSaveToFile(Dir / "out.dat");
    EXPECT_EQ(ExpatTexts(Dir, Dir / "out.dat", ExpatError), Expat) << ReadWholeFile(Dir / "out.dat");
    EXPECT_EQ(ExpatError, "");
    TProjectTree Back;
    Back.DataModuleLoadFromFile(Dir / "out.dat");
    EXPECT_EQ(TreeTexts(Back), Expat);
    Back.DataModuleSaveToFile(Dir / "again.dat");
    EXPECT_EQ(ReadWholeFile(Dir / "again.dat"), ReadWholeFile(Dir / "out.dat"));
  }
}

// A tree file that cannot be opened (gone, a folder or a FIFO at its name)
// is told in the user's words: no stream's English words reach a box.
TEST(ProjectTree, ATreeFileThatCannotBeOpenedIsToldInTheUsersWords) {
  const struct {
    const char* Name;
    std::function<bool(const std::string&)> Plant;
    std::string Why;
  } Cases[] = {
      {"nothing", [](const std::string&) { return true; }, "文件或文件夹不存在"},
      {"a folder", [](const std::string& P) { return ::mkdir(P.c_str(), 0700) == 0; }, "这是一个文件夹"},
      {"a FIFO", [](const std::string& P) { return ::mkfifo(P.c_str(), 0600) == 0; }, "它不是普通文件"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const std::string File = Dir / "ProjectTree.dat";
    ASSERT_TRUE(C.Plant(File));
    TProjectTree T;
    std::string Message;
    try {
      T.DataModuleLoadFromFile(File);
    } catch (const EProjectTree& E) {
      Message = E.Message();
    }
    EXPECT_EQ(Message, "无法读取项目树 " + File + "：" + C.Why);
  }
}

TEST(ProjectTree, RefusesWhatIsNoTreeAndCallsOutOfRange) {
  TTempDir Dir;
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct TCase {
    const char* Name;
    const char* File;  // nullptr: not written
    std::string Text;
  } Cases[] = {
      {"missing", nullptr, ""},
      {"empty", "e.dat", ""},
      {"no xml", "b.dat", "PK\x03\x04 binary"},
      {"another element", "o.dat", Head + "<Tree><Node/></Tree>"},
      {"no root node", "n.dat", Head + "<ProjectTree/>"},
      {"two root nodes", "t.dat", Head + "<ProjectTree><Node/><Node/></ProjectTree>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string File = Dir / (C.File ? C.File : "none.dat");
    if (C.File) WriteWholeFile(File, C.Text);
    TProjectTree T;
    EXPECT_THROW(T.DataModuleLoadFromFile(File), EProjectTree);
    EXPECT_THROW(T.Get_RootNode(), EProjectTree);
  }

  WriteWholeFile(Dir / "ok.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  EXPECT_THROW(T.Get_RootNode(), EProjectTree);  // nothing loaded yet
  T.DataModuleLoadFromFile(Dir / "ok.dat");
  for (int Index : {-1, 2}) EXPECT_THROW(T.Get_RootNode().Get_Items(Index), EProjectTree) << Index;
  T.FreeDataModule();
  EXPECT_THROW(T.Get_RootNode(), EProjectTree);
}

}  // namespace
