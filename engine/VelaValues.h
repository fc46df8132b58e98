// Stored field values of the engine and their conversions. A cell holds what
// a field's data type stores: integers (and Booleans as 0/1) as int64_t,
// floats and date-times as double, text and bytes as std::string, or nothing
// (Null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "VelaIntf.h"

using TVelaCell = std::variant<std::monostate, int64_t, double, std::string>;

enum class TVelaStorage : uint8_t { Int, Float, Text, None };

TVelaBaseDataType BaseDataTypeOf(TVelaDataType DataType);
TVelaStorage StorageOf(TVelaDataType DataType);
bool IsValidDataType(int Value);
bool IsValidFieldKind(int Value);

inline bool CellIsNull(const TVelaCell& Cell) { return Cell.index() == 0; }

// The order of sorted views and tables: Null first, then numbers by value,
// then text byte by byte.
int CompareCells(const TVelaCell& A, const TVelaCell& B);

// Conversions into a cell of DataType. They answer false when the value is
// not one of that type (text that is no number, an integer out of range);
// empty (or blank) text gives Null for every type but text.
bool CellFromString(TVelaDataType DataType, std::string_view Text, TVelaCell& Cell);
bool CellFromInt64(TVelaDataType DataType, int64_t Value, TVelaCell& Cell);
bool CellFromFloat(TVelaDataType DataType, double Value, TVelaCell& Cell);
bool CellFromBool(TVelaDataType DataType, bool Value, TVelaCell& Cell);
bool CellFromVariant(TVelaDataType DataType, const Variant& Value, TVelaCell& Cell);

// Reads of a cell of DataType; Null reads as "", 0, 0.0, false. Text that is
// not a number reads as 0.
std::string CellToString(TVelaDataType DataType, const TVelaCell& Cell);
int64_t CellToInt64(TVelaDataType DataType, const TVelaCell& Cell);
double CellToFloat(TVelaDataType DataType, const TVelaCell& Cell);
bool CellToBool(TVelaDataType DataType, const TVelaCell& Cell);
Variant CellToVariant(TVelaDataType DataType, const TVelaCell& Cell);

// Exact text forms for model files: numbers as FloatToExactStr writes them;
// date-times as ISO text when that is exact, else as a number.
std::string DateTimeToExactStr(double Value);
bool ExactStrToDateTime(std::string_view Text, double& Value);
// "True"/"False" (any letter case), "1"/"0".
bool TextToBool(std::string_view Text, bool& Value);

// Keys of case-insensitive name lookups (ASCII letters folded).
std::string NameKey(std::string_view Name);

// "not implemented: <Interface>.<Method>" (code -1): what the expression
// language will provide.
[[noreturn]] void RaiseNotImplemented(const char* What);
