// Placeholder definitions until the call sessions land.
#include <ostream>

#include "bridge/Bridge.h"
#include "bridge/call/CallSession.h"
#include "resip/SipMessage.h"

namespace ovt
{
// Counters shared by every session, both starting at zero; being atomic, they can be updated from
// any thread without a lock.
std::atomic<std::uint32_t> CallSession::nextId{0};
std::atomic<std::int32_t> CallSession::liveCount{0};
// Writes nothing and returns the stream, so a chained << still works.
std::ostream& stateName(std::ostream& stream, OfferAnswerState) { return stream; }
// Keeps only the owner's address, so the bridge must outlive the session.
CallSession::CallSession(Bridge& owner) : bridge(&owner) {}
CallSession::~CallSession() = default;
void CallSession::init(const resip::SipMessage&) {}
// Each of the four message handlers returns true without reading or changing the message.
bool CallSession::onLocalRequest(resip::SipMessage&) { return true; }
bool CallSession::onLocalResponse(resip::SipMessage&) { return true; }
bool CallSession::onRemoteRequest(resip::SipMessage&) { return true; }
bool CallSession::onRemoteResponse(resip::SipMessage&) { return true; }
void CallSession::terminate() {}
void CallSession::updateTags(const resip::NameAddr&, const resip::NameAddr&) {}
void CallSession::processLocalSdp(resip::SdpContents&) {}
void CallSession::processRemoteSdp(resip::SdpContents&, const resip::Data&) {}
}  // namespace ovt
