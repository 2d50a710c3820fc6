// Kernel services the system calls by their Win32 names, on POSIX: the executable's path, the
// current directory, the thread's last error and its text, Sleep, and the process heap.
//
// The last error is per thread. The calls of this folder set it to an errno value when they fail,
// except for the few Win32 codes of WinTypes.h, which lie above errno's range; FormatMessageA knows
// both kinds, and reads a negative code (a getaddrinfo EAI_* result) as the resolver's text.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;

constexpr DWORD LANG_NEUTRAL_DEFAULT = 0x400;

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

DWORD GetLastError();
void SetLastError(DWORD code);

// The full path of the running program (module must be null: only the program itself is known).
// A path that does not fit is cut to size - 1 bytes and terminated; the result is then size and
// the last error ERANGE. Otherwise the result is the path's length.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// The current directory. When it fits (length + 1 <= size) it is copied and its length returned;
// otherwise the buffer is left alone and the size it needs, terminator included, is returned.
// 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

// The system's text for a message code: only FORMAT_MESSAGE_FROM_SYSTEM is served (inserts are
// never expanded). The text ends with "\r\n" as Windows writes it, unless a maximum line width is
// given in the low byte of flags. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char**
// that receives a text to be released with LocalFree. The result is the text's length, or 0 with
// the last error set (ERROR_MR_MID_NOT_FOUND for a code that has no text, ERANGE for a buffer too
// small, EINVAL for flags other than the system table's).
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void* arguments);
// Releases a text that FormatMessageA allocated; returns null.
HLOCAL LocalFree(HLOCAL memory);

void Sleep(DWORD milliseconds);

// The process heap: malloc underneath, HEAP_ZERO_MEMORY honoured.
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* memory);
