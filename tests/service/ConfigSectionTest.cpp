/*
 * Tests the INI reader layer by layer. readConfigLine yields raw lines with comments cut and empty
 * ones skipped. parseConfigLine classifies one line and splits it into tokens, and splitPath cuts
 * a section path at slashes. ConfigSection::parse combines them into a tree of sections holding
 * value lists, echoing headers and bad lines as it goes. find, fullName and firstValue then read
 * the tree. The last tests build a very deep tree and destroy one while allocation fails.
 */
#include "service/ConfigSection.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FailingAllocator.h"

namespace
{

using ovt::ConfigLineKind;
using ovt::ConfigSection;
using Tokens = std::vector<std::string>;

// Gathers lines until readConfigLine returns an empty string, which marks the end of input. The
// 1000-line cap stops the loop if that end never comes.
std::vector<std::string> readAll(const std::string& text)
{
   std::istringstream input(text);
   std::vector<std::string> lines;
   for (std::string line = ovt::readConfigLine(input); !line.empty(); line = ovt::readConfigLine(input))
   {
      lines.push_back(line);
      if (lines.size() > 1000)
      {
         break;
      }
   }
   return lines;
}

// Returns the echo that parse wrote, which the tests compare word for word.
std::string parseInto(ConfigSection& root, const std::string& text)
{
   std::istringstream input(text);
   std::ostringstream echo;
   root.parse(input, echo);
   return echo.str();
}

// A comment starts at the first ; or # anywhere in the line, even inside quotes. Lines left empty
// by that are skipped, but "  " survives. A lone \r ends the line, and the rest up to \n is
// dropped. A final line without a newline is kept. Long lines come through whole, and a
// 5000-character comment is skipped. Leading bytes pass through unchanged.
TEST(ConfigLineReader, CutsCommentsAndSkipsEmptyLines)
{
   const std::string line63(63, 'k');
   const std::string line200 = std::string(150, 'a') + "=" + std::string(49, 'b');
   const struct
   {
      std::string text;
      std::vector<std::string> expected;
   } cases[] = {
      {"", {}},
      {"\n\n;note\n#note\n\r\n", {}},
      {"a=1\nb=2", {"a=1", "b=2"}},
      {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
      {"  # note\nx=1", {"  ", "x=1"}},
      {"key = \"a;b\" ; tail\n", {"key = \"a"}},
      {"k=v#c\n", {"k=v"}},
      {"a\rb=c\n", {"a"}},
      {line63 + "\n" + line63, {line63, line63}},
      {line200 + "\n", {line200}},
      {std::string(5000, ';') + "\nz=1", {"z=1"}},
      {"\xEF\xBB\xBF[General]\n", {"\xEF\xBB\xBF[General]"}},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.expected, readAll(c.text)) << "input: " << c.text.substr(0, 40);
   }
}

// A header takes the text up to the first ], untrimmed, and ignores what follows it; a missing ]
// is an Error. A key line needs a non-empty key before =, with blanks around it trimmed. Value
// examples: "a, b" gives "a," and "b"; "a ,b" gives "a" and "b"; "a,b" stays one token. Quotes
// keep blanks and commas, "" gives an empty token, an unclosed quote is an Error, and quotes
// inside a token stay literal.
TEST(ConfigLineParser, ClassifiesAndTokenises)
{
   const struct
   {
      std::string line;
      ConfigLineKind kind;
      Tokens tokens;
   } cases[] = {
      {"", ConfigLineKind::Blank, {}},
      {" \t ", ConfigLineKind::Blank, {}},
      {"  # note", ConfigLineKind::Blank, {}},
      {"  ; note", ConfigLineKind::Blank, {}},
      {"[General]", ConfigLineKind::Section, {"General"}},
      {"  [ General ] trailing", ConfigLineKind::Section, {" General "}},
      {"[]", ConfigLineKind::Section, {""}},
      {"[a]b]", ConfigLineKind::Section, {"a"}},
      {"[Bridge", ConfigLineKind::Error, {}},
      {"Key", ConfigLineKind::Error, {}},
      {"=value", ConfigLineKind::Error, {}},
      {"  =value", ConfigLineKind::Error, {}},
      {"Key =", ConfigLineKind::KeyLine, {"Key"}},
      {"Key = \t ", ConfigLineKind::KeyLine, {"Key"}},
      {"Key=v", ConfigLineKind::KeyLine, {"Key", "v"}},
      {"  My Key \t= v", ConfigLineKind::KeyLine, {"My Key", "v"}},
      {"Key = a, b", ConfigLineKind::KeyLine, {"Key", "a,", "b"}},
      {"Key = a ,b", ConfigLineKind::KeyLine, {"Key", "a", "b"}},
      {"Key = a,b", ConfigLineKind::KeyLine, {"Key", "a,b"}},
      {"Key = ,a", ConfigLineKind::KeyLine, {"Key", ",a"}},
      {"Key = \"\"", ConfigLineKind::KeyLine, {"Key", ""}},
      {"Key = \"a b,\tc\"", ConfigLineKind::KeyLine, {"Key", "a b,\tc"}},
      {"Key = \"a\"b", ConfigLineKind::KeyLine, {"Key", "a", "b"}},
      {"Key = a\"b\" c", ConfigLineKind::KeyLine, {"Key", "a\"b\"", "c"}},
      {"Key = \"a", ConfigLineKind::Error, {}},
      {"Key = x=y", ConfigLineKind::KeyLine, {"Key", "x=y"}},
      {"Key = 1 2 ,, 3", ConfigLineKind::KeyLine, {"Key", "1", "2", "3"}},
      {"Key = \xFF\x01", ConfigLineKind::KeyLine, {"Key", "\xFF\x01"}},
   };
   for (const auto& c : cases)
   {
      // Starting with a stale token shows parseConfigLine clears the vector first, even for Blank
      // and Error lines.
      Tokens tokens{"stale"};
      EXPECT_EQ(c.kind, ovt::parseConfigLine(c.line, tokens)) << "line: " << c.line;
      EXPECT_EQ(c.tokens, tokens) << "line: " << c.line;
   }
}

// Each slash ends a component, and empty components are kept, but a trailing slash adds none. So
// "a/" gives one component and "/" gives a single empty one. The return value is the component
// count.
TEST(ConfigPath, SplitsAtEverySlash)
{
   const struct
   {
      std::string path;
      Tokens components;
   } cases[] = {
      {"", {}},
      {"Bridge", {"Bridge"}},
      {"Bridge/Office", {"Bridge", "Office"}},
      {"/Bridge", {"", "Bridge"}},
      {"a//b", {"a", "", "b"}},
      {"a/", {"a"}},
      {"/", {""}},
   };
   for (const auto& c : cases)
   {
      Tokens components{"stale"};
      EXPECT_EQ(c.components.size(), ovt::splitPath(c.path, components)) << "path: " << c.path;
      EXPECT_EQ(c.components, components) << "path: " << c.path;
   }
}

// Lookups are case-sensitive and relative to the section asked. A bare empty path yields that
// section itself, while [] or a lone [ yields the top of the tree. A non-empty name in brackets is
// looked up like a bare one, ignoring text after ]. Bridge//Office yields Bridge itself.
TEST(ConfigSection, FindNamesSectionsBelow)
{
   ConfigSection root;
   ConfigSection& office = root.createPath("Bridge/Office");
   ConfigSection& general = root.createPath("General");
   const ConfigSection* bridge = root.find("Bridge");
   ASSERT_NE(nullptr, bridge);
   const struct
   {
      const ConfigSection* from;
      std::string path;
      const ConfigSection* expected;
   } cases[] = {
      {&root, "", &root},
      {&root, "General", &general},
      {&root, "[General]", &general},
      {&root, "[General]/ignored", &general},
      {&root, "general", nullptr},
      {&root, "Missing", nullptr},
      {&root, "[Bridge/Office]", &office},
      {&root, "Bridge/Office", &office},
      {&root, "Bridge//Office", bridge},
      {&root, "Bridge/Missing", nullptr},
      {&root, "[]", &root},
      {bridge, "Office", &office},
      {bridge, "", bridge},
      {bridge, "[]", &root},
      {bridge, "[Office]", &office},
      {&office, "[", &root},
   };
   for (const auto& c : cases)
   {
      EXPECT_EQ(c.expected, c.from->find(c.path)) << "path '" << c.path << "' from " << c.from->fullName();
   }
}

// The top section has an empty name, so its full name is []. A section constructed with only a
// name reports just that name. createPath with an empty path returns the section itself, and
// root() climbs to the top from any depth.
TEST(ConfigSection, FullNameIsThePathBelowTheTop)
{
   ConfigSection root;
   EXPECT_EQ("[]", root.fullName());
   EXPECT_EQ("[General]", root.createPath("General").fullName());
   EXPECT_EQ("[Bridge/Office]", root.createPath("Bridge/Office").fullName());
   EXPECT_EQ("[/Bridge]", root.createPath("/Bridge").fullName());
   EXPECT_EQ("[Dummy]", ConfigSection("Dummy").fullName());
   EXPECT_EQ(&root, &root.createPath(""));
   EXPECT_EQ(&root.root(), &root.createPath("Bridge/Office").root());
}

// Header paths are resolved from the top, never from the current section. A broken header is
// echoed as an error and leaves the current section as it was, so Name lands in Office. [ General
// ] keeps its spaces in the name. A repeated key replaces its earlier list. Cutting the comment
// leaves Quoted with an unclosed quote, so it is stored nowhere. [] returns to the top. [/Bridge]
// builds a Bridge under an unnamed child, apart from the top-level one.
TEST(ConfigSection, ParseBuildsTreeAndEchoes)
{
   ConfigSection root;
   const std::string echo = parseInto(root,
                                      "Top = 1\n"
                                      "[Bridge/Office]\n"
                                      "ID = 1001\n"
                                      "[Bridge\n"
                                      "Name = stays in Office\n"
                                      "[ General ]\n"
                                      "[Bridge]\n"
                                      "Shared = yes\n"
                                      "[Bridge/Home]\n"
                                      "ID = 1\n"
                                      "ID = 2, 3\n"
                                      "Empty =\n"
                                      "  bad line ; comment\n"
                                      "Quoted = \"x;y\"\n"
                                      "[]\n"
                                      "Late = root\n"
                                      "[/Bridge]\n");
   EXPECT_EQ("** Section: [Bridge/Office]\n\n"
             " *** ERROR ***: [Bridge\n"
             "** Section: [ General ]\n\n"
             "** Section: [Bridge]\n\n"
             "** Section: [Bridge/Home]\n\n"
             " *** ERROR ***:   bad line \n"
             " *** ERROR ***: Quoted = \"x\n"
             "** Section: []\n\n"
             "** Section: [/Bridge]\n\n"
             "Finished\n",
             echo);

   ASSERT_NE(nullptr, root.values("Top"));
   EXPECT_EQ(ovt::ValueList{"1"}, *root.values("Top"));
   EXPECT_EQ(ovt::ValueList{"root"}, *root.values("Late"));

   const ConfigSection* bridge = root.find("Bridge");
   ASSERT_NE(nullptr, bridge);
   EXPECT_EQ(ovt::ValueList{"yes"}, *bridge->values("Shared"));
   Tokens childNames;
   for (const auto& child : bridge->children())
   {
      childNames.push_back(child.first);
   }
   // children() iterates in name order: Home comes before Office, though Office was made first.
   EXPECT_EQ((Tokens{"Home", "Office"}), childNames);

   const ConfigSection* office = root.find("[Bridge/Office]");
   ASSERT_NE(nullptr, office);
   EXPECT_EQ(ovt::ValueList{"1001"}, *office->values("ID"));
   EXPECT_EQ((ovt::ValueList{"stays", "in", "Office"}), *office->values("Name"));

   const ConfigSection* home = root.find("[Bridge/Home]");
   ASSERT_NE(nullptr, home);
   EXPECT_EQ((ovt::ValueList{"2,", "3"}), *home->values("ID"));
   ASSERT_NE(nullptr, home->values("Empty"));
   EXPECT_TRUE(home->values("Empty")->empty());
   EXPECT_EQ(nullptr, home->values("Quoted"));
   EXPECT_EQ(nullptr, home->values("id"));

   EXPECT_EQ(nullptr, root.find("General"));
   EXPECT_NE(nullptr, root.find(" General "));
   const auto unnamed = root.children().find("");
   ASSERT_NE(root.children().end(), unnamed);
   EXPECT_NE(bridge, unnamed->second->find("Bridge"));
   EXPECT_NE(nullptr, unnamed->second->find("Bridge"));
}

// Parsing from a child still starts at the top: a key before any header goes to the root, not to
// the section parse was called on.
TEST(ConfigSection, ParseOnAChildFillsTheWholeTree)
{
   ConfigSection root;
   ConfigSection& office = root.createPath("Bridge/Office");
   parseInto(office, "Top = 1\n[General]\nA = b\n");
   EXPECT_NE(nullptr, root.values("Top"));
   EXPECT_EQ(nullptr, office.values("Top"));
   EXPECT_NE(nullptr, root.find("General"));
}

// The three bytes in front of [ turn the first line into something other than a header. It is
// echoed as an error, and the key below it lands in the top section.
TEST(ConfigSection, ByteOrderMarkSpoilsTheFirstHeader)
{
   ConfigSection root;
   const std::string echo = parseInto(root, "\xEF\xBB\xBF[General]\nA = 1\n");
   EXPECT_EQ(" *** ERROR ***: \xEF\xBB\xBF[General]\nFinished\n", echo);
   EXPECT_EQ(nullptr, root.find("General"));
   EXPECT_NE(nullptr, root.values("A"));
}

// A chain of 300000 nested sections must survive building, lookup, naming and destruction. reset
// runs inside the test, so a failure while destroying the tree is reported here.
TEST(ConfigSection, VeryDeepPathIsBuiltFoundAndDestroyed)
{
   const int depth = 300000;
   std::string path;
   for (int i = 0; i < depth; ++i)
   {
      path += i == 0 ? "a" : "/a";
   }
   auto root = std::make_unique<ConfigSection>();
   parseInto(*root, "[" + path + "]\nKey = deep\n");
   const ConfigSection* deepest = root->find(path);
   ASSERT_NE(nullptr, deepest);
   EXPECT_EQ(ovt::ValueList{"deep"}, *deepest->values("Key"));
   EXPECT_EQ("[" + path + "]", deepest->fullName());
   root.reset();
}

// Destroying the tree when memory has run out: a destructor must not throw, or the process would end
// in std::terminate.
TEST(ConfigSection, IsDestroyedWithoutMemoryToSpare)
{
   auto root = std::make_unique<ConfigSection>();
   parseInto(*root, "[a/b/c]\nKey = v\n[a/d]\n[e]\n");
   ASSERT_NE(nullptr, root->find("a/b/c"));
   // noMemory stays in scope past reset, so the whole destruction runs under it.
   const memorytest::AllocationFailure noMemory(0);
   root.reset();
}

// An absent key yields the fallback. A key with an empty list yields emptyValue, not the fallback.
// Otherwise the first token is returned.
TEST(ConfigSection, FirstValueFollowsTheReadersRule)
{
   ConfigSection root;
   parseInto(root, "Empty =\nTwo = a b\n");
   EXPECT_EQ("fallback", ovt::firstValue(root, "Absent", "fallback"));
   EXPECT_EQ(ovt::emptyValue, ovt::firstValue(root, "Empty", "fallback"));
   EXPECT_EQ("a", ovt::firstValue(root, "Two", "fallback"));
}

}  // namespace
