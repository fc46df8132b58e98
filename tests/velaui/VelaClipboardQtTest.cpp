#include "VelaClipboardQt.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

namespace {

TEST(VelaClipboardQt, BlocksTravelUnderTheirOwnMimeTypes) {
  InstallVelaQtClipboard();
  const std::string Block = std::string("VelaModel\0\x01\xff bytes", 17);
  VelaClipboard().Put("Vela_DB_清单", Block);
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(Data, nullptr);
  EXPECT_TRUE(Data->hasFormat("application/x-vela-rows;name=Vela_DB_%E6%B8%85%E5%8D%95"));
  std::string Back;
  ASSERT_TRUE(VelaClipboard().Read("Vela_DB_清单", Back));
  EXPECT_EQ(Back, Block);
  EXPECT_FALSE(VelaClipboard().HasFormat("Vela_DB_项目"));
  EXPECT_FALSE(VelaClipboard().Read("", Back));
  // A new block replaces the old one.
  VelaClipboard().Put("Vela_DB_T", "x");
  EXPECT_FALSE(VelaClipboard().HasFormat("Vela_DB_清单"));
  EXPECT_TRUE(VelaClipboard().HasFormat("Vela_DB_T"));
  SetVelaClipboard(nullptr);
}

// Text is the desktop's plain text, the one every other program pastes and
// copies, not a block of its own under a private type; a block put after it
// leaves no text behind, and text put after a block leaves no block.
TEST(VelaClipboardQt, TextIsTheDesktopsPlainText) {
  InstallVelaQtClipboard();
  VelaClipboard().PutText("首层\t300\r\n");
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->text(), QString::fromUtf8("首层\t300\r\n"));
  for (const QString& Format : Data->formats())
    EXPECT_FALSE(Format.startsWith("application/x-vela-rows")) << Format.toStdString();
  QGuiApplication::clipboard()->setText(QString::fromUtf8("１,000"));
  std::string Text;
  EXPECT_TRUE(VelaClipboard().HasText());
  ASSERT_TRUE(VelaClipboard().ReadText(Text));
  EXPECT_EQ(Text, "１,000");
  VelaClipboard().Put("Vela_DB_T", "x");
  EXPECT_FALSE(VelaClipboard().HasText());
  EXPECT_FALSE(VelaClipboard().ReadText(Text));
  VelaClipboard().PutText("7");
  EXPECT_FALSE(VelaClipboard().HasFormat("Vela_DB_T"));
  QGuiApplication::clipboard()->clear();
  EXPECT_FALSE(VelaClipboard().ReadText(Text));
  SetVelaClipboard(nullptr);
}

// An X server of the test's own on a display it chooses; stopped with the
// object.
class TXServer {
public:
  ~TXServer() {
    if (P.state() != QProcess::NotRunning) {
      P.terminate();
      if (!P.waitForFinished(5000)) P.kill();
      P.waitForFinished(5000);
    }
  }
  // The display's name (":N"); empty when the server did not come up.
  QString Start(const QString& Program) {
    P.start(Program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!P.waitForStarted(5000)) return {};
    QByteArray Out;
    while (!Out.contains('\n') && P.waitForReadyRead(10000)) Out += P.readAllStandardOutput();
    bool Ok = false;
    int N = Out.trimmed().toInt(&Ok);
    return Ok ? ":" + QString::number(N) : QString();
  }

private:
  QProcess P;
};

// Copy in one process, paste in another, through a real X display: the
// block crosses the display's selection transfer (a large one in pieces),
// under its own MIME type, byte for byte.
TEST(VelaClipboardQt, BlocksTravelBetweenTwoProcessesOnOneDisplay) {
  const QString Xvfb = QStandardPaths::findExecutable("Xvfb");
  if (Xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  TXServer Server;
  const QString Display = Server.Start(Xvfb);
  if (Display.isEmpty()) GTEST_SKIP() << "Xvfb did not start a display";

  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  std::string Block(1 << 20, '\0');
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = char((I * 7 + I / 4096) & 0xff);
  const QString In = Dir.filePath("in.bin"), Out = Dir.filePath("out.bin");
  {
    QFile F(In);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Block.data(), qint64(Block.size()));
  }
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert("DISPLAY", Display);
  Env.insert("QT_QPA_PLATFORM", "xcb");
  // The display libraries' own allocations are not ours to judge here.
  Env.insert("ASAN_OPTIONS", Env.value("ASAN_OPTIONS") + ":detect_leaks=0");

  QProcess Owner;
  Owner.setProcessEnvironment(Env);
  Owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  Owner.start(VELA_CLIPBOARD_PEER, {"put", "Vela_DB_清单", In});
  ASSERT_TRUE(Owner.waitForStarted(10000));
  QByteArray Said;
  while (!Said.contains('\n') && Owner.waitForReadyRead(30000)) Said += Owner.readAllStandardOutput();
  ASSERT_EQ(Said.trimmed(), "ready");

  struct TRead {
    const char* Name;
    const char* Other;
    int Exit;
  };
  const TRead Reads[] = {
      {"Vela_DB_清单", "Vela_DB_项目", 0},  // another table's name is not offered
      {"Vela_DB_清单", "", 0},              // a second paste gets the same block
  };
  for (const TRead& R : Reads) {
    QFile::remove(Out);
    QProcess Reader;
    Reader.setProcessEnvironment(Env);
    Reader.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList Args{"read", QString::fromUtf8(R.Name), Out};
    if (*R.Other) Args << QString::fromUtf8(R.Other);
    Reader.start(VELA_CLIPBOARD_PEER, Args);
    ASSERT_TRUE(Reader.waitForFinished(60000));
    EXPECT_EQ(Reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Reader.exitCode(), R.Exit);
    QFile F(Out);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Got = F.readAll();
    EXPECT_TRUE(std::string(Got.constData(), size_t(Got.size())) == Block) << "got " << Got.size() << " bytes";
  }
  Owner.closeWriteChannel();
  ASSERT_TRUE(Owner.waitForFinished(30000));
  EXPECT_EQ(Owner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Owner.exitCode(), 0);
}

}  // namespace
