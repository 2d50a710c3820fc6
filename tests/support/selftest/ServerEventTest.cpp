// The event lines as the test server writes them (json.dumps, keys sorted), and the odd broken
// line: a test reading a field wrongly would check the wrong thing without noticing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/ServerEvent.h"

namespace tunneltest
{
namespace
{

TEST(ServerEventFields, ReadsWhatTheServerWrites)
{
   const struct
   {
      const char* line;
      std::vector<std::pair<std::string, std::string>> fields;
   } cases[] = {
      {R"({"conn": 1, "event": "packet", "hex": "53697030", "secure": false, "t": 12.5, "tag": "Sip0"})",
       {{"conn", "1"}, {"event", "packet"}, {"hex", "53697030"}, {"secure", "false"}, {"t", "12.5"}, {"tag", "Sip0"}}},
      {R"({"event": "first_packet", "problems": "name 'a\"b\\c', expected \u00e4\n"})",
       {{"event", "first_packet"}, {"problems", "name 'a\"b\\c', expected \xe4\n"}}},
      // Beyond one byte the escape stays as written.
      {R"({"peer_cn": "\u20ac and \u00zz"})", {{"peer_cn", "\\u20ac and \\u00zz"}}},
      // A nested value is kept whole, brackets inside its strings included.
      {R"({"list": [1, {"a": "}]"}], "event": "x"})", {{"list", R"([1, {"a": "}]"}])"}, {"event", "x"}}},
      // A line cut short keeps what came before the cut.
      {R"({"event": "ok", "id": )", {{"event", "ok"}, {"id", ""}}},
      {R"({"event": "ok", "text": "unterminated)", {{"event", "ok"}, {"text", ""}}},
      {"listening", {{"event", ""}}},
      {"", {{"event", ""}}},
   };
   for (const auto& c : cases)
   {
      const ServerEvent event(c.line);
      for (const auto& field : c.fields)
      {
         EXPECT_EQ(field.second, event.field(field.first)) << field.first << " of " << c.line;
         EXPECT_EQ(!field.second.empty(), event.has(field.first)) << field.first << " of " << c.line;
      }
   }
}

}  // namespace
}  // namespace tunneltest
