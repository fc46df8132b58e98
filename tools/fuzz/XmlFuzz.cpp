// libFuzzer harness for the readers of the XML document model and its JSON
// form, the Base64 value routines, the piecewise UTF-8 reading and the two
// streams of LumenStreamUtils. Built and run by tools/fuzz/run-xml-fuzz.
//
// The first byte picks the entry point, the second carries options; the rest
// is the input. A reader may succeed or raise its own exception (EXMLException
// for XML, Exception "错误的JSON格式" for JSON); anything else aborts, and so
// does a loaded document that does not survive being written and read back.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Classes.h"
#include "LumenStreamUtils.h"
#include "LumenXMLDoc.h"
#include "LumenXMLUtils.h"
#include "TextCodec.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail = std::string()) {
  std::string Shown;
  for (unsigned char C : Detail) {
    if (C == '\n' || (C >= 32 && C != 127)) {
      Shown += char(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Shown += Hex;
    }
  }
  std::fprintf(stderr, "XmlFuzz: %s\n%s\n", What, Shown.c_str());
  std::abort();
}

void Check(bool Ok, const char* What, const std::string& Detail = std::string()) {
  if (!Ok) Die(What, Detail);
}

// Runs F; an exception other than the reader's own is a finding.
template <class E, class F>
bool Guard(const char* What, F&& Fn) {
  try {
    Fn();
    return true;
  } catch (const E&) {
    return false;
  } catch (const std::exception& X) {
    Die(What, std::string("unexpected exception: ") + X.what());
  } catch (...) {
    Die(What, "unexpected non-standard exception");
  }
}

template <class F>
bool GuardJSON(const char* What, F&& Fn) {
  try {
    Fn();
    return true;
  } catch (const EXMLException& X) {
    Die(What, std::string("XML error from the JSON reader: ") + X.what());
  } catch (const Exception& X) {
    Check(X.Message() == "错误的JSON格式", What, X.Message());
    return false;
  } catch (const std::exception& X) {
    Die(What, std::string("unexpected exception: ") + X.what());
  }
}

// The parts of a tree that the XML writer keeps: an element with children
// loses its own text, everything else must come back exactly.
std::string Describe(TXMLNode* N) {
  std::string S;
  S += char('0' + N->GetNodeType());
  S += '[' + N->Name() + ']';
  for (size_t I = 0; I < N->AttributeCount(); ++I) {
    const auto& A = N->Attributes()->Items()[I];
    S += " @" + A->Name() + "=" + A->Text();
  }
  if (N->ChildCount() == 0) {
    S += " #" + N->Text();
  } else {
    S += " {";
    for (size_t I = 0; I < N->ChildCount(); ++I) S += Describe(N->Child(I)) + ";";
    S += "}";
  }
  return S;
}

// Unescaping drops NUL bytes once a value holds an escape, so the written
// form of a declaration value may come back without them.
std::string WithoutNuls(std::string S) {
  S.erase(std::remove(S.begin(), S.end(), '\0'), S.end());
  return S;
}

std::string DescribeDoc(TXMLDocument* D) {
  // An empty version is written as 1.0.
  std::string V = D->GetVersion().empty() ? std::string("1.0") : D->GetVersion();
  std::string S = "v=" + WithoutNuls(V) + " e=" + WithoutNuls(D->GetEncoding()) + "\n";
  if (D->DocumentElement()) S += Describe(D->DocumentElement());
  return S;
}

TXMLOptions OptionsOf(uint8_t B) {
  TXMLOptions O;
  if (B & 1) O.Include(xoDecodeCrLf);
  if (B & 2) O.Include(xoEncodeCrLf);
  if (B & 4) O.Include(xoIgnoreCData);
  if (B & 8) O.Include(xoIgnoreComment);
  return O;
}

void LoadDocument(std::string_view Data, uint8_t Flags) {
  Ref<TXMLDocument> D = MakeRef<TXMLDocument>();
  D->SetOptions(OptionsOf(Flags));
  D->SetChunkedLoad(Flags & 16);
  D->SetAutoIndent(!(Flags & 32));
  TMemoryStream In{std::string(Data)};
  if (!Guard<EXMLException>("LoadFromStream", [&] { D->LoadFromStream(&In); })) {
    Check(D->IsEmptyDoc(), "a failed load left an element behind");
    return;
  }
  (void)D->GetDisplayText();
  std::string XML = D->GetXML();
  std::string Bytes;
  try {
    TMemoryStream Out;
    D->SaveToStream(&Out);
    Bytes = Out.DataString();
  } catch (const EXMLException& X) {
    // The one refusal: text the declared encoding has no bytes for.
    Check(X.Message().find("编码写出") != std::string::npos, "SaveToStream", X.Message());
    return;
  } catch (const std::exception& X) {
    Die("SaveToStream", std::string("unexpected exception: ") + X.what());
  }
  Ref<TXMLDocument> Back = MakeRef<TXMLDocument>();
  Back->SetOptions(OptionsOf(Flags));
  TMemoryStream In2(Bytes);
  Check(Guard<EXMLException>("reading back", [&] { Back->LoadFromStream(&In2); }),
        "written document cannot be read back", Bytes);
  std::string A = DescribeDoc(D.get()), B = DescribeDoc(Back.get());
  Check(A == B, "written document reads back differently", A + "\n---\n" + B + "\n---\n" + Bytes);
  Back->SetAutoIndent(D->GetAutoIndent());
  Check(WithoutNuls(Back->GetXML()) == WithoutNuls(XML), "written document writes differently");
}

void SetDocumentXML(std::string_view Data, uint8_t Flags) {
  Ref<TXMLDocument> D = MakeRef<TXMLDocument>();
  D->SetOptions(OptionsOf(Flags));
  if (!Guard<EXMLException>("SetXML", [&] { D->SetXML(std::string(Data)); })) return;
  if (!IsValidUTF8(Data)) return;  // program text is UTF-8; nothing more to check
  std::string XML = D->GetXML();
  Ref<TXMLDocument> Back = MakeRef<TXMLDocument>();
  Back->SetOptions(OptionsOf(Flags));
  Check(Guard<EXMLException>("SetXML of GetXML", [&] { Back->SetXML(XML); }),
        "GetXML cannot be read back", XML);
  Check(DescribeDoc(D.get()) == DescribeDoc(Back.get()), "GetXML reads back differently", XML);
}

void LoadNode(std::string_view Data, uint8_t Flags) {
  Ref<TXMLNode> Parent(New<TXMLNode>(OptionsOf(Flags), ntElement));
  Ref<IXMLNode> Child = Parent->AddChild("n");
  TXMLNode* N = static_cast<TXMLNode*>(Child.get());
  N->GetAttributes()->Add("old");
  TMemoryStream In{std::string(Data)};
  bool Ok = Guard<EXMLException>("node LoadFromStream", [&] { N->LoadFromStream(&In); });
  Check(Parent->ChildCount() == 1 && N->Parent() == Parent.get(), "reading left the node");
  if (!Ok) return;
  TMemoryStream Out;
  N->SaveToStream(&Out);
  Ref<TXMLNode> Back(New<TXMLNode>(OptionsOf(Flags), ntElement));
  Out.SetPosition(0);
  Check(Guard<EXMLException>("node reading back", [&] { Back->LoadFromStream(&Out); }),
        "written node cannot be read back", Out.DataString());
  Check(Describe(N) == Describe(Back.get()), "written node reads back differently",
        Out.DataString());
}

void StartTags(std::string_view Data, uint8_t Flags) {
  std::string T(Data);
  Ref<TXMLNode> N(New<TXMLNode>(OptionsOf(Flags), ntElement));
  if (Guard<EXMLException>("node SetXML", [&] { N->SetXML(T); })) (void)N->GetXML();
  Ref<IXMLNodeAttributes> A = N->GetAttributes();
  if (Guard<EXMLException>("attributes SetXML", [&] { A->SetXML(T); })) {
    std::string XML = A->GetXML();
    for (int32_t I = 0; I < A->GetCount(); ++I) {
      Ref<IXMLNodeAttribute> Item = A->GetItem(I);
      (void)Item->GetAsString();
      (void)Item->GetAsVariant();
      (void)Item->GetAsFloat();
      (void)Item->GetAsInt64();
    }
  }
  Ref<IXMLNodeAttribute> One = A->Add("x");
  Guard<EXMLException>("attribute SetXML", [&] { One->SetXML(T); });
}

// The JSON form has no escapes: a double quote in a name or value cannot be
// written back, and a text that begins a line is taken for indentation.
// Attribute values are written unescaped, which drops NUL bytes.
bool JSONCarries(TXMLNode* N) {
  if (N->Name().find('"') != std::string::npos || N->Text().find('"') != std::string::npos)
    return false;
  if (!N->Text().empty() && (N->Text()[0] == '\r' || N->Text()[0] == '\n')) return false;
  for (size_t I = 0; I < N->AttributeCount(); ++I) {
    const auto& A = N->Attributes()->Items()[I];
    if (A->Name().find('"') != std::string::npos || A->GetAsString().find('"') != std::string::npos ||
        A->Text().find('\0') != std::string::npos)
      return false;
  }
  for (size_t I = 0; I < N->ChildCount(); ++I)
    if (!JSONCarries(N->Child(I))) return false;
  return true;
}

void ReadJSON(std::string_view Data, uint8_t Flags) {
  Ref<TXMLDocument> D = MakeRef<TXMLDocument>();
  TMemoryStream In{std::string(Data)};
  if (GuardJSON("LoadFromJSONStream", [&] { D->LoadFromJSONStream(&In); })) {
    TMemoryStream Out;
    D->SaveToJSONStream(&Out);
    (void)D->GetXML();
    if (D->DocumentElement() && JSONCarries(D->DocumentElement())) {
      // Both written forms read back to the same tree.
      for (const std::string& Text : {Out.DataString(), D->GetJSON()}) {
        Ref<TXMLDocument> Back = MakeRef<TXMLDocument>();
        TMemoryStream BackIn(Text);
        Check(GuardJSON("JSON reading back", [&] { Back->LoadFromJSONStream(&BackIn); }),
              "written JSON cannot be read back", Text);
        Check(Back->DocumentElement() &&
                  Describe(Back->DocumentElement()) == Describe(D->DocumentElement()),
              "written JSON reads back differently",
              Describe(D->DocumentElement()) + "\n---\n" +
                  (Back->DocumentElement() ? Describe(Back->DocumentElement()) : "") +
                  "\n---\n" + Text);
      }
    }
  }
  Ref<TXMLNode> N(New<TXMLNode>(OptionsOf(Flags), ntElement));
  N->SetName("n");
  if (GuardJSON("SetJSON", [&] { N->SetJSON(std::string(Data)); })) (void)N->GetJSON();
}

void Base64(std::string_view Data) {
  Variant V;
  if (Base64ToVariant(Data, V)) {
    std::string Text;
    VariantToBase64(V, Text);
    Variant Again;
    Check(Base64ToVariant(Text, Again) && Again == V, "Base64 does not round-trip");
    TMemoryStream Out;
    Check(Base64StrToStream(Data, &Out), "stream and text decoders disagree");
    Check(Out.DataString() == V.AsBytes(), "stream and text decoders disagree");
    TMemoryStream In(Out.DataString());
    Check(StreamToBase64Str(&In) == Text, "stream encoder disagrees");
  } else {
    TMemoryStream In{std::string(Data)}, Out;
    Check(!Base64DecodeStream(&In, &Out), "stream and text decoders disagree");
  }
  Ref<TXMLNode> N(New<TXMLNode>(TXMLOptions(), ntElement));
  N->SetText(std::string(Data));
  (void)N->GetAsVariant();
}

// The piecewise reading must give exactly the whole text, whatever piece
// boundary the input straddles.
void Utf8Pieces(std::string_view Data, uint8_t Flags) {
  const size_t Piece = 1048576;
  std::string Bytes;
  if (Flags & 1) Bytes.assign(Piece - 8 + (Flags >> 4), 'a');
  Bytes.append(Data);
  TMemoryStream In(Bytes);
  int64_t Bad = -2;
  std::string Text;
  bool Ok = Guard<Exception>("UTF8StreamToText", [&] { Text = UTF8StreamToText(&In, Bad); });
  if (Bytes.empty()) {
    Check(!Ok, "an empty stream gave text");
    return;
  }
  Check(Ok, "UTF8StreamToText failed");
  size_t Expected = FindInvalidUTF8(Bytes);
  if (Expected == std::string::npos) {
    Check(Bad == -1 && Text == Bytes, "valid UTF-8 did not come back whole");
  } else {
    Check(Bad == int64_t(Expected) && Text.empty(), "bad byte offset wrong",
          std::to_string(Bad) + " vs " + std::to_string(Expected));
  }
  In.SetPosition(0);
  bool AnsiOk = Guard<Exception>("UTF8StreamToAnsi", [&] { (void)UTF8StreamToAnsi(&In); });
  Check(AnsiOk == (Expected == std::string::npos), "UTF8StreamToAnsi disagrees");
}

// The two streams against TMemoryStream, driven by a little program.
void Streams(std::string_view Data) {
  TMemoryStream Model;
  TBlockMemoryStream Block(8 + (Data.empty() ? 0 : uint8_t(Data[0]) % 24));
  std::string Buf(512, '\0'), Buf2(512, '\0');
  for (size_t I = 1; I + 2 < Data.size(); I += 3) {
    uint8_t Op = uint8_t(Data[I]) % 5;
    int64_t Arg = int64_t(uint8_t(Data[I + 1])) | int64_t(uint8_t(Data[I + 2])) << 8;
    Arg %= 600;
    switch (Op) {
      case 0: {
        // A write of no bytes past the end extends the size here, by design,
        // and not in TMemoryStream: the model is not asked about it.
        Arg = std::max<int64_t>(Arg, 1);
        std::string W(size_t(Arg), char('a' + I % 26));
        Check(Model.Write(W.data(), Arg) == Block.Write(W.data(), Arg), "block write count");
        break;
      }
      case 1: {
        int64_t N = Arg % 512;
        int64_t A = Model.Read(Buf.data(), N), B = Block.Read(Buf2.data(), N);
        Check(A == B && std::memcmp(Buf.data(), Buf2.data(), size_t(A)) == 0, "block read");
        break;
      }
      case 2: Model.Seek(Arg, soBeginning); Block.Seek(Arg, soBeginning); break;
      case 3: Model.SetSize(Arg); Block.SetSize(Arg); break;
      case 4: Model.Seek(-(Arg % 64), soEnd); Block.Seek(-(Arg % 64), soEnd); break;
    }
    Check(Model.GetPosition() == Block.GetPosition() && Model.GetSize() == Block.GetSize(),
          "block position or size");
  }
  // Reading the result through a small read-ahead buffer gives the same bytes.
  std::string All = Model.DataString();
  TMemoryStream Inner(All);
  TReadBufferedStream R(&Inner, false, 1 + int(Data.size() % 37));
  std::string Got;
  for (size_t I = 0; I < Data.size() && Got.size() < All.size(); ++I) {
    int64_t N = 1 + uint8_t(Data[I]) % 80;
    if (uint8_t(Data[I]) % 7 == 0) R.Seek(int64_t(Got.size()), soBeginning);
    int64_t Read = R.Read(Buf.data(), N);
    Got.append(Buf.data(), size_t(Read));
    Check(R.GetPosition() == int64_t(Got.size()), "buffered position");
  }
  Check(All.compare(0, Got.size(), Got) == 0, "buffered bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t Mode = Data[0] % 9, Flags = Data[1];
  std::string_view In(reinterpret_cast<const char*>(Data) + 2, Size - 2);
  switch (Mode) {
    case 0:
    case 1: LoadDocument(In, Flags); break;
    case 2: SetDocumentXML(In, Flags); break;
    case 3: LoadNode(In, Flags); break;
    case 4: StartTags(In, Flags); break;
    case 5: ReadJSON(In, Flags); break;
    case 6: Base64(In); break;
    case 7: Utf8Pieces(In, Flags); break;
    case 8: Streams(In); break;
  }
  {
    TMemoryStream S{std::string(In)};
    S.SetPosition(Flags % 4);
    (void)IsXMLStream(&S);
    Check(S.GetPosition() == Flags % 4, "IsXMLStream moved the stream");
  }
  return 0;
}
