/*
 * Serves as the engine's root factory, handing out models, temporary tables, XML readers and
 * writers for models and tables, and expression engines behind the engine interfaces. Each factory
 * method builds a fresh object and returns it through its interface reference. VelaDefaultEngine
 * keeps one root object for the whole process, and VelaDefaultKexEngine passes on the expression
 * library's default engine.
 */
#include "VelaEngineRoot.h"

#include "KexEngine.h"
#include "VelaModel.h"
#include "VelaException.h"
#include "VelaModelXML.h"

namespace {

class TVelaTableXMLReaderImpl : public TInterfacedObject, public IVelaTableXMLReader {};
class TVelaTableXMLWriterImpl : public TInterfacedObject, public IVelaTableXMLWriter {};

}  // namespace

Ref<IVelaModel> TVelaEngineObject::CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) {
  return Ref<IVelaModel>(MakeRef<TVelaModel>(ALogCommand, AKexEngine).get());
}

Ref<IVelaTable> TVelaEngineObject::CreateTempTable(const std::string& ATableName, const Ref<IVelaModel>& AModel,
                                                   const Ref<IKexEngine>&) {
  // The temporary table takes its name from ATableName. It is tied to AModel as both owning and
  // temporary model only when AModel is a TVelaModel; any other model leaves those links unset.
  auto T = MakeRef<TVelaTable>(tkTempTable, nullptr);
  T->Schema()->FName = ATableName;
  if (auto* M = dynamic_cast<TVelaModel*>(AModel.get())) {
    T->FModel = M;
    T->FTempModel = M;
  }
  return Ref<IVelaTable>(T.get());
}

Ref<IVelaModelXMLReader> TVelaEngineObject::CreateModelXMLReader(bool) {
  return Ref<IVelaModelXMLReader>(MakeRef<TVelaModelXMLReader>().get());
}

Ref<IVelaModelXMLWriter> TVelaEngineObject::CreateModelXMLWriter() {
  return Ref<IVelaModelXMLWriter>(MakeRef<TVelaModelXMLWriter>().get());
}

Ref<IVelaTableXMLReader> TVelaEngineObject::CreateTableXMLReader() {
  return Ref<IVelaTableXMLReader>(MakeRef<TVelaTableXMLReaderImpl>().get());
}

Ref<IVelaTableXMLWriter> TVelaEngineObject::CreateTableXMLWriter() {
  return Ref<IVelaTableXMLWriter>(MakeRef<TVelaTableXMLWriterImpl>().get());
}

Ref<IKexEngine> TVelaEngineObject::CreateKexEngine() { return KexCreateEngine(); }

Ref<IKexEngine> TVelaEngineObject::GetDefaultKexEngine() {
  return VelaDefaultKexEngine();
}

TVelaEngineObject* VelaDefaultEngine() {
  // A function-local static is created once even when threads race for it.
  static Ref<TVelaEngineObject> Engine = MakeRef<TVelaEngineObject>();
  return Engine.get();
}

Ref<IKexEngine> VelaDefaultKexEngine() { return KexGetDefaultEngine(); }
