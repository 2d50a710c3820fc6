/*
 * Checks the Windows-style kernel functions from platform/Kernel.h against what Linux itself
 * reports: the program path from /proc/self/exe, the working directory from getcwd, and message
 * text from strerror and gai_strerror. Each table-driven test passes several sizes or codes
 * through one function and checks the return value, the buffer contents and the per-thread last
 * error that SetLastError and GetLastError share. The loops that check an error code clear it with
 * SetLastError(0) first, so a stale value from an earlier call cannot pass for the expected one.
 */
#include "platform/Kernel.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// Reads the link /proc/self/exe, which names this executable; readlink writes no terminating NUL,
// so the string is built from the returned length, and an error (-1) or an empty result gives an
// empty string that the caller asserts against.
std::string readProgramPath()
{
   std::vector<char> buffer(4096);
   const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
   return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

TEST(GetModuleFileNameA, FollowsWindowsTruncationRules)
{
   const std::string path = readProgramPath();
   ASSERT_FALSE(path.empty());
   const DWORD length = static_cast<DWORD>(path.size());
   // Each case gives the size passed in, the expected return, the text left in the buffer and
   // whether ERANGE is expected. For a 20-character path, sizes 30 and 21 copy all 20 characters
   // and return 20; size 20 keeps 19 characters plus the NUL and returns 20 with ERANGE; size 1
   // leaves only the NUL and returns 1.
   const struct
   {
      DWORD size;
      DWORD expectedResult;
      std::string expectedText;
      bool truncated;
   } cases[] = {
      {length + 10, length, path, false},
      {length + 1, length, path, false},
      {length, length, path.substr(0, length - 1), true},
      {4, 4, path.substr(0, 3), true},
      {1, 1, "", true},
   };
   for (const auto& c : cases)
   {
      // Filled with 'X', so any byte before the terminator that the function leaves unwritten
      // shows up as an 'X' in the compared text.
      std::vector<char> buffer(c.size + 1, 'X');
      SetLastError(0);
      EXPECT_EQ(c.expectedResult, GetModuleFileNameA(nullptr, buffer.data(), c.size)) << "size " << c.size;
      EXPECT_EQ(c.expectedText, std::string(buffer.data())) << "size " << c.size;
      EXPECT_EQ(c.truncated ? static_cast<DWORD>(ERANGE) : 0UL, GetLastError()) << "size " << c.size;
   }
}

TEST(GetModuleFileNameA, RefusesOtherModulesAndEmptyBuffers)
{
   char buffer[16];
   // The address of a local int serves as a module handle that is not this program's; only nullptr
   // names the program here.
   int otherModule = 0;
   EXPECT_EQ(0UL, GetModuleFileNameA(&otherModule, buffer, sizeof(buffer)));
   EXPECT_NE(0UL, GetLastError());
   // A zero-size buffer fails with ERANGE, the same code a truncation sets.
   EXPECT_EQ(0UL, GetModuleFileNameA(nullptr, buffer, 0));
   EXPECT_EQ(static_cast<DWORD>(ERANGE), GetLastError());
}

TEST(GetCurrentDirectoryA, CopiesWhenItFitsAndOtherwiseTellsTheSizeNeeded)
{
   char expected[4096];
   ASSERT_NE(nullptr, ::getcwd(expected, sizeof(expected)));
   const DWORD length = static_cast<DWORD>(std::strlen(expected));

   std::vector<char> roomy(length + 1, 'X');
   EXPECT_EQ(length, GetCurrentDirectoryA(length + 1, roomy.data()));
   EXPECT_STREQ(expected, roomy.data());

   // A buffer exactly the path's length has no room for the NUL: the call returns length + 1, the
   // size needed, and must write nothing.
   std::vector<char> tight(length, 'X');
   EXPECT_EQ(length + 1, GetCurrentDirectoryA(length, tight.data()));
   EXPECT_EQ(std::string(length, 'X'), std::string(tight.begin(), tight.end())) << "buffer must stay untouched";

   // A null buffer with size 0 only asks for the needed size, terminator included.
   EXPECT_EQ(length + 1, GetCurrentDirectoryA(0, nullptr));
}

TEST(FormatMessageA, GivesTheSystemTextForACode)
{
   // With ALLOCATE_BUFFER the function allocates the text and stores its pointer through the
   // buffer argument, which is why &text is cast to LPSTR below; LocalFree releases it and returns
   // nullptr on success.
   const DWORD allocate = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
   // MAX_WIDTH_MASK gives the text as one line, without the trailing \r\n that the ALLOCATE-only
   // cases expect.
   const DWORD oneLine = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
   const struct
   {
      DWORD flags;
      DWORD code;
      std::string expected;
   } cases[] = {
      {allocate, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
       "The service process could not connect to the service controller.\r\n"},
      {allocate, ECONNREFUSED, std::string(std::strerror(ECONNREFUSED)) + "\r\n"},
      {oneLine | FORMAT_MESSAGE_ALLOCATE_BUFFER, EACCES, std::strerror(EACCES)},
      {oneLine | FORMAT_MESSAGE_ALLOCATE_BUFFER, static_cast<DWORD>(EAI_NONAME), ::gai_strerror(EAI_NONAME)},
   };
   for (const auto& c : cases)
   {
      char* text = nullptr;
      const DWORD length = FormatMessageA(c.flags, nullptr, c.code, LANG_NEUTRAL_DEFAULT,
                                          reinterpret_cast<LPSTR>(&text), 0, nullptr);
      ASSERT_NE(nullptr, text) << "code " << c.code;
      EXPECT_EQ(c.expected, std::string(text)) << "code " << c.code;
      // The returned length counts the characters without the terminator.
      EXPECT_EQ(c.expected.size(), length) << "code " << c.code;
      EXPECT_EQ(nullptr, LocalFree(text));
   }
}

TEST(FormatMessageA, FailsWithTheLastErrorSet)
{
   char small[8];
   // 99999 has no message and gives ERROR_MR_MID_NOT_FOUND; the EACCES text with \r\n does not fit
   // eight bytes and gives ERANGE; FROM_STRING is refused with EINVAL, as is a null buffer without
   // ALLOCATE_BUFFER.
   const struct
   {
      DWORD flags;
      DWORD code;
      char* buffer;
      DWORD size;
      DWORD expectedError;
   } cases[] = {
      {FORMAT_MESSAGE_FROM_SYSTEM, 99999, small, sizeof(small), ERROR_MR_MID_NOT_FOUND},
      {FORMAT_MESSAGE_FROM_SYSTEM, EACCES, small, sizeof(small), static_cast<DWORD>(ERANGE)},
      {FORMAT_MESSAGE_FROM_STRING, EACCES, small, sizeof(small), static_cast<DWORD>(EINVAL)},
      {FORMAT_MESSAGE_FROM_SYSTEM, EACCES, nullptr, 0, static_cast<DWORD>(EINVAL)},
   };
   for (const auto& c : cases)
   {
      SetLastError(0);
      EXPECT_EQ(0UL, FormatMessageA(c.flags, nullptr, c.code, 0, c.buffer, c.size, nullptr)) << "code " << c.code;
      EXPECT_EQ(c.expectedError, GetLastError()) << "code " << c.code;
   }
}

TEST(FormatMessageA, WritesIntoACallersBufferThatFits)
{
   char buffer[256];
   const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, buffer, sizeof(buffer), nullptr);
   EXPECT_EQ(std::string(std::strerror(ENOENT)) + "\r\n", std::string(buffer));
   EXPECT_EQ(std::strlen(buffer), length);
}

TEST(GetLastError, IsKeptPerThread)
{
   SetLastError(1234);
   // Starts at 1, so the check below proves the other thread actually read a 0 rather than leaving
   // the variable alone.
   DWORD seenByOtherThread = 1;
   std::thread other([&seenByOtherThread] {
      seenByOtherThread = GetLastError();
      SetLastError(42);
   });
   other.join();
   // The new thread starts with a last error of 0, and its SetLastError(42) leaves this thread's
   // 1234 untouched.
   EXPECT_EQ(0UL, seenByOtherThread);
   EXPECT_EQ(1234UL, GetLastError());
}

TEST(Sleep, WaitsAtLeastTheGivenTime)
{
   const auto before = std::chrono::steady_clock::now();
   Sleep(50);
   // Only a lower bound is checked; a busy machine may sleep longer.
   EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
}

// HEAP_ZERO_MEMORY must clear all 4096 bytes; a zero-size request still returns a non-null block
// that HeapFree accepts; any handle other than GetProcessHeap() is refused by both calls.
TEST(ProcessHeap, ZeroFillsOnRequestAndRefusesOtherHeaps)
{
   unsigned char* const block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 4096));
   ASSERT_NE(nullptr, block);
   for (std::size_t i = 0; i < 4096; ++i)
   {
      ASSERT_EQ(0, block[i]) << "byte " << i;
   }
   EXPECT_EQ(TRUE, HeapFree(GetProcessHeap(), 0, block));

   void* const empty = HeapAlloc(GetProcessHeap(), 0, 0);
   EXPECT_NE(nullptr, empty);
   EXPECT_EQ(TRUE, HeapFree(GetProcessHeap(), 0, empty));

   int notAHeap = 0;
   EXPECT_EQ(nullptr, HeapAlloc(&notAHeap, 0, 16));
   EXPECT_EQ(FALSE, HeapFree(&notAHeap, 0, nullptr));
}

}  // namespace
