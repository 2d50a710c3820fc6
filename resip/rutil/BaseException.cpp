/*
 * Stores message, source file and line, and writes an exception as its name, its message and " @
 * file:line".
 */
#include "resip/rutil/BaseException.h"

#include <ostream>

namespace resip
{

BaseException::BaseException(const Data& message, const Data& file, int line)
   : mMessage(message), mFileName(file), mLine(line)
{
}

std::ostream& operator<<(std::ostream& stream, const BaseException& exception)
{
   return stream << exception.name() << " " << exception.mMessage << " @ " << exception.mFileName << ":"
                 << exception.mLine;
}

}  // namespace resip
