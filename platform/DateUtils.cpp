/*
 * Converts calendar dates and clock times to and from TDateTime, and writes and reads them as
 * text. Encoding counts days from year 1 with Gregorian leap rules, then shifts them by 693594.
 * Decoding goes through whole milliseconds, so every decoder rounds the same way and a day
 * boundary falls in one place. Negative values carry their time of day away from zero;
 * DateTimeToMilliSeconds, MilliSecondsToDateTime and TryStrToDateTime all follow that rule.
 * Separators and AM/PM strings come from a TFormatSettings, by default the shared global one.
 */
#include "DateUtils.h"

#include <cmath>
#include <ctime>
#include <vector>

// Built on first use and shared by the whole program: a change made through this reference reaches
// every call that takes the default settings.
TFormatSettings& GlobalFormatSettings() {
  static TFormatSettings Settings;
  return Settings;
}

bool IsLeapYear(int Year) { return (Year % 4 == 0) && (Year % 100 != 0 || Year % 400 == 0); }

// Answers 0 for a month outside 1..12, so any day checked against it fails.
int DaysInMonth(int Year, int Month) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Days[Month - 1] + ((Month == 2 && IsLeapYear(Year)) ? 1 : 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInMonth(Year, Month))
    return false;
  static const int Before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t Y = Year - 1;
  // Days from the start of year 1 through the given day, that day included. For year 1, month 1,
  // day 1, Y is 0 and Days is 1, so Date is -693593.
  int64_t Days = Y * 365 + Y / 4 - Y / 100 + Y / 400 + Before[Month - 1] + Day;
  if (Month > 2 && IsLeapYear(Year)) ++Days;
  Date = double(Days - 693594);  // 693594 days from 0001-01-01 to 1899-12-30, less one
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 ||
      MSec > 999)
    return false;
  // Example: 18:30:00.000 gives (64800000 + 1800000) / 86400000 = 0.7708333.
  Time = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / 86400000.0;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime D;
  if (!TryEncodeDate(Year, Month, Day, D))
    throw EConvertError(Format("Invalid argument to date encode: %d-%d-%d", Year, Month, Day));
  return D;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime T;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, T))
    throw EConvertError(Format("Invalid argument to time encode: %d:%d:%d.%d", Hour, Min, Sec, MSec));
  return T;
}

// A date before 1899-12-30 counts its time of day away from zero: the
// first day's noon is -693593.5. Milliseconds on one line through
// 1899-12-30 00:00 make the rounding to the millisecond carry a time near
// midnight into the next day on either side of it.
bool DateTimeToMilliSeconds(TDateTime Value, int64_t& MSecs) {
  // The negated test also rejects NaN, whose comparisons are all false. The bound keeps Day *
  // 86400000 below 8.64e18, inside int64.
  if (!(std::fabs(Value) < 1e11)) return false;
  const double Day = Value < 0 ? std::ceil(Value) : std::floor(Value);
  // Time is always in [0, 1). For -1.25, Day is -1 and Time is 0.25, so MSecs is -64800000. For
  // 2.99999999999, Time rounds to 86400000, exactly day 3.
  const double Time = Value < 0 ? Day - Value : Value - Day;
  MSecs = int64_t(Day) * 86400000 + std::llround(Time * 86400000.0);
  return true;
}

void SplitMilliSeconds(int64_t MSecs, int64_t& Day, int64_t& Time) {
  // Division truncates toward zero, so a negative remainder borrows a day: -64800000 gives Day -1
  // and Time 21600000.
  Day = MSecs / 86400000;
  Time = MSecs % 86400000;
  if (Time < 0) {
    --Day;
    Time += 86400000;
  }
}

TDateTime MilliSecondsToDateTime(int64_t MSecs) {
  int64_t Day, Time;
  SplitMilliSeconds(MSecs, Day, Time);
  const double Fraction = double(Time) / 86400000.0;
  // For Day -1 and Time 21600000 the fraction 0.25 is subtracted, giving -1.25 back.
  return Day < 0 ? double(Day) - Fraction : double(Day) + Fraction;
}

namespace {

constexpr int64_t FirstMSec = -693593LL * 86400000;  // 0001-01-01 00:00
constexpr int64_t EndMSec = 2958466LL * 86400000;    // 10000-01-01 00:00

// The day and the milliseconds into it of the instant a value names, to
// the nearest millisecond; false where no day lies.
bool DayAndTime(TDateTime Value, int64_t& Day, int64_t& Time) {
  int64_t MS;
  if (!DateTimeToMilliSeconds(Value, MS)) return false;
  SplitMilliSeconds(MS, Day, Time);
  return true;
}

}  // namespace

bool DateTimeInRange(TDateTime Value) {
  // A day wholly inside needs no rounding to tell.
  if (Value >= -693593.0 && Value < 2958465.0) return true;
  // The first day's times lie below -693593 because they run away from zero. On the last day, the
  // final half millisecond rounds into EndMSec. Both cases are decided here by the rounded
  // millisecond.
  int64_t MS;
  return DateTimeToMilliSeconds(Value, MS) && MS >= FirstMSec && MS < EndMSec;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  int64_t Days, Time;
  // The first day gives N 1. N of 0 or less means an instant before year 1, or no day at all.
  int64_t N = DayAndTime(Value, Days, Time) ? Days + 693594 : 0;  // days since 0001-01-01 plus one
  if (N <= 0) {
    Year = Month = Day = 0;
    return;
  }
  // N becomes the zero-based day index, which is split into 400-year cycles of 146097 days,
  // centuries of 36524, four-year spans of 1461 and years of 365.
  --N;
  int64_t Y400 = N / 146097;
  N %= 146097;
  int64_t Y100 = N / 36524;
  // A cycle's last day gives 146096 / 36524 = 4. Clamping to 3 keeps it in the fourth century,
  // which is one day longer. The same holds at 308 for a span's day 1460.
  if (Y100 == 4) Y100 = 3;
  N -= Y100 * 36524;
  int64_t Y4 = N / 1461;
  N %= 1461;
  int64_t Y1 = N / 365;
  if (Y1 == 4) Y1 = 3;
  N -= Y1 * 365;
  // Day 0 gives N 693593, split into 4 cycles, 2 centuries, 24 spans and 2 years with 363 days
  // left. That is year 1899, and the month loop ends at month 12, day 30.
  Year = int(Y400 * 400 + Y100 * 100 + Y4 * 4 + Y1 + 1);
  Month = 1;
  while (N >= DaysInMonth(Year, Month)) {
    N -= DaysInMonth(Year, Month);
    ++Month;
  }
  Day = int(N + 1);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t Day, MS;
  // A value with no day decodes as 00:00:00.000. 0.7708333 rounds to 66600000 ms, which gives 18,
  // 30, 0 and 0.
  if (!DayAndTime(Value, Day, MS)) MS = 0;
  Hour = int(MS / 3600000);
  Min = int(MS / 60000 % 60);
  Sec = int(MS / 1000 % 60);
  MSec = int(MS % 1000);
}

TDateTime Now() {
  timespec TS;
  clock_gettime(CLOCK_REALTIME, &TS);
  time_t Secs = TS.tv_sec;
  tm Local;
  localtime_r(&Secs, &Local);
  return EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec, int(TS.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

std::string FormatDateTime(std::string_view P, TDateTime Value, const TFormatSettings& S) {
  int Y, Mo, D, H, Mi, Se, Ms;
  DecodeDate(Value, Y, Mo, D);
  DecodeTime(Value, H, Mi, Se, Ms);
  std::string R;
  bool AfterHour = false;
  size_t I = 0;
  auto Run = [&](char C) {
    size_t N = 0;
    while (I + N < P.size() && (P[I + N] | 0x20) == (C | 0x20)) ++N;
    return N;
  };
  while (I < P.size()) {
    char C = P[I];
    char L = char(C | 0x20);
    if (C == '"' || C == '\'') {
      size_t E = P.find(C, I + 1);
      if (E == std::string_view::npos) E = P.size();
      R.append(P.substr(I + 1, E - I - 1));
      I = E + 1;
      continue;
    }
    if (L == 'y') {
      size_t N = Run('y');
      // One or two y's give the last two digits; three or more give four.
      R += N <= 2 ? Format("%02d", Y % 100) : Format("%04d", Y);
      I += N;
    } else if (L == 'm') {
      size_t N = Run('m');
      // AfterHour is set by an hour run and cleared only by the next m run. So with "hh:mm",
      // 0.7708333 prints "18:30".
      int V = AfterHour ? Mi : Mo;
      R += N >= 2 ? Format("%02d", V) : Format("%d", V);
      AfterHour = false;
      I += N;
    } else if (L == 'd') {
      size_t N = Run('d');
      R += N >= 2 ? Format("%02d", D) : Format("%d", D);
      I += N;
    } else if (L == 'h') {
      size_t N = Run('h');
      R += N >= 2 ? Format("%02d", H) : Format("%d", H);
      AfterHour = true;
      I += N;
    } else if (L == 'n') {
      size_t N = Run('n');
      R += N >= 2 ? Format("%02d", Mi) : Format("%d", Mi);
      I += N;
    } else if (L == 's') {
      size_t N = Run('s');
      R += N >= 2 ? Format("%02d", Se) : Format("%d", Se);
      I += N;
    } else if (L == 'z') {
      size_t N = Run('z');
      R += N >= 3 ? Format("%03d", Ms) : Format("%d", Ms);
      I += N;
    } else if (C == '/') {
      R += S.DateSeparator;
      ++I;
    } else if (C == ':') {
      R += S.TimeSeparator;
      ++I;
    } else {
      R += C;
      ++I;
    }
  }
  return R;
}

namespace {

struct TScanner {
  std::string_view T;
  size_t I = 0;
  void SkipBlanks() {
    while (I < T.size() && T[I] == ' ') ++I;
  }
  bool Number(int& V, int& Digits) {
    size_t B = I;
    int64_t Acc = 0;
    while (I < T.size() && T[I] >= '0' && T[I] <= '9' && I - B < 9) Acc = Acc * 10 + (T[I++] - '0');
    Digits = int(I - B);
    V = int(Acc);
    return Digits > 0;
  }
  bool Char(char C) {
    if (I < T.size() && T[I] == C) {
      ++I;
      return true;
    }
    return false;
  }
  bool Text(std::string_view W) {
    // An empty W never matches, so an empty AM or PM setting falls through to the fixed markers.
    if (!W.empty() && T.substr(I, W.size()) == W) {
      I += W.size();
      return true;
    }
    return false;
  }
  bool AtEnd() const { return I >= T.size(); }
};

// Order of year, month and day in a short date format: "ymd", "mdy", "dmy".
std::string DateOrder(const std::string& F) {
  std::string O;
  for (char C : F) {
    char L = char(C | 0x20);
    if ((L == 'y' || L == 'm' || L == 'd') && O.find(L) == std::string::npos) O += L;
  }
  // Each letter counts at its first appearance, in either case: "dd/MM/yy" gives "dmy".
  return O.size() == 3 ? O : "ymd";
}

bool ScanDate(TScanner& Sc, const TFormatSettings& S, TDateTime& Date) {
  int N[3], Dg[3], Count = 0;
  if (!Sc.Number(N[0], Dg[0])) return false;
  Count = 1;
  while (Count < 3 && Sc.Char(S.DateSeparator)) {
    if (!Sc.Number(N[Count], Dg[Count])) return false;
    ++Count;
  }
  // A single number is no date, so TryStrToDateTime can retry the text as a time.
  if (Count < 2) return false;
  int Y, M, D;
  int CurY, CurM, CurD;
  DecodeDate(Now(), CurY, CurM, CurD);
  std::string O = DateOrder(S.ShortDateFormat);
  int YDigits = 4;
  if (Count == 2) {
    // Month and day of the current year, in the order the format gives them.
    bool DayFirst = O.find('d') < O.find('m');
    M = DayFirst ? N[1] : N[0];
    D = DayFirst ? N[0] : N[1];
    Y = CurY;
  } else {
    int Pos[3] = {int(O.find('y')), int(O.find('m')), int(O.find('d'))};
    Y = N[Pos[0]];
    YDigits = Dg[Pos[0]];
    M = N[Pos[1]];
    D = N[Pos[2]];
  }
  // A year of at most two digits takes the current century: when CurY / 100 is 20, "7" becomes
  // 2007.
  if (YDigits <= 2) Y += (CurY / 100) * 100;
  return TryEncodeDate(Y, M, D, Date);
}

bool ScanTime(TScanner& Sc, const TFormatSettings& S, TDateTime& Time) {
  int H, Mi = 0, Se = 0, Ms = 0, Dg;
  if (!Sc.Number(H, Dg)) return false;
  if (!Sc.Char(S.TimeSeparator)) return false;
  if (!Sc.Number(Mi, Dg)) return false;
  if (Sc.Char(S.TimeSeparator)) {
    if (!Sc.Number(Se, Dg)) return false;
    // The part after '.' is read as a count, so ".5" is 5 ms.
    if (Sc.Char('.')) {
      if (!Sc.Number(Ms, Dg)) return false;
    }
  }
  Sc.SkipBlanks();
  bool AM = Sc.Text(S.TimeAMString) || Sc.Text("AM") || Sc.Text("am");
  bool PM = !AM && (Sc.Text(S.TimePMString) || Sc.Text("PM") || Sc.Text("pm"));
  // A marked hour must be 0..12: 12 AM becomes 0, 1 PM becomes 13, and 13 PM fails.
  if (AM || PM) {
    if (H > 12) return false;
    if (AM && H == 12) H = 0;
    if (PM && H < 12) H += 12;
  }
  return TryEncodeTime(H, Mi, Se, Ms, Time);
}

}  // namespace

bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& S) {
  TScanner Sc{Text};
  Sc.SkipBlanks();
  size_t Start = Sc.I;
  TDateTime D = 0, T = 0;
  if (ScanDate(Sc, S, D)) {
    Sc.SkipBlanks();
    if (!Sc.AtEnd()) {
      if (!ScanTime(Sc, S, T)) return false;
      Sc.SkipBlanks();
    }
  } else {
    // ScanDate may have consumed digits before it failed, so the cursor goes back before the text
    // is retried as a time alone.
    Sc.I = Start;
    D = 0;
    if (!ScanTime(Sc, S, T)) return false;
    Sc.SkipBlanks();
  }
  if (!Sc.AtEnd()) return false;
  // For a negative date the time is subtracted: day -1 at 06:00 becomes -1.25.
  Value = D < 0 ? D - T : D + T;
  return true;
}

uint32_t DateTimeToDosDateTime(TDateTime Value) {
  int Y, M, D, H, Mi, S, Ms;
  DecodeDate(Value, Y, M, D);
  DecodeTime(Value, H, Mi, S, Ms);
  // Years before 1980, and values that decode as zeros, all pack as year offset 0, month 1, day 1,
  // time 0.
  if (Y < 1980) return (0u << 25) | (1u << 21) | (1u << 16);
  // The year offset has seven bits: 1980 + 127 = 2107.
  if (Y > 2107) Y = 2107;
  uint32_t DosDate = uint32_t(((Y - 1980) << 9) | (M << 5) | D);
  // Seconds are stored halved, so 59 s is stored as 29.
  uint32_t DosTime = uint32_t((H << 11) | (Mi << 5) | (S >> 1));
  return (DosDate << 16) | DosTime;
}

TDateTime DosDateTimeToDateTime(uint32_t DosDateTime) {
  uint32_t DosDate = DosDateTime >> 16, DosTime = DosDateTime & 0xFFFF;
  TDateTime D = 0, T = 0;
  // Each half falls back to 0 on its own. Month 0 fails the date, and a seconds field above 29
  // doubles past 59 and fails the time.
  if (!TryEncodeDate(int(DosDate >> 9) + 1980, int((DosDate >> 5) & 15), int(DosDate & 31), D))
    D = 0;
  if (!TryEncodeTime(int(DosTime >> 11), int((DosTime >> 5) & 63), int(DosTime & 31) * 2, 0, T))
    T = 0;
  return D + T;
}
