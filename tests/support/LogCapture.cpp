// The capture file holds the library's own line format:
//   LEVEL | time | app | subsystem | thread | file:line | message
// and a message of several lines continues on lines without that frame.
#include "support/LogCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tunneltest
{

LogCapture::LogCapture(resip::Log::Level level)
{
   // mkstemp fills in the six X characters of this writable array in place and creates the file.
   // The descriptor is closed again because the log opens the file by its path; the file itself
   // stays and keeps its unique name.
   char name[] = "/tmp/tunnel-test-log-XXXXXX";
   const int fd = ::mkstemp(name);
   if (fd < 0)
   {
      throw std::runtime_error("no file for the log capture");
   }
   ::close(fd);
   path = name;
   resip::Log::initialize(resip::Log::File, level, "TarvokTunnel", path.c_str());
}

LogCapture::~LogCapture()
{
   // The log is reset before the file is removed, so nothing is written to a file that is already
   // gone.
   resip::Log::reset();
   if (std::getenv("KEEP_TUNNEL_LOG") == nullptr)
   {
      std::remove(path.c_str());
   }
}

std::vector<LogLine> LogCapture::lines() const
{
   std::vector<LogLine> result;
   std::ifstream file(path);
   std::string line;
   const std::string separator = " | ";
   while (std::getline(file, line))
   {
      std::size_t position = 0;
      // Six " | " separators are skipped (level, time, app, subsystem, thread, file:line), which
      // leaves `position` at the start of the message. For example, "INFO | t | a | s | th |
      // f.cpp:9 | hello" gives the message "hello". A continuation line has fewer separators, so
      // it reaches npos and is skipped.
      for (int field = 0; field < 6 && position != std::string::npos; ++field)
      {
         position = line.find(separator, position);
         if (position != std::string::npos)
         {
            position += separator.size();
         }
      }
      if (position == std::string::npos)
      {
         continue;
      }
      // The level is the text before the first separator. A message that contains " | " itself
      // stays whole, because only six separators are consumed.
      result.push_back(LogLine{line.substr(0, line.find(separator)), line.substr(position)});
   }
   return result;
}

std::vector<std::string> LogCapture::messages() const
{
   std::vector<std::string> result;
   for (const LogLine& line : lines())
   {
      result.push_back(line.message);
   }
   return result;
}

bool LogCapture::has(const std::string& level, const std::string& message) const
{
   for (const LogLine& line : lines())
   {
      if (line.level == level && line.message == message)
      {
         return true;
      }
   }
   return false;
}

std::size_t LogCapture::count(const std::string& message) const
{
   std::size_t found = 0;
   for (const std::string& line : messages())
   {
      found += line == message ? 1 : 0;
   }
   return found;
}

std::size_t LogCapture::countStarting(const std::string& prefix) const
{
   std::size_t found = 0;
   for (const std::string& line : messages())
   {
      // A line shorter than the prefix compares unequal and is not counted. An empty prefix
      // matches every line.
      found += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
   }
   return found;
}

long LogCapture::indexOf(const std::string& message) const
{
   // Positions count only the framed lines from lines(), so continuation lines do not shift them.
   const std::vector<std::string> all = messages();
   for (std::size_t i = 0; i < all.size(); ++i)
   {
      if (all[i] == message)
      {
         return static_cast<long>(i);
      }
   }
   return -1;
}

std::string LogCapture::text() const
{
   std::string result;
   for (const LogLine& line : lines())
   {
      result += line.level + " | " + line.message + "\n";
   }
   return result;
}

std::string LogCapture::contents() const
{
   std::ifstream file(path);
   std::ostringstream text;
   text << file.rdbuf();
   return text.str();
}

std::size_t LogCapture::occurrences(const std::string& text) const
{
   // An empty text would otherwise be found at every position, and `at` would never move past it.
   if (text.empty())
   {
      return 0;
   }
   const std::string log = contents();
   std::size_t found = 0;
   // The search resumes past the whole match, so "aa" is found once in "aaa".
   for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
   {
      ++found;
   }
   return found;
}

}  // namespace tunneltest
