// Helpers shared by the service and application tests: a scratch folder removed after the test, and
// the SIP library's logger pointed at a file in it so tests can read what was logged.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resip/Log.h"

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

// Logs everything into a file of its own for the length of a test, then resets the logger.
class LogCapture
{
 public:
   explicit LogCapture(const ScratchFolder& folder) : mPath(folder.file("capture.log"))
   {
      resip::Log::initialize(resip::Log::File, static_cast<resip::Log::Level>(20), "TarvokTunnel", mPath.c_str());
   }
   ~LogCapture() { resip::Log::reset(); }
   LogCapture(const LogCapture&) = delete;
   LogCapture& operator=(const LogCapture&) = delete;

   std::string text() const { return readFile(mPath); }

 private:
   std::string mPath;
};

}  // namespace testsupport
