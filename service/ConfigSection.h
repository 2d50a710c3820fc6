// The configuration store: the one configuration file read into a tree of named sections whose keys
// carry lists of text values. The file is INI-like: "[Bridge/Office]" opens a section by its path from
// the root, "Key = a, "b c"" sets a key of the open section, "#" and ";" start a comment. The tree is
// built once at start-up and only read afterwards, so readers on any thread need no lock.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovt
{

// The values of one key in file order; it may be empty ("Key =").
using ValueList = std::vector<std::string>;

// What a reader takes as the value of a key whose list is empty.
extern const std::string emptyValue;

// The kind of one logical line of the file.
enum class ConfigLineKind
{
   Blank = 0,
   Section = 1,
   KeyLine = 2,
   Error = 3
};

// A node of the tree. Keys and children are ordered byte-wise (bytes as unsigned values), so names are
// case-sensitive. A section is neither copied nor moved: its children point back at it.
class ConfigSection
{
 public:
   using KeyMap = std::map<std::string, ValueList>;
   using ChildMap = std::map<std::string, std::unique_ptr<ConfigSection>>;

   ConfigSection() = default;
   explicit ConfigSection(std::string name, ConfigSection* parent = nullptr);
   ~ConfigSection();
   ConfigSection(const ConfigSection&) = delete;
   ConfigSection& operator=(const ConfigSection&) = delete;

   const std::string& name() const { return mName; }
   const ConfigSection* parent() const { return mParent; }
   const KeyMap& keys() const { return mKeys; }
   const ChildMap& children() const { return mChildren; }

   // The topmost ancestor (this section when it has no parent).
   const ConfigSection& root() const;
   ConfigSection& root();

   // The section a path names below this one, or null. One leading "[" is skipped, a component ends at
   // "/" or "]", each non-empty component must name an existing child, and an empty component ends
   // the path: "[General]" and "General" name the same child, "" names this section.
   const ConfigSection* find(const std::string& path) const;

   // The key's values, or null when the key is absent (matched exactly).
   const ValueList* values(const std::string& key) const;

   // "[Bridge/Office]": the path below the topmost ancestor in square brackets; the root gives "[]".
   std::string fullName() const;

   // Reads the stream to its end into the tree of the topmost ancestor, echoing every section
   // header, every erroneous line and "Finished" on `echo`. Reading never fails.
   void parse(std::istream& input, std::ostream& echo);
   void parse(std::istream& input);

   // The section a path names below the topmost ancestor, every missing section on the way created.
   ConfigSection& createPath(const std::string& path);

   // Replaces the key's values (adding the key when absent).
   void setValues(const std::string& key, ValueList values);

 private:
   const ConfigSection* child(const std::string& name) const;

   ConfigSection* mParent = nullptr;
   std::string mName;
   KeyMap mKeys;
   ChildMap mChildren;
};

// Splits a section path at every "/". An empty component counts ("/a" gives "" and "a"), a trailing
// "/" adds none, the empty text gives none. Replaces `components`; returns their number.
std::size_t splitPath(const std::string& path, std::vector<std::string>& components);

// The next logical line: a physical line cut at its first "\r", "#" or ";". Lines that are empty after
// the cut are skipped; the result is empty only at the end of the stream.
std::string readConfigLine(std::istream& input);

// Classifies one logical line. Replaces `tokens` with the header's path (Section) or the key followed
// by its values (KeyLine); leaves it empty for Blank and Error.
ConfigLineKind parseConfigLine(const std::string& line, std::vector<std::string>& tokens);

// The reading rule shared by every reader of the configuration: the fallback when the key is absent,
// `emptyValue` when its list is empty, otherwise its first value.
std::string firstValue(const ConfigSection& section, const std::string& key, const std::string& fallback);

}  // namespace ovt
