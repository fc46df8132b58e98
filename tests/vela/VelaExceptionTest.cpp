/*
 * Checks the Vela exception family. Each raise routine must throw an exception that carries its
 * formatted message and code, and component exceptions must also keep their component pointer.
 * Formatting must handle long text. Field and schema exceptions must be caught as EVelaException
 * with their interface references intact, and each holds a counted reference while it is in
 * flight.
 */
#include "VelaException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Bare counted object that only serves as a target for interface references; it adds nothing to
// TInterfacedObject.
class TField : public TInterfacedObject {};
class TComponentStub : public TObject {};

}  // namespace

TEST(VelaException, RaiseRoutinesCarryMessageAndCode) {
  TComponentStub Component;
  struct Case {
    const char* Name;
    std::function<void()> Raise;
    std::string Message;
    int32_t Code;
    bool FromComponent;
  };
  // FromComponent says which handler a case must land in. The component routines get the address
  // of the local Component so the handler can compare pointers.
  const Case Cases[] = {
      {"RaiseVelaError", [] { RaiseVelaError("名称不能为空", 1); }, "名称不能为空", 1, false},
      {"RaiseVelaErrorFmt without arguments", [] { RaiseVelaErrorFmt(-1, "下标访问越界"); }, "下标访问越界", -1,
       false},
      {"RaiseVelaErrorFmt", [] { RaiseVelaErrorFmt(27, "字符串[%s]长度超过%d", "abc", 255); },
       "字符串[abc]长度超过255", 27, false},
      {"RaiseVelaComponentError", [&] { RaiseVelaComponentError("组件未激活", &Component, -1); }, "组件未激活",
       -1, true},
      {"RaiseVelaComponentErrorFmt", [&] { RaiseVelaComponentErrorFmt(&Component, 2, "字段[%s]不存在", "F1"); },
       "字段[F1]不存在", 2, true},
  };
  // The component handler must stay before the EVelaException handler. A component exception is
  // also caught as EVelaException (the third raiser in the next test relies on that), so swapping
  // the handlers would skip the component checks.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Raise();
      // Reached only if the raise routine returns normally, which fails the case.
      ADD_FAILURE() << "returned";
    } catch (const EVelaComponentException& E) {
      EXPECT_TRUE(C.FromComponent);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.GetCode(), C.Code);
      EXPECT_EQ(E.GetComponent(), &Component);
    } catch (const EVelaException& E) {
      EXPECT_FALSE(C.FromComponent);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.GetCode(), C.Code);
    }
  }
}

TEST(VelaException, CreateFmtFormatsLongMessages) {
  std::string Long(1000, 'x');
  // The expected text is the argument inside its brackets, 1002 characters in all, so any
  // truncation fails the comparison.
  EVelaException E = EVelaException::CreateFmt(13, "[%s]", Long.c_str());
  EXPECT_EQ(E.Message(), "[" + Long + "]");
  EXPECT_EQ(E.GetCode(), 13);
}

TEST(VelaException, FamilyIsCaughtAsEVelaExceptionWithItsReferences) {
  Ref<IInterface> Field = MakeRef<TField>();
  Ref<IInterface> Schema = MakeRef<TField>();
  Ref<IInterface> FieldSchema = MakeRef<TField>();
  TComponentStub Component;
  const std::function<void()> Raisers[] = {
      [&] { throw EVelaFieldException("写入字段失败", Field, 5); },
      [&] { throw EVelaFieldSchemaException("写入字段失败", Schema, FieldSchema, 5); },
      [&] { throw EVelaComponentException("写入字段失败", &Component, 5); },
  };
  for (const auto& Raise : Raisers) {
    try {
      Raise();
    } catch (const EVelaException& E) {
      EXPECT_EQ(E.GetCode(), 5);
      EXPECT_EQ(E.Message(), "写入字段失败");
      // dynamic_cast picks out the subtype, so each raiser is checked only for the references it
      // carries. An exception of neither type gets only the code and message checks.
      if (auto* F = dynamic_cast<const EVelaFieldException*>(&E)) {
        EXPECT_EQ(F->GetField(), Field);
      }
      if (auto* S = dynamic_cast<const EVelaFieldSchemaException*>(&E)) {
        EXPECT_EQ(S->GetSchema(), Schema);
        EXPECT_EQ(S->GetFieldSchema(), FieldSchema);
      }
    }
  }
  // The exceptions hold counted references of their own while in flight.
  Ref<IInterface> Only = MakeRef<TField>();
  // The raw object is kept so its count can still be read. Only holds the single reference that
  // the final check expects.
  auto* Obj = static_cast<TField*>(InterfaceToObject(Only));
  try {
    throw EVelaFieldException("x", Only, 1);
  } catch (const EVelaFieldException&) {
    // Inside the handler the thrown exception still exists and holds its own reference, so the
    // count is at least Only's plus one.
    EXPECT_GE(Obj->RefCount(), 2);
  }
  // Once the handler ends, the exception object is destroyed and releases its reference, leaving
  // only Only's.
  EXPECT_EQ(Obj->RefCount(), 1);
}
