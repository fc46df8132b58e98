// The XML text of a grid setting ("*.Kelp" files and the text kept in a
// form): the writer of the current format and the reader of it and of every
// older one. Values equal to the format's defaults are left out on writing
// and read back as those defaults; the defaults are the format's own, not
// the initial values of a new setting, which differ in places.
#pragma once

#include <string>

#include "LumenXMLIntf.h"
#include "VelaDBGridTypes.h"

class TVelaDBGridSettingXMLWriter {
public:
  // Creates "o:GridSetting" when the document has no element yet, then
  // writes into the document element whatever its name.
  static void WriteToXML(const Ref<IXMLDocument>& Document, TVelaDBGridSetting* Setting);
  static void WriteToNode(const Ref<IXMLNode>& Node, TVelaDBGridSetting* Setting);
  // Encipher: the enciphered envelope under Key (16 bytes).
  static void SaveToFile(const std::string& FileName, TVelaDBGridSetting* Setting, bool Encipher,
                         const std::string& Key = std::string());
};

class TVelaDBGridSettingXMLReader {
public:
  static void ReadFromXML(const Ref<IXMLDocument>& Document, TVelaDBGridSetting* Setting);
  // From a root node ("c:GridSettings" or "o:GridSetting").
  static void ReadFromNode(const Ref<IXMLNode>& Root, TVelaDBGridSetting* Setting);
  // Plain or enciphered; Key opens an enciphered file.
  static void LoadFromFile(const std::string& FileName, TVelaDBGridSetting* Setting,
                           const std::string& Key = std::string());
};
