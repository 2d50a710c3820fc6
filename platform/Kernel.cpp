/*
 * Implements the Win32 kernel calls over POSIX. A failure stores an errno value, or a Win32 code
 * from WinTypes.h, in a thread-local last error, and GetLastError returns it. The path queries
 * read /proc/self/exe or call getcwd through buffers that double from 256 bytes up to 65536, then
 * copy the result under the Win32 size rules. FormatMessageA looks a code up in its own Win32
 * table, then the resolver's table for negative codes, then strerror_r. The process heap is
 * malloc, and the address of a private int identifies it.
 */
#include "platform/Kernel.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Each thread starts at ERROR_SUCCESS; only failures and SetLastError change it, so a call that
// succeeds leaves an earlier error in place.
thread_local DWORD tLastError = ERROR_SUCCESS;

// Bounds the growth of path buffers: no real path comes near it.
constexpr std::size_t kLongestPath = 1 << 16;

void setLastErrorFromErrno() { tLastError = static_cast<DWORD>(errno); }

// The texts of the Win32 codes this folder reports itself; everything else is an errno value.
const char* win32Text(DWORD code)
{
   switch (code)
   {
      case ERROR_SUCCESS:
         return "The operation completed successfully.";
      case ERROR_NO_DATA:
         return "The pipe is being closed.";
      case ERROR_MR_MID_NOT_FOUND:
         return "The system cannot find message text for message number 0x%1 in the message file for %2.";
      case ERROR_SERVICE_ALREADY_RUNNING:
         return "An instance of the service is already running.";
      case ERROR_SERVICE_DOES_NOT_EXIST:
         return "The specified service does not exist as an installed service.";
      case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
         return "The service process could not connect to the service controller.";
      default:
         return nullptr;
   }
}

// The text for a code, or false when the system has none.
bool systemText(DWORD code, std::string& text)
{
   const char* const own = win32Text(code);
   if (own)
   {
      text = own;
      return true;
   }
   // Codes arrive as DWORD; the cast to int turns EAI_* values, stored as large unsigned numbers,
   // back into negatives.
   const int signedCode = static_cast<int>(code);
   if (signedCode < 0)
   {
      text = ::gai_strerror(signedCode);
      // Unknown codes are detected by the text's prefix: rfind with position 0 matches only at the
      // start.
      return text.rfind("Unknown error", 0) != 0;
   }
   char scratch[256] = {0};
   // The GNU strerror_r returns its text, which may or may not live in scratch.
   const char* const described = ::strerror_r(signedCode, scratch, sizeof(scratch));
   text = described ? described : "";
   return !text.empty() && text.rfind("Unknown error", 0) != 0;
}

// Reads /proc/self/exe, growing the buffer as needed.
bool programPath(std::string& path)
{
   // Capacities run 256, 512, ... 65536. readlink writes no terminator and shows truncation only
   // by filling the buffer, so a length equal to the capacity means trying again at twice the
   // size.
   for (std::size_t capacity = 256; capacity <= kLongestPath; capacity *= 2)
   {
      std::vector<char> buffer(capacity);
      const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length < 0)
      {
         setLastErrorFromErrno();
         return false;
      }
      if (static_cast<std::size_t>(length) < buffer.size())
      {
         path.assign(buffer.data(), static_cast<std::size_t>(length));
         return true;
      }
   }
   tLastError = static_cast<DWORD>(ENAMETOOLONG);
   return false;
}

bool currentDirectory(std::string& directory)
{
   for (std::size_t capacity = 256; capacity <= kLongestPath; capacity *= 2)
   {
      std::vector<char> buffer(capacity);
      if (::getcwd(buffer.data(), buffer.size()))
      {
         directory = buffer.data();
         return true;
      }
      // getcwd sets ERANGE when the buffer is too small; only that error makes the loop grow it.
      if (errno != ERANGE)
      {
         setLastErrorFromErrno();
         return false;
      }
   }
   tLastError = static_cast<DWORD>(ENAMETOOLONG);
   return false;
}

// A distinct address that stands for the one process heap.
int gProcessHeap = 0;
}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
   if (module)
   {
      tLastError = static_cast<DWORD>(ENOENT);
      return 0;
   }
   std::string path;
   if (!programPath(path))
   {
      return 0;
   }
   // Checked after the path is read, so a failed read reports its own errno rather than ERANGE.
   if (size == 0 || !buffer)
   {
      tLastError = static_cast<DWORD>(ERANGE);
      return 0;
   }
   // Truncation example: a 20-byte path with size 10 copies 9 bytes plus the terminator and
   // returns 10.
   if (path.size() >= size)
   {
      std::memcpy(buffer, path.data(), size - 1);
      buffer[size - 1] = '\0';
      tLastError = static_cast<DWORD>(ERANGE);
      return size;
   }
   std::memcpy(buffer, path.c_str(), path.size() + 1);
   return static_cast<DWORD>(path.size());
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer)
{
   std::string directory;
   if (!currentDirectory(directory))
   {
      return 0;
   }
   // needed counts the terminator. A 5-character directory gives 6: with size >= 6 it is copied
   // and 5 returned, otherwise 6 is returned and nothing is written.
   const DWORD needed = static_cast<DWORD>(directory.size() + 1);
   if (!buffer || size < needed)
   {
      return needed;
   }
   std::memcpy(buffer, directory.c_str(), needed);
   return needed - 1;
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
   const DWORD unsupported = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
   if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & unsupported) || !buffer)
   {
      tLastError = static_cast<DWORD>(EINVAL);
      return 0;
   }
   std::string text;
   if (!systemText(messageId, text))
   {
      tLastError = ERROR_MR_MID_NOT_FOUND;
      return 0;
   }
   if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0)
   {
      text += "\r\n";
   }

   // With ALLOCATE_BUFFER, buffer is read as the address of a char* and size is ignored.
   if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)
   {
      // Released by LocalFree, hence malloc.
      char* const allocated = static_cast<char*>(std::malloc(text.size() + 1));
      if (!allocated)
      {
         tLastError = static_cast<DWORD>(ENOMEM);
         return 0;
      }
      std::memcpy(allocated, text.c_str(), text.size() + 1);
      *reinterpret_cast<char**>(buffer) = allocated;
      return static_cast<DWORD>(text.size());
   }
   // size counts the terminator, so a 10-character text needs at least 11.
   if (text.size() + 1 > size)
   {
      tLastError = static_cast<DWORD>(ERANGE);
      return 0;
   }
   std::memcpy(buffer, text.c_str(), text.size() + 1);
   return static_cast<DWORD>(text.size());
}

HLOCAL LocalFree(HLOCAL memory)
{
   std::free(memory);
   return nullptr;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

HANDLE GetProcessHeap() { return &gProcessHeap; }

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes)
{
   // Only the handle from GetProcessHeap is accepted; any other pointer fails with EBADF.
   if (heap != GetProcessHeap())
   {
      tLastError = static_cast<DWORD>(EBADF);
      return nullptr;
   }
   // A zero-byte request still yields a block that HeapFree accepts.
   const std::size_t allocated = bytes == 0 ? 1 : bytes;
   void* const memory = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, allocated) : std::malloc(allocated);
   if (!memory)
   {
      tLastError = static_cast<DWORD>(ENOMEM);
   }
   return memory;
}

BOOL HeapFree(HANDLE heap, DWORD, void* memory)
{
   if (heap != GetProcessHeap())
   {
      tLastError = static_cast<DWORD>(EBADF);
      return FALSE;
   }
   // free accepts null, so freeing a null pointer returns TRUE.
   std::free(memory);
   return TRUE;
}
