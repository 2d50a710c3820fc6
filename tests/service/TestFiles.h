// Helpers shared by the service and application tests: a scratch folder removed after the test, and
// whole-file reads of what the code under test wrote there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport
{

class ScratchFolder
{
 public:
   ScratchFolder()
   {
      std::string pattern = (std::filesystem::temp_directory_path() / "sbc-test-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr)
      {
         mPath = pattern;
      }
   }
   ~ScratchFolder()
   {
      std::error_code ignored;
      std::filesystem::remove_all(mPath, ignored);
   }
   ScratchFolder(const ScratchFolder&) = delete;
   ScratchFolder& operator=(const ScratchFolder&) = delete;

   const std::filesystem::path& path() const { return mPath; }
   std::string file(const std::string& name) const { return (mPath / name).string(); }

   std::string write(const std::string& name, const std::string& content) const
   {
      std::ofstream(file(name), std::ios_base::binary) << content;
      return file(name);
   }

 private:
   std::filesystem::path mPath;
};

inline std::string readFile(const std::string& path)
{
   std::ifstream input(path, std::ios_base::binary);
   std::ostringstream content;
   content << input.rdbuf();
   return content.str();
}

}  // namespace testsupport
