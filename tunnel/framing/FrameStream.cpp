/*
 * Holds received tunnel bytes between start and end. space() and added() let one receive fill the
 * tail, next() inspects the front frame without consuming it, and consume() moves start past that
 * frame.
 */
#include "tunnel/framing/FrameStream.h"

#include <cstring>

namespace ovt
{

char* FrameStream::space()
{
   // Moves the unread bytes to offset 0, so all free room sits in one contiguous run at the tail.
   if (start > 0)
   {
      std::memmove(bytes.data(), bytes.data() + start, end - start);
      end -= start;
      start = 0;
   }
   return bytes.data() + end;
}

FrameStream::Cut FrameStream::next(TunnelFrame::Header& header, const char*& payload) const
{
   if (end - start < TunnelFrame::HeaderSize)
   {
      return Cut::Nothing;
   }
   header = TunnelFrame::decodeHeader(reinterpret_cast<const unsigned char*>(bytes.data() + start));
   if (!header.isValid())
   {
      return Cut::BadHeader;
   }
   if (end - start < TunnelFrame::HeaderSize + header.length)
   {
      return Cut::Partial;
   }
   payload = bytes.data() + start + TunnelFrame::HeaderSize;
   return Cut::Frame;
}

bool FrameStream::hasFrame() const
{
   TunnelFrame::Header header;
   const char* payload = nullptr;
   const Cut cut = next(header, payload);
   // A bad header counts as present, so the caller reports it without waiting for more bytes.
   return cut == Cut::Frame || cut == Cut::BadHeader;
}

}  // namespace ovt
