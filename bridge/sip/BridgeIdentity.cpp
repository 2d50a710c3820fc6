// The bridge's own address and its PBX's, as SIP URIs are compared with them.
#include "bridge/sip/BridgeIdentity.h"


namespace ovt
{

const resip::ExtensionParameter p_tnlid("tnlid");

namespace
{

constexpr std::uint16_t DefaultSipPort = 5060;
const char* const ProxyUser = "TarvokSBC";

// The library keeps a missing port as 0; only the low 16 bits of a written port count.
std::uint16_t effectivePort(const resip::Uri& uri)
{
   return uri.port() == 0 ? DefaultSipPort : static_cast<std::uint16_t>(uri.port());
}

}  // namespace

bool BridgeIdentity::namesBridge(const resip::Uri& uri) const
{
   if (boundIp.empty() || uri.host() != boundIp)
   {
      return false;
   }
   const std::uint16_t ownPort = boundPort == 0 ? DefaultSipPort : boundPort;
   return effectivePort(uri) == ownPort;
}

bool BridgeIdentity::isOwnRecordRoute(const resip::Uri& uri) const
{
   return namesBridge(uri) && uri.user() == ProxyUser && uri.exists(p_tnlid) && uri.param(p_tnlid) == uniqueId;
}

bool BridgeIdentity::namesPbx(const resip::Uri& uri) const
{
   if (!pbxSet || uri.host() != pbxSipIp)
   {
      return false;
   }
   if (uri.port() == 0)
   {
      return pbxSipPort == DefaultSipPort || pbxSipPort == 0;
   }
   return static_cast<std::uint16_t>(uri.port()) == pbxSipPort;
}

void BridgeIdentity::pointAtPbx(resip::Uri& uri) const
{
   uri.host() = pbxSipIp;
   uri.port() = pbxSipPort;
}

resip::NameAddr BridgeIdentity::recordRoute() const
{
   resip::Uri uri;
   uri.user() = ProxyUser;
   uri.host() = boundIp;
   uri.port() = boundPort;
   uri.param(resip::p_user) = "proxy";
   uri.param(p_tnlid) = uniqueId;
   return resip::NameAddr(uri);
}

}  // namespace ovt
