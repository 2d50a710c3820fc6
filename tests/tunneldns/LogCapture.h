// Sends the library's log to a private file for the length of a test and reads it back as
// (level, message) pairs, so tests can check the exact lines the system writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tunneldns
{

struct LogLine
{
   std::string level;
   std::string message;
};

class LogCapture
{
 public:
   LogCapture();
   ~LogCapture();
   LogCapture(const LogCapture&) = delete;
   LogCapture& operator=(const LogCapture&) = delete;

   std::vector<LogLine> lines() const;
   // Messages only, in order.
   std::vector<std::string> messages() const;
   bool has(const std::string& level, const std::string& message) const;
   std::size_t count(const std::string& message) const;
   // Position of the first line with this message, or -1.
   long indexOf(const std::string& message) const;
   // Every message, one per line, for failure output.
   std::string text() const;
   // The log file as written, lines that continue a message included.
   std::string contents() const;

 private:
   std::string mPath;
};

}  // namespace tunneldns
