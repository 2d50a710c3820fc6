// The tunnel client's built-in credentials, DER bytes made once by tunnel/tls/credentials/generate.sh:
// the trust anchor added to every TLS context, and the client certificate and RSA key (PKCS#1) used
// when the bridge names no PEM files of its own.
#pragma once

#include <cstddef>

namespace ovt
{

struct ByteView
{
   const unsigned char* bytes;
   std::size_t size;
};

extern const ByteView builtinCaCertificate;
extern const ByteView builtinClientCertificate;
extern const ByteView builtinClientKey;

}  // namespace ovt
