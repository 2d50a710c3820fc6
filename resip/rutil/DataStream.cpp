/*
 * Appends each byte written through the stream straight onto the target Data, with no buffering of
 * its own.
 */
#include "resip/rutil/DataStream.h"

namespace resip
{

DataBuffer::int_type DataBuffer::overflow(int_type byte)
{
   if (!traits_type::eq_int_type(byte, traits_type::eof()))
   {
      mTarget += traits_type::to_char_type(byte);
   }
   // not_eof reports success even for an EOF argument.
   return traits_type::not_eof(byte);
}

std::streamsize DataBuffer::xsputn(const char* bytes, std::streamsize count)
{
   mTarget.append(bytes, static_cast<Data::size_type>(count));
   return count;
}

}  // namespace resip
