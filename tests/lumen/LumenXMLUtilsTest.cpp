/*
 * Tests the XML helpers: the document factories and loaders, UTF-8 stream decoding in pieces with
 * the offset of a bad byte, detection of an XML declaration, escaping and unescaping, text forms
 * of booleans, integers and floats, Base64 of variants and streams, and substring search from an
 * offset. Inputs are built in memory streams or a temporary folder, and each test checks results,
 * exception types and exact messages. The decoding tests put multibyte characters and bad bytes on
 * the 1,048,576-byte piece boundaries, so a piece split that cut a character would show up as a
 * wrong result or a wrong offset.
 */
#include "LumenXMLUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "LumenXMLDoc.h"
#include "TestSupport.h"

TEST(XMLUtils, FactoriesMakeAndLoadDocuments) {
  // With both flags false the output is the bare element, with no declaration and no line ends;
  // with both true (below) the declaration and CRLF line ends appear. The test never sets the
  // flags apart.
  Ref<IXMLDocument> D = NewXMLDocument(false, false);
  D->CreateElement("root");
  EXPECT_EQ(D->GetXML(), "<root/>");
  EXPECT_EQ(D->GetEncoding(), "utf-8");
  EXPECT_EQ(D->GetVersion(), "1.0");
  EXPECT_TRUE(D->GetOptions().IsEmpty());
  D = NewXMLDocument(true, true);
  D->CreateElement("root");
  EXPECT_EQ(D->GetXML(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root/>\r\n");

  TMemoryStream S("<a>1</a>");
  EXPECT_EQ(LoadXMLDocument(&S)->GetDocumentElement()->GetText(), "1");

  TTempDir Dir;
  D->SaveToFile(Dir / "d.xml");
  Ref<IXMLDocument> F = LoadXMLDocumentFile(Dir / "d.xml");
  EXPECT_EQ(F->GetDocumentElement()->GetName(), "root");
  // A document loaded from a file keeps the path it came from.
  EXPECT_EQ(F->GetFileName(), Dir / "d.xml");
}

TEST(XMLUtils, ChunkedLoadingReadsTheWholeStreamAgain) {
  // Large enough for several pieces, with characters across every piece boundary.
  std::string Body;
  while (Body.size() < 2500000) Body += "<r v=\"值\">中文😀x</r>";
  // A BOM and a declaration sit in front of the root, so the chunked loader has to get past both.
  const std::string Text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a>" + Body + "</a>";
  TMemoryStream S(Text);
  S.SetPosition(S.GetSize());  // the chunked path starts from position 0 regardless
  Ref<IXMLDocument> D = LoadXMLDocumentEx(&S, true);
  Ref<IXMLNodeList> L = D->GetDocumentElement()->GetChildNodes();
  // Each repetition of Body is 26 bytes (6 + 3 + 2 + 6 + 4 + 1 + 4), so 2,500,000 bytes make about
  // 96,154 children, well above 60,000.
  ASSERT_GT(L->GetCount(), 60000);
  // The first, a middle and the last child cover the first piece, an inner piece and the tail.
  for (int I : {0, 30000, L->GetCount() - 1}) {
    EXPECT_EQ(L->GetNode(I)->GetText(), "中文😀x");
    EXPECT_EQ(L->GetNode(I)->GetAttributes()->Add("v")->GetText(), "值");
  }

  std::string Bad = Text;
  // 0xFF never occurs in UTF-8. Put at zero-based index 2,000,000, it is expected to be reported
  // at position 1,999,999.
  Bad[2000000] = '\xFF';
  TMemoryStream B(Bad);
  try {
    LoadXMLDocumentEx(&B, true);
    // Reached only if the bad byte raised nothing.
    FAIL();
  } catch (const EXMLException& E) {
    EXPECT_EQ(E.Message(), "XML 文本编码无效，错误位置 1999999");
  }
}

TEST(XMLUtils, IsXMLStreamLooksForTheDeclarationAndKeepsThePosition) {
  struct TCase {
    std::string Bytes;
    bool Xml;
  };
  // A BOM, line breaks or blanks may come before the declaration. "<?XML" fails, so the match is
  // case-sensitive, and "<?xml" alone fails because a character must follow it. A plain element,
  // binary bytes and an empty stream all fail.
  const TCase Cases[] = {
      {"\xEF\xBB\xBF\r\n<?xml version=\"1.0\"?><a/>", true},
      {"\t <?xml ", true},
      {"<?XML version=\"1.0\"?>", false},
      {"<?xml", false},
      {"<a/>", false},
      {"\x78\x9C\x01\x02\x03\x04\x05\x06", false},
      {"", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    // The "xx" prefix and position 2 make IsXMLStream look from the current position, and it must
    // put the position back afterwards.
    TMemoryStream S("xx" + C.Bytes);
    S.SetPosition(2);
    EXPECT_EQ(IsXMLStream(&S), C.Xml);
    EXPECT_EQ(S.GetPosition(), 2);
  }
  EXPECT_THROW(IsXMLStream(nullptr), EAssertionFailed);
}

TEST(XMLUtils, UTF8StreamIsReadInPiecesThatKeepCharactersWhole) {
  // Byte 1,048,576 (1-based) is the lead byte of a three-byte character, and
  // a four-byte one straddles the next piece boundary.
  std::string Text(1048575, 'a');
  // The three bytes of this character are indices 1,048,575 to 1,048,577, so the first piece would
  // end after its lead byte. The four-byte character added below covers indices 2,097,150 to
  // 2,097,153, across 2,097,152.
  Text += "中";
  while (Text.size() < 2097150) Text += 'b';
  Text += "😀";
  while (Text.size() < 2000000 + 1048576) Text += 'c';
  TMemoryStream S(Text);
  // The whole text comes back even though the position is 100, so UTF8StreamToAnsi reads from the
  // start of the stream.
  S.SetPosition(100);
  EXPECT_EQ(UTF8StreamToAnsi(&S), Text);

  TMemoryStream Empty;
  EXPECT_EQ(ErrorMessage<Exception>([&] { UTF8StreamToAnsi(&Empty); }), "流中没有数据");
  std::string AtEdge(1048575, 'a');
  // 0xF8 can never start a UTF-8 character, and here it is the last byte of the first piece.
  AtEdge += "\xF8";
  AtEdge += std::string(10, 'a');
  TMemoryStream Edge(AtEdge);
  EXPECT_EQ(ErrorMessage<Exception>([&] { UTF8StreamToAnsi(&Edge); }), "包含非法字符");
  // 0xC0 never occurs in valid UTF-8.
  TMemoryStream Invalid("ok\xC0\xAF");
  EXPECT_EQ(ErrorMessage<Exception>([&] { UTF8StreamToAnsi(&Invalid); }), "包含非法字符");
  // The stream ends two bytes into a three-byte character. UTF8StreamToText returns "" and gives
  // the offset where that character starts, 1,048,576, where UTF8StreamToAnsi would throw.
  TMemoryStream Cut(std::string(1048576, 'a') + "\xE4\xB8");  // a character the stream ends inside
  int64_t BadOffset;
  EXPECT_EQ(UTF8StreamToText(&Cut, BadOffset), "");
  EXPECT_EQ(BadOffset, 1048576);
}

TEST(XMLUtils, UTF8StreamToTextReportsAByteThatStartsNoCharacterByItsOffset) {
  // Last in a piece, such a byte once raised instead of being reported.
  for (size_t Before : {size_t(0), size_t(5), size_t(1048575)}) {
    for (char Bad : {'\xF5', '\xF8', '\xFF'}) {
      SCOPED_TRACE(Before);
      TMemoryStream S(std::string(Before, 'a') + Bad + "tail");
      int64_t BadOffset = 0;
      EXPECT_EQ(UTF8StreamToText(&S, BadOffset), "");
      EXPECT_EQ(BadOffset, int64_t(Before));
      S.SetPosition(0);
      EXPECT_EQ(ErrorMessage<Exception>([&] { UTF8StreamToAnsi(&S); }), "包含非法字符");
    }
  }
}

TEST(XMLUtils, EscapingAndUnescaping) {
  // With the flag false, the five markup characters become entities, while CR, LF and non-ASCII
  // text pass through.
  EXPECT_EQ(XMLEscape("a&b<c>d\"e'f\r\n中", false), "a&amp;b&lt;c&gt;d&quot;e&apos;f\r\n中");
  // With the flag true, CR and LF become hexadecimal character references.
  EXPECT_EQ(XMLEscape("\r\n", true), "&#xD;&#xA;");
  struct TCase {
    std::string Text;
    bool DecodeCrLf;
    std::string Plain;
  };
  // Only the five named entities are decoded, in one pass. The two CR/LF references are decoded
  // only with the flag; other numeric references, other names and a lone '&' stay as they are.
  // With an '&' present, a NUL in the text is dropped.
  const TCase Cases[] = {
      {"&lt;&gt;&amp;&apos;&quot;", false, "<>&'\""},
      {"&amp;lt;", false, "&lt;"},  // a decoded '&' never starts another reference
      {"&amp;amp;", false, "&amp;"},
      {"&#xA;&#xD;", false, "&#xA;&#xD;"},
      {"&#xA;&#xD;", true, "\n\r"},
      {"&#60;&nbsp;&", false, "&#60;&nbsp;&"},
      {std::string("a\0b&amp;", 8), false, "ab&"},
      {std::string("a\0b", 3), false, std::string("a\0b", 3)},  // untouched without '&'
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(XMLUnescape(C.Text, C.DecodeCrLf), C.Plain);
  }
  std::string T = "x&lt;y&lt;";
  // Each match becomes the character followed by NULs, so the length stays the same: 10 characters
  // in and 10 out.
  ReplaceWithChar("&lt;", '<', T);
  EXPECT_EQ(T, std::string("x<\0\0\0y<\0\0\0", 10));
}

TEST(XMLUtils, NumbersAndBooleans) {
  EXPECT_EQ(XMLBoolToStr(true), "True");
  EXPECT_EQ(XMLBoolToStr(false), "False");
  // Parsing ignores case but accepts only "true".
  EXPECT_TRUE(XMLStrToBool("tRUE"));
  EXPECT_FALSE(XMLStrToBool("yes"));
  EXPECT_TRUE(XMLSameText("AbC", "aBc"));
  EXPECT_FALSE(XMLSameText("Ab", "Abc"));
  EXPECT_EQ(XMLInt64ToStr(INT64_MIN), "-9223372036854775808");
  struct TCase {
    const char* Text;
    int64_t Value;
  };
  // Leading blanks are skipped and digits are read until the first other character. '$', 'x' and
  // "0x" in either case start hexadecimal. A digit that would overflow ends the number: "…808"
  // stops at 922337203685477580, and 20 digits stop at INT64_MAX. Hexadecimal takes 16 digits as a
  // full 64-bit pattern, so sixteen F's give -1 and a 17th digit is left off.
  for (const TCase& C : {TCase{"", 0}, TCase{"  42x", 42}, TCase{"+7", 7}, TCase{"-$ff", -255},
                         TCase{"x1A", 26}, TCase{"0X10", 16}, TCase{"0x", 0},
                         TCase{"-9223372036854775808", INT64_MIN},
                         TCase{"9223372036854775807", INT64_MAX},
                         TCase{"92233720368547758070", INT64_MAX / 10 * 10 + 7},
                         // One past either end: the last digit is left off.
                         TCase{"9223372036854775808", INT64_MAX / 10},
                         TCase{"-9223372036854775809", -(INT64_MAX / 10)},
                         TCase{"$1FFFFFFFFFFFFFFFF", INT64_C(0x1FFFFFFFFFFFFFFF)},
                         TCase{"$FFFFFFFFFFFFFFFF", -1}, TCase{"1.5", 1}}) {
    EXPECT_EQ(XMLStrToInt64(C.Text), C.Value) << C.Text;
  }
  EXPECT_EQ(XMLFloatToStr(1.5), "1.5");
  // Exponents are written with a capital E.
  EXPECT_EQ(XMLFloatToStr(1e20), "1E20");
  EXPECT_EQ(XMLStrToFloat(""), 0);
  EXPECT_EQ(XMLStrToFloat("-2.25"), -2.25);
  // Text that is not a number gives 0 rather than an error.
  EXPECT_EQ(XMLStrToFloat("abc"), 0);
  EXPECT_EQ(XMLFloatToStr(0.1 + 0.2), "0.3");  // 15 significant digits
}

TEST(XMLUtils, Base64OfBytesAndStreams) {
  struct TCase {
    std::string Bytes;
    std::string Text;
  };
  for (const TCase& C : {TCase{"f", "Zg=="}, TCase{"fo", "Zm8="}, TCase{"foo", "Zm9v"},
                         TCase{"foobar", "Zm9vYmFy"}, TCase{std::string("\0\xFF\xFE", 3), "AP/+"}}) {
    std::string T;
    VariantToBase64(Variant::FromBytes(C.Bytes), T);
    EXPECT_EQ(T, C.Text);
    Variant V;
    ASSERT_TRUE(Base64ToVariant(C.Text, V));
    EXPECT_EQ(V.AsBytes(), C.Bytes);
  }
  // An empty variant clears the output string rather than leaving "stale".
  std::string T = "stale";
  VariantToBase64(Variant(), T);
  EXPECT_EQ(T, "");
  Variant V;
  EXPECT_TRUE(Base64ToVariant("Zm9v\r\nYmFy", V));  // line breaks are passed over
  EXPECT_EQ(V.AsBytes(), "foobar");
  // Missing padding is accepted, but a single leftover character below is not.
  EXPECT_TRUE(Base64ToVariant("Zm8", V));
  EXPECT_EQ(V.AsBytes(), "fo");
  EXPECT_FALSE(Base64ToVariant("Zm9vY", V));  // one character left over
  // Only byte variants can be encoded.
  EXPECT_THROW(VariantToBase64(Variant("text"), T), EVariantError);

  TMemoryStream In("skip:foobar");
  In.SetPosition(5);
  TMemoryStream Out;
  // Encoding starts at the input's current position (5), so only "foobar" is encoded.
  Base64EncodeStream(&In, &Out);
  EXPECT_EQ(Out.DataString(), "Zm9vYmFy");
  Out.SetPosition(0);
  TMemoryStream Back;
  EXPECT_TRUE(Base64DecodeStream(&Out, &Back));
  EXPECT_EQ(Back.DataString(), "foobar");
  In.SetPosition(0);
  EXPECT_EQ(StreamToBase64Str(&In), "c2tpcDpmb29iYXI=");
  TMemoryStream Rejected;
  // A rejected string writes nothing to the stream.
  EXPECT_FALSE(Base64StrToStream("A", &Rejected));
  EXPECT_EQ(Rejected.GetSize(), 0);
}

TEST(XMLUtils, PosFrom) {
  struct TCase {
    const char* Sub;
    const char* Text;
    int Offset;
    int Pos;
  };
  // Offsets and results are 1-based, and 0 means not found. Offset 0 acts as 1, the search is
  // case-sensitive, an empty substring is never found, and "bc" from offset 6 fails because only
  // "c" is left.
  for (const TCase& C : {TCase{"b", "abcabc", 1, 2}, TCase{"b", "abcabc", 3, 5},
                         TCase{"bc", "abcabc", 5, 5}, TCase{"bc", "abcabc", 6, 0},
                         TCase{"", "abc", 1, 0}, TCase{"B", "abc", 1, 0},
                         TCase{"c", "abc", 9, 0}, TCase{"a", "abc", 0, 1}}) {
    EXPECT_EQ(PosFrom(C.Sub, C.Text, C.Offset), C.Pos) << C.Sub << " " << C.Offset;
  }
}
