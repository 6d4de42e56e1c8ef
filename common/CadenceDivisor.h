// A test aid: VARNIK_TEST_CADENCE_DIVISOR=N (a whole number from 2 to 1000) divides the
// slow cadences of a program by N, so that tests need not wait them out in real time: the
// service's query of an idle printer (30 s) and its pass for a printer that counts as gone
// (10 s), the tool's read passes of the list (3 s) and of the status files (1 s). Unset,
// 1 or anything else leaves every cadence as it is; nothing can be made longer. Each
// program reads it once, where it wires its parts, and passes the results down as values.
#pragma once

namespace CadenceDivisor {

constexpr const char kVariable[] = "VARNIK_TEST_CADENCE_DIVISOR";
constexpr int kMaxDivisor = 1000;

// The divisor the environment asks for; 1 when it asks for none or for something invalid.
int FromEnvironment();
// The text's divisor (surrounding blanks allowed); 1 when it is not a whole number from
// 2 to kMaxDivisor.
int Parse(const char* text);
// ms divided by divisor, at least 1 ms; ms itself for a divisor below 2 or a non-positive ms.
int Shorten(int ms, int divisor);

}  // namespace CadenceDivisor
