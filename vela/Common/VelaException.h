// Exceptions of the data platform: callers tell a platform failure from any
// other by its class and read the platform's error code from it.
//
// The formatting forms take the code before the pattern so that the pattern
// and its arguments stay a checked printf-style list, as everywhere else.
#pragma once

#include <cstdint>
#include <string>

#include "Interfaces.h"
#include "SysUtils.h"

class EVelaException : public Exception {
public:
  EVelaException(std::string Msg, int32_t Code) : Exception(std::move(Msg)), FCode(Code) {}
  static EVelaException CreateFmt(int32_t Code, const char* Fmt, ...) __attribute__((format(printf, 2, 3)));

  int32_t GetCode() const noexcept { return FCode; }

private:
  int32_t FCode;
};

// Raised by the engine around field writes. The field is held as its root
// interface until the engine's field interface is declared.
class EVelaFieldException : public EVelaException {
public:
  EVelaFieldException(std::string Msg, Ref<IInterface> Field, int32_t Code)
      : EVelaException(std::move(Msg), Code), FField(std::move(Field)) {}

  const Ref<IInterface>& GetField() const noexcept { return FField; }

private:
  Ref<IInterface> FField;
};

// Raised by the engine for a refused field schema. Both references are held
// as root interfaces until the engine's schema interfaces are declared.
class EVelaFieldSchemaException : public EVelaException {
public:
  EVelaFieldSchemaException(std::string Msg, Ref<IInterface> Schema, Ref<IInterface> FieldSchema,
                            int32_t Code)
      : EVelaException(std::move(Msg), Code), FSchema(std::move(Schema)),
        FFieldSchema(std::move(FieldSchema)) {}

  const Ref<IInterface>& GetSchema() const noexcept { return FSchema; }
  const Ref<IInterface>& GetFieldSchema() const noexcept { return FFieldSchema; }

private:
  Ref<IInterface> FSchema;
  Ref<IInterface> FFieldSchema;
};

// Raised by the data-bound components. The component is not owned and may be
// gone once the raising call has left the stack. Held as the root object
// class until the component class exists.
class EVelaComponentException : public EVelaException {
public:
  EVelaComponentException(std::string Msg, TObject* Component, int32_t Code)
      : EVelaException(std::move(Msg), Code), FComponent(Component) {}

  TObject* GetComponent() const noexcept { return FComponent; }

private:
  TObject* FComponent;
};

[[noreturn]] void RaiseVelaError(const std::string& Msg, int32_t Code);
[[noreturn]] void RaiseVelaErrorFmt(int32_t Code, const char* Fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void RaiseVelaComponentError(const std::string& Msg, TObject* Component, int32_t Code);
[[noreturn]] void RaiseVelaComponentErrorFmt(TObject* Component, int32_t Code, const char* Fmt, ...)
    __attribute__((format(printf, 3, 4)));
