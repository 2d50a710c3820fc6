// The client side of a secured tunnel connection: once the in-band negotiation has agreed on TLS,
// the tunnel's frames travel inside TLS 1.0 on the same TCP socket. A TunnelConnection owns at most
// one channel; the channel owns its TLS context and, while a socket is set, its SSL object (which
// owns a socket BIO that never closes the socket). The handshake blocks the calling thread; reads
// and writes afterwards are non-blocking; whole frames read go to the owner through TlsChannelHost.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>

#include "platform/Winsock.h"
#include "resip/rutil/Data.h"
#include "tunnel/framing/TunnelFrame.h"
#include "tunnel/tls/TlsChannelHost.h"

namespace ovt
{

struct TimedFdSet;

// Runs the TLS library's global start-up; done once during static initialisation, before main.
void opensslStartup();

enum class TlsState : std::int32_t
{
   None = 0,         // no SSL object
   Initialised = 1,  // SSL object in client mode, handshake not started
   Handshaking = 2,
   Established = 3,
   Failed = 4,
};

class TlsChannel
{
 public:
   // What a failed TLS call means for the caller.
   enum class Outcome : int
   {
      Failed = -1,
      TryAgain = 0,
      CertificateLookup = 1,
   };

   explicit TlsChannel(TlsChannelHost& owner);
   ~TlsChannel();

   TlsChannel(const TlsChannel&) = delete;
   TlsChannel& operator=(const TlsChannel&) = delete;

   // With -1 (or another socket) the SSL object is shut down and freed and the errors cleared;
   // the context stays.
   void setSocket(SOCKET newSocket);
   // Loads the trust anchor and the client's credentials (the named PEM files, or the built-in ones
   // for an empty name) and prepares an SSL object over the socket. True when Initialised.
   bool init(const resip::Data& certificateFile, const resip::Data& keyFile);
   // Blocks for at most five waits of three seconds. True when Established.
   bool handshake();
   // Reads frames into the owner: 1 done for now (queue full or an urgent packet), 0 wait for more
   // data, -1 failed.
   int read();
   // Writes one whole frame: its size when written, 0 to try again later, -1 failed.
   int write(const resip::Data& frame);
   void buildFdSet(TimedFdSet& set);
   // Decrypted bytes are waiting inside the library: the socket may show nothing, yet a read
   // would make progress.
   bool hasBufferedInput() const;
   // Shuts the channel down and frees its context; the owner then drops it.
   void close();

   void recordSslError(int result);
   void recordLibError();
   int classifySslError();

   TlsState getState() const { return state; }
   std::int32_t getLastSslError() const { return lastSslError; }
   std::int32_t getLastSysError() const { return lastSysError; }
   const resip::Data& getErrorText() const { return errorText; }

 private:
   struct ContextDeleter
   {
      void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
   };
   struct SslDeleter
   {
      void operator()(SSL* ssl) const { SSL_free(ssl); }
   };

   void createContext();
   void releaseSsl();
   bool loadTrustAnchor();
   bool loadCertificate(const resip::Data& certificateFile);
   bool loadPrivateKey(const resip::Data& keyFile);
   // One select on the socket for the handshake's next step; false (and Failed) when it failed.
   bool waitForHandshakeStep(bool wantRead, bool wantWrite);
   void failFraming(const resip::Data& text);
   // Pieces of read(): each returns true to go on reading, false with `result` set to stop.
   bool continuePayload(int& result);
   bool readHeader(int& result);
   // SSL_read with the error queue cleared first, so SSL_get_error sees only this call's errors.
   int sslRead(void* buffer, int length);

   static int verifyCallback(int preverified, X509_STORE_CTX* storeContext);
   static int refusePassphrase(char* buffer, int size, int forWriting, void* channel);

   std::int32_t lastSslError = 0;
   std::int32_t lastSysError = 0;
   resip::Data errorText;
   TlsChannelHost& owner;
   SOCKET socket = INVALID_SOCKET;
   TlsState state = TlsState::None;
   std::unique_ptr<SSL_CTX, ContextDeleter> context;
   std::unique_ptr<SSL, SslDeleter> ssl;
   bool wantWrite = false;

   // A frame header that arrived split across TLS records waits here until it is whole.
   unsigned char header[TunnelFrame::HeaderSize] = {};
   std::uint32_t headerFill = 0;
   // The payload of the frame under way, sized by its header; empty while none is. A new socket drops it.
   resip::Data payload;
   std::uint32_t payloadFill = 0;
   // Set when the library asked for a pass phrase while loading the key file.
   bool passphraseRequested = false;
};

std::ostream& operator<<(std::ostream& stream, TlsState state);

}  // namespace ovt
