// One event line of the test tunnel server, e.g. {"conn": 1, "event": "packet", "tag": "Sip0", ...}:
// a flat JSON object whose fields are read once, when the line arrives.
#pragma once

#include <map>
#include <string>

namespace tunneltest
{

class ServerEvent
{
 public:
   // What is not a JSON object gives an event without fields; a broken line keeps the fields
   // read before the break.
   explicit ServerEvent(const std::string& line);

   // A string value unquoted (\uXXXX below 0x100 gives that byte; above, it stays as written);
   // a number, literal or nested value as written. Empty when absent.
   std::string field(const std::string& key) const;
   bool has(const std::string& key) const { return fields.count(key) != 0; }
   std::string name() const { return field("event"); }

 private:
   std::map<std::string, std::string> fields;
};

}  // namespace tunneltest
