// SIP messages for the routing tests: built from their lines, and read back as the wire text the
// bridge would send, header line by header line.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "resip/sip/SipMessage.h"
#include "resip/sip/Uri.h"

namespace siptest
{

// The lines joined with CRLF and ended by the blank line; throws when they are no SIP message.
std::unique_ptr<resip::SipMessage> parseSip(std::initializer_list<std::string> lines);
std::string wireText(const resip::SipMessage& message);
// The whole lines ("Name: value") of every header of that name, in message order.
std::vector<std::string> headerLines(const resip::SipMessage& message, const std::string& name);
std::string uriText(const resip::Uri& uri);
std::string requestUriText(const resip::SipMessage& request);

// A request of this method from a phone of 192.168.1.20 with Max-Forwards 70 and one Via; the
// extra header lines go after the standard ones.
std::unique_ptr<resip::SipMessage> phoneRequest(const std::string& method, const std::string& requestUri,
                                                std::initializer_list<std::string> extraLines = {});
// The same shape as the PBX (10.0.0.5:5080) sends it through the tunnel.
std::unique_ptr<resip::SipMessage> pbxRequest(const std::string& method, const std::string& requestUri,
                                              std::initializer_list<std::string> extraLines = {});

}  // namespace siptest
