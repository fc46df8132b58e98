// Decimal rounding of the values the indicator pipeline stores and uploads.
#pragma once

// Rounds Value to Digits decimals, half away from zero, so that a decimal
// such as 2.675 (held as 2.67499999...) still rounds up. A negative Digits
// rounds to tens (-1), hundreds (-2) and so on, down to -9; below that it
// raises Exception "Not Support Param -%d.". Eps is added only when Digits is
// above 8, where the rounding goes through the decimal text of the value.
double RoundByDigits(int Digits, double Value, double Eps);
