// The connection's side of securing a tunnel: right after the first packet the client offers its
// secure methods in a plain "CSR0" and holds every further frame; the server answers with a plain
// "SSA0" naming the methods it accepts, and a shared one starts the TLS handshake on the same
// socket. From then on frames travel through the TLS channel.
//
//   "CSR0" payload: 'C' 'S' 'R' '0' mode      (the low byte of the security mode)
//   "SSA0" payload: 'S' 'S' 'A' '0' methods   (a four-byte answer reads as methods 0)
#include <string>
#include <utility>

#include "service/Logging.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/framing/TunnelTime.h"
#include "tunnel/link/TunnelConnection.h"
#include "tunnel/tls/TlsChannel.h"

namespace ovt
{

namespace
{
// Bits 0-2 of the security mode: the secure methods either side offers.
const std::int32_t SecureMethodBits = 7;

const char* const NegotiationTimeoutText = "Secure tunnel is not supported by peer (negotiation timeout)";
const char* const NoCommonMethodText = "Requested secure method is not allowed at peer side";
const char* const SecureAnswerInsideTlsText = "Secure mode answer inside the established secure tunnel";
}  // namespace

bool TunnelConnection::secureEstablished() const { return tls && tls->getState() == TlsState::Established; }

bool TunnelConnection::negotiationHoldsSendQueue() const
{
   if (!tls || plainFramesAhead > 0)
   {
      return false;
   }
   const TlsState state = tls->getState();
   return state == TlsState::Initialised || state == TlsState::Handshaking;
}

bool TunnelConnection::startSecure(std::int32_t mode, const std::string& certificateFile, const std::string& keyFile)
{
   if (tls)
   {
      tls->close();
      tls.reset();
   }
   secureMode = mode;
   if (mode == 0)
   {
      return true;
   }

   tls = std::make_unique<TlsChannel>(static_cast<TlsChannelHost&>(*this));
   tls->setSocket(socket);
   if (!tls->init(resip::Data(certificateFile), resip::Data(keyFile)))
   {
      secureMode = 0;
      errorText = std::string(tls->getErrorText().data(), tls->getErrorText().size());
      tls->close();
      tls.reset();
      return false;
   }

   // The offer goes out in plain behind whatever is already queued (the first packet, perhaps a
   // keep-alive or a frame's unsent rest), never inside a frame already begun; everything queued
   // after it waits for the handshake.
   if (!queueFrame(TunnelFrame::secureModeRequest(secureMode)))
   {
      secureMode = 0;
      errorText = "Sending queue is full";
      tls->close();
      tls.reset();
      return false;
   }
   plainFramesAhead = sendQ.size();
   negotiationStart = TunnelTime::units(TunnelTime::nowMs());
   // A failed send is reported to the owner, which resets the connection; nothing more to do here.
   (void)flush();
   return true;
}

void TunnelConnection::checkNegotiationTimeout()
{
   const std::uint32_t now = TunnelTime::units(TunnelTime::nowMs());
   if (negotiationStart + negotiationTimeout >= now)
   {
      return;
   }
   negotiationStart = 0;
   errorText = NegotiationTimeoutText;
   notify.onSecureFailed(*this, 1, NegotiationTimeoutText);
}

void TunnelConnection::onSecureAnswer()
{
   if (secureEstablished())
   {
      // The negotiation is over: answering again would start a second, blocking handshake.
      recvBuffer.clear();
      OVT_LOG(LogLevel::Warning, "Secure tunnel: got SSA inside the established secure tunnel; the link is dropped");
      errorText = SecureAnswerInsideTlsText;
      notify.onSecureFailed(*this, 2, SecureAnswerInsideTlsText);
      return;
   }
   negotiationStart = 0;
   const std::uint8_t methods = recvBuffer.size() > 4 ? static_cast<std::uint8_t>(recvBuffer[4]) : 0;
   recvBuffer.clear();
   // Printed as the signed byte widened to 32 bits, as the server's logs have always shown it.
   const std::int32_t widened = static_cast<std::int8_t>(methods);
   const std::uint32_t printed = static_cast<std::uint32_t>(widened);
   OVT_LOG(LogLevel::Notice, "Secure tunnel: got SSA with mode = " << printed);

   if (tls && (methods & secureMode & SecureMethodBits) != 0)
   {
      if (tls->handshake())
      {
         return;
      }
      errorText = "TLS handshake failed: ";
      errorText.append(tls->getErrorText().data(), tls->getErrorText().size());
      const std::string text = errorText;
      notify.onSecureFailed(*this, 3, text.c_str());
      return;
   }
   // Also an answer nobody asked for (a plain link): it fails the link.
   errorText = NoCommonMethodText;
   notify.onSecureFailed(*this, 2, NoCommonMethodText);
}

void TunnelConnection::receiveSecure()
{
   if (tls->read() < 0)
   {
      const std::string text(tls->getErrorText().data(), tls->getErrorText().size());
      notify.onSocketError(*this, tls->getLastSslError(), "secure read", text.c_str());
   }
   // The owner's reaction to the error above resets the channel; a channel still Failed here
   // failed without a report.
   if (tls && tls->getState() == TlsState::Failed)
   {
      errorText = "Secure read failed: ";
      errorText.append(tls->getErrorText().data(), tls->getErrorText().size());
      const std::string text = errorText;
      notify.onSecureFailed(*this, 4, text.c_str());
   }
}

void TunnelConnection::onSecureEstablished() { notify.onSecureEstablished(*this); }

bool TunnelConnection::onSecureFrame(resip::Data& payload)
{
   std::swap(recvBuffer, payload);
   bool urgent = false;
   dispatch(urgent);
   return urgent;
}

void TunnelConnection::onSecureReceived(std::size_t bytes)
{
   lastReceive = TunnelTime::nowMs();
   bytesIn += static_cast<std::uint64_t>(bytes);
}

int TunnelConnection::transmitSecure(const resip::Data& frame)
{
   if (tls->getState() == TlsState::Failed)
   {
      return -1;
   }
   const int written = tls->write(frame);
   if (written >= 0)
   {
      return written;
   }
   // Reported by flush like a plain send error: a flush during the pass ignores its result, and an
   // unreported failure would leave the frame queued and the socket writable in every pass.
   lastSendError = tls->getLastSslError();
   errorText.assign(tls->getErrorText().data(), tls->getErrorText().size());
   sendFailed = true;
   return -1;
}

}  // namespace ovt
