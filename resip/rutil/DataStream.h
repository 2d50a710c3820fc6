// An output stream that appends to a Data; the library's way of encoding messages into buffers.
#pragma once

#include <ostream>
#include <streambuf>

#include "resip/rutil/Data.h"

namespace resip
{

typedef std::ostream EncodeStream;

class DataBuffer : public std::streambuf
{
 public:
   explicit DataBuffer(Data& target) : mTarget(target) {}

 protected:
   int_type overflow(int_type byte) override;
   std::streamsize xsputn(const char* bytes, std::streamsize count) override;

 private:
   Data& mTarget;
};

// Writes go straight to the target, so flush() is only needed for symmetry with the library.
class DataStream : private DataBuffer, public std::ostream
{
 public:
   explicit DataStream(Data& target) : DataBuffer(target), std::ostream(static_cast<DataBuffer*>(this)) {}
};

}  // namespace resip
