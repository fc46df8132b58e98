// TDateTime: days since 1899-12-30 as a double, the fraction being the time
// of day. The texts here never depend on the user's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "SysUtils.h"

using TDateTime = double;

// Settings a date-time text is written or read with.
struct TFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-MM-dd";
  std::string LongTimeFormat = "hh:mm:ss";
  std::string ShortTimeFormat = "hh:mm";
  std::string TimeAMString = "上午";
  std::string TimePMString = "下午";
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

// The program's own current settings (the program sets its date separator
// to '-' at start).
TFormatSettings& GlobalFormatSettings();

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
TDateTime EncodeDate(int Year, int Month, int Day);           // EConvertError when invalid
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);  // EConvertError when invalid
// Every decoding reads the instant a value names to the nearest
// millisecond, on both sides of 1899-12-30: a time of day within half a
// millisecond of midnight is the next day's 00:00:00.000.
// A value no day lies at (not a number, or past what 64-bit milliseconds
// hold) decodes as zeros; so does the date of one before 0001-01-01.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
// Milliseconds from 1899-12-30 00:00 to that instant (negative before it);
// false where no day lies. MilliSecondsToDateTime gives the value back;
// SplitMilliSeconds the whole days since 1899-12-30 and the milliseconds
// into the last.
bool DateTimeToMilliSeconds(TDateTime Value, int64_t& MSecs);
TDateTime MilliSecondsToDateTime(int64_t MSecs);
void SplitMilliSeconds(int64_t MSecs, int64_t& Day, int64_t& Time);
// From 0001-01-01 00:00:00.000 to 9999-12-31 23:59:59.999, to the nearest
// millisecond: the instants a text of the program's forms can name.
bool DateTimeInRange(TDateTime Value);
TDateTime Now();
TDateTime Date();

// Patterns: yyyy yy M MM d dd h hh n nn s ss z zzz, "m"/"mm" meaning minutes
// right after an hour, months elsewhere; '/' and ':' stand for the settings'
// separators; text in quotes is copied.
std::string FormatDateTime(std::string_view Pattern, TDateTime Value,
                           const TFormatSettings& Settings = GlobalFormatSettings());

// Reads a date (numbers in the order of the settings' short date format,
// separated by its date separator; two numbers are month and day of the
// current year, a two-digit year lies in the current century), optionally
// followed by blanks and a time (h:m[:s[.z]] with an optional AM/PM marker),
// or a time alone.
bool TryStrToDateTime(std::string_view Text, TDateTime& Value,
                      const TFormatSettings& Settings = GlobalFormatSettings());

// MS-DOS packed date and time (zip entries): date in the high 16 bits.
uint32_t DateTimeToDosDateTime(TDateTime Value);
TDateTime DosDateTimeToDateTime(uint32_t DosDateTime);
