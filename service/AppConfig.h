// The application's settings: what the command line says (console mode, the configuration file) and
// the configuration tree read from that file. `load` runs once at start-up and echoes what it does on
// standard output, before logging has started; `startLogging` then configures the SIP library's
// logger from the "[Log]" section.
//   program [-c] <configuration file>
#pragma once

#include <string>
#include <vector>

#include "service/ConfigSection.h"

namespace ovt
{

class AppConfig
{
 public:
   AppConfig() = default;
   AppConfig(const AppConfig&) = delete;
   AppConfig& operator=(const AppConfig&) = delete;

   // Reads the command line (the arguments after the program name) and the configuration file it
   // names, then starts logging and names the keys of "[General]" that nothing reads. False, with
   // nothing more done, when there is no argument or the file cannot be opened for reading; the usage
   // goes to standard error when the command line names no file.
   bool load(const std::vector<std::string>& arguments);

   // Configures the logger from "[Log]" ("Type", "Level", "File") and writes its first line, then a
   // WARNING for a level word that is no level and for every other key of the section.
   void startLogging() const;

   bool consoleMode = false;
   std::string appPath;
   std::string appDir;
   std::string configPath;
   ConfigSection root;

 private:
   void readArguments(const std::vector<std::string>& arguments);
   void warnUnknownGeneralKeys() const;
};

// The program file's full path as the system reports it; empty when it reports none.
std::string getAppFilePath();
// The current directory; empty when the system reports none.
std::string getCurrentDir();

}  // namespace ovt
