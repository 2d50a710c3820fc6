// The library's logger: one process-wide sink (console, file or system log) and a global level.
// A statement is written only when Log::isLogging says so; a Guard collects one line and writes it,
// whole and flushed, when it goes out of scope (never throwing: a line that cannot be built for want of
// memory is written as a short "lost" line instead):
//   LEVEL | YYYYMMDD-HHMMSS.mmm | APP | SUBSYSTEM | THREAD | FILE:LINE | MESSAGE
// Nothing is written before initialize().
#pragma once

#include <ostream>
#include <sstream>

#include "resip/rutil/Data.h"
#include "resip/rutil/Subsystem.h"

namespace resip
{

class ExternalLogger;

class Log
{
 public:
   enum Type
   {
      Cout = 0,
      Syslog,
      File,
      Cerr,
      VSDebugWindow,
      OnlyExternal,
      OnlyExternalNoHeaders
   };

   // Syslog numbering; the levels in between (1 alert, 5 notice) are used by number.
   enum Level
   {
      None = -1,
      Crit = 2,
      Err = 3,
      Warning = 4,
      Info = 6,
      Debug = 7,
      Stack = 8,
      StdErr = 9,
      Bogus = 666
   };

   static void initialize(const char* type, const char* level, const char* appName, const char* logFileName = 0,
                          ExternalLogger* externalLogger = 0, const char* syslogFacility = "LOG_DAEMON");
   static void initialize(const Data& type, const Data& level, const Data& appName, const char* logFileName = 0,
                          ExternalLogger* externalLogger = 0, const Data& syslogFacility = "LOG_DAEMON");
   static void initialize(Type type, Level level, const Data& appName, const char* logFileName = 0,
                          ExternalLogger* externalLogger = 0, const Data& syslogFacility = "LOG_DAEMON");

   // "cout", "cerr" and "file" (either case) name those sinks; any other word the system log.
   static Type toType(const Data& type);
   // A level name ("ERR", "LOG_ERR", ...), matched exactly; unknown names give Debug.
   static Level toLevel(const Data& level);
   static Data toString(Level level);

   static bool isLogging(Level level, const Subsystem& subsystem);
   static Level level();
   static bool isInitialized();
   // Back to the state before initialize(); for tests.
   static void reset();

   class Guard
   {
    public:
      Guard(Level level, const Subsystem& subsystem, const char* file, int line);
      ~Guard();
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;

      std::ostream& asStream() { return mStream; }

    private:
      void write();
      void writeLost() noexcept;
      static void emit(Level level, const char* text, std::size_t size);

      Level mLevel;
      const Subsystem& mSubsystem;
      const char* mFile;
      int mLine;
      std::ostringstream mStream;
   };
};

}  // namespace resip
