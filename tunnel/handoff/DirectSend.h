// What became of a packet that another thread offered the tunnel directly, past the run loop.
#pragma once

namespace ovt
{

enum class DirectSend
{
   // Written whole to the socket.
   Sent,
   // Partly written: the rest waits for the run loop, which must be woken to send it.
   RestQueued,
   // Nothing written: the caller queues the packet for the run loop instead.
   Refused
};

}  // namespace ovt
