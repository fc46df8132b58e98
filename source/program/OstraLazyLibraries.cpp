// Two libraries the program links serve no window of the start: the
// database library (the pricing import's local tables) and the print
// support (the licence text's printing). Loading them with the program cost
// about half a millisecond of every start. As with the crypto library (see
// OstraLazyCrypto.cpp), the program is linked with its calls into them
// redirected here (see the link options of the program), and each library
// is loaded with the first call into it.
//
// The libraries are as much a part of the program as before: one that
// cannot be loaded ends the program with the loader's message, as it ended
// it at start when it was linked.
#include <dlfcn.h>
#include <sqlite3.h>

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <cstdio>
#include <cstdlib>

namespace {

void* Open(const char* Library) {
  void* Handle = dlopen(Library, RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char* Error = dlerror();
    std::fprintf(stderr, "%s\n", Error ? Error : Library);
    std::abort();
  }
  return Handle;
}

void* SqliteLibrary() {
  static void* Handle = Open("libsqlite3.so.0");
  return Handle;
}

void* PrintLibrary() {
  static void* Handle = Open("libQt6PrintSupport.so.6");
  return Handle;
}

template <class F>
F Resolve(void* Library, const char* Name) {
  void* Symbol = dlsym(Library, Name);
  if (!Symbol) {
    std::fprintf(stderr, "missing %s\n", Name);
    std::abort();
  }
  return reinterpret_cast<F>(Symbol);
}

}  // namespace

// Each call resolves its function once, on first use.
#define OSTRA_LAZY_SQLITE(Name, Params, Args)                                  \
  extern "C" auto __wrap_##Name Params -> decltype(Name Args) {                \
    static auto F = Resolve<decltype(&Name)>(SqliteLibrary(), #Name);          \
    return F Args;                                                             \
  }

OSTRA_LAZY_SQLITE(sqlite3_open_v2, (const char* File, sqlite3** Db, int Flags, const char* Vfs), (File, Db, Flags, Vfs))
OSTRA_LAZY_SQLITE(sqlite3_close, (sqlite3 * Db), (Db))
OSTRA_LAZY_SQLITE(sqlite3_close_v2, (sqlite3 * Db), (Db))
OSTRA_LAZY_SQLITE(sqlite3_busy_timeout, (sqlite3 * Db, int Ms), (Db, Ms))
OSTRA_LAZY_SQLITE(sqlite3_extended_result_codes, (sqlite3 * Db, int On), (Db, On))
OSTRA_LAZY_SQLITE(sqlite3_errmsg, (sqlite3 * Db), (Db))
OSTRA_LAZY_SQLITE(sqlite3_get_autocommit, (sqlite3 * Db), (Db))
OSTRA_LAZY_SQLITE(sqlite3_exec,
                  (sqlite3 * Db, const char* Sql, int (*Callback)(void*, int, char**, char**), void* Arg,
                   char** Error),
                  (Db, Sql, Callback, Arg, Error))
OSTRA_LAZY_SQLITE(sqlite3_free, (void* P), (P))
OSTRA_LAZY_SQLITE(sqlite3_prepare_v2,
                  (sqlite3 * Db, const char* Sql, int Bytes, sqlite3_stmt** Stmt, const char** Tail),
                  (Db, Sql, Bytes, Stmt, Tail))
OSTRA_LAZY_SQLITE(sqlite3_step, (sqlite3_stmt * Stmt), (Stmt))
OSTRA_LAZY_SQLITE(sqlite3_reset, (sqlite3_stmt * Stmt), (Stmt))
OSTRA_LAZY_SQLITE(sqlite3_finalize, (sqlite3_stmt * Stmt), (Stmt))
OSTRA_LAZY_SQLITE(sqlite3_clear_bindings, (sqlite3_stmt * Stmt), (Stmt))
OSTRA_LAZY_SQLITE(sqlite3_bind_double, (sqlite3_stmt * Stmt, int I, double V), (Stmt, I, V))
OSTRA_LAZY_SQLITE(sqlite3_bind_int64, (sqlite3_stmt * Stmt, int I, sqlite3_int64 V), (Stmt, I, V))
OSTRA_LAZY_SQLITE(sqlite3_bind_null, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_bind_text, (sqlite3_stmt * Stmt, int I, const char* V, int N, void (*Free)(void*)),
                  (Stmt, I, V, N, Free))
OSTRA_LAZY_SQLITE(sqlite3_column_count, (sqlite3_stmt * Stmt), (Stmt))
OSTRA_LAZY_SQLITE(sqlite3_column_name, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_column_type, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_column_bytes, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_column_text, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_column_int64, (sqlite3_stmt * Stmt, int I), (Stmt, I))
OSTRA_LAZY_SQLITE(sqlite3_column_double, (sqlite3_stmt * Stmt, int I), (Stmt, I))

// The print support's members, called as the compiler calls them: the
// object first; constructors and destructors return nothing.
#define OSTRA_LAZY_PRINT(Mangled, Result, Params, Args)                              \
  extern "C" Result __wrap_##Mangled Params {                                         \
    static auto F = Resolve<Result(*) Params>(PrintLibrary(), #Mangled);              \
    return F Args;                                                                    \
  }

// The replacements carry C names (the linker's --wrap takes symbol names)
// while some return C++ values.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
OSTRA_LAZY_PRINT(_ZN8QPrinterC1ENS_11PrinterModeE, void, (QPrinter * This, QPrinter::PrinterMode Mode), (This, Mode))
OSTRA_LAZY_PRINT(_ZN8QPrinterD1Ev, void, (QPrinter * This), (This))
OSTRA_LAZY_PRINT(_ZN8QPrinter10setDocNameERK7QString, void, (QPrinter * This, const QString& Name), (This, Name))
OSTRA_LAZY_PRINT(_ZN12QPrinterInfo17availablePrintersEv, QList<QPrinterInfo>, (), ())
OSTRA_LAZY_PRINT(_ZN12QPrinterInfoD1Ev, void, (QPrinterInfo * This), (This))
OSTRA_LAZY_PRINT(_ZN12QPrintDialogC1EP8QPrinterP7QWidget, void, (QPrintDialog * This, QPrinter* Printer, QWidget* Parent),
                 (This, Printer, Parent))
OSTRA_LAZY_PRINT(_ZN12QPrintDialogD1Ev, void, (QPrintDialog * This), (This))
OSTRA_LAZY_PRINT(_ZN12QPrintDialog4execEv, int, (QPrintDialog * This), (This))
#ifdef __clang__
#pragma clang diagnostic pop
#endif
