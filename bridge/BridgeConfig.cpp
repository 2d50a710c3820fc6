// The rules by which a bridge reads its section: the keys in a fixed order, each with its default, its
// corrections and its error text. Numbers read as the C runtime reads them (atoi, and strtoul of base 0
// with a 32-bit result), since existing configuration files rely on that; where that reading replaces
// what the operator wrote (the security mode, a port, the RTP port count, an empty second connection
// point), or a key is one no rule reads, a warning names the key, the value read and what is used
// instead.
#include "bridge/BridgeConfig.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "resip/rutil/DnsUtil.h"
#include "service/ConfigWarnings.h"

namespace ovt
{
namespace
{

const std::int32_t LowestPort = 1000;
const std::int32_t HighestPort = 65534;
const std::int32_t HighestPortNumber = 65535;
const std::int32_t DefaultSipPort = 5060;
const std::uint32_t DefaultRtpPorts = 8;
const std::uint32_t MostRtpPorts = 32;
const char* const PasswordMask = "********";

// Every key a rule below reads; any other key of a bridge's section is a slip of the pen.
const std::vector<std::string> BridgeKeys = {
   "ID",           "Password",     "TunnelAddr",             "TunnelPort",
   "TunnelAddr2",  "TunnelPort2",  "SecurityMode",           "ClientsCertificateFile",
   "PbxSipIP",     "PbxSipPort",   "ClientsPrivateKeyFile",  "Name",
   "LocalSipAddr", "LocalSipPort", "NumRtpPorts",
};
const char* const NoSecondPoint = "no second connection point";

// The key's first value; the empty text for a key without values. Null when the key is absent.
const std::string* firstValue(const ConfigSection& section, const char* key)
{
   const ValueList* values = section.values(key);
   if (values == nullptr)
   {
      return nullptr;
   }
   return values->empty() ? &emptyValue : &values->front();
}

// atoi: decimal with an optional sign, stopping at the first non-digit; 0 without a leading number.
std::int32_t atoiOf(const std::string* text)
{
   if (text == nullptr)
   {
      return 0;
   }
   return static_cast<std::int32_t>(std::strtol(text->c_str(), nullptr, 10));
}

// strtoul of base 0 with a 32-bit unsigned result: 0x/0X hexadecimal, a leading 0 octal, decimal
// otherwise; a minus sign negates modulo 2^32 and a magnitude beyond 32 bits saturates.
std::uint32_t strtoulOf(const std::string* text)
{
   if (text == nullptr)
   {
      return 0;
   }
   const char* cursor = text->c_str();
   while (std::isspace(static_cast<unsigned char>(*cursor)))
   {
      ++cursor;
   }
   bool negative = false;
   if (*cursor == '+' || *cursor == '-')
   {
      negative = *cursor == '-';
      ++cursor;
      if (!std::isdigit(static_cast<unsigned char>(*cursor)))
      {
         return 0;
      }
   }
   errno = 0;
   const unsigned long long magnitude = std::strtoull(cursor, nullptr, 0);
   if (errno == ERANGE || magnitude > 0xffffffffULL)
   {
      return 0xffffffffU;
   }
   const auto value = static_cast<std::uint32_t>(magnitude);
   return negative ? static_cast<std::uint32_t>(0U - value) : value;
}

// The whole text is one number as `strtol`/`strtoul` of this base reads it (an optional sign first);
// trailing bytes or an empty text are not.
bool isWholeNumber(const std::string& text, int base)
{
   const char* const begin = text.c_str();
   const char* digits = begin;
   if (*digits == '+' || *digits == '-')
   {
      ++digits;
   }
   if (!std::isdigit(static_cast<unsigned char>(*digits)))
   {
      return false;
   }
   char* end = nullptr;
   static_cast<void>(std::strtoull(digits, &end, base));
   return end == begin + text.size();
}

bool inPortRange(std::int32_t port) { return port >= LowestPort && port <= HighestPort; }

// Names a port's text that is no number, or whose number lies outside lowest..highest, with the value
// the rules use instead.
void checkPort(ConfigWarnings& warnings, const char* key, const std::string& text, std::int32_t port,
               std::int32_t lowest, std::int32_t highest, const std::string& used)
{
   if (!isWholeNumber(text, 10))
   {
      warnings.replaced(key, text, "is not a number", used);
   }
   else if (port < lowest || port > highest)
   {
      warnings.replaced(key, text, "is out of range " + std::to_string(lowest) + ".." + std::to_string(highest), used);
   }
}

bool readIdentity(const ConfigSection& section, BridgeConfig& config, std::string& error)
{
   const std::string* id = firstValue(section, "ID");
   if (id == nullptr)
   {
      error = "ID is not set";
      return false;
   }
   config.bridgeId = strtoulOf(id);
   if (config.bridgeId == 0)
   {
      error = "Invalid value for ID: '" + *id + "'. Should be positive integer value";
      return false;
   }
   const std::string* password = firstValue(section, "Password");
   if (password == nullptr)
   {
      error = "Password is not set";
      return false;
   }
   config.bridgePassword = resip::Data(*password);
   return true;
}

bool readTunnelAddress(const ConfigSection& section, BridgeConfig& config, std::string& error)
{
   const std::string* address = firstValue(section, "TunnelAddr");
   // An empty address would name this machine's 0.0.0.0, not a tunnel server.
   if (address == nullptr || address->empty())
   {
      error = "TunnelAddr is not set";
      return false;
   }
   config.tunnelAddress.sin_family = AF_INET;
   const resip::Data addressText(*address);
   if (resip::DnsUtil::isIpV4Address(addressText))
   {
      if (!resip::DnsUtil::inet_pton(addressText, config.tunnelAddress.sin_addr))
      {
         error = "Invalid IP addres set for TunnelAddr: " + *address;
         return false;
      }
      config.tunnelFqdn.clear();
   }
   else
   {
      config.tunnelFqdn = addressText;
   }

   const std::string* portText = firstValue(section, "TunnelPort");
   const std::int32_t port = atoiOf(portText);
   if (port != 0)
   {
      if (!inPortRange(port))
      {
         error = "Invalid port is set for TunnelPort: " + *portText;
         return false;
      }
      config.tunnelAddress.sin_port = htons(static_cast<std::uint16_t>(port));
      return true;
   }
   if (config.tunnelFqdn.empty())
   {
      error = "TunnelPort is not set";
      return false;
   }
   config.tunnelAddress.sin_port = 0;
   return true;
}

// Never an error: a point that cannot be used is left out with a warning. A host name's port is kept
// as written; the tunnel takes it modulo 65536.
void readAdditionalPoint(const ConfigSection& section, BridgeConfig& config, ConfigWarnings& warnings)
{
   const std::string* address = firstValue(section, "TunnelAddr2");
   if (address == nullptr)
   {
      return;
   }
   if (address->empty())
   {
      warnings.replaced("TunnelAddr2", *address, "is empty", NoSecondPoint);
      return;
   }
   const std::string* portText = firstValue(section, "TunnelPort2");
   const std::int32_t port = atoiOf(portText);
   const resip::Data host(*address);
   if (resip::DnsUtil::isIpV4Address(host))
   {
      if (portText == nullptr)
      {
         warnings.replaced("TunnelPort2", emptyValue, "is not set for the address " + *address, NoSecondPoint);
         return;
      }
      const bool usable = inPortRange(port);
      if (usable)
      {
         config.additionalPoints.push_back(host + ":" + resip::Data(port));
      }
      checkPort(warnings, "TunnelPort2", *portText, port, LowestPort, HighestPort,
                usable ? std::to_string(port) : std::string(NoSecondPoint));
      return;
   }
   if (port == 0)
   {
      config.additionalPoints.push_back(host);
   }
   else
   {
      config.additionalPoints.push_back(host + ":" + resip::Data(static_cast<std::uint32_t>(port)));
   }
   if (portText != nullptr)
   {
      const std::uint32_t used = static_cast<std::uint32_t>(port) & 0xFFFFU;
      checkPort(warnings, "TunnelPort2", *portText, port, 0, HighestPortNumber,
                used == 0 ? std::string("no port") : std::to_string(used));
   }
}

void readTunnelSecurity(const ConfigSection& section, BridgeConfig& config, ConfigWarnings& warnings)
{
   const std::string* mode = firstValue(section, "SecurityMode");
   config.securityMode = mode == nullptr ? 1 : atoiOf(mode);
   if (mode != nullptr && !isWholeNumber(*mode, 10))
   {
      warnings.replaced("SecurityMode", *mode, "is not a number", std::to_string(config.securityMode));
   }
   const std::string* certificate = firstValue(section, "ClientsCertificateFile");
   config.clientsCertificateFile = certificate == nullptr ? std::string() : *certificate;
   const std::string* key = firstValue(section, "ClientsPrivateKeyFile");
   config.clientsPrivateKeyFile = key == nullptr ? std::string() : *key;
}

void readPbx(const ConfigSection& section, BridgeConfig& config, ConfigWarnings& warnings)
{
   const std::string* pbxIp = firstValue(section, "PbxSipIP");
   config.pbxSet = pbxIp != nullptr;
   if (config.pbxSet)
   {
      config.pbxSipIp = resip::Data(*pbxIp);
   }
   const std::string* portText = firstValue(section, "PbxSipPort");
   const std::int32_t port = atoiOf(portText);
   // The low 16 bits, as the port has always been read; 0 stands for none.
   config.pbxSipPort = static_cast<std::uint16_t>(port);
   if (portText != nullptr)
   {
      checkPort(warnings, "PbxSipPort", *portText, port, 0, HighestPortNumber, std::to_string(config.pbxSipPort));
   }
}

void readLocalSide(const ConfigSection& section, BridgeConfig& config, ConfigWarnings& warnings)
{
   const std::string* name = firstValue(section, "Name");
   config.bridgeName = name == nullptr ? resip::Data("Bridge") : resip::Data(*name);

   const std::string* sipPortText = firstValue(section, "LocalSipPort");
   const std::int32_t sipPort = atoiOf(sipPortText);
   config.localSipPort = inPortRange(sipPort) ? sipPort : DefaultSipPort;
   if (sipPortText != nullptr)
   {
      checkPort(warnings, "LocalSipPort", *sipPortText, sipPort, LowestPort, HighestPort,
                std::to_string(config.localSipPort));
   }

   const std::string* sipAddress = firstValue(section, "LocalSipAddr");
   config.localSipAddr = sipAddress == nullptr ? resip::Data("0.0.0.0") : resip::Data(*sipAddress);
   if (!resip::DnsUtil::inet_pton(config.localSipAddr, config.localSipIp))
   {
      config.localSipIp.s_addr = 0;
   }

   const std::string* rtpPortsText = firstValue(section, "NumRtpPorts");
   const std::uint32_t rtpPorts = strtoulOf(rtpPortsText);
   config.numRtpPorts = rtpPorts == 0 ? DefaultRtpPorts : (rtpPorts > MostRtpPorts ? MostRtpPorts : rtpPorts);
   if (rtpPortsText != nullptr)
   {
      const std::string used = std::to_string(config.numRtpPorts);
      if (!isWholeNumber(*rtpPortsText, 0))
      {
         warnings.replaced("NumRtpPorts", *rtpPortsText, "is not a number", used);
      }
      else if (rtpPorts != config.numRtpPorts)
      {
         warnings.replaced("NumRtpPorts", *rtpPortsText, "is out of range 1..32", used);
      }
   }
}

std::string dotted(const in_addr& address) { return resip::DnsUtil::inet_ntop(address).c_str(); }

}  // namespace

bool readBridgeConfig(const ConfigSection& section, BridgeConfig& config, std::string& error,
                      std::vector<std::string>& warnings)
{
   ConfigWarnings collected("Bridge config", section, warnings);
   collected.unknownKeys(BridgeKeys, "a bridge");
   if (!readIdentity(section, config, error) || !readTunnelAddress(section, config, error))
   {
      return false;
   }
   readAdditionalPoint(section, config, collected);
   readTunnelSecurity(section, config, collected);
   readPbx(section, config, collected);
   readLocalSide(section, config, collected);
   return true;
}

resip::Data bridgeConfigDump(const std::string& sectionName, const BridgeConfig& config)
{
   std::ostringstream dump;
   dump << "Check:\n"
        << "Bridge config: " << sectionName << "\n#Mandatory:\n"
        << "  ID           =\t" << config.bridgeId << "\n"
        << "  Password     =\t" << PasswordMask << "\n";
   if (config.tunnelFqdn.empty())
   {
      dump << "  TunnelIPPort =\t" << dotted(config.tunnelAddress.sin_addr) << ":"
           << ntohs(config.tunnelAddress.sin_port);
   }
   else
   {
      dump << "  TunnelFqdn   =\t" << config.tunnelFqdn;
   }
   dump << "\n"
        << "\n#Optional\n";
   if (!config.additionalPoints.empty())
   {
      dump << "  Additional tunnel connection points: " << config.additionalPoints.size() << "\n";
      for (const resip::Data& point : config.additionalPoints)
      {
         dump << "    " << point << "\n";
      }
   }
   dump << "  SecurityMode =\t" << config.securityMode << "\n"
        << "  ClientsCertificateFile '" << config.clientsCertificateFile << "'\n"
        << "  ClientsPrivateKeyFile  '" << config.clientsPrivateKeyFile << "'\n";
   if (config.pbxSet)
   {
      dump << "  PBX SIP addr =\t" << config.pbxSipIp << ":" << config.pbxSipPort << "\n";
   }
   else
   {
      dump << "  PBX SIP addr - is not specified \n";
   }
   dump << "  Name         =\t" << config.bridgeName << "\n"
        << "  LocalSipAddr =\t" << dotted(config.localSipIp) << "\n"
        << "  LocalSipPort =\t" << config.localSipPort << "\n"
        << "  NumRtpPorts  =\t" << config.numRtpPorts << "\n"
        << "#===========\n";
   return resip::Data(dump.str());
}

}  // namespace ovt
