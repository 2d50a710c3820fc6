// Prints first packets as the tunnel client builds them, one lower-case hex line each, for the
// test server's decoder to read back:
//   ysma_packet ID PASSWORD_HEX NAME_HEX MAC_TEXT COUNT
// The password and the name are given in hex so that any bytes can be passed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resip/rutil/Data.h"
#include "tunnel/dns/FirstPacket.h"

namespace
{

bool fromHex(const char* hex, resip::Data& bytes)
{
   const std::string text(hex);
   if (text.size() % 2 != 0)
   {
      return false;
   }
   for (std::size_t i = 0; i < text.size(); i += 2)
   {
      char* end = nullptr;
      const std::string pair = text.substr(i, 2);
      const long value = std::strtol(pair.c_str(), &end, 16);
      if (*end != '\0')
      {
         return false;
      }
      bytes += static_cast<char>(value);
   }
   return true;
}

}  // namespace

int main(int argc, char** argv)
{
   resip::Data password;
   resip::Data name;
   if (argc != 6 || !fromHex(argv[2], password) || !fromHex(argv[3], name))
   {
      std::fprintf(stderr, "usage: ysma_packet ID PASSWORD_HEX NAME_HEX MAC_TEXT COUNT\n");
      return 2;
   }
   const auto tunnelId = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
   const std::uint32_t macHash = resip::Data(argv[4]).hash() | 0x80000000u;
   const long count = std::strtol(argv[5], nullptr, 10);
   for (long i = 0; i < count; ++i)
   {
      const resip::Data packet = ovt::buildFirstPacket(tunnelId, password.hash(), macHash, name);
      std::printf("%s\n", packet.hex().c_str());
   }
   return 0;
}
