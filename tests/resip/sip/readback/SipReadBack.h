// What every SIP message the system sends must be, checked on its wire text: this library reads it
// again, every header it knows included (start line, Via, From, To, Call-ID, CSeq, Max-Forwards,
// Route, Record-Route, Contact, Refer-To, Warning, Content-Type and the body); GNU oSIP reads it too;
// its Content-Length is the size of its body; and an SDP body has v=, o=, s= and t= lines and a c=
// line for every m= line (its own or the session's).
//
// Each check gives an empty text when the message passes, else what it found wrong, so a test or a
// fuzz target can say which reader refused which text.
#pragma once

#include <string>

namespace readback
{

// This library's reading: SipMessage::make, then every header it knows and the body.
std::string libraryFault(const std::string& text);
// GNU oSIP's reading: osip_message_parse, then the start line, the top Via's host, From, To,
// Call-ID and CSeq.
std::string osipFault(const std::string& text);
// The Content-Length header against the bytes after the blank line.
std::string contentLengthFault(const std::string& text);
// An application/sdp body's lines, read as plain text; nothing for other bodies.
std::string sdpFault(const std::string& text);

// The first fault of the four, in that order, with the text appended; empty when none.
std::string anyFault(const std::string& text);

}  // namespace readback
