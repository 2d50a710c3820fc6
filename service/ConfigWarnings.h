// Warnings about one section of the configuration, for the operator who mistyped a key or a value:
// each names the section, the key, the value read and what the reader did instead, in the words the
// log shows:
//   "<reader> [Bridge/Office]: LocalSipPort = '99999' is out of range 1000..65534; 5060 is used"
//   "<reader> [General]: ReconectInterval = '10' is no key of [General]; it is ignored"
// The texts are collected, not logged, so that a reader can stay pure and be table-tested.
#pragma once

#include <string>
#include <vector>

#include "service/ConfigSection.h"

namespace ovt
{

class ConfigWarnings
{
 public:
   ConfigWarnings(const std::string& reader, const ConfigSection& section, std::vector<std::string>& out);

   // A value the reader's rules replaced: why, and the value used instead.
   void replaced(const std::string& key, const std::string& read, const std::string& why, const std::string& used);
   // Every key of the section that is not among `known`; `owner` completes "is no key of ...".
   void unknownKeys(const std::vector<std::string>& known, const std::string& owner);

 private:
   void add(const std::string& key, const std::string& read, const std::string& what);

   const ConfigSection& mSection;
   std::string mPrefix;
   std::vector<std::string>& mOut;
};

}  // namespace ovt
