// The Windows Sockets names the system calls, on POSIX sockets. Error codes follow Winsock where the
// system tests them: a would-block result reads as 11 (EAGAIN) and a connect under way as
// WSAEINPROGRESS (10036); every other code is the errno value, so strerror() explains it.
#pragma once

typedef int SOCKET;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;

// The Winsock code for an errno value.
int winsockErrorFromErrno(int errnoValue);

// A socket that would block: nothing to read, or no room to send, for now. Both the Winsock code and the
// system's own (11) count, since some callers read errno and others the Winsock mapping.
bool isWouldBlock(int code);

// The calling thread's last socket error, as a Winsock code.
int WSAGetLastError();

int closesocket(SOCKET socket);
