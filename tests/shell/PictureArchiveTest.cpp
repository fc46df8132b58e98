#include "OstraPictureArchive.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMovie>
#include <map>

#include "PathUtils.h"
#include "ShellFixture.h"

namespace {

using namespace shellfixture;

std::string Encoded(const QImage& Image, const char* Format) {
  QByteArray Bytes;
  QBuffer Buf(&Bytes);
  Buf.open(QIODevice::WriteOnly);
  Image.save(&Buf, Format);
  return std::string(Bytes.constData(), size_t(Bytes.size()));
}

QImage Filled(int W, int H, QColor C) {
  QImage I(W, H, QImage::Format_RGB32);
  I.fill(C);
  return I;
}

// A test store in a folder of its own, opened in place of the shipped one.
class PictureArchiveTest : public ::testing::Test {
protected:
  void SetUp() override { App(); }
  void TearDown() override {
    SetPictureCacheFile("");
    ClosePictureArchive();
    TOstraSysUtils::SetProgramDir("");
  }
  void OpenStore(const std::vector<std::pair<std::string, std::string>>& Entries) {
    Ref<IZipFile> Zip = NewZipFile();
    for (const auto& [Name, Bytes] : Entries) Zip->AddBuffer(Name, Bytes.data(), int64_t(Bytes.size()));
    Zip->SaveToFile(Dir / "Files.zip");
    TOstraSysUtils::SetProgramDir(Dir.Path());
    OpenPictureArchive();
  }
  // Every picture as drawn, with its format, by name.
  std::map<std::string, std::pair<std::string, QImage>> Drawn(const std::vector<std::string>& Names) {
    std::map<std::string, std::pair<std::string, QImage>> Out;
    for (const std::string& Name : Names) {
      TOstraPicture P;
      if (LoadPicture(Name, P)) Out[Name] = {P.Format(), P.Pixmap().toImage().convertToFormat(QImage::Format_ARGB32)};
    }
    return Out;
  }
  TTempDir Dir;
};

QImage Translucent() {
  QImage I(7, 3, QImage::Format_ARGB32);
  I.fill(QColor(10, 200, 30, 255));
  I.setPixelColor(2, 1, QColor(250, 40, 90, 77));
  I.setPixelColor(6, 2, QColor(0, 0, 0, 0));
  return I;
}

}  // namespace

TEST_F(PictureArchiveTest, FormatIsToldByTheFirstTwoBytes) {
  struct {
    std::string Bytes;
    const char* Format;
  } Cases[] = {
      {"", ""},
      {"B", "ERR"},
      {"BMxxxx", "BMP"},
      {"\xFF\xD8\xFF\xE0", "JPEG"},
      {"GIF89a", "GIF"},
      {"\x89PNG\r\n", "PNG"},
      {"MB", "ERR"},
      {"PK\x03\x04", "ERR"},
  };
  for (const auto& C : Cases) {
    TMemoryStream S(C.Bytes);
    S.SetPosition(int64_t(C.Bytes.size()));
    EXPECT_EQ(DetectPictureFormat(&S), C.Format) << C.Bytes;
    EXPECT_EQ(S.GetPosition(), 0);
  }
}

TEST_F(PictureArchiveTest, EachFormatLoadsWhateverTheEntryIsCalled) {
  OpenStore({{"Red.BMP", Encoded(Filled(3, 2, Qt::red), "BMP")},
             {"green.jpg", Encoded(Filled(8, 8, Qt::green), "JPEG")},
             {"Blue.png", Encoded(Filled(5, 4, Qt::blue), "PNG")},
             // A PNG under a GIF name is still a PNG.
             {"fake.gif", Encoded(Filled(6, 1, Qt::yellow), "PNG")}});
  struct {
    const char* Name;
    const char* Format;
    QSize Size;
  } Cases[] = {{"red.bmp", "BMP", {3, 2}}, {"GREEN.JPG", "JPEG", {8, 8}}, {"blue.PNG", "PNG", {5, 4}}, {"fake.gif", "PNG", {6, 1}}};
  for (const auto& C : Cases) {
    TOstraPicture P;
    ASSERT_TRUE(LoadPicture(C.Name, P)) << C.Name;
    EXPECT_EQ(P.Format(), C.Format) << C.Name;
    EXPECT_EQ(P.Size(), C.Size) << C.Name;
    EXPECT_EQ(P.Movie(), nullptr) << C.Name;
  }
}

TEST_F(PictureArchiveTest, MissingShortOrDamagedEntriesLeaveThePictureAsItWas) {
  std::string Png = Encoded(Filled(4, 4, Qt::blue), "PNG");
  OpenStore({{"good.png", Png},
             {"one.png", "\x89"},
             {"cut.png", Png.substr(0, Png.size() / 2)},
             {"text.png", "hello"},
             {"empty.png", ""}});
  TOstraPicture P;
  ASSERT_TRUE(LoadPicture("good.png", P));
  for (const char* Name : {"one.png", "cut.png", "text.png", "empty.png", "absent.png"}) {
    EXPECT_FALSE(LoadPicture(Name, P)) << Name;
    EXPECT_EQ(P.Format(), "PNG") << Name;
    EXPECT_EQ(P.Size(), QSize(4, 4)) << Name;
  }
}

// Decoding ahead on a worker thread must not change what is drawn: every
// kind of picture, opaque or with see-through pixels, comes out with the
// pixels of a load on the spot, once for each control that claimed it.
TEST_F(PictureArchiveTest, PicturesDecodedAheadDrawLikeThoseLoadedOnTheSpot) {
  QImage Translucent(7, 3, QImage::Format_ARGB32);
  Translucent.fill(QColor(10, 200, 30, 255));
  Translucent.setPixelColor(2, 1, QColor(250, 40, 90, 77));
  Translucent.setPixelColor(6, 2, QColor(0, 0, 0, 0));
  QImage OpaqueWithAlphaChannel(5, 5, QImage::Format_ARGB32);
  OpaqueWithAlphaChannel.fill(QColor(90, 60, 30, 255));
  OpenStore({{"translucent.png", Encoded(Translucent, "PNG")},
             {"opaque.png", Encoded(OpaqueWithAlphaChannel, "PNG")},
             {"red.bmp", Encoded(Filled(3, 2, Qt::red), "BMP")},
             {"green.jpg", Encoded(Filled(8, 8, Qt::green), "JPEG")},
             // One red pixel: the toolkit reads GIF but does not write it.
             {"Scan.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                      "!\xf9\x04\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                                      "\x00\x02\x02" "D\x01\x00;",
                                      43)}});
  struct {
    const char* Name;
    const char* Format;
    int Claims;
  } Cases[] = {{"translucent.png", "PNG", 1}, {"opaque.png", "PNG", 2}, {"red.bmp", "BMP", 1},
               {"green.jpg", "JPEG", 3},      {"scan.GIF", "GIF", 2}};
  for (const auto& C : Cases) {
    TOstraPicture OnTheSpot;
    ASSERT_TRUE(LoadPicture(C.Name, OnTheSpot)) << C.Name;
    for (int I = 0; I < C.Claims; ++I) StartPictureDecoding(C.Name);
    for (int I = 0; I < C.Claims; ++I) {
      TOstraPicture Ahead;
      ASSERT_TRUE(LoadPicture(C.Name, Ahead)) << C.Name << " claim " << I;
      EXPECT_EQ(Ahead.Format(), C.Format) << C.Name;
      EXPECT_EQ(Ahead.Movie() != nullptr, std::string(C.Format) == "GIF") << C.Name;
      EXPECT_EQ(Ahead.Pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                OnTheSpot.Pixmap().toImage().convertToFormat(QImage::Format_ARGB32))
          << C.Name << " claim " << I;
    }
  }
  // The see-through pixels survive as they were drawn.
  TOstraPicture P;
  StartPictureDecoding("translucent.png");
  ASSERT_TRUE(LoadPicture("translucent.png", P));
  QImage Drawn = P.Pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(Drawn.pixel(6, 2)), 0);
  EXPECT_EQ(qAlpha(Drawn.pixel(2, 1)), 77);
  EXPECT_EQ(qAlpha(Drawn.pixel(0, 0)), 255);
}

// A claim given up, an entry that is not there or is damaged: loading
// afterwards answers as it would have without the decoding ahead.
TEST_F(PictureArchiveTest, GivenUpOrFailedDecodingAheadLoadsAsWithoutIt) {
  std::string Png = Encoded(Filled(4, 4, Qt::blue), "PNG");
  OpenStore({{"good.png", Png}, {"cut.png", Png.substr(0, Png.size() / 2)}});
  StartPictureDecoding("good.png");
  StartPictureDecoding("good.png");
  ForgetPictureDecoding("good.png");
  ForgetPictureDecoding("GOOD.png");
  ForgetPictureDecoding("good.png");  // one more than claimed: no harm
  TOstraPicture P;
  ASSERT_TRUE(LoadPicture("good.png", P));
  EXPECT_EQ(P.Size(), QSize(4, 4));
  for (const char* Name : {"cut.png", "absent.png"}) {
    StartPictureDecoding(Name);
    EXPECT_FALSE(LoadPicture(Name, P)) << Name;
    EXPECT_EQ(P.Size(), QSize(4, 4)) << Name;
  }
  // What was decoded ahead from one store is not shown from the next.
  StartPictureDecoding("good.png");
  OpenStore({{"good.png", Encoded(Filled(9, 2, Qt::red), "PNG")}});
  ASSERT_TRUE(LoadPicture("good.png", P));
  EXPECT_EQ(P.Size(), QSize(9, 2));
  // A store that cannot be opened starts nothing; the load tells.
  ClosePictureArchive();
  TTempDir Empty;
  TOstraSysUtils::SetProgramDir(Empty.Path());
  StartPictureDecoding("good.png");
  EXPECT_FALSE(LoadPicture("good.png", P));
}

TEST_F(PictureArchiveTest, ANonZipStoreRaisesOnOpening) {
  WriteWholeFile(Dir / "Files.zip", "this is no archive");
  TOstraSysUtils::SetProgramDir(Dir.Path());
  EXPECT_THROW(OpenPictureArchive(), Exception);
  TTempDir Empty;
  TOstraSysUtils::SetProgramDir(Empty.Path());
  EXPECT_THROW(OpenPictureArchive(), Exception);
}

// The shipped store: every name the windows use is there and decodes at
// the size its control has; the running picture animates.
TEST_F(PictureArchiveTest, ShippedStoreHoldsEveryPictureAtItsSize) {
  std::map<std::string, QSize> Sizes = {
      {"TitleCenture.png", {1200, 32}},     {"TitleLeft.png", {20, 20}},
      {"MinNormal.png", {32, 32}},          {"Min.png", {32, 32}},
      {"MinClick.png", {32, 32}},           {"MaxNormal.png", {32, 32}},
      {"MaxEnter.png", {32, 32}},           {"MaxMaxNormal.png", {32, 32}},
      {"MaxMaxEnter.png", {32, 32}},        {"MaxNormalBack.png", {32, 32}},
      {"BaseCalcleNormal.png", {32, 32}},   {"BaseCancle.png", {32, 32}},
      {"ConfigNormal.png", {32, 32}},       {"ConfigEnter.png", {32, 32}},
      {"ConfigClick.png", {32, 32}},        {"LoginForm.png", {352, 262}},
      {"btnLogin_Normal.png", {105, 30}},   {"btnLogin_Enter.png", {105, 30}},
      {"Register_Noraml.png", {105, 30}},   {"Register_Enter.png", {105, 30}},
      {"Confirm_Normal.png", {80, 30}},     {"Confirm_Enter.png", {80, 30}},
      {"Cancel_Normal.png", {80, 30}},      {"Cancel_Enter.png", {80, 30}},
      {"SableTitle.png", {1200, 32}},       {"BottonBg.png", {1200, 52}},
      {"GoToHomePage_Normal.png", {81, 35}}, {"GoToHomePage_Enter.png", {81, 35}},
      {"ModifyArea_Normal.png", {105, 35}}, {"ModifyArea_Enter.png", {105, 35}},
      {"top_bg.png", {1200, 105}},          {"suanliang_Normal.png", {93, 78}},
      {"suanliang_Over.png", {93, 78}},     {"jijia_Normal.png", {93, 78}},
      {"jijia_Over.png", {93, 78}},         {"MyIndex_Normal.png", {93, 78}},
      {"MyIndex_Over.png", {93, 78}},       {"OstraMainRight.png", {240, 523}},
      {"loginImmediately.png", {137, 35}},  {"loginImmediately_hover.png", {137, 35}},
      {"suanliangHomePage.png", {750, 523}}, {"jijiaHomgPage.png", {750, 523}},
      {"Experience_Normal.png", {180, 50}}, {"Experience_Enter.png", {180, 50}},
      {"Experience_MouseDown.png", {180, 50}}, {"TaskItem_Status_Normal.png", {60, 20}},
      {"TaskItem_Status_Calculate.png", {60, 20}}, {"TaskItem_Status_Running.png", {60, 20}},
      {"Scan_Runing.gif", {73, 65}},
  };
  ASSERT_EQ(Sizes.size(), 49u);
  OpenShippedPictures();
  EXPECT_EQ(GetPictureArchive()->GetCount(), 49);
  for (const auto& [Name, Size] : Sizes) {
    TOstraPicture P;
    ASSERT_TRUE(LoadPicture(Name, P)) << Name;
    EXPECT_EQ(P.Size(), Size) << Name;
  }
  TOstraPicture Running;
  ASSERT_TRUE(LoadPicture("scan_runing.GIF", Running));
  ASSERT_NE(Running.Movie(), nullptr);
  EXPECT_EQ(Running.Format(), "GIF");
  EXPECT_GT(Running.Movie()->frameCount(), 1);
  EXPECT_EQ(Running.Movie()->state(), QMovie::Running);
  QImage First = Running.Movie()->currentImage();
  ASSERT_TRUE(WaitFor([&] { return Running.Movie()->currentImage() != First; }, 3000)) << "the animation stands still";
}

// The next start takes the pictures from the cache file, drawn exactly as
// decoded; whatever the store changed since is decoded again.
TEST_F(PictureArchiveTest, CachedPicturesDrawAsDecodedAndStaleOnesAreDecodedAgain) {
  const std::vector<std::string> Names = {"translucent.png", "opaque.png", "red.bmp", "green.jpg", "odd.png"};
  OpenStore({{"translucent.png", Encoded(Translucent(), "PNG")},
             {"opaque.png", Encoded(Filled(5, 5, QColor(90, 60, 30)), "PNG")},
             {"red.bmp", Encoded(Filled(3, 2, Qt::red), "BMP")},
             {"green.jpg", Encoded(Filled(8, 8, Qt::green), "JPEG")},
             // A row of 3 bytes: padded in the file as in memory.
             {"odd.png", Encoded(Filled(1, 3, Qt::cyan).convertToFormat(QImage::Format_Grayscale8), "PNG")}});
  auto Decoded = Drawn(Names);
  ASSERT_EQ(Decoded.size(), Names.size());
  std::string File = Dir / "cache/pictures.bin";
  SetPictureCacheFile(File);
  Drawn(Names);
  StartPictureDecoding("opaque.png");  // decoded ahead, too
  Drawn({"opaque.png"});
  EXPECT_EQ(PictureCacheHits(), 0);
  SavePictureCache();
  ASSERT_TRUE(FileExists(File));

  SetPictureCacheFile(File);
  EXPECT_EQ(Drawn(Names), Decoded);
  StartPictureDecoding("translucent.png");
  EXPECT_EQ(Drawn({"translucent.png"})["translucent.png"], Decoded["translucent.png"]);
  EXPECT_EQ(PictureCacheHits(), int(Names.size()) + 1);

  // The store changes under the same names: a picture of another size, and
  // one of the same size and kind with other pixels.
  OpenStore({{"translucent.png", Encoded(Filled(2, 2, Qt::black), "PNG")},
             {"opaque.png", Encoded(Filled(5, 5, QColor(91, 60, 30)), "PNG")},
             {"red.bmp", Encoded(Filled(3, 2, Qt::red), "BMP")}});
  SetPictureCacheFile(File);
  auto Now = Drawn({"translucent.png", "opaque.png", "red.bmp", "green.jpg"});
  EXPECT_EQ(PictureCacheHits(), 1) << "only the unchanged bitmap";
  EXPECT_EQ(Now["translucent.png"].second.size(), QSize(2, 2));
  EXPECT_EQ(Now["opaque.png"].second.pixelColor(0, 0), QColor(91, 60, 30));
  EXPECT_EQ(Now["red.bmp"], Decoded["red.bmp"]);
  EXPECT_FALSE(Now.count("green.jpg"));
  // Saved again, the file holds the new pictures beside the old ones.
  SavePictureCache();
  SetPictureCacheFile(File);
  EXPECT_EQ(Drawn({"translucent.png", "opaque.png"}), (std::map<std::string, std::pair<std::string, QImage>>{
                                                          {"translucent.png", Now["translucent.png"]},
                                                          {"opaque.png", Now["opaque.png"]}}));
  EXPECT_EQ(PictureCacheHits(), 2);
}

// A damaged, cut or foreign cache file is not used; the pictures are decoded
// as without it, and the next save replaces the file.
TEST_F(PictureArchiveTest, ADamagedCacheFileIsIgnoredAndReplaced) {
  OpenStore({{"translucent.png", Encoded(Translucent(), "PNG")}, {"red.bmp", Encoded(Filled(3, 2, Qt::red), "BMP")}});
  auto Decoded = Drawn({"translucent.png", "red.bmp"});
  std::string File = Dir / "pictures.bin";
  SetPictureCacheFile(File);
  Drawn({"translucent.png", "red.bmp"});
  SavePictureCache();
  std::string Good = ReadWholeFile(File);
  ASSERT_GT(Good.size(), 100u);
  // The index starts after magic, version text and count.
  size_t IndexAt = 8 + 4 + std::string(qVersion()).size() + 4;
  auto Patched = [&](size_t At, const std::string& Bytes) {
    std::string S = Good;
    S.replace(At, Bytes.size(), Bytes);
    return S;
  };
  struct {
    const char* What;
    std::string Bytes;
  } Cases[] = {
      {"empty", ""},
      {"garbage", std::string(300, 'x')},
      {"cut in the index", Good.substr(0, IndexAt + 10)},
      {"cut in the pixels", Good.substr(0, Good.size() - 5)},
      {"other magic", Patched(0, "OSTRPX99")},
      {"other toolkit", Patched(8 + 4, "9")},
      {"huge count", Patched(IndexAt - 4, std::string("\xff\xff\xff\x7f", 4))},
      {"huge name length", Patched(IndexAt, std::string("\xff\xff\xff\xff", 4))},
  };
  for (const auto& C : Cases) {
    WriteWholeFile(File, C.Bytes);
    SetPictureCacheFile(File);
    EXPECT_EQ(Drawn({"translucent.png", "red.bmp"}), Decoded) << C.What;
    EXPECT_EQ(PictureCacheHits(), 0) << C.What;
  }
  // Each record's geometry is checked against the file: a width, a row
  // length or an offset off by a little is refused as a whole.
  size_t Rec = IndexAt + 4 + std::string("red.bmp").size() + 4 + 8 + 1;  // the first record's format
  for (size_t Field : {Rec + 4, Rec + 12, Rec + 16}) {
    std::string S = Good;
    S[Field] = char(S[Field] + 1);
    WriteWholeFile(File, S);
    SetPictureCacheFile(File);
    EXPECT_EQ(Drawn({"translucent.png", "red.bmp"}), Decoded) << Field - Rec;
    EXPECT_EQ(PictureCacheHits(), 0) << Field - Rec;
  }
  SavePictureCache();
  SetPictureCacheFile(File);
  EXPECT_EQ(Drawn({"translucent.png", "red.bmp"}), Decoded);
  EXPECT_EQ(PictureCacheHits(), 2);
}

// Pixels damaged on the disk pass every check of the index; their checksum
// finds them. The file is dropped at the first damaged picture, everything
// is drawn as decoded, and the next save writes a sound file.
TEST_F(PictureArchiveTest, DamagedPixelsAreNeverDrawnAndTheNextSaveReplacesTheFile) {
  const std::vector<std::string> Names = {"a.png", "b.bmp", "c.png", "d.png"};
  OpenStore({{"a.png", Encoded(Filled(6, 4, QColor(200, 10, 10)), "PNG")},
             {"b.bmp", Encoded(Filled(3, 2, Qt::red), "BMP")},
             {"c.png", Encoded(Translucent(), "PNG")},
             {"d.png", Encoded(Filled(5, 5, QColor(90, 60, 30)), "PNG")}});
  const auto Decoded = Drawn(Names);
  ASSERT_EQ(Decoded.size(), Names.size());
  const std::string File = Dir / "pictures.bin";
  SetPictureCacheFile(File);
  Drawn(Names);
  SavePictureCache();
  const std::string Good = ReadWholeFile(File);
  // The pixels follow the index (records in name order), each picture's
  // rows 16-aligned; the file ends with the last picture's last row.
  size_t IndexSize = 8 + 4 + std::string(qVersion()).size() + 4;
  for (const std::string& N : Names) IndexSize += 4 + N.size() + 4 + 8 + 1 + 4 * 4 + 8 + 8 + 4;
  const size_t FirstPixel = (IndexSize + 15) / 16 * 16;
  ASSERT_LT(FirstPixel, Good.size());
  struct {
    const char* What;
    std::vector<size_t> Flipped;
  } const Cases[] = {
      {"the first picture's first pixel", {FirstPixel}},
      {"the last picture's last pixel", {Good.size() - 2}},
      {"bytes across all pictures", {FirstPixel + 1, FirstPixel + 100, FirstPixel + 200, Good.size() - 3}},
  };
  for (const auto& C : Cases) {
    std::string Damaged = Good;
    for (size_t At : C.Flipped) Damaged[At] = char(Damaged[At] ^ 0x5A);
    WriteWholeFile(File, Damaged);
    SetPictureCacheFile(File);
    EXPECT_EQ(Drawn(Names), Decoded) << C.What;
    EXPECT_LT(PictureCacheHits(), int(Names.size())) << C.What;
    SavePictureCache();
    ASSERT_TRUE(FileExists(File)) << C.What;
    EXPECT_NE(ReadWholeFile(File), Damaged) << C.What;
    SetPictureCacheFile(File);
    EXPECT_EQ(Drawn(Names), Decoded) << C.What;
    EXPECT_GT(PictureCacheHits(), 0) << C.What << ": the saved file is used again";
  }
  // A file of the layout before the checksums is not used.
  WriteWholeFile(File, std::string(Good).replace(0, 8, "OSTRPX01"));
  SetPictureCacheFile(File);
  EXPECT_EQ(Drawn(Names), Decoded);
  EXPECT_EQ(PictureCacheHits(), 0);
}
