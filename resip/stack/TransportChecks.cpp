// The transport's checks on what it received, apart from socket work: the message must carry
// the headers every transaction needs, and a request records where it really came from.
#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include "resip/rutil/DataStream.h"
#include "resip/rutil/Logger.h"
#include "resip/sip/SipMessage.h"
#include "resip/stack/Transport.h"

namespace resip
{

namespace
{
// Empty when the message has what the transaction layer reads; otherwise why not.
// Reading each header parses it, so a malformed one throws here rather than deeper in.
Data missingParts(const SipMessage& message)
{
   if (message.header(h_Vias).empty())
   {
      return "Missing Via";
   }
   if (!message.exists(h_From))
   {
      return "Missing From";
   }
   if (!message.exists(h_To))
   {
      return "Missing To";
   }
   if (!message.exists(h_CallId))
   {
      return "Missing Call-ID";
   }
   if (!message.exists(h_CSeq))
   {
      return "Missing CSeq";
   }
   message.header(h_From);
   message.header(h_To);
   message.header(h_CallId);
   const CSeqCategory& cseq = message.header(h_CSeq);
   message.getTransactionId();
   if (message.isRequest())
   {
      const RequestLine& line = message.header(h_RequestLine);
      if (cseq.method() != line.method() || (line.method() == UNKNOWN && cseq.methodName() != line.methodName()))
      {
         return "CSeq method does not match the request method";
      }
   }
   return Data::Empty;
}

// The value as it reads (the first, where the request repeats a header that takes one), or else the
// header's lines as they came.
template <class Tag>
void copyHeader(const SipMessage& from, SipMessage& to, const Tag& tag)
{
   if (!from.exists(tag))
   {
      return;
   }
   try
   {
      to.header(tag) = from.header(tag);
   }
   catch (const BaseException&)
   {
      to.copyAsIs(from, tag);
   }
}

// The reason phrase carries the warning, which may quote the request's own bytes: anything but
// printable ASCII would make the answer unreadable (or, a line end, end its start line early).
Data printable(const char* text)
{
   Data phrase(text);
   for (Data::size_type index = 0; index < phrase.size(); ++index)
   {
      const unsigned char byte = static_cast<unsigned char>(phrase[index]);
      if (byte < 0x20 || byte > 0x7e)
      {
         phrase[index] = '?';
      }
   }
   return phrase;
}
}  // namespace

bool Transport::basicCheck(const SipMessage& message)
{
   Data reason;
   int responseCode = 400;
   if (message.isInvalid())
   {
      reason = message.getReason();
      responseCode = message.invalidResponseCode();
   }
   else
   {
      try
      {
         reason = missingParts(message);
      }
      catch (const BaseException& e)
      {
         reason = Data("Malformed header: ") + e.getMessage();
      }
   }
   if (reason.empty())
   {
      return true;
   }
   if (const LogThrottle::Admission admission = mRefusedMessages.admit(sourceKey(message.getSource())))
   {
      RESIP_LOG(Log::Info, Subsystem::TRANSPORT,
                "Dropping message from " << message.getSource() << ": " << reason << " " << message.brief()
                                         << admission);
   }
   if (message.isRequest() && message.method() != ACK)
   {
      makeFailedResponse(message, responseCode, reason.c_str());
   }
   return false;
}

// Built by hand rather than with Helper::makeResponse: the request is known to be broken. From, To,
// Call-ID and CSeq are copied, as they came when they do not read (RFC 3261 §8.2.6.2: the sender
// matches the answer by them, and it may read what this library does not). Without a Via
// that reads there is no answer: basicCheck has said why the request was refused. The answer goes
// back to the source; its reason phrase is the warning (for a 505, "Version Not Supported").
void Transport::makeFailedResponse(const SipMessage& request, int responseCode, const char* warning)
{
   SipMessage response;
   response.header(h_StatusLine).statusCode() = responseCode;
   response.header(h_StatusLine).reason() = warning ? printable(warning) : Data("Bad Request");
   try
   {
      if (request.header(h_Vias).empty())
      {
         return;
      }
      response.header(h_Vias) = request.header(h_Vias);
   }
   catch (const BaseException&)
   {
      return;
   }
   copyHeader(request, response, h_From);
   copyHeader(request, response, h_To);
   copyHeader(request, response, h_CallId);
   copyHeader(request, response, h_CSeq);

   Data bytes;
   {
      DataStream stream(bytes);
      response.encode(stream);
      stream.flush();
   }
   send(std::make_unique<SendData>(request.getSource(), bytes));
}

void Transport::stampReceived(SipMessage& message)
{
   const SipMessage& view = message;
   if (!view.isRequest() || view.header(h_Vias).empty())
   {
      return;
   }
   const Tuple& source = message.getSource();
   const Data sourceAddress = source.presentationFormat();
   const Via& sent = view.header(h_Vias).front();
   // RFC 3581: with rport the answer goes back to where the request came from, so both are
   // recorded; a received parameter the sender wrote itself is overwritten, or it would steer
   // our answers elsewhere.
   if (!sent.exists(p_rport) && !sent.exists(p_received) && sent.sentHost() == sourceAddress)
   {
      return;  // left untouched, so it is written back exactly as it came
   }
   Via& via = message.header(h_Vias).front();
   via.param(p_received) = sourceAddress;
   if (via.exists(p_rport))
   {
      via.param(p_rport).port() = source.getPort();
   }
}

std::uint64_t Transport::sourceKey(const Tuple& source)
{
   return LogThrottle::sourceKey(reinterpret_cast<const sockaddr_in&>(source.getSockaddr()));
}

}  // namespace resip
