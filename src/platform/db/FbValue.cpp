/*
 * Converts TDateTime serials to and from the engine's day count and its ticks within a day. Every
 * outgoing conversion goes through split, so the date, time and timestamp forms always agree on
 * rounding and on where midnight falls.
 */
#include "platform/db/FbValue.h"

#include <cmath>

namespace db::fbdate {

namespace {
// Whole days are truncated toward zero, and the tick count comes from the absolute fraction. For
// example, -1.25 gives days -1 and ticks 216000000. A fraction that rounds to a full day carries
// into days away from zero, so 0.9999999999 gives days 1 and ticks 0.
void split(TDateTime v, long long& days, long long& ticks) {
  days = static_cast<long long>(std::trunc(v));
  double frac = std::fabs(v - static_cast<double>(days));
  ticks = std::llround(frac * static_cast<double>(kTicksPerDay));
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    days += v < 0 ? -1 : 1;
  }
}
}  // namespace

int toIscDate(TDateTime v) {
  long long days = 0, ticks = 0;
  split(v, days, ticks);
  return static_cast<int>(days + kIscDateOffset);
}

unsigned toIscTime(TDateTime v) {
  long long days = 0, ticks = 0;
  split(v, days, ticks);
  return static_cast<unsigned>(ticks);
}

void toIscTimestamp(TDateTime v, int& date, unsigned& time) {
  long long days = 0, ticks = 0;
  split(v, days, ticks);
  date = static_cast<int>(days + kIscDateOffset);
  time = static_cast<unsigned>(ticks);
}

TDateTime fromIsc(int date, unsigned time) {
  const double days = static_cast<double>(date - kIscDateOffset);
  const double frac = static_cast<double>(time) / static_cast<double>(kTicksPerDay);
  return days < 0 ? days - frac : days + frac;
}

}  // namespace db::fbdate
