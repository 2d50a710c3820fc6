/*
 * Keeps one process-wide sink behind a mutex and writes formatted log lines to the console, a file
 * or syslog. initialize() fills the sink and publishes its level last through the atomic
 * threshold, which isLogging reads without the lock. A Guard collects a statement's text; on
 * destruction, write() builds the full line and emit() sends it to the chosen sink. reset()
 * returns the sink to its uninitialized state, so lines are dropped until the next initialize().
 */
#include "resip/rutil/Log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

namespace resip
{

namespace
{
// Level names indexed by level + 1.
const char* const kLevelNames[] = {"NONE", "EMERG", "ALERT", "CRIT",  "ERR",  "WARNING",
                                   "NOTICE", "INFO", "DEBUG", "STACK", "CERR"};
const int kLevelNameCount = sizeof(kLevelNames) / sizeof(kLevelNames[0]);

// Written in place of a line that could not be built.
const char* const LostLineText = "Out of memory: a log line was lost";

// The threshold that isLogging reads without the lock while the log is not initialized: no level passes.
constexpr int NotLogging = -2;

// All shared logger state; every field but threshold is read and written only while holding mutex.
struct Sink
{
   std::mutex mutex;
   // The level test of every unwritten line reads this alone: the log's level once initialized,
   // NotLogging before; written under `mutex` with the fields it mirrors.
   std::atomic<int> threshold{NotLogging};
   bool initialized = false;
   Log::Type type = Log::Cout;
   int level = Log::Info;
   Data appName;
   std::unique_ptr<std::ofstream> file;
};

// A function-local static, built on first use; the language makes that construction thread-safe.
Sink& sink()
{
   static Sink theSink;
   return theSink;
}

// Keeps what follows the last '/' or '\\': "src/a/Log.cpp" gives "Log.cpp"; a null path gives an
// empty string.
const char* baseName(const char* path)
{
   const char* base = path;
   for (const char* p = path; p && *p; ++p)
   {
      if (*p == '/' || *p == '\\')
      {
         base = p + 1;
      }
   }
   return base ? base : "";
}

// Unknown facility names fall back to LOG_DAEMON.
int syslogFacility(const Data& name)
{
   static const struct
   {
      const char* name;
      int value;
   } facilities[] = {{"LOG_DAEMON", LOG_DAEMON}, {"LOG_USER", LOG_USER},     {"LOG_LOCAL0", LOG_LOCAL0},
                     {"LOG_LOCAL1", LOG_LOCAL1}, {"LOG_LOCAL2", LOG_LOCAL2}, {"LOG_LOCAL3", LOG_LOCAL3},
                     {"LOG_LOCAL4", LOG_LOCAL4}, {"LOG_LOCAL5", LOG_LOCAL5}, {"LOG_LOCAL6", LOG_LOCAL6},
                     {"LOG_LOCAL7", LOG_LOCAL7}};
   for (const auto& facility : facilities)
   {
      if (name == facility.name)
      {
         return facility.value;
      }
   }
   return LOG_DAEMON;
}

Data timestamp()
{
   timeval now{};
   gettimeofday(&now, nullptr);
   tm local{};
   localtime_r(&now.tv_sec, &local);
   char text[64];
   // tm_year counts from 1900 and tm_mon from 0, hence the corrections; microseconds become
   // milliseconds by truncation.
   std::snprintf(text, sizeof(text), "%04d%02d%02d-%02d%02d%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
   return Data(text);
}
}  // namespace

void Log::initialize(const char* type, const char* level, const char* appName, const char* logFileName,
                     ExternalLogger* externalLogger, const char* facility)
{
   initialize(Data(type), Data(level), Data(appName), logFileName, externalLogger, Data(facility));
}

void Log::initialize(const Data& type, const Data& level, const Data& appName, const char* logFileName,
                     ExternalLogger* externalLogger, const Data& facility)
{
   initialize(toType(type), toLevel(level), appName, logFileName, externalLogger, facility);
}

void Log::initialize(Type type, Level level, const Data& appName, const char* logFileName, ExternalLogger*,
                     const Data& facility)
{
   Sink& s = sink();
   std::lock_guard<std::mutex> lock(s.mutex);
   s.type = type;
   s.level = level;
   // Only the base name is kept, so a full program path becomes just the program name.
   s.appName = baseName(appName.c_str());
   // Any previous log file is closed, so a second initialize() releases it.
   s.file.reset();
   if (type == File)
   {
      const char* path = (logFileName && *logFileName) ? logFileName : "resiprocate.log";
      s.file = std::make_unique<std::ofstream>(path, std::ios_base::out | std::ios_base::app);
      // The failure is reported on stderr; emit then drops every line meant for the file.
      if (!*s.file)
      {
         std::cerr << "Log: cannot open log file " << path << ": " << std::strerror(errno) << std::endl;
      }
   }
   else if (type == Syslog)
   {
      openlog(s.appName.c_str(), LOG_PID, syslogFacility(facility));
   }
   s.initialized = true;
   // Stored last, so isLogging lets nothing through until every other field is set.
   s.threshold.store(level);
}

Log::Type Log::toType(const Data& type)
{
   if (type == "cout" || type == "COUT")
   {
      return Cout;
   }
   if (type == "cerr" || type == "CERR")
   {
      return Cerr;
   }
   if (type == "file" || type == "FILE")
   {
      return File;
   }
   return Syslog;
}

Log::Level Log::toLevel(const Data& level)
{
   // An optional "LOG_" prefix is dropped: "LOG_ERR" and "ERR" both find index 4, giving level 4 -
   // 1 = 3, Err.
   const Data name = level.prefix("LOG_") ? level.substr(4) : level;
   // All names but the last are searched; "NONE" at index 0 gives -1, None.
   for (int index = 0; index < kLevelNameCount - 1; ++index)
   {
      if (name == kLevelNames[index])
      {
         return static_cast<Level>(index - 1);
      }
   }
   std::cerr << "Choosing Debug level since string was not understood: " << level << std::endl;
   return Debug;
}

Data Log::toString(Level level)
{
   const int index = static_cast<int>(level) + 1;
   // Levels off the table, such as Bogus, are written as their number, "666".
   return (index >= 0 && index < kLevelNameCount) ? Data(kLevelNames[index]) : Data(static_cast<int>(level));
}

bool Log::isLogging(Level level, const Subsystem& subsystem)
{
   const int global = sink().threshold.load(std::memory_order_relaxed);
   if (global == NotLogging)
   {
      return false;
   }
   // A subsystem's own level replaces the global one: with global Info (6) and a subsystem at
   // Debug (7), a Debug line passes.
   const int threshold = subsystem.getLevel() != Subsystem::NoLevel ? subsystem.getLevel() : global;
   // Lower numbers are more severe, so a line passes when its level is at or below the threshold.
   return static_cast<int>(level) <= threshold;
}

Log::Level Log::level()
{
   Sink& s = sink();
   std::lock_guard<std::mutex> lock(s.mutex);
   return static_cast<Level>(s.level);
}

bool Log::isInitialized()
{
   Sink& s = sink();
   std::lock_guard<std::mutex> lock(s.mutex);
   return s.initialized;
}

void Log::reset()
{
   Sink& s = sink();
   std::lock_guard<std::mutex> lock(s.mutex);
   s.initialized = false;
   s.threshold.store(NotLogging);
   s.file.reset();
   s.type = Cout;
   s.level = Info;
}

Log::Guard::Guard(Level level, const Subsystem& subsystem, const char* file, int line)
   : mLevel(level), mSubsystem(subsystem), mFile(file), mLine(line)
{
}

Log::Guard::~Guard()
{
   // A destructor must not throw: a line that cannot be built (out of memory, most likely) is
   // replaced by a short one that needs no allocation, and a sink that fails even then stays silent.
   try
   {
      write();
   }
   catch (...)
   {
      writeLost();
   }
}

void Log::Guard::write()
{
   Sink& s = sink();
   std::lock_guard<std::mutex> lock(s.mutex);
   // Checked again under the lock, since reset() may have run after isLogging let the statement
   // through.
   if (!s.initialized)
   {
      return;
   }
   Data text;
   text += toString(mLevel);
   text += " | ";
   text += timestamp();
   text += " | ";
   text += s.appName;
   text += " | ";
   text += mSubsystem.getSubsystem();
   text += " | ";
   // The kernel thread id, so lines from different threads can be told apart.
   text += Data(static_cast<long>(syscall(SYS_gettid)));
   text += " | ";
   text += baseName(mFile);
   text += ":";
   text += Data(mLine);
   text += " | ";
   text += Data(mStream.str());
   // The lock is still held here, so lines from different threads never interleave.
   emit(mLevel, text.data(), text.size());
}

void Log::Guard::writeLost() noexcept
{
   try
   {
      Sink& s = sink();
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.initialized)
      {
         return;
      }
      // Built on the stack: the heap is what most likely failed.
      char text[512];
      // Data fields are printed with explicit lengths, since they may hold NUL bytes.
      const Data& subsystem = mSubsystem.getSubsystem();
      // The timestamp is written as "-", since building one allocates.
      const int length = std::snprintf(text, sizeof(text), "%s | - | %.*s | %.*s | %ld | %s:%d | %s",
                                       kLevelNames[Err + 1], static_cast<int>(s.appName.size()),
                                       s.appName.data(), static_cast<int>(subsystem.size()), subsystem.data(),
                                       static_cast<long>(syscall(SYS_gettid)), baseName(mFile), mLine,
                                       LostLineText);
      if (length > 0)
      {
         // snprintf returns the untruncated length, so it is capped to what the buffer holds.
         emit(Err, text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(text) - 1));
      }
   }
   catch (...)
   {
   }
}

// Writes one finished line to the sink; the caller holds the sink's lock.
void Log::Guard::emit(Level level, const char* text, std::size_t size)
{
   Sink& s = sink();
   switch (s.type)
   {
      case Cout:
         // std::endl adds the newline and flushes, so each line is complete once written.
         std::cout.write(text, static_cast<std::streamsize>(size)) << std::endl;
         break;
      case Cerr:
         std::cerr.write(text, static_cast<std::streamsize>(size)) << std::endl;
         break;
      case File:
         if (s.file && *s.file)
         {
            s.file->write(text, static_cast<std::streamsize>(size)) << std::endl;
         }
         break;
      case Syslog:
      {
         // Levels match syslog priorities: None (-1) becomes LOG_EMERG, and Stack or StdErr (8, 9)
         // are capped at LOG_DEBUG.
         const int priority = level < 0 ? LOG_EMERG : (level > LOG_DEBUG ? LOG_DEBUG : static_cast<int>(level));
         syslog(priority, "%.*s", static_cast<int>(size), text);
         break;
      }
      // Types without a case here, such as VSDebugWindow, write nothing.
      default:
         break;
   }
}

}  // namespace resip
