#include "service/AppConfig.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>

#include <sys/stat.h>

#include "service/ConfigWarnings.h"
#include "service/GeneralSection.h"
#include "service/Logging.h"

namespace ovt
{

namespace
{
const char* const Usage = "usage: tarvok-sbc [-c] <configuration file>\n";

// Opens the configuration file for reading only: the system never writes it, so a file the process may
// read but not write is a valid (and the safer) deployment. Only a regular file is read: a directory
// has no lines, a pipe could block start-up forever and a device such as /dev/zero never ends.
bool openForReading(const std::string& path, std::ifstream& file)
{
   struct stat status{};
   if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
   {
      return false;
   }
   file.open(path, std::ios_base::in | std::ios_base::binary);
   return file.is_open();
}
}  // namespace

bool AppConfig::load(const std::vector<std::string>& arguments)
{
   if (arguments.empty())
   {
      std::cerr << Usage;
      return false;
   }
   appPath = getAppFilePath();
   std::cout << "Application's full path-name = " << appPath << "\n";

   std::replace(appPath.begin(), appPath.end(), '\\', '/');
   const std::size_t lastSlash = appPath.rfind('/');
   appDir = lastSlash == std::string::npos ? getCurrentDir() : appPath.substr(0, lastSlash + 1);
   std::cout << "Full app pathname: " << appPath << "\n"
             << "Application path: " << appDir << "\n";

   readArguments(arguments);

   std::ifstream file;
   if (!openForReading(configPath, file))
   {
      std::cout << " ** Can not open configuration file: '" << configPath << "'\n" << std::flush;
      if (configPath.empty())
      {
         std::cerr << Usage;
      }
      return false;
   }
   root.parse(file);
   startLogging();
   warnUnknownGeneralKeys();
   return true;
}

void AppConfig::warnUnknownGeneralKeys() const
{
   const ConfigSection* general = root.find("[General]");
   if (general == nullptr)
   {
      return;
   }
   std::vector<std::string> warnings;
   ConfigWarnings("Config", *general, warnings).unknownKeys(generalKeys(), "[General]");
   for (const std::string& warning : warnings)
   {
      OVT_LOG(LogLevel::Warning, warning);
   }
}

void AppConfig::readArguments(const std::vector<std::string>& arguments)
{
   for (const std::string& argument : arguments)
   {
      if (argument.empty() || argument[0] != '-')
      {
         configPath = argument;
      }
      else if (argument.size() > 1 && std::tolower(static_cast<unsigned char>(argument[1])) == 'c')
      {
         consoleMode = true;
      }
   }
}

}  // namespace ovt
