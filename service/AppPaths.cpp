// Where the program runs from: the program file's path and the current directory, both only echoed at
// start-up.
#include <string>
#include <vector>

#include "platform/Kernel.h"
#include "service/AppConfig.h"

namespace ovt
{

namespace
{
constexpr DWORD kPathBufferSize = 260;
}

std::string getAppFilePath()
{
   char path[kPathBufferSize] = {0};
   const DWORD length = GetModuleFileNameA(nullptr, path, kPathBufferSize);
   if (length == 0 || length >= kPathBufferSize)
   {
      // Nothing reported, or a path cut to the buffer: neither names the program.
      return std::string();
   }
   return std::string(path, length);
}

std::string getCurrentDir()
{
   std::vector<char> buffer(kPathBufferSize);
   DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
   if (length >= buffer.size())
   {
      // The directory is longer: the system said how much room it needs, terminator included.
      buffer.assign(length, '\0');
      length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
   }
   if (length == 0 || length >= buffer.size())
   {
      return std::string();
   }
   return std::string(buffer.data(), length);
}

}  // namespace ovt
