// The bytes read from a plain tunnel connection and not yet handed out as frames: one receive call
// fills its free space, then the complete frames are cut from its front in order. Allocated once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tunnel/framing/TunnelFrame.h"

namespace ovt
{

class FrameStream
{
 public:
   // Room for the largest frame several times over.
   static constexpr std::size_t Capacity = 256 * 1024;

   FrameStream() : bytes(Capacity) {}

   // Where the next receive writes, after the unread bytes were moved to the front.
   char* space();
   std::size_t spaceSize() const { return bytes.size() - end; }
   void added(std::size_t count) { end += count; }

   enum class Cut
   {
      Nothing,    // fewer bytes than a header
      Partial,    // a valid header whose payload is not complete yet
      Frame,      // a complete frame: `payload` and `header.length`
      BadHeader,  // a header whose halves disagree
   };
   // Looks at the frame at the front without consuming it.
   Cut next(TunnelFrame::Header& header, const char*& payload) const;
   // Consumes the front frame of the given payload length.
   void consume(std::uint32_t payloadLength) { start += TunnelFrame::HeaderSize + payloadLength; }

   // The bytes held of the front frame (header included) while it is partial.
   std::size_t pending() const { return end - start; }
   bool hasFrame() const;
   void clear() { start = end = 0; }

 private:
   std::vector<char> bytes;
   std::size_t start = 0;
   std::size_t end = 0;
};

}  // namespace ovt
