// Shared tear-down and the clock of the live-tunnel fixture.
#include "support/LiveTunnelTest.h"

#include "resip/rutil/ResipClock.h"

namespace tunneltest
{

void LiveTunnelTest::TearDown()
{
   tunnel.reset();
   setClockOffset(0);
}

void LiveTunnelTest::setClockOffset(std::int64_t seconds)
{
   resip::ResipClock::setOffsetForTesting(seconds * 1000000);
}

}  // namespace tunneltest
