// The TLS channel's life and I/O: handshake, frame reading and writing inside TLS, and the error
// record every failed TLS call leaves behind. The context and credentials are set up in
// TlsContext.cpp.
#include "tunnel/tls/TlsChannel.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Winsock.h"
#include "resip/rutil/FdSet.h"
#include "resip/rutil/Socket.h"
#include "service/Logging.h"
#include "service/TimedFdSet.h"

namespace ovt
{

namespace
{

// The library's global start-up, once per process and before any thread exists.
struct OpensslStartup
{
   OpensslStartup() { opensslStartup(); }
} gOpensslStartup;

const unsigned long HandshakeWaitMs = 3000;
const int HandshakeMaxWaits = 5;
// Bounds one read() however fast the peer writes: the rest stays for the next pass.
const int MaxSslReadsPerCall = 4096;

resip::Data libraryErrorText(unsigned long code)
{
   char text[256];
   ERR_error_string_n(code, text, sizeof text);
   return resip::Data(text);
}

resip::Data systemErrorText(int code)
{
   resip::Data text("\n  System error ");
   text += resip::Data(static_cast<unsigned int>(code));
   text += ": ";
   text += std::strerror(code);
   return text;
}

// An interrupted call is retried like one that would block.
bool isRetryable(std::int32_t code) { return code == EINTR || isWouldBlock(code); }

}  // namespace

void opensslStartup()
{
   // SSL_library_init, SSL_load_error_strings and ERR_load_SSL_strings in the library's current form.
   OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

std::ostream& operator<<(std::ostream& stream, TlsState state)
{
   return stream << static_cast<std::int32_t>(state);
}

TlsChannel::TlsChannel(TlsChannelHost& owner) : owner(owner) { createContext(); }

TlsChannel::~TlsChannel() { close(); }

void TlsChannel::close()
{
   setSocket(INVALID_SOCKET);
   context.reset();
}

void TlsChannel::setSocket(SOCKET newSocket)
{
   payload.clear();
   payloadFill = 0;
   if (newSocket == INVALID_SOCKET || newSocket != socket)
   {
      releaseSsl();
   }
   socket = newSocket;
}

void TlsChannel::releaseSsl()
{
   if (ssl)
   {
      // A close_notify only makes sense on a session that stands; the socket is still open here.
      if (state == TlsState::Established)
      {
         ERR_clear_error();
         SSL_shutdown(ssl.get());
      }
      ssl.reset();
      ERR_clear_error();
   }
   state = TlsState::None;
   lastSslError = 0;
   lastSysError = 0;
   errorText.clear();
   headerFill = 0;
   wantWrite = false;
}

bool TlsChannel::handshake()
{
   if (!ssl)
   {
      state = TlsState::Failed;
      errorText = "no TLS session on this connection";
      return false;
   }
   state = TlsState::Handshaking;
   for (int waits = 0;;)
   {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl.get());
      if (result > 0)
      {
         state = TlsState::Established;
         owner.onSecureEstablished();
         return true;
      }
      recordSslError(result);

      bool wantRead = false;
      bool wantWriteNow = false;
      switch (lastSslError)
      {
         case SSL_ERROR_WANT_READ:
         case SSL_ERROR_WANT_X509_LOOKUP:
            wantRead = true;
            break;
         case SSL_ERROR_WANT_WRITE:
            wantWriteNow = true;
            break;
         case SSL_ERROR_SYSCALL:
            if (isRetryable(lastSysError))
            {
               wantRead = wantWriteNow = true;
               break;
            }
            [[fallthrough]];
         default:
            OVT_LOG(LogLevel::Debug, "Handshake: SSL error (" << lastSslError << "): " << errorText);
            state = TlsState::Failed;
            return false;
      }
      if (!waitForHandshakeStep(wantRead, wantWriteNow))
      {
         return false;
      }
      if (++waits == HandshakeMaxWaits)
      {
         state = TlsState::Failed;
         errorText = "TLS connect failed, too many attempts";
         return false;
      }
   }
}

bool TlsChannel::waitForHandshakeStep(bool wantRead, bool wantWriteNow)
{
   resip::FdSet fdSet;
   if (wantRead)
   {
      fdSet.setRead(socket);
   }
   if (wantWriteNow)
   {
      fdSet.setWrite(socket);
   }
   fdSet.setExcept(socket);

   if (fdSet.selectMilliSeconds(HandshakeWaitMs) < 0)
   {
      lastSysError = WSAGetLastError();
      errorText = "Handshake select() failed: code ";
      errorText += resip::Data(static_cast<unsigned int>(lastSysError));
      errorText += ": ";
      errorText += std::strerror(lastSysError);
      state = TlsState::Failed;
      return false;
   }
   if (fdSet.hasException(socket))
   {
      lastSysError = resip::getSocketError(socket);
      errorText = "Handshake select() failed: socket exception, code ";
      errorText += resip::Data(static_cast<unsigned int>(lastSysError));
      errorText += ": ";
      errorText += std::strerror(lastSysError);
      state = TlsState::Failed;
      return false;
   }
   return true;
}

int TlsChannel::sslRead(void* buffer, int length)
{
   ERR_clear_error();
   return SSL_read(ssl.get(), buffer, length);
}

int TlsChannel::read()
{
   if (state == TlsState::Handshaking && !handshake())
   {
      return classifySslError();
   }
   if (state != TlsState::Established)
   {
      return state == TlsState::Handshaking ? 0 : -1;
   }

   // An incomplete frame is continued first; the frame loop (and its line) only follows once it is whole.
   int result = 0;
   if (!payload.empty() && (!continuePayload(result) || !payload.empty()))
   {
      return result;
   }

   OVT_LOG(LogLevel::Debug, "TLS(state=" << state << ") reading, qsize=" << owner.receiveQueueSize());
   for (int reads = 0; reads < MaxSslReadsPerCall; ++reads)
   {
      const bool goOn = payload.empty() ? readHeader(result) : continuePayload(result);
      if (!goOn)
      {
         return result;
      }
   }
   return 1;
}

// Reads (the rest of) a frame header; once whole, checks it and sizes the payload buffer.
bool TlsChannel::readHeader(int& result)
{
   if (headerFill == 0 && owner.receiveQueueFull())
   {
      result = 1;
      return false;
   }
   const int wanted = static_cast<int>(TunnelFrame::HeaderSize - headerFill);
   const int got = sslRead(header + headerFill, wanted);
   if (got <= 0)
   {
      recordSslError(got);
      result = classifySslError();
      return false;
   }
   headerFill += static_cast<std::uint32_t>(got);
   if (headerFill < TunnelFrame::HeaderSize)
   {
      return true;  // the header's rest comes in a later record
   }
   headerFill = 0;

   const TunnelFrame::Header decoded = TunnelFrame::decodeHeader(header);
   if (!decoded.isValid())
   {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", header[0], header[1], header[2], header[3]);
      failFraming(resip::Data("Invalid signature: 0x") + hex);
      result = -1;
      return false;
   }
   if (decoded.length == 0)
   {
      // Carries no tag and so no packet; nothing is queued for it.
      OVT_LOG(LogLevel::Debug, "TLS: empty frame skipped");
      return true;
   }
   payloadFill = 0;
   payload.resize(decoded.length);
   return true;
}

// Reads more of the incomplete frame's payload, and hands it to the owner once whole.
bool TlsChannel::continuePayload(int& result)
{
   const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
   const int got = sslRead(&payload[payloadFill], static_cast<int>(size - payloadFill));
   if (got <= 0)
   {
      recordSslError(got);
      result = classifySslError();
      return false;
   }
   owner.onSecureReceived(static_cast<std::size_t>(got));
   payloadFill += static_cast<std::uint32_t>(got);
   if (payloadFill < size)
   {
      return true;
   }

   const bool urgent = owner.onSecureFrame(payload);
   payload.clear();
   if (urgent)
   {
      result = 1;
      return false;
   }
   return true;
}

void TlsChannel::failFraming(const resip::Data& text)
{
   lastSslError = -1;
   errorText = text;
}

int TlsChannel::write(const resip::Data& frame)
{
   if (state == TlsState::Handshaking && (!handshake() || state != TlsState::Established))
   {
      return state == TlsState::Failed ? -1 : 0;
   }
   if (state != TlsState::Established)
   {
      OVT_LOG(LogLevel::Err, "Attempt to write to non-established TLS connection: state=" << state);
      return 0;
   }

   ERR_clear_error();
   const int written = SSL_write(ssl.get(), frame.data(), static_cast<int>(frame.size()));
   if (written <= 0)
   {
      // A 0 is a failure too (the connection is gone); taking it as "sent nothing yet" would keep
      // the frame queued and the socket writable for ever.
      recordSslError(written);
      return classifySslError() == static_cast<int>(Outcome::Failed) ? -1 : 0;
   }
   owner.onSecureSent(frame.size());
   OVT_LOG(LogLevel::Debug, "TLS: written " << written << " out of " << frame.size() << " bytes");
   return written;
}

void TlsChannel::buildFdSet(TimedFdSet& set)
{
   set.fdSet.setRead(socket);
   if (wantWrite)
   {
      set.fdSet.setWrite(socket);
      wantWrite = false;
   }
   if (hasBufferedInput())
   {
      set.timeoutMs = 0;
   }
}

bool TlsChannel::hasBufferedInput() const
{
   // Only decrypted bytes count: the library also holds the received part of an incomplete record,
   // which no read can turn into data before the socket delivers the rest, so treating that as input
   // would spin the run loop with a zero timeout for as long as the peer leaves the record unfinished.
   return ssl && state == TlsState::Established && SSL_pending(ssl.get()) > 0;
}

void TlsChannel::recordSslError(int result)
{
   lastSslError = SSL_get_error(ssl.get(), result);
   errorText = libraryErrorText(static_cast<unsigned long>(lastSslError));

   if (lastSslError == SSL_ERROR_SYSCALL)
   {
      const unsigned long libraryError = ERR_get_error();
      lastSysError = static_cast<std::int32_t>(libraryError);
      if (libraryError != 0)
      {
         errorText += libraryErrorText(libraryError);
      }
      else
      {
         // On this platform the socket error and the system's last error are the same errno.
         lastSysError = WSAGetLastError();
         errorText += lastSysError != 0 ? systemErrorText(lastSysError) : resip::Data("\n  Unknown system error");
      }
   }

   if (lastSslError != SSL_ERROR_WANT_READ)
   {
      for (unsigned long queued = ERR_get_error(); queued != 0; queued = ERR_get_error())
      {
         errorText += "\n\r  + (err): ";
         errorText += libraryErrorText(queued);
      }
      OVT_LOG(LogLevel::Debug, "SSL error (" << lastSslError << "): " << errorText);
   }
}

void TlsChannel::recordLibError()
{
   const unsigned long code = ERR_get_error();
   lastSslError = static_cast<std::int32_t>(code);
   errorText = libraryErrorText(code);
}

int TlsChannel::classifySslError()
{
   switch (lastSslError)
   {
      case SSL_ERROR_WANT_READ:
         return static_cast<int>(Outcome::TryAgain);
      case SSL_ERROR_WANT_WRITE:
         wantWrite = true;
         return static_cast<int>(Outcome::TryAgain);
      case SSL_ERROR_WANT_X509_LOOKUP:
         return static_cast<int>(Outcome::CertificateLookup);
      case SSL_ERROR_SYSCALL:
         if (isRetryable(lastSysError))
         {
            return static_cast<int>(Outcome::TryAgain);
         }
         break;
      default:
         break;
   }
   state = TlsState::Failed;
   return static_cast<int>(Outcome::Failed);
}

}  // namespace ovt
