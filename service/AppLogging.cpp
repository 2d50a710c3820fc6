// Logging start-up: the SIP library's logger configured once from the "[Log]" section, after the
// configuration file has been read and before the first bridge is built.
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "resip/rutil/Log.h"
#include "service/AppConfig.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
const char* const kAppName = "TarvokTunnel";
const char* const kSyslogFacility = "LOG_DAEMON";

// Creates the directory before the file path's last "/" (one level only). Every failure, an existing
// directory included, is reported on standard error and otherwise ignored.
void createLogDirectory(const std::string& filePath)
{
   const std::size_t lastSlash = filePath.rfind('/');
   if (lastSlash == std::string::npos)
   {
      return;
   }
   const std::string directory = filePath.substr(0, lastSlash);
   if (::mkdir(directory.c_str(), 0777) != 0)
   {
      std::fflush(stdout);
      std::perror("log directory");
   }
}

bool isVerbose(const std::string& level)
{
   static const std::string verbose = "VERBOSE";
   return level.size() == verbose.size() && ::strncasecmp(level.c_str(), verbose.c_str(), verbose.size()) == 0;
}
}  // namespace

void AppConfig::startLogging() const
{
   std::string type = "file";
   std::string level = "INFO";
   std::string filePath = "./log/tunnel.log";
   if (const ConfigSection* log = root.find("[Log]"))
   {
      type = firstValue(*log, "Type", type);
      level = firstValue(*log, "Level", level);
      filePath = firstValue(*log, "File", filePath);
   }

   createLogDirectory(filePath);

   if (isVerbose(level))
   {
      resip::Log::initialize(resip::Log::toType(resip::Data(type)), static_cast<resip::Log::Level>(LogLevel::Verbose),
                             resip::Data(kAppName), filePath.c_str(), nullptr, resip::Data(kSyslogFacility));
   }
   else
   {
      resip::Log::initialize(type.c_str(), level.c_str(), kAppName, filePath.c_str(), nullptr, kSyslogFacility);
   }
   OVT_LOG(LogLevel::Notice, "Log started: type = " << type << ", level = " << level);
}

}  // namespace ovt
