#include "Interfaces.h"

#include <gtest/gtest.h>

namespace {

class IShape : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{11111111-2222-3333-4444-555555555555}");
  virtual int Sides() = 0;
};
class INamed : public virtual IInterface {
public:
  virtual std::string Name() = 0;
};

int Alive = 0;

void TakeAndDrop(IInterface* P) { Ref<IInterface> Tmp(P); }

class TSquare : public TInterfacedObject, public IShape, public INamed {
public:
  TSquare() {
    ++Alive;
    TakeAndDrop(static_cast<IShape*>(this));
  }
  ~TSquare() override { --Alive; }
  int Sides() override { return 4; }
  std::string Name() override { return "square"; }
};

}  // namespace

TEST(Interfaces, GuidText) {
  constexpr TGUID G = MakeGUID("{EFD4609A-50CF-4127-AB17-ED42CBBB0F08}");
  EXPECT_EQ(G.ToString(), "{EFD4609A-50CF-4127-AB17-ED42CBBB0F08}");
  EXPECT_EQ(TGUID::FromString("{efd4609a-50cf-4127-ab17-ed42cbbb0f08}"), G);
  EXPECT_THROW(TGUID::FromString("{EFD4609A-50CF-4127-AB17-ED42CBBB0F0}"), EConvertError);
  EXPECT_NE(TGUID::Create(), TGUID::Create());
  EXPECT_TRUE(TGUID().IsEmpty());
}

TEST(Interfaces, ConstructionSurvivesAReferenceTakenInside) {
  TSquare* S = New<TSquare>();
  EXPECT_EQ(Alive, 1);
  EXPECT_EQ(S->RefCount(), 0);
  {
    Ref<IShape> A(S);
    Ref<INamed> B;
    EXPECT_TRUE(Supports(A, B));
    EXPECT_EQ(B->Name(), "square");
    EXPECT_EQ(S->RefCount(), 2);
    EXPECT_THROW(S->Free(), Exception);
    EXPECT_EQ(InterfaceToObject(A), static_cast<TObject*>(S));
    EXPECT_EQ(S->ClassName(), "TSquare");
  }
  EXPECT_EQ(Alive, 0);

  TSquare* Free = New<TSquare>();
  Free->Free();
  EXPECT_EQ(Alive, 0);
  EXPECT_EQ(InterfaceToObject(static_cast<IInterface*>(nullptr)), nullptr);
}

TEST(Interfaces, QueryInterfaceAnswersIInterfaceOnly) {
  Ref<IShape> S = MakeRef<TSquare>();
  void* P = nullptr;
  EXPECT_EQ(S->QueryInterface(IShape::IID, &P), E_NOINTERFACE);
  EXPECT_EQ(P, nullptr);
  ASSERT_EQ(S->QueryInterface(IInterface::IID, &P), S_OK);
  static_cast<IInterface*>(P)->_Release();
}
