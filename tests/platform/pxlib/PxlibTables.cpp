/*
 * Drives the pxlib C library to write, read and dump Paradox tables for the tests. Each function
 * builds a TDoc, which owns one pxlib document, gathers its error messages through CollectError
 * and releases it on every exit, including the throw from Fail. Writing creates a non-indexed
 * table from UTF-8 input with CP936 texts and an optional password. Reading turns texts back into
 * UTF-8 and each record into TPxlibValue, while PxlibRecordBytes returns each record's stored
 * bytes.
 */
#include "PxlibTables.h"

// The header declares C functions without saying so.
extern "C" {
#include <paradox.h>
}

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

void CollectError(pxdoc_t*, int, const char* Message, void* Data) {
  static_cast<std::string*>(Data)->append(Message).append("; ");
}

struct TDoc {
  std::string Errors;
  // Errors is declared first, so it already exists when PX_new3 is handed its address for
  // messages.
  pxdoc_t* Doc = PX_new3(CollectError, nullptr, nullptr, nullptr, &Errors);
  ~TDoc() {
    PX_close(Doc);
    PX_delete(Doc);
  }
  [[noreturn]] void Fail(const std::string& What) const { throw std::runtime_error("pxlib: " + What + ": " + Errors); }
};

}  // namespace

void PxlibWriteTable(const std::string& FileName, const std::vector<TPxlibField>& Fields,
                     const std::vector<TPxlibRow>& Rows, const char* Password) {
  TDoc D;
  // pxlib takes the field list over and frees it with the document.
  auto* F = static_cast<pxfield_t*>(D.Doc->malloc(D.Doc, Fields.size() * sizeof(pxfield_t), "fields"));
  for (size_t I = 0; I < Fields.size(); ++I) {
    F[I].px_fname = PX_strdup(D.Doc, Fields[I].Name.c_str());
    F[I].px_ftype = char(Fields[I].Type);
    F[I].px_flen = Fields[I].Size;
    F[I].px_fdc = 0;
  }
  if (PX_create_file(D.Doc, F, int(Fields.size()), FileName.c_str(), pxfFileTypNonIndexDB) < 0) D.Fail("create");
  // Encodings and password are set after creation and before the first insert, so every inserted
  // text is taken as UTF-8 and stored as CP936.
  if (PX_set_parameter(D.Doc, "targetencoding", "CP936") < 0 || PX_set_parameter(D.Doc, "inputencoding", "UTF-8") < 0)
    D.Fail("encoding");
  if (Password && PX_set_parameter(D.Doc, "password", Password) < 0) D.Fail("password");
  // Both vectors are sized once, so Pointers[I] keeps pointing at Values[I]; each value is zeroed
  // and refilled for every row.
  std::vector<pxval_t> Values(Fields.size());
  std::vector<pxval_t*> Pointers(Fields.size());
  for (const TPxlibRow& Row : Rows) {
    for (size_t I = 0; I < Fields.size(); ++I) {
      pxval_t& V = Values[I];
      std::memset(&V, 0, sizeof V);
      V.type = Fields[I].Type;
      V.isnull = Row[I].Null ? 1 : 0;
      if (Fields[I].Type == pxfAlpha) {
        V.value.str.val = const_cast<char*>(Row[I].Text.c_str());
        V.value.str.len = int(Row[I].Text.size());
      } else if (Fields[I].Type == pxfNumber || Fields[I].Type == pxfCurrency) {
        V.value.dval = Row[I].Number;
      } else {
        // Every other type goes in as a whole number, so a date of 730157.0 is stored as 730157.
        V.value.lval = long(Row[I].Number);
      }
      Pointers[I] = &V;
    }
    if (PX_insert_record(D.Doc, Pointers.data()) < 0) D.Fail("insert");
  }
}

std::vector<TPxlibRow> PxlibReadTable(const std::string& FileName, std::vector<TPxlibField>* Fields) {
  TDoc D;
  if (PX_open_file(D.Doc, FileName.c_str()) < 0) D.Fail("open");
  if (PX_set_parameter(D.Doc, "targetencoding", "UTF-8") < 0) D.Fail("encoding");
  const int N = PX_get_num_fields(D.Doc);
  if (Fields) {
    Fields->clear();
    for (int I = 0; I < N; ++I) {
      pxfield_t* F = PX_get_field(D.Doc, I);
      // The char type code goes through unsigned char so that codes above 127 stay positive.
      Fields->push_back({F->px_fname, int(static_cast<unsigned char>(F->px_ftype)), F->px_flen});
    }
  }
  std::vector<TPxlibRow> Rows;
  for (int R = 0; R < PX_get_num_records(D.Doc); ++R) {
    pxval_t** Values = PX_retrieve_record(D.Doc, R);
    if (!Values) D.Fail("record " + std::to_string(R));
    TPxlibRow Row;
    for (int I = 0; I < N; ++I) {
      pxval_t* V = Values[I];
      TPxlibValue Out;
      Out.Null = V->isnull != 0;
      const int Type = int(static_cast<unsigned char>(PX_get_field(D.Doc, I)->px_ftype));
      if (Type == pxfAlpha) {
        if (!Out.Null) Out.Text.assign(V->value.str.val, size_t(V->value.str.len));
        // The text buffer is freed on its own, even for a blank, before FREE_PXVAL frees the
        // value.
        if (V->value.str.val) D.Doc->free(D.Doc, V->value.str.val);
      } else if (Type == pxfNumber || Type == pxfCurrency) {
        Out.Number = V->value.dval;
      } else {
        Out.Number = double(V->value.lval);
      }
      // A blank drops whatever number or text pxlib left, so it compares equal to
      // TPxlibValue::Blank().
      if (Out.Null) Out = TPxlibValue::Blank();
      Row.push_back(Out);
      FREE_PXVAL(D.Doc, V);
    }
    D.Doc->free(D.Doc, Values);
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

std::vector<std::string> PxlibRecordBytes(const std::string& FileName) {
  TDoc D;
  if (PX_open_file(D.Doc, FileName.c_str()) < 0) D.Fail("open");
  std::vector<std::string> Records;
  // One buffer of the record size is reused; push_back copies it, so each entry keeps its own
  // bytes.
  std::string Buffer(size_t(PX_get_recordsize(D.Doc)), '\0');
  for (int R = 0; R < PX_get_num_records(D.Doc); ++R) {
    if (!PX_get_record(D.Doc, R, Buffer.data())) D.Fail("record " + std::to_string(R));
    Records.push_back(Buffer);
  }
  return Records;
}
