// Linked into test programs that also run under a user's locale. With
// OSTRA_TEST_LOCALE set, every test runs as the application does: a
// QCoreApplication alive, which sets the C locale from the environment
// (LC_ALL). The run fails when that locale did not take effect or writes no
// decimal comma, so a machine without it cannot pass unnoticed.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class TApplicationLocale : public ::testing::Environment {
public:
  void SetUp() override {
    const char* Want = std::getenv("OSTRA_TEST_LOCALE");
    if (!Want || !*Want) return;
    static int Argc = 1;
    static char Name[] = "ostra-tests";
    static char* Argv[] = {Name, nullptr};
    FApp = std::make_unique<QCoreApplication>(Argc, Argv);
    const char* Numeric = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(Numeric && std::strcmp(Numeric, Want) == 0)
        << "the application runs in the locale " << (Numeric ? Numeric : "?") << ", not " << Want
        << " (is LC_ALL set and the locale installed? scripts/install-deps makes it)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << Want << " writes no decimal comma";
  }
  void TearDown() override { FApp.reset(); }

private:
  std::unique_ptr<QCoreApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TApplicationLocale);

}  // namespace
