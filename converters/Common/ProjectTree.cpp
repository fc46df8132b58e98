#include "ProjectTree.h"

#include <charconv>

#include "LumenXMLUtils.h"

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

std::string Attr(const Ref<IXMLNode>& Node, const char* Name) {
  // Reading an absent attribute would add it: ask first.
  return Node->HasAttribute(Name) ? Node->GetAttributes()->GetItemsByName(Name)->GetAsString() : std::string();
}

// Element children named Node, in order.
std::vector<Ref<IXMLNode>> NodeChildren(const Ref<IXMLNode>& Parent) {
  std::vector<Ref<IXMLNode>> Out;
  Ref<IXMLNodeList> List = Parent->GetChildNodes();
  for (int32_t I = 0; I < List->GetCount(); ++I) {
    Ref<IXMLNode> C = List->GetNode(I);
    if (C->GetNodeType() == ntElement && C->GetName() == SNodeElement) Out.push_back(C);
  }
  return Out;
}

void SetAttrs(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Caption, const std::string& Id,
              double Cost) {
  Ref<IXMLNodeAttributes> A = Node->GetAttributes();
  A->Add("Name")->SetAsString(Name);
  A->Add("Caption")->SetAsString(Caption);
  if (!Id.empty()) A->Add("Id")->SetAsString(Id);
  A->Add("SavedCost")->SetAsString(CostText(Cost));
}

void WriteSpec(const Ref<IXMLNode>& Parent, const TProjectTreeSpec& S) {
  Ref<IXMLNode> Node = Parent->AddChild(SNodeElement);
  SetAttrs(Node, S.Name, S.Caption, S.Id, S.SavedCost);
  for (const TProjectTreeSpec& C : S.Items) WriteSpec(Node, C);
}

}  // namespace

TProjectTreeNode& TProjectTreeNode::Get_Items(int Index) const {
  if (Index < 0 || Index >= Get_Count())
    throw EProjectTree(Format("项目树节点 %s 没有第 %d 个子节点", FName.c_str(), Index));
  return *FItems[size_t(Index)];
}

void TProjectTree::CreateDataModule() { FRoot = std::make_unique<TProjectTreeNode>(); }

void TProjectTree::DataModuleLoadFromFile(const std::string& FileName) {
  FRoot.reset();
  Ref<IXMLDocument> Doc;
  try {
    Doc = LoadXMLDocumentFile(FileName);
  } catch (const Exception& E) {
    throw EProjectTree(Format("无法读取项目树 %s：%s", FileName.c_str(), E.Message().c_str()));
  }
  Ref<IXMLNode> Top = Doc->GetDocumentElement();
  std::vector<Ref<IXMLNode>> Roots;
  if (Top && Top->GetName() == SRootElement) Roots = NodeChildren(Top);
  if (Roots.size() != 1) throw EProjectTree(Format("%s 不是项目树文件", FileName.c_str()));

  auto Root = std::make_unique<TProjectTreeNode>();
  // Iterative, so that no file can exhaust the stack by nesting deeply.
  std::vector<std::pair<Ref<IXMLNode>, TProjectTreeNode*>> Pending{{Roots[0], Root.get()}};
  while (!Pending.empty()) {
    auto [X, N] = Pending.back();
    Pending.pop_back();
    N->FName = Attr(X, "Name");
    N->FCaption = Attr(X, "Caption");
    N->FId = Attr(X, "Id");
    N->FSavedCost = XMLStrToFloat(Attr(X, "SavedCost"));
    N->FHasName = X->HasAttribute("Name");
    N->FHasCaption = X->HasAttribute("Caption");
    N->FHasId = X->HasAttribute("Id");
    N->FHasCost = X->HasAttribute("SavedCost");
    for (const Ref<IXMLNode>& C : NodeChildren(X)) {
      N->FItems.push_back(std::make_unique<TProjectTreeNode>());
      Pending.push_back({C, N->FItems.back().get()});
    }
  }
  FRoot = std::move(Root);
}

TProjectTreeNode& TProjectTree::Get_RootNode() const {
  if (!FRoot) throw EProjectTree("项目树未加载");
  return *FRoot;
}

void TProjectTree::DataModuleSaveToFile(const std::string& FileName) const {
  const TProjectTreeNode& Root = Get_RootNode();
  Ref<IXMLDocument> Doc = NewXMLDocument(true, false);
  Doc->SetEncoding("UTF-8");
  Ref<IXMLNode> Top = Doc->CreateElement(SRootElement);
  // Parents before children, children in order.
  std::vector<std::pair<const TProjectTreeNode*, Ref<IXMLNode>>> Pending{{&Root, Top}};
  while (!Pending.empty()) {
    auto [N, Parent] = Pending.back();
    Pending.pop_back();
    Ref<IXMLNode> X = Parent->AddChild(SNodeElement);
    Ref<IXMLNodeAttributes> A = X->GetAttributes();
    if (N->FHasName) A->Add("Name")->SetAsString(N->FName);
    if (N->FHasCaption) A->Add("Caption")->SetAsString(N->FCaption);
    if (N->FHasId || !N->FId.empty()) A->Add("Id")->SetAsString(N->FId);
    if (N->FHasCost) A->Add("SavedCost")->SetAsString(CostText(N->FSavedCost));
    for (auto It = N->FItems.rbegin(); It != N->FItems.rend(); ++It) Pending.push_back({It->get(), X});
  }
  Doc->SaveToFile(FileName);
}

std::string MakeProjectTreeXML(const TProjectTreeSpec& Root) {
  // As DataModuleSaveToFile writes it.
  Ref<IXMLDocument> Doc = NewXMLDocument(true, false);
  Doc->SetEncoding("UTF-8");
  Ref<IXMLNode> Top = Doc->CreateElement(SRootElement);
  WriteSpec(Top, Root);
  return Doc->GetXML();
}
