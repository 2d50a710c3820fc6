// Placeholder definitions until the bridge's configuration, transport and lifecycle land.
#include <stdexcept>

#include "bridge/Bridge.h"
#include "bridge/UdpAndMCastTransport.h"
#include "bridge/call/CallSession.h"
#include "resip/SipStack.h"

namespace ovt
{
// A false from readConfig becomes a runtime_error whose text is the fixed prefix followed by
// configError, so construction fails and no Bridge ever exists holding a rejected configuration;
// whoever constructs one must be ready for the throw.
Bridge::Bridge(const ConfigSection& section)
{
   if (!readConfig(section))
   {
      throw std::runtime_error("Invalid bridge's configuration!\n  ** " + configError);
   }
}
Bridge::~Bridge() = default;
bool Bridge::start() { return false; }
void Bridge::buildFdSet(TimedFdSet&) {}
void Bridge::process(TimedFdSet&) {}
void Bridge::stop() {}
bool Bridge::readConfig(const ConfigSection&) { return true; }
void Bridge::createSipStack() {}
bool Bridge::bindRtpSockets() { return false; }
void Bridge::createTunnel() {}
void Bridge::releaseSipStack() {}
void Bridge::handleStackMessage() {}
}  // namespace ovt
