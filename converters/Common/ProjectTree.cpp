#include "ProjectTree.h"

#include <algorithm>
#include <charconv>

#include "Classes.h"
#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"
#include "SystemError.h"

namespace {

const char* const SRootElement = "ProjectTree";
const char* const SNodeElement = "Node";

// Costs are written in the shortest form that reads back to the same
// double: a tree written back by a re-pricing keeps every cent.
std::string CostText(double Value) {
  char Buf[64];
  auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
  return std::string(Buf, R.ptr);
}

void SetAttrs(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Caption, const std::string& Id,
              double Cost) {
  Ref<IXMLNodeAttributes> A = Node->GetAttributes();
  A->Add("Name")->SetAsString(Name);
  A->Add("Caption")->SetAsString(Caption);
  if (!Id.empty()) A->Add("Id")->SetAsString(Id);
  A->Add("SavedCost")->SetAsString(CostText(Cost));
}

// The length of the reference the text has at At (its '&'), 0 when it
// begins none that every XML reader takes: one of the five predefined
// entities, or a character reference to a character a document may hold;
// Char gets the character. Only characters a reference may hold are looked
// at, and an '&' is none of them, so the references tried in a text never
// overlap: a text costs its length, whatever '&'s it holds.
size_t ReferenceLength(std::string_view Text, size_t At, std::string& Char) {
  static constexpr struct {
    std::string_view Name;
    char C;
  } Entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  const std::string_view After = Text.substr(At + 1);
  for (const auto& E : Entities)
    if (After.substr(0, E.Name.size()) == E.Name) {
      Char.assign(1, E.C);
      return E.Name.size() + 1;
    }
  if (After.empty() || After[0] != '#') return 0;
  const bool Hex = After.size() > 1 && After[1] == 'x';
  size_t I = Hex ? 2 : 1;
  const size_t First = I;
  uint32_t C = 0;
  bool Over = false;
  for (; I < After.size(); ++I) {
    const char D = After[I];
    uint32_t V;
    if (D >= '0' && D <= '9') {
      V = uint32_t(D - '0');
    } else if (Hex && D >= 'a' && D <= 'f') {
      V = uint32_t(D - 'a' + 10);
    } else if (Hex && D >= 'A' && D <= 'F') {
      V = uint32_t(D - 'A' + 10);
    } else {
      break;
    }
    C = C * (Hex ? 16 : 10) + V;
    if (C > 0x10FFFF) {
      Over = true;
      C = 0x110000;  // stays past every character, whatever digits follow
    }
  }
  if (I == First || I >= After.size() || After[I] != ';' || Over) return 0;
  if (!(C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
        (C >= 0x10000 && C <= 0x10FFFF)))
    return 0;
  Char.clear();
  if (C < 0x80) {
    Char += char(C);
  } else if (C < 0x800) {
    Char += char(0xC0 | (C >> 6));
    Char += char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Char += char(0xE0 | (C >> 12));
    Char += char(0x80 | ((C >> 6) & 0x3F));
    Char += char(0x80 | (C & 0x3F));
  } else {
    Char += char(0xF0 | (C >> 18));
    Char += char(0x80 | ((C >> 12) & 0x3F));
    Char += char(0x80 | ((C >> 6) & 0x3F));
    Char += char(0x80 | (C & 0x3F));
  }
  return I + 2;
}

// A text as it stood in the file, read as every XML reader reads an
// attribute value: references replaced, each white-space character (a line
// end of CR LF as one) a blank. What no XML reader takes (a '<', an '&' of
// no reference) stays as it stands, and a text holding an '&' loses its NUL
// bytes, as the document model's attribute gives its value.
std::string TreeText(std::string_view Text) {
  if (Text.find_first_of("&\t\r\n") == std::string_view::npos) return std::string(Text);
  const bool DropNul = Text.find('&') != std::string_view::npos;
  std::string R, Char;
  R.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '&') {
      if (const size_t Length = ReferenceLength(Text, I, Char)) {
        R += Char;
        I += Length - 1;
        continue;
      }
    } else if (C == '\r') {
      if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
      R += ' ';
      continue;
    } else if (C == '\t' || C == '\n') {
      R += ' ';
      continue;
    } else if (C == '\0' && DropNul) {
      continue;
    }
    R += C;
  }
  return R;
}

void WriteSpec(const Ref<IXMLNode>& Parent, const TProjectTreeSpec& S) {
  Ref<IXMLNode> Node = Parent->AddChild(SNodeElement);
  SetAttrs(Node, S.Name, S.Caption, S.Id, S.SavedCost);
  for (const TProjectTreeSpec& C : S.Items) WriteSpec(Node, C);
}

}  // namespace

TProjectTreeNode& TProjectTreeNode::Get_Items(int Index) const {
  if (Index < 0 || Index >= Get_Count())
    throw EProjectTree(Format("项目树节点 %s 没有第 %d 个子节点", Get_Name().c_str(), Index));
  return FTree->FNodes[FTree->FItems[size_t(FFirst) + size_t(Index)]];
}

std::string TProjectTreeNode::Part(uint64_t Offset, uint32_t Size) const {
  if (Size == 0) return std::string();
  return TreeText(std::string_view(FTree->FText).substr(size_t(FText + Offset), Size));
}

void TProjectTree::CreateDataModule() {
  FreeDataModule();
  FNodes.emplace_back();
  FNodes[0].FTree = this;
}

void TProjectTree::FreeDataModule() {
  // Given back, not kept for the next tree: a large tree's memory goes.
  std::vector<TProjectTreeNode>().swap(FNodes);
  std::vector<uint32_t>().swap(FItems);
  std::string().swap(FText);
}

// Builds the tree from the file's elements as they are read: the document
// element's Node children (one, the root), and below every node its Node
// children; other elements and all they hold are passed over.
class TProjectTreeReader : public IXMLElementSink {
public:
  TProjectTreeReader(TProjectTree& Tree, const std::string& FileName) : FTree(Tree), FFileName(FileName) {}

  void StartElement(TXMLNode& Tag, int Depth) override {
    if (Depth == 0) {
      // Read again by a second top-level element, it keeps its nodes.
      FTopName = Tag.Name();
      FOpen.assign(1, Top);
      return;
    }
    const uint32_t Parent = FOpen.back();
    if (Parent == None || Tag.Name() != SNodeElement) {
      FOpen.push_back(None);
      return;
    }
    if (Parent == Top && ++FRoots > 1) {
      FOpen.push_back(None);  // no tree: counted only
      return;
    }
    if (int64_t(FTree.FNodes.size()) >= ProjectTreeMaxNodes) throw ECobaltTreeTooLarge(FFileName);
    const uint32_t Number = uint32_t(FTree.FNodes.size());
    TProjectTreeNode& N = FTree.FNodes.emplace_back();
    N.FTree = &FTree;
    N.FText = FTree.FText.size();
    N.FHas = 0;
    N.FNameSize = AppendText(Tag, "Name", TProjectTreeNode::HasName, N);
    N.FCaptionSize = AppendText(Tag, "Caption", TProjectTreeNode::HasCaption, N);
    N.FIdSize = AppendText(Tag, "Id", TProjectTreeNode::HasId, N);
    TXMLNodeAttribute* Cost = Tag.FindAttribute("SavedCost");
    if (Cost) N.FHas |= TProjectTreeNode::HasCost;
    N.FSavedCost = Cost ? XMLStrToFloat(Cost->GetAsString()) : 0.0;
    if (Parent != Top) ++FTree.FNodes[Parent].FCount;
    FParents.push_back(Parent);
    FOpen.push_back(Number);
  }

  void EndElement() override { FOpen.pop_back(); }

  // Checks the document and lays out each node's items.
  void Finish(const std::string& FileName) {
    if (FTopName != SRootElement || FRoots != 1) throw EProjectTree(Format("%s 不是项目树文件", FileName.c_str()));
    std::vector<TProjectTreeNode>& Nodes = FTree.FNodes;
    // Every node's items from its FFirst on, in the order of the file; the
    // counts are made again as the items are placed.
    uint32_t First = 0;
    for (TProjectTreeNode& N : Nodes) {
      N.FFirst = First;
      First += N.FCount;
      N.FCount = 0;
    }
    FTree.FItems.resize(First);
    for (uint32_t I = 1; I < Nodes.size(); ++I) {
      TProjectTreeNode& P = Nodes[FParents[I]];
      FTree.FItems[size_t(P.FFirst) + P.FCount++] = I;
    }
  }

  // Room for the nodes the text can hold at most, so that the node list is
  // never copied as it grows.
  void Reserve(std::string_view Text) {
    size_t Count = 0;
    for (size_t At = Text.find("<Node"); At != std::string_view::npos; At = Text.find("<Node", At + 5)) ++Count;
    Count = std::min<size_t>(Count, ProjectTreeMaxNodes);
    FTree.FNodes.reserve(Count);
    FParents.reserve(Count);
    // Attribute values are never longer than the text they came in.
    FTree.FText.reserve(Text.size());
  }

private:
  static constexpr uint32_t None = 0xFFFFFFFF, Top = 0xFFFFFFFE;

  // Appends the attribute's text as it stands in the file (escaped) to the
  // tree's text; its length.
  uint32_t AppendText(TXMLNode& Tag, const char* Name, uint8_t Flag, TProjectTreeNode& N) {
    TXMLNodeAttribute* A = Tag.FindAttribute(Name);
    if (!A) return 0;
    N.FHas |= Flag;
    const std::string& Text = A->Text();
    FTree.FText += Text;
    return uint32_t(Text.size());
  }

  TProjectTree& FTree;
  const std::string& FFileName;
  std::string FTopName;
  int FRoots = 0;
  // Per open element its node, Top for the document element, None for an
  // element of no node.
  std::vector<uint32_t> FOpen;
  // Per node its parent's number (the root's is Top).
  std::vector<uint32_t> FParents;
};

void TProjectTree::DataModuleLoadFromFile(const std::string& FileName) {
  FreeDataModule();
  TProjectTreeReader Reader(*this, FileName);
  try {
    TXMLDocumentText Text;
    {
      TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
      Text = DecodeXMLDocument(File.ReadToEnd(), TXMLOptions());
    }
    Reader.Reserve(Text.View());
    TXMLParser::Scan(Text.View(), Reader, Text.Bias, true);
  } catch (const EProjectTree&) {
    FreeDataModule();
    throw;
  } catch (const ECobaltTreeTooLarge&) {
    FreeDataModule();
    throw;
  } catch (const EStreamError& E) {
    // The stream's words are English: the system's reason in the user's.
    FreeDataModule();
    throw EProjectTree(Format("无法读取项目树 %s：%s", FileName.c_str(), StreamErrorText(E).c_str()));
  } catch (const Exception& E) {
    FreeDataModule();
    throw EProjectTree(Format("无法读取项目树 %s：%s", FileName.c_str(), E.Message().c_str()));
  } catch (...) {
    FreeDataModule();
    throw;
  }
  try {
    Reader.Finish(FileName);
  } catch (...) {
    FreeDataModule();
    throw;
  }
  // The text reserved for the worst case goes back.
  FText.shrink_to_fit();
}

TProjectTreeNode& TProjectTree::Get_RootNode() const {
  if (FNodes.empty()) throw EProjectTree("项目树未加载");
  return FNodes[0];
}

void TProjectTree::DataModuleSaveToFile(const std::string& FileName) const {
  const TProjectTreeNode& Root = Get_RootNode();
  // As the document writer writes an unindented document of UTF-8.
  std::string Out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><";
  Out += SRootElement;
  Out += '>';
  TFileStream File(FileName, fmCreate);
  // Written out as it fills, within a text too: a text of megabytes,
  // escaped, would otherwise be held whole a few times over.
  constexpr size_t FlushSize = 1 << 16;
  auto Flush = [&] {
    if (Out.size() < FlushSize) return;
    File.WriteString(Out);
    Out.clear();
  };
  // A text goes back as it stood in the file, not unescaped and escaped
  // again: the reader drops every NUL byte of a text that holds an escaped
  // character, so a NUL beside a character read bare ("'", or "<" as some
  // writers leave it) would be lost on the next reading, and one beside an
  // escaped character was lost on this one. As it stood, the text reads
  // back as it read, and every byte of it stays. It holds no '"' (the
  // reader keeps one of a value in single quotes escaped), so it cannot end
  // the attribute. A '<', or an '&' that begins no reference, our reader
  // takes as it stands but no other XML reader does, and a '>' only readers
  // that follow quotes take: written escaped, each reads back the same here
  // and the tree stays a document others can read. Not in a text with a NUL
  // byte, which no XML reader takes anyway, and which an escaped character
  // would cost the byte on the next reading.
  std::string Char;
  auto Attribute = [&](const char* Name, std::string_view Text) {
    Out += ' ';
    Out += Name;
    Out += "=\"";
    if (Text.find('\0') != std::string_view::npos) {
      Out += Text;
    } else {
      size_t From = 0;
      for (size_t I = Text.find_first_of("<>&"); I != std::string_view::npos; I = Text.find_first_of("<>&", I + 1)) {
        if (Text[I] == '&' && ReferenceLength(Text, I, Char) > 0) continue;
        Out += Text.substr(From, I - From);
        Out += Text[I] == '<' ? "&lt;" : Text[I] == '>' ? "&gt;" : "&amp;";
        From = I + 1;
        Flush();
      }
      Out += Text.substr(From);
    }
    Out += '"';
  };
  auto Stored = [this](uint64_t At, uint32_t Size) { return std::string_view(FText).substr(size_t(At), Size); };
  // Per open node the next of its items to write.
  std::vector<std::pair<const TProjectTreeNode*, int>> Open;
  auto Start = [&](const TProjectTreeNode& N) {
    Out += '<';
    Out += SNodeElement;
    if (N.FHas & TProjectTreeNode::HasName) Attribute("Name", Stored(N.FText, N.FNameSize));
    if (N.FHas & TProjectTreeNode::HasCaption) Attribute("Caption", Stored(N.FText + N.FNameSize, N.FCaptionSize));
    if ((N.FHas & TProjectTreeNode::HasId) || N.FIdSize > 0)
      Attribute("Id", Stored(N.FText + N.FNameSize + uint64_t(N.FCaptionSize), N.FIdSize));
    if (N.FHas & TProjectTreeNode::HasCost) Attribute("SavedCost", CostText(N.FSavedCost));
    if (N.FCount == 0) {
      Out += "/>";
    } else {
      Out += '>';
      Open.push_back({&N, 0});
    }
    Flush();
  };
  Start(Root);
  while (!Open.empty()) {
    auto& [N, Next] = Open.back();
    if (Next < N->Get_Count()) {
      Start(N->Get_Items(Next++));
      continue;
    }
    Out += "</";
    Out += SNodeElement;
    Out += '>';
    Open.pop_back();
  }
  Out += "</";
  Out += SRootElement;
  Out += '>';
  File.WriteString(Out);
  // A full disk that only the close reports fails the save as well.
  File.Close();
}

std::string MakeProjectTreeXML(const TProjectTreeSpec& Root) {
  // As DataModuleSaveToFile writes it.
  Ref<IXMLDocument> Doc = NewXMLDocument(true, false);
  Doc->SetEncoding("UTF-8");
  Ref<IXMLNode> Top = Doc->CreateElement(SRootElement);
  WriteSpec(Top, Root);
  return Doc->GetXML();
}
