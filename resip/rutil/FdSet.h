// The select record shared by everything a select loop drives: read, write and exception sets of at
// most 64 sockets each (the Windows FD_SETSIZE the system was built around), the highest socket
// plus one, and the number of sockets found ready. The wait itself uses poll(), so descriptors of
// any value work; a socket in error is reported in the exception set, as a refused non-blocking
// connect is reported on Windows.
#pragma once

#include <sys/time.h>

#include <array>
#include <cstddef>

namespace resip
{

typedef int Socket;

class SocketSet
{
 public:
   static const std::size_t Capacity = 64;

   // False when the set is full (the socket is then not added).
   bool add(Socket socket);
   bool contains(Socket socket) const;
   void clear() { mCount = 0; }
   std::size_t count() const { return mCount; }
   Socket at(std::size_t index) const { return mSockets[index]; }
   // Keeps only the sockets for which keep() is true.
   template <typename Predicate>
   void retain(Predicate keep);

 private:
   std::array<Socket, Capacity> mSockets{};
   std::size_t mCount = 0;
};

class FdSet
{
 public:
   FdSet() = default;

   // Each returns false, and leaves the set as it was, when the socket cannot be held.
   bool setRead(Socket socket);
   bool setWrite(Socket socket);
   bool setExcept(Socket socket);
   void clear(Socket socket);
   void reset();

   bool readyToRead(Socket socket) const { return read.contains(socket); }
   bool readyToWrite(Socket socket) const { return write.contains(socket); }
   bool hasException(Socket socket) const { return except.contains(socket); }

   // Waits until a socket is ready or the time is up; afterwards each set holds only its ready
   // sockets, and none after a failed wait. Returns the ready count (0 on time-out, -1 on error), also
   // kept in numReady.
   int selectMilliSeconds(unsigned long milliseconds);
   int select(timeval& timeout);

   SocketSet read;
   SocketSet write;
   SocketSet except;
   int size = 0;
   int numReady = 0;

 private:
   void noteSocket(Socket socket);
};

template <typename Predicate>
void SocketSet::retain(Predicate keep)
{
   std::size_t kept = 0;
   for (std::size_t index = 0; index < mCount; ++index)
   {
      if (keep(mSockets[index]))
      {
         mSockets[kept++] = mSockets[index];
      }
   }
   mCount = kept;
}

}  // namespace resip
