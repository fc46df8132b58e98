// The database library and the print support reach the program through the
// loader that opens each on its first call: linked as the program is,
// neither is there before that call, and each call gives what the library
// gives when linked directly.
#include <gtest/gtest.h>
#include <link.h>
#include <sqlite3.h>

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <cstring>
#include <string>

namespace {

bool Loaded(const char* Library) {
  struct TFind {
    const char* Name;
    bool Found;
  } Find{Library, false};
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        auto* F = static_cast<TFind*>(Data);
        if (Info->dlpi_name && std::strstr(Info->dlpi_name, F->Name)) F->Found = true;
        return 0;
      },
      &Find);
  return Find.Found;
}

std::string Text(sqlite3_stmt* Stmt, int Column) {
  const unsigned char* T = sqlite3_column_text(Stmt, Column);
  return T ? std::string(reinterpret_cast<const char*>(T), size_t(sqlite3_column_bytes(Stmt, Column))) : "";
}

TEST(LazyLibrariesTest, TheDatabaseLibraryComesWithTheFirstCallAndAnswersAsLinked) {
  EXPECT_FALSE(Loaded("libsqlite3.so"));
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_TRUE(Loaded("libsqlite3.so"));
  EXPECT_EQ(sqlite3_busy_timeout(Db, 100), SQLITE_OK);
  EXPECT_EQ(sqlite3_extended_result_codes(Db, 1), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db, "CREATE TABLE T(A REAL, B INTEGER, C TEXT, D)", nullptr, nullptr, nullptr), SQLITE_OK);

  sqlite3_stmt* Insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, "INSERT INTO T VALUES(?, ?, ?, ?)", -1, &Insert, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_bind_double(Insert, 1, 2.5), SQLITE_OK);
  EXPECT_EQ(sqlite3_bind_int64(Insert, 2, 1LL << 40), SQLITE_OK);
  EXPECT_EQ(sqlite3_bind_text(Insert, 3, "住宅", -1, SQLITE_TRANSIENT), SQLITE_OK);
  EXPECT_EQ(sqlite3_bind_null(Insert, 4), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(Insert), SQLITE_DONE);
  EXPECT_EQ(sqlite3_reset(Insert), SQLITE_OK);
  EXPECT_EQ(sqlite3_clear_bindings(Insert), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(Insert), SQLITE_DONE);  // a row of nulls
  EXPECT_EQ(sqlite3_finalize(Insert), SQLITE_OK);

  // Inside a transaction the database is not in autocommit mode.
  ASSERT_EQ(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_get_autocommit(Db), 0);
  ASSERT_EQ(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_get_autocommit(Db), 0);

  sqlite3_stmt* Select = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, "SELECT A, B, C, D FROM T ORDER BY rowid", -1, &Select, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_column_count(Select), 4);
  EXPECT_STREQ(sqlite3_column_name(Select, 2), "C");
  ASSERT_EQ(sqlite3_step(Select), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_double(Select, 0), 2.5);
  EXPECT_EQ(sqlite3_column_int64(Select, 1), 1LL << 40);
  EXPECT_EQ(Text(Select, 2), "住宅");
  EXPECT_EQ(sqlite3_column_type(Select, 3), SQLITE_NULL);
  ASSERT_EQ(sqlite3_step(Select), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(Select, 0), SQLITE_NULL);
  EXPECT_EQ(sqlite3_step(Select), SQLITE_DONE);
  EXPECT_EQ(sqlite3_finalize(Select), SQLITE_OK);

  // Errors: the message is the library's, and it frees what it allocated.
  char* Error = nullptr;
  EXPECT_EQ(sqlite3_exec(Db, "SELECT * FROM Missing", nullptr, nullptr, &Error), SQLITE_ERROR);
  ASSERT_NE(Error, nullptr);
  EXPECT_STREQ(Error, "no such table: Missing");
  sqlite3_free(Error);
  EXPECT_STREQ(sqlite3_errmsg(Db), "no such table: Missing");
  EXPECT_EQ(sqlite3_close_v2(Db), SQLITE_OK);

  sqlite3* Second = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &Second, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(Second), SQLITE_OK);
}

TEST(LazyLibrariesTest, ThePrintSupportComesWithTheFirstPrintCall) {
  EXPECT_FALSE(Loaded("libQt6PrintSupport.so"));
  int Argc = 1;
  char Name[] = "lazylibraries_tests";
  char* Argv[] = {Name, nullptr};
  QApplication App(Argc, Argv);
  EXPECT_FALSE(Loaded("libQt6PrintSupport.so"));
  // The list of printers, and a printer and its dialog made and destroyed:
  // the dialog is the library's own class, shown and closed.
  const int Printers = QPrinterInfo::availablePrinters().size();
  EXPECT_GE(Printers, 0);
  EXPECT_TRUE(Loaded("libQt6PrintSupport.so"));
  QPrinter Printer;
  Printer.setDocName("最终用户许可协议");
  {
    QPrintDialog Dialog(&Printer);
    // The class is read from the window on screen: asked of the dialog
    // object itself, an optimising compiler calls the library's own
    // metaObject directly, and this program would load the library at its
    // start.
    std::string Shown;
    QTimer::singleShot(0, &Dialog, [&Dialog, &Shown] {
      if (const QWidget* Modal = QApplication::activeModalWidget()) Shown = Modal->metaObject()->className();
      Dialog.reject();
    });
    EXPECT_EQ(Dialog.exec(), int(QDialog::Rejected));
    EXPECT_EQ(Shown, "QPrintDialog");
  }
}

}  // namespace
