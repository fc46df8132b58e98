// Base classes of the functions the program adds to the expression engine:
// the part every function or operator shares (IKexCustomFunction) and a
// function with argument handling (IKexFunction), whose Execute evaluates
// the arguments in order and stops at the first invalid one, so a function
// body never sees an argument the engine could not compute.
#pragma once

#include <cstdint>
#include <string>

#include "KexIntf.h"
#include "LumenClasses.h"

class TKexFunctionBase : public TLumenRefCntIntfObject, public virtual IKexCustomFunction {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  virtual bool GetAnsiNulls();
  bool IsAbstract() override { return false; }
  std::string Catalog() override;
  std::string Description() override { return {}; }
  TKexFuncType FuncType() override = 0;
  std::string Name() override = 0;
  uint8_t Priority() override = 0;
  uint8_t ResultDataType() override = 0;

  Ref<IKexDataTypeCenter> GetDataTypeCenter() final;
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) final { FDataTypeCenter = Value; }

protected:
  Ref<IKexDataTypeCenter> FDataTypeCenter;
};

class TKexCustomFunction : public TKexFunctionBase, public virtual IKexFunction {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  TKexFuncType FuncType() override { return ftFunction; }
  uint8_t Priority() override { return fpFunction; }
  std::string ParamProposal() override { return {}; }
  virtual void DoExecute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result);
  TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) override = 0;
  void Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) override;
};
