/*
 * Reads the configuration text into a tree of sections and answers lookups on it. parse takes
 * logical lines from readConfigLine and classifies each with parseConfigLine. A header opens a
 * section through createPath from the root; a key line stores its values in the section last
 * opened. Sections own their children through the child maps and point back at their parent: find
 * walks down, while root and fullName walk up.
 */
#include "service/ConfigSection.h"

#include <iostream>
#include <new>
#include <utility>

namespace ovt
{

// Stays empty; firstValue and ConfigWarnings hand it out for a key written with no values, as in
// "Key =".
const std::string emptyValue;

namespace
{
const char* const kBlanks = " \t";

// First position at or after `from` that is not a blank or tab (the text's size when none is).
std::size_t skipBlanks(const std::string& text, std::size_t from)
{
   const std::size_t found = text.find_first_not_of(kBlanks, from);
   return found == std::string::npos ? text.size() : found;
}

// Reads the values after a key's "=", from `position` on. False when a quoted value is not closed.
bool readValues(const std::string& line, std::size_t position, std::vector<std::string>& values)
{
   position = skipBlanks(line, position);
   while (position < line.size())
   {
      if (line[position] == '"')
      {
         const std::size_t closing = line.find('"', position + 1);
         if (closing == std::string::npos)
         {
            return false;
         }
         // The quotes are dropped and everything between them is kept as is, blanks and commas
         // included; "" gives an empty value.
         values.push_back(line.substr(position + 1, closing - position - 1));
         position = closing + 1;
      }
      else
      {
         std::size_t end = line.find_first_of(kBlanks, position);
         if (end == std::string::npos)
         {
            end = line.size();
         }
         values.push_back(line.substr(position, end - position));
         position = end;
      }
      // Any run of blanks, tabs and commas separates values: '"x",,"y"' gives the two values x and
      // y, not an empty one between them.
      const std::size_t next = line.find_first_not_of(" \t,", position);
      position = next == std::string::npos ? line.size() : next;
   }
   return true;
}
}  // namespace

ConfigSection::ConfigSection(std::string name, ConfigSection* parent) : mParent(parent), mName(std::move(name)) {}

ConfigSection::~ConfigSection()
{
   // A header such as "[a/a/a/...]" can nest sections as deep as the line is long: destroy the tree
   // level by level instead of through one destructor call per level on the stack.
   std::vector<std::unique_ptr<ConfigSection>> pending;
   const auto adoptChildren = [&pending](ChildMap& children) {
      for (auto& child : children)
      {
         try
         {
            pending.push_back(std::move(child.second));
         }
         catch (const std::bad_alloc&)
         {
            // No memory to flatten the tree with: this subtree goes through its own destructor instead.
            child.second.reset();
         }
      }
      children.clear();
   };
   adoptChildren(mChildren);
   while (!pending.empty())
   {
      // A popped section is destroyed at the end of the round, after its children were taken, so
      // its destructor finds an empty map.
      std::unique_ptr<ConfigSection> section = std::move(pending.back());
      pending.pop_back();
      adoptChildren(section->mChildren);
   }
}

const ConfigSection& ConfigSection::root() const
{
   const ConfigSection* section = this;
   while (section->mParent != nullptr)
   {
      section = section->mParent;
   }
   return *section;
}

ConfigSection& ConfigSection::root()
{
   ConfigSection* section = this;
   while (section->mParent != nullptr)
   {
      section = section->mParent;
   }
   return *section;
}

const ConfigSection* ConfigSection::child(const std::string& name) const
{
   const auto found = mChildren.find(name);
   return found == mChildren.end() ? nullptr : found->second.get();
}

const ConfigSection* ConfigSection::find(const std::string& path) const
{
   const ConfigSection* section = this;
   std::size_t position = 0;
   // Every round either returns or consumes a component and its terminator, so the walk is bounded by
   // the path's length.
   for (;;)
   {
      // Checked at the start of every component, so a '[' right after a '/' is skipped too.
      const bool droppedBracket = position < path.size() && path[position] == '[';
      if (droppedBracket)
      {
         ++position;
      }
      const std::size_t end = path.find_first_of("/]", position);
      const std::size_t componentEnd = end == std::string::npos ? path.size() : end;
      if (componentEnd == position)
      {
         // "[]" asked of a nested section therefore names the topmost ancestor, while a bare ""
         // names this section.
         return droppedBracket && section->mParent != nullptr ? &section->root() : section;
      }
      section = section->child(path.substr(position, componentEnd - position));
      if (section == nullptr || end == std::string::npos)
      {
         return section;
      }
      position = end + 1;
   }
}

const ValueList* ConfigSection::values(const std::string& key) const
{
   const auto found = mKeys.find(key);
   return found == mKeys.end() ? nullptr : &found->second;
}

std::string ConfigSection::fullName() const
{
   // Every ancestor that has a parent of its own contributes its name; the topmost one does not.
   std::vector<const std::string*> names{&mName};
   // Example: Office below Bridge below the root collects Office, then Bridge, and stops at the
   // root, giving "[Bridge/Office]". A root keeps its own name, so the fallback "Dummy" gives
   // "[Dummy]".
   for (const ConfigSection* ancestor = mParent; ancestor != nullptr && ancestor->mParent != nullptr;
        ancestor = ancestor->mParent)
   {
      names.push_back(&ancestor->mName);
   }
   std::string result = "[";
   for (auto name = names.rbegin(); name != names.rend(); ++name)
   {
      if (name != names.rbegin())
      {
         result += '/';
      }
      result += **name;
   }
   result += ']';
   return result;
}

ConfigSection& ConfigSection::createPath(const std::string& path)
{
   std::vector<std::string> components;
   splitPath(path, components);
   ConfigSection* section = &root();
   for (const std::string& component : components)
   {
      // operator[] adds an empty slot for a new name, which the next line fills. Existing sections
      // are reused, and an empty component creates a child named "".
      auto& slot = section->mChildren[component];
      if (!slot)
      {
         slot = std::make_unique<ConfigSection>(component, section);
      }
      section = slot.get();
   }
   return *section;
}

// A key written twice in one section keeps only the values of its last line.
void ConfigSection::setValues(const std::string& key, ValueList values) { mKeys[key] = std::move(values); }

void ConfigSection::parse(std::istream& input) { parse(input, std::cout); }

void ConfigSection::parse(std::istream& input, std::ostream& echo)
{
   // Headers always name paths from the root, whatever section is open; keys before the first
   // header go to the root itself.
   ConfigSection* current = &root();
   std::vector<std::string> tokens;
   // An empty logical line means the stream ended, since readConfigLine skips lines that are empty
   // after the cut.
   for (std::string line = readConfigLine(input); !line.empty(); line = readConfigLine(input))
   {
      switch (parseConfigLine(line, tokens))
      {
         case ConfigLineKind::Section:
            echo << "** Section: [" << tokens.front() << "]\n\n";
            current = &root().createPath(tokens.front());
            break;
         case ConfigLineKind::KeyLine:
            current->setValues(tokens.front(), ValueList(tokens.begin() + 1, tokens.end()));
            break;
         case ConfigLineKind::Error:
            echo << " *** ERROR ***: " << line << "\n";
            break;
         case ConfigLineKind::Blank:
            break;
      }
   }
   echo << "Finished\n";
   echo.flush();
}

std::size_t splitPath(const std::string& path, std::vector<std::string>& components)
{
   components.clear();
   std::size_t start = 0;
   // Example: "a//b/" yields "a", "" and "b"; the final '/' leaves start at the size, so no last
   // component is added.
   for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start))
   {
      components.push_back(path.substr(start, slash - start));
      start = slash + 1;
   }
   if (start < path.size())
   {
      components.push_back(path.substr(start));
   }
   return components.size();
}

std::string readConfigLine(std::istream& input)
{
   std::string result;
   std::string physical;
   while (result.empty())
   {
      // A call that read the last line already set eof, so the next call returns empty without
      // reading.
      if (input.eof() || input.bad())
      {
         break;
      }
      input.clear();
      std::getline(input, physical);
      if (input.fail() && !input.eof())
      {
         // A read that neither delivered a line nor reached the end would repeat forever.
         break;
      }
      const std::size_t cut = physical.find_first_of("\r\n#;");
      // result is empty here, so this sets it: "Level = 7 ; note" becomes "Level = 7 ". The cut
      // ignores quotes, so a '#' or ';' inside a quoted value ends the line there.
      result.append(physical, 0, cut == std::string::npos ? physical.size() : cut);
   }
   return result;
}

ConfigLineKind parseConfigLine(const std::string& line, std::vector<std::string>& tokens)
{
   tokens.clear();
   const std::size_t start = skipBlanks(line, 0);
   if (start == line.size() || line[start] == '#' || line[start] == ';')
   {
      return ConfigLineKind::Blank;
   }
   if (line[start] == '[')
   {
      // Anything after the first ']' is ignored: "[a] rest" opens section a.
      const std::size_t closing = line.find(']', start + 1);
      if (closing == std::string::npos)
      {
         return ConfigLineKind::Error;
      }
      tokens.push_back(line.substr(start + 1, closing - start - 1));
      return ConfigLineKind::Section;
   }
   const std::size_t equals = line.find('=', start + 1);
   if (equals == std::string::npos)
   {
      return ConfigLineKind::Error;
   }
   // Never npos, because line[start] is not a blank and lies before the '='. Searching for '='
   // from start + 1 keeps the first non-blank character in the key, so the key is never empty.
   // Blanks before the '=' are trimmed: "Level  = 7" gives the key Level.
   const std::size_t keyEnd = line.find_last_not_of(kBlanks, equals - 1);
   tokens.push_back(line.substr(start, keyEnd + 1 - start));
   if (!readValues(line, equals + 1, tokens))
   {
      tokens.clear();
      return ConfigLineKind::Error;
   }
   return ConfigLineKind::KeyLine;
}

std::string firstValue(const ConfigSection& section, const std::string& key, const std::string& fallback)
{
   const ValueList* values = section.values(key);
   if (values == nullptr)
   {
      return fallback;
   }
   // Example: "Port = 5060 5061" gives 5060, "Port =" gives the empty text, and a missing Port
   // gives the fallback.
   return values->empty() ? emptyValue : values->front();
}

}  // namespace ovt
