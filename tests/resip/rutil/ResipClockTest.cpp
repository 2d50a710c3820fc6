/*
 * Checks that the test offset on ResipClock shifts both its microsecond and millisecond readings.
 * Each offset is applied and read back, then the clock's reading is bracketed by system wall-clock
 * readings taken before and after, shifted by the same offset. The fixture clears the offset after
 * each test.
 */
#include "resip/rutil/ResipClock.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace
{

using resip::ResipClock;

std::int64_t wallClockMicros()
{
   return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ResipClockOffset : public ::testing::Test
{
 protected:
   void TearDown() override { ResipClock::setOffsetForTesting(0); }
};

TEST_F(ResipClockOffset, MovesEveryReadingByTheOffset)
{
   const std::int64_t offsets[] = {0, 30000000, 10000000, -5000000};
   const std::int64_t tolerance = 200000;  // a slow machine between the two readings
   for (const std::int64_t offset : offsets)
   {
      ResipClock::setOffsetForTesting(offset);
      EXPECT_EQ(offset, ResipClock::offsetForTesting());
      const std::int64_t before = wallClockMicros();
      const auto reading = static_cast<std::int64_t>(ResipClock::getSystemTime());
      const std::int64_t after = wallClockMicros();
      // The reading must fall between the shifted wall-clock readings taken around it, in
      // microseconds; the tolerance widens only the upper side.
      EXPECT_GE(reading, before + offset) << "offset " << offset;
      EXPECT_LE(reading, after + offset + tolerance) << "offset " << offset;
      const auto millis = static_cast<std::int64_t>(ResipClock::getTimeMs());
      // getTimeMs must agree with the microsecond reading divided by 1000 to within 200 ms.
      EXPECT_NEAR(static_cast<double>(reading / 1000), static_cast<double>(millis), 200.0) << "offset " << offset;
   }
}

}  // namespace
