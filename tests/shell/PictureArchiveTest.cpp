#include "OstraPictureArchive.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMovie>
#include <map>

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
  TTempDir Dir;
};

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
      {"TaskItem_Status_Calculate.png", {60, 20}}, {"Scan_Runing.gif", {73, 65}},
  };
  ASSERT_EQ(Sizes.size(), 48u);
  OpenShippedPictures();
  EXPECT_EQ(GetPictureArchive()->GetCount(), 48);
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
