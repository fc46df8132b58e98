// Model files: our own XML form of a whole model (schema and data). The
// format is described in engine/README.md. The reader treats every file as
// outside input: each name, count and value is checked, and a bad file
// raises EVelaException naming the line and column.
#pragma once

#include <string>
#include <string_view>

#include "VelaIntf.h"

class TVelaModel;

class TVelaModelXMLReader : public TInterfacedObject, public IVelaModelXMLReader {
public:
  void Read(const std::string& FileName, const Ref<IVelaModel>& Model, bool Flag) override;
  void Read(TStream& Stream, const Ref<IVelaModel>& Model, bool Flag) override;
  // Reads model-file text into an empty model; the model is left in gmLoad.
  static void ReadText(std::string_view Text, TVelaModel* Model);
};

class TVelaModelXMLWriter : public TInterfacedObject, public IVelaModelXMLWriter {
public:
  void Write(const std::string& FileName, const Ref<IVelaModel>& Model, bool B1, bool B2) override;
  void Write(TStream& Stream, const Ref<IVelaModel>& Model, bool B1, bool B2) override;
  static std::string WriteText(TVelaModel* Model);
  static void WriteStream(TStream& Stream, TVelaModel* Model);
};
