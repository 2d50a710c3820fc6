// The TLS channel's set-up: a TLS 1.0 client context whose server verification only logs, our own
// trust anchor, the client's certificate and key (configured PEM files or the built-in DER ones),
// and the SSL object over the connection's socket.
//
// The tunnel server speaks TLS 1.0 only. The library refuses TLS 1.0 and its SHA-1 signatures at
// its default security level, so the context is pinned to TLS 1.0 and set to level 0 before any
// certificate is loaded (a certificate is checked against the level as it is loaded).
#include <openssl/err.h>
#include <openssl/x509.h>

#include "service/Logging.h"
#include "tunnel/tls/BuiltinCredentials.h"
#include "tunnel/tls/TlsChannel.h"

namespace ovt
{

void TlsChannel::createContext()
{
   ERR_clear_error();
   context.reset(SSL_CTX_new(TLS_client_method()));
   if (!context)
   {
      return;  // init() reports it
   }
   SSL_CTX_set_security_level(context.get(), 0);
   SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
   SSL_CTX_set_max_proto_version(context.get(), TLS1_VERSION);
   // A server's HelloRequest is declined (a warning alert) rather than answered with a new handshake:
   // nothing may make the run loop's thread wait for a peer once the link is up.
   SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
   // The server's chain is checked against our anchor, but a failed check never stops the handshake.
   SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, &TlsChannel::verifyCallback);
   // Without this the library would prompt on the console for the pass phrase of an encrypted key.
   SSL_CTX_set_default_passwd_cb(context.get(), &TlsChannel::refusePassphrase);
   SSL_CTX_set_default_passwd_cb_userdata(context.get(), this);
}

int TlsChannel::verifyCallback(int /*preverified*/, X509_STORE_CTX* storeContext)
{
   const int error = X509_STORE_CTX_get_error(storeContext);
   if (X509_STORE_CTX_get_current_cert(storeContext) != nullptr && error != 0)
   {
      OVT_LOG(LogLevel::Debug, "Certificate check warning: depth = " << X509_STORE_CTX_get_error_depth(storeContext)
                                                                     << ", error = " << error);
   }
   return 1;
}

int TlsChannel::refusePassphrase(char* /*buffer*/, int /*size*/, int /*forWriting*/, void* channel)
{
   static_cast<TlsChannel*>(channel)->passphraseRequested = true;
   return -1;
}

bool TlsChannel::init(const resip::Data& certificateFile, const resip::Data& keyFile)
{
   if (state != TlsState::None)
   {
      releaseSsl();
   }
   ERR_clear_error();
   if (!context)
   {
      recordLibError();
      errorText = resip::Data("Failed to create TLS context: ") + errorText;
      OVT_LOG(LogLevel::Err, errorText);
      return false;
   }

   loadTrustAnchor();
   if (!loadCertificate(certificateFile) || !loadPrivateKey(keyFile))
   {
      return false;
   }

   ssl.reset(SSL_new(context.get()));
   if (!ssl)
   {
      recordLibError();
      errorText = resip::Data("Failed to create TLS session: ") + errorText;
      OVT_LOG(LogLevel::Err, errorText);
      return false;
   }
   OVT_LOG(LogLevel::Debug, "Creating SSL BIO on socket " << socket);
   BIO* const bio = BIO_new_socket(socket, BIO_NOCLOSE);
   if (bio == nullptr)
   {
      ssl.reset();
      recordLibError();
      errorText = resip::Data("Failed to create TLS socket BIO: ") + errorText;
      OVT_LOG(LogLevel::Err, errorText);
      return false;
   }
   SSL_set_bio(ssl.get(), bio, bio);
   // A frame that waits for the socket is retried from wherever the send queue keeps it.
   SSL_set_mode(ssl.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
   SSL_set_connect_state(ssl.get());
   state = TlsState::Initialised;
   return true;
}

bool TlsChannel::loadTrustAnchor()
{
   const unsigned char* cursor = builtinCaCertificate.bytes;
   X509* const anchor = d2i_X509(nullptr, &cursor, static_cast<long>(builtinCaCertificate.size));
   if (anchor == nullptr)
   {
      ERR_clear_error();
      return false;  // the channel goes on without it
   }
   X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), anchor);
   X509_free(anchor);
   ERR_clear_error();  // a repeated init finds the anchor already there
   return true;
}

bool TlsChannel::loadCertificate(const resip::Data& certificateFile)
{
   const int result = certificateFile.empty()
                         ? SSL_CTX_use_certificate_ASN1(context.get(), static_cast<int>(builtinClientCertificate.size),
                                                        builtinClientCertificate.bytes)
                         : SSL_CTX_use_certificate_chain_file(context.get(), certificateFile.c_str());
   if (result > 0)
   {
      return true;
   }
   recordLibError();
   if (certificateFile.empty())
   {
      OVT_LOG(LogLevel::Err, "Failed to load client's certificate: " << errorText);
   }
   else
   {
      OVT_LOG(LogLevel::Err, "Failed to load client's certificate '" << certificateFile << "': " << errorText);
   }
   return false;
}

bool TlsChannel::loadPrivateKey(const resip::Data& keyFile)
{
   passphraseRequested = false;
   const int result = keyFile.empty()
                         ? SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, context.get(), builtinClientKey.bytes,
                                                       static_cast<long>(builtinClientKey.size))
                         : SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM);
   if (result > 0)
   {
      return true;
   }
   recordLibError();
   if (passphraseRequested)
   {
      errorText = resip::Data("the key is encrypted and no pass phrase can be given (") + errorText + ")";
   }
   if (keyFile.empty())
   {
      OVT_LOG(LogLevel::Err, "Failed to load client's private key: " << errorText);
   }
   else
   {
      OVT_LOG(LogLevel::Err, "Failed to load client's private key '" << keyFile << "': " << errorText);
   }
   return false;
}

}  // namespace ovt
