// Entry point of every test program: tests never depend on the host's
// locale, time zone or display, so those are fixed here unless the caller
// chose them on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  setenv("LC_ALL", "C", 0);
  setenv("TZ", "UTC", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
