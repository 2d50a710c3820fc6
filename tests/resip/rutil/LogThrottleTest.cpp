/*
 * Checks the log throttle. The first occurrence is written, and later ones within a period are
 * held back and reported as a count on the next written line. Distinct source keys each get one
 * line while a bounded set has room. The fixture drives the throttle with a clock it controls
 * through nowMs, so tests advance time by hand; one test instead uses the default library clock,
 * moved by ResipClock's test offset.
 */
#include "resip/rutil/LogThrottle.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resip/rutil/ResipClock.h"

namespace
{

using resip::LogThrottle;

class LogThrottleTest : public ::testing::Test
{
 protected:
   std::uint64_t nowMs = 1000000;
   // The lambda reads nowMs on each admit, so changing nowMs is how tests move time.
   LogThrottle throttle{[this] { return nowMs; }};

   // Admits `count` occurrences `stepMs` apart; the tails of the lines written.
   std::vector<std::string> occur(int count, std::uint64_t stepMs, std::uint64_t key)
   {
      std::vector<std::string> lines;
      for (int i = 0; i < count; ++i)
      {
         const LogThrottle::Admission admission = throttle.admit(key);
         if (admission)
         {
            std::ostringstream tail;
            tail << admission;
            lines.push_back(tail.str());
         }
         nowMs += stepMs;
      }
      return lines;
   }
};

TEST_F(LogThrottleTest, FloodWritesTheFirstThenOneCountPerPeriod)
{
   std::vector<std::string> lines;
   for (int i = 0; i < 30000; ++i)
   {
      const LogThrottle::Admission admission = throttle.admit();
      if (admission)
      {
         std::ostringstream tail;
         // Streaming an Admission gives the tail appended to the line: empty for the first line, a
         // held-back count afterwards.
         tail << admission;
         lines.push_back(tail.str());
      }
      nowMs += 1;
   }
   // One a millisecond for 30 s: at 0, 10 and 20 s.
   EXPECT_EQ(lines, (std::vector<std::string>{"", " (9999 more in the last 10 s)", " (9999 more in the last 10 s)"}));
   // Occurrences run from 0 to 29999 ms and lines are written at 0, 10000 and 20000; the 9999
   // after 20 s are still held, not yet reported.
   EXPECT_EQ(throttle.heldBack(), 9999u);
}

TEST_F(LogThrottleTest, QuietSpellThenOneOccurrenceIsWrittenWithTheExactSpan)
{
   EXPECT_TRUE(throttle.admit());
   nowMs += 2000;
   // Two seconds in falls inside the 10 s period, so this one is held back.
   EXPECT_FALSE(throttle.admit());
   // The next admit comes 60.5 s after the first line, past the period, so it is written with the
   // one held occurrence, and that span prints as 61 s.
   nowMs += 58500;
   const LogThrottle::Admission late = throttle.admit();
   ASSERT_TRUE(late);
   std::ostringstream tail;
   tail << late;
   EXPECT_EQ(tail.str(), " (1 more in the last 61 s)");
   nowMs += 10000;
   const LogThrottle::Admission alone = throttle.admit();
   ASSERT_TRUE(alone);
   // Nothing was held since the previous written line, so its count is zero.
   EXPECT_EQ(alone.heldBack, 0u);
}

TEST_F(LogThrottleTest, EachNewSourceIsNamedOnceWhileTheSetHasRoom)
{
   // With capacity 2, only two distinct source keys get a line of their own.
   LogThrottle small([this] { return nowMs; }, LogThrottle::DefaultPeriodMs, 2);
   struct Case
   {
      std::uint64_t key;
      bool written;
   };
   // Sources 1 and 2 are named; 1 again, and 3 beyond the bound, fall to the kind's period.
   const Case cases[] = {{1, true}, {1, false}, {2, true}, {2, false}, {3, false}, {1, false}};
   for (const Case& c : cases)
   {
      EXPECT_EQ(static_cast<bool>(small.admit(c.key)), c.written) << c.key;
      nowMs += 100;
   }
   // The held ones are key 1 again, key 2 again, key 3 (no room) and key 1 again, which makes 4.
   EXPECT_EQ(small.heldBack(), 4u);
   nowMs += 10000;
   // Once a period has passed, the line for any key carries the count of all four held
   // occurrences.
   const LogThrottle::Admission count = small.admit(3);
   ASSERT_TRUE(count);
   EXPECT_EQ(count.heldBack, 4u);
}

TEST_F(LogThrottleTest, SpoofedSourcesCostAtMostTheSetPlusOneLinePerPeriod)
{
   std::size_t written = 0;
   for (std::uint64_t key = 0; key < 100000; ++key)
   {
      // The clock never moves, so every call falls in one period; only keys admitted while the set
      // has room produce a line.
      written += throttle.admit(key) ? 1 : 0;
   }
   EXPECT_EQ(written, LogThrottle::DefaultSourceCapacity);
}

TEST_F(LogThrottleTest, ClockSetBackWritesRatherThanFallingSilent)
{
   EXPECT_TRUE(throttle.admit());
   nowMs -= 3600 * 1000;
   EXPECT_TRUE(throttle.admit());
   EXPECT_FALSE(throttle.admit());
}

TEST(LogThrottleClock, FollowsTheLibraryClockByDefault)
{
   LogThrottle throttle;
   EXPECT_TRUE(throttle.admit());
   EXPECT_FALSE(throttle.admit());
   // The offset is in microseconds, so this moves the library clock 11 s ahead, past the 10 s
   // period; the third admit is then written, carrying the one held occurrence.
   resip::ResipClock::setOffsetForTesting(11 * 1000 * 1000);
   const LogThrottle::Admission later = throttle.admit();
   // The offset is cleared straight after reading, so other tests see real time.
   resip::ResipClock::setOffsetForTesting(0);
   EXPECT_TRUE(later);
   EXPECT_EQ(later.heldBack, 1u);
}

}  // namespace
