/*
 * Checks that a formatted kex error carries its offset as the code and is caught as the platform
 * exception, and that node map keys ignore case.
 */
#include "KexIntf.h"

#include <gtest/gtest.h>

TEST(KexIntf, RaiseCarriesTheOffsetAndIsAPlatformError) {
  try {
    RaiseKexErrorFmt(7, "bad token [%s]", "@@");
    FAIL();
  } catch (const EVelaException& E) {
    EXPECT_NE(dynamic_cast<const EKexError*>(&E), nullptr);
    EXPECT_EQ(E.GetCode(), 7);
    EXPECT_EQ(E.Message(), "bad token [@@]");
  }
}

TEST(KexIntf, NodeMapGroupsCodesIgnoringCase) {
  TKexNodeMap Map;
  Map["Qty"].push_back(nullptr);
  Map["QTY"].push_back(nullptr);
  Map["qtyx"].push_back(nullptr);
  EXPECT_EQ(Map.size(), 2u);
  EXPECT_EQ(Map["qty"].size(), 2u);
}
