// A small reader for the server's event lines: keys and string values with JSON escapes, other
// values (numbers, literals, the odd nested array or object) kept as their text.
#include "support/ServerEvent.h"

#include <cstdlib>

namespace tunneltest
{

namespace
{

class FlatObjectReader
{
 public:
   explicit FlatObjectReader(const std::string& text) : line(text) {}

   // Every turn either reads one "key": value pair and moves past it, or stops.
   void readInto(std::map<std::string, std::string>& fields)
   {
      if (!take('{'))
      {
         return;
      }
      while (at < line.size())
      {
         std::string key;
         std::string value;
         if (!readString(key) || !take(':') || !readValue(value))
         {
            return;
         }
         fields[key] = value;
         if (!take(','))
         {
            return;
         }
      }
   }

 private:
   void skipSpaces()
   {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
      {
         ++at;
      }
   }

   bool take(char wanted)
   {
      skipSpaces();
      if (at >= line.size() || line[at] != wanted)
      {
         return false;
      }
      ++at;
      return true;
   }

   // A quoted string with its escapes undone; `at` ends past the closing quote.
   bool readString(std::string& text)
   {
      if (!take('"'))
      {
         return false;
      }
      for (; at < line.size(); ++at)
      {
         const char c = line[at];
         if (c == '"')
         {
            ++at;
            return true;
         }
         if (c != '\\')
         {
            text += c;
            continue;
         }
         if (++at >= line.size())
         {
            return false;
         }
         text += unescape();
      }
      return false;
   }

   // The escape whose letter `at` is on; `at` ends on its last character.
   std::string unescape()
   {
      switch (line[at])
      {
         case 'n':
            return "\n";
         case 'r':
            return "\r";
         case 't':
            return "\t";
         case 'b':
            return "\b";
         case 'f':
            return "\f";
         case 'u':
            break;
         default:
            return std::string(1, line[at]);
      }
      if (at + 4 >= line.size())
      {
         return "\\u";
      }
      const std::string digits = line.substr(at + 1, 4);
      char* end = nullptr;
      const long code = std::strtol(digits.c_str(), &end, 16);
      if (end != digits.c_str() + 4 || code >= 0x100)
      {
         return "\\u";
      }
      at += 4;
      return std::string(1, static_cast<char>(code));
   }

   // A string, or the text of anything else up to the ',' or '}' that ends it outside brackets.
   bool readValue(std::string& value)
   {
      skipSpaces();
      if (at < line.size() && line[at] == '"')
      {
         return readString(value);
      }
      const std::size_t start = at;
      int depth = 0;
      bool inString = false;
      for (; at < line.size(); ++at)
      {
         const char c = line[at];
         if (inString)
         {
            at += c == '\\' ? 1 : 0;
            inString = c != '"';
            continue;
         }
         if (depth == 0 && (c == ',' || c == '}'))
         {
            break;
         }
         inString = c == '"';
         depth += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
      }
      const std::size_t end = line.find_last_not_of(' ', at - 1);
      value = line.substr(start, end == std::string::npos || end < start ? 0 : end + 1 - start);
      return at > start;
   }

   const std::string& line;
   std::size_t at = 0;
};

}  // namespace

ServerEvent::ServerEvent(const std::string& line) { FlatObjectReader(line).readInto(fields); }

std::string ServerEvent::field(const std::string& key) const
{
   const auto found = fields.find(key);
   return found == fields.end() ? std::string() : found->second;
}

}  // namespace tunneltest
