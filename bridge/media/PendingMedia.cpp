// Placeholder definitions until the media plumbing lands.
#include "bridge/Bridge.h"
#include "bridge/media/RtpMediumConnection.h"

namespace ovt
{
// Both packing functions ignore their input and return the same value, so localKey, remoteKey and
// partnerKey of any connection compare equal.
PackedAddress packAddress(std::uint16_t, std::uint32_t) { return 2; }
PackedAddress packAddressFromWire(const std::uint8_t*) { return 2; }
// These accessors and text forms give 0 or an empty Data for any input, so addressText adds
// nothing to a log line.
std::uint16_t packedPort(PackedAddress) { return 0; }
std::uint32_t packedIp(PackedAddress) { return 0; }
resip::Data addressText(PackedAddress) { return resip::Data(); }
resip::Data keyText(PackedAddress) { return resip::Data(); }
resip::Data ipText(std::uint32_t) { return resip::Data(); }
resip::Data ipKeyText(std::uint32_t) { return resip::Data(); }
resip::Data RtpMediumConnection::text() const { return resip::Data(); }

// The move constructor and move assignment take nothing from the other socket.
RtpSocket::RtpSocket(RtpSocket&&) noexcept {}
RtpSocket& RtpSocket::operator=(RtpSocket&&) noexcept { return *this; }
RtpSocket::~RtpSocket() {}
// init reports failure for every port, and port() reads 0.
bool RtpSocket::init(Bridge&, std::uint16_t) { return false; }
void RtpSocket::close() {}
void RtpSocket::addMapping(const std::shared_ptr<RtpMediumConnection>&) {}
void RtpSocket::removeMapping(const std::shared_ptr<RtpMediumConnection>&) {}
void RtpSocket::receive(const resip::FdSet&) {}
void RtpSocket::sendTo(const resip::Data&, const sockaddr_in&) {}
resip::Data RtpSocket::localAddressFor(const resip::Data&) const { return resip::Data(); }
std::uint16_t RtpSocket::port() const { return 0; }

void Bridge::registerLocalMedia(const std::shared_ptr<RtpMediumConnection>&, const CallSession&) {}
void Bridge::registerRemoteMedia(const std::shared_ptr<RtpMediumConnection>&, const CallSession&,
                                 const resip::Data&)
{
}
void Bridge::findLoopback(RtpMediumConnection&) {}
void Bridge::resetMapping(const std::shared_ptr<RtpMediumConnection>&, std::uint32_t, std::uint16_t) {}
void Bridge::unregisterMedia(const std::shared_ptr<RtpMediumConnection>&) {}
// front() needs rtpSockets to hold at least one socket; the IP argument plays no part in the
// choice.
RtpSocket& Bridge::pickRtpSocket(std::uint32_t) { return rtpSockets.front(); }
void Bridge::sendRtpToLocal(const resip::Data&) {}
void Bridge::flushRtp() {}
// rtpLoop returns at once, without reading the stop flag.
void Bridge::rtpLoop(const std::atomic<bool>*) {}
}  // namespace ovt
