// Sends the library's log to a private file for as long as this object lives, and reads it back:
// whole, or as (level, message) lines, so tests can check the exact lines the system writes.
// With KEEP_TUNNEL_LOG set in the environment the file stays for a look after the run.
#pragma once

#include <string>
#include <vector>

#include "resip/rutil/Log.h"

namespace tunneltest
{

struct LogLine
{
   std::string level;
   std::string message;
};

class LogCapture
{
 public:
   // Writes the lines of `level` and above; throws std::runtime_error when no file can be made.
   explicit LogCapture(resip::Log::Level level = resip::Log::Stack);
   ~LogCapture();
   LogCapture(const LogCapture&) = delete;
   LogCapture& operator=(const LogCapture&) = delete;

   // Lines that start a message; the lines that continue one (a hex dump, say) are left out.
   std::vector<LogLine> lines() const;
   // Messages only, in order.
   std::vector<std::string> messages() const;
   bool has(const std::string& level, const std::string& message) const;
   // Lines whose message is exactly this.
   std::size_t count(const std::string& message) const;
   // Lines whose message begins with this.
   std::size_t countStarting(const std::string& prefix) const;
   // Position of the first line with this message, or -1.
   long indexOf(const std::string& message) const;
   // Every line as "LEVEL | message", for failure output.
   std::string text() const;

   // The file as written, continuation lines included.
   std::string contents() const;
   bool contains(const std::string& text) const { return contents().find(text) != std::string::npos; }
   // Times this text appears in the file, not overlapping.
   std::size_t occurrences(const std::string& text) const;

 private:
   std::string path;
};

}  // namespace tunneltest
