// The engine's root object and the library's entries.
#pragma once

#include "VelaIntf.h"

class TVelaEngineObject : public TInterfacedObject, public IVelaEngine {
public:
  Ref<IVelaModel> CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) override;
  Ref<IVelaTable> CreateTempTable(const std::string& ATableName, const Ref<IVelaModel>& AModel,
                                  const Ref<IKexEngine>& AKexEngine) override;
  Ref<IVelaModelXMLReader> CreateModelXMLReader(bool ASimpleDataIntf) override;
  Ref<IVelaModelXMLWriter> CreateModelXMLWriter() override;
  Ref<IVelaTableXMLReader> CreateTableXMLReader() override;
  Ref<IVelaTableXMLWriter> CreateTableXMLWriter() override;
  Ref<IKexEngine> CreateKexEngine() override;
  Ref<IKexEngine> GetDefaultKexEngine() override;
  std::string GetVersion() override { return "2.5.12"; }
};

// The process-wide engine (created once, safe from any thread).
TVelaEngineObject* VelaDefaultEngine();
// The expression engine models use when none was given.
Ref<IKexEngine> VelaDefaultKexEngine();
