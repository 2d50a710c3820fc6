// Logging start-up: the SIP library's logger configured once from the "[Log]" section, after the
// configuration file has been read and before the first bridge is built. What the section holds that
// the logger cannot take (a level it does not know, a key nobody reads) is named right after the first
// line, as a WARNING.
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "resip/rutil/Log.h"
#include "service/AppConfig.h"
#include "service/ConfigWarnings.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
const char* const kAppName = "TarvokTunnel";
const char* const kSyslogFacility = "LOG_DAEMON";
const std::vector<std::string> kLogKeys = {"Type", "Level", "File"};
// What the library makes of a level word it does not know.
const char* const kUnknownLevelUsed = "DEBUG";

bool isDirectory(const std::string& path)
{
   struct stat status{};
   return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates the directory before the file path's last "/" (one level only). One that exists already is
// what every later start finds; any other failure is reported on standard error and otherwise ignored.
void createLogDirectory(const std::string& filePath)
{
   const std::size_t lastSlash = filePath.rfind('/');
   if (lastSlash == std::string::npos)
   {
      return;
   }
   const std::string directory = filePath.substr(0, lastSlash);
   if (::mkdir(directory.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(directory)))
   {
      std::fflush(stdout);
      std::perror("log directory");
   }
}

// A level name as the library reads it: one of its names, optionally behind "LOG_".
bool isLevelName(const std::string& level)
{
   const std::string name = level.compare(0, 4, "LOG_") == 0 ? level.substr(4) : level;
   for (int value = resip::Log::None; value <= resip::Log::Stack; ++value)
   {
      if (name == resip::Log::toString(static_cast<resip::Log::Level>(value)).c_str())
      {
         return true;
      }
   }
   return false;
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
   std::vector<std::string> warnings;
   if (const ConfigSection* log = root.find("[Log]"))
   {
      type = firstValue(*log, "Type", type);
      level = firstValue(*log, "Level", level);
      filePath = firstValue(*log, "File", filePath);
      ConfigWarnings check("Config", *log, warnings);
      check.unknownKeys(kLogKeys, "[Log]");
      if (!isVerbose(level) && !isLevelName(level))
      {
         check.replaced("Level", level, "is no level", kUnknownLevelUsed);
      }
   }

   const resip::Log::Type logType = resip::Log::toType(resip::Data(type));
   if (logType == resip::Log::File)
   {
      createLogDirectory(filePath);
   }

   if (isVerbose(level))
   {
      resip::Log::initialize(logType, static_cast<resip::Log::Level>(LogLevel::Verbose), resip::Data(kAppName),
                             filePath.c_str(), nullptr, resip::Data(kSyslogFacility));
   }
   else
   {
      // A word that is no level is named below; the library is handed the level it would choose.
      const char* levelUsed = isLevelName(level) ? level.c_str() : kUnknownLevelUsed;
      resip::Log::initialize(type.c_str(), levelUsed, kAppName, filePath.c_str(), nullptr, kSyslogFacility);
   }
   OVT_LOG(LogLevel::Notice, "Log started: type = " << type << ", level = " << level);
   for (const std::string& warning : warnings)
   {
      OVT_LOG(LogLevel::Warning, warning);
   }
}

}  // namespace ovt
