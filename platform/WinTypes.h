// The Win32 scalar and handle types that the platform stand-in's declarations use. Kept in one
// place so every header of this folder spells them the same way.
#pragma once

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned long DWORD;
typedef unsigned long ULONG;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* HMODULE;
typedef char* LPSTR;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The Win32 error codes the stand-in reports (winerror.h values). Only codes above errno's range are
// used, so that every other last-error value can be an errno value and read as one; failures that
// Windows reports with a small code (bad parameter, short buffer, ...) report EINVAL, ERANGE and so on.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
