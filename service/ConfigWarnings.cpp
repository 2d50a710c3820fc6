/*
 * Builds warning lines for one section and appends them to a list the caller owns. The prefix of
 * reader name and the section's bracketed full name is made once, and both kinds of warning end in
 * add.
 */
#include "service/ConfigWarnings.h"

#include <algorithm>

namespace ovt
{

// The section and the list are held by reference, so both must outlive this object.
ConfigWarnings::ConfigWarnings(const std::string& reader, const ConfigSection& section, std::vector<std::string>& out)
   : mSection(section), mPrefix(reader + " " + section.fullName() + ": "), mOut(out)
{
}

void ConfigWarnings::replaced(const std::string& key, const std::string& read, const std::string& why,
                              const std::string& used)
{
   add(key, read, why + "; " + used + " is used");
}

void ConfigWarnings::unknownKeys(const std::vector<std::string>& known, const std::string& owner)
{
   for (const auto& key : mSection.keys())
   {
      if (std::find(known.begin(), known.end(), key.first) == known.end())
      {
         add(key.first, key.second.empty() ? emptyValue : key.second.front(), "is no key of " + owner + "; it is ignored");
      }
   }
}

void ConfigWarnings::add(const std::string& key, const std::string& read, const std::string& what)
{
   mOut.push_back(mPrefix + key + " = '" + read + "' " + what);
}

}  // namespace ovt
