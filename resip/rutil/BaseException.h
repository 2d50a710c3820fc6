// Root of the SIP library's exceptions; entry points catch it apart from std::exception.
#pragma once

#include <exception>
#include <iosfwd>

#include "resip/rutil/Data.h"

namespace resip
{

// Concrete subclasses come from RESIP_EXCEPTION, which supplies the constructor and the name;
// throwers pass __FILE__ and __LINE__ as file and line.
class BaseException : public std::exception
{
 public:
   BaseException(const Data& message, const Data& file, int line);
   ~BaseException() noexcept override = default;

   // The display name given to RESIP_EXCEPTION, written first by operator<<.
   virtual const char* name() const noexcept = 0;
   const Data& getMessage() const noexcept { return mMessage; }
   // The pointer is valid only as long as this exception object lives.
   const char* what() const noexcept override { return mMessage.c_str(); }

 protected:
   // Message, source file and line, as passed to the constructor; operator<< prints all three.
   Data mMessage;
   Data mFileName;
   int mLine;

   // Lets operator<< read the protected file and line, which have no accessors.
   friend std::ostream& operator<<(std::ostream& stream, const BaseException& exception);
};

std::ostream& operator<<(std::ostream& stream, const BaseException& exception);

// A concrete exception per library class: `RESIP_EXCEPTION(Exception, "Transport::Exception")`.
#define RESIP_EXCEPTION(ClassName, DisplayName)                                         \
   class ClassName : public ::resip::BaseException                                      \
   {                                                                                    \
    public:                                                                             \
      ClassName(const ::resip::Data& message, const ::resip::Data& file, int line)      \
         : ::resip::BaseException(message, file, line)                                  \
      {                                                                                 \
      }                                                                                 \
      const char* name() const noexcept override { return DisplayName; }               \
   }

}  // namespace resip
