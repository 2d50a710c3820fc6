// The secured tunnel as a bridge sets it up: init, connect, then the security mode.
#include "TunnelDriver.h"

namespace tunneltls
{

TunnelDriver::TunnelDriver(TestTunnelServer& server, std::int32_t securityMode, const std::string& certificateFile,
                           const std::string& keyFile)
{
   const resip::Tuple local(resip::Data("0.0.0.0"), 0, resip::TCP);
   const resip::Tuple remote(resip::Data("127.0.0.1"), server.port(), resip::TCP);
   tunnelTcp = std::make_unique<ovt::TunnelTcp>(recorder, local, remote, 7, 0x1234, resip::Data("tls-test"));
   tunnelTcp->init();
   tunnelTcp->connect();
   if (securityMode != 0)
   {
      tunnelTcp->set_security(securityMode, certificateFile, keyFile);
   }
   loop.watch(server);
}

}  // namespace tunneltls
