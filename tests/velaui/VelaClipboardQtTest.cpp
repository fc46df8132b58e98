#include "VelaClipboardQt.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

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

}  // namespace
