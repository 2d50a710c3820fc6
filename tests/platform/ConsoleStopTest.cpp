#include "platform/ConsoleStop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace
{

std::atomic<int> gStops{0};

void countStop() { ++gStops; }

void (*handlerOf(int signalNumber))(int)
{
   struct sigaction current
   {
   };
   ::sigaction(signalNumber, nullptr, &current);
   return current.sa_handler;
}

// Leaves the test binary's SIGINT and SIGTERM as they were.
class ConsoleStop : public testing::Test
{
 protected:
   ConsoleStop()
   {
      gStops = 0;
      ::sigaction(SIGINT, nullptr, &mOldInt);
      ::sigaction(SIGTERM, nullptr, &mOldTerm);
   }
   ~ConsoleStop() override
   {
      ::sigaction(SIGINT, &mOldInt, nullptr);
      ::sigaction(SIGTERM, &mOldTerm, nullptr);
   }

 private:
   struct sigaction mOldInt
   {
   };
   struct sigaction mOldTerm
   {
   };
};

TEST_F(ConsoleStop, EitherSignalRequestsTheStopOnceAndPutsBothDefaultsBack)
{
   for (const int first : {SIGINT, SIGTERM})
   {
      gStops = 0;
      // As a script's background job inherits it: the handler is installed all the same.
      std::signal(SIGINT, SIG_IGN);
      std::signal(SIGTERM, SIG_IGN);
      installConsoleStopHandler(countStop);
      EXPECT_NE(SIG_IGN, handlerOf(SIGINT));
      EXPECT_NE(SIG_IGN, handlerOf(SIGTERM));

      ASSERT_EQ(0, std::raise(first));
      EXPECT_EQ(1, gStops.load()) << first;
      // A second signal would end the process: the default actions are back.
      EXPECT_EQ(SIG_DFL, handlerOf(SIGINT)) << first;
      EXPECT_EQ(SIG_DFL, handlerOf(SIGTERM)) << first;
   }
}

}  // namespace
