// TLS settings of downloads: server certificates are checked against the
// host's trusted authorities, wherever the host's family keeps them. The
// binary is built on one distribution and runs on another, so the library's
// compiled-in default locations cannot be relied on.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "net/http_proxy.h"

namespace zelvora::net {

// Bundle files, most specific first: the first one that exists is loaded.
inline const std::vector<std::string> kCaBundleFiles = {
    "/etc/pki/tls/certs/ca-bundle.crt",                   // RHEL family
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL family
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian family
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};
// Hashed certificate directories, all used when they exist.
inline const std::vector<std::string> kCaDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// Where trust anchors come from: SSL_CERT_FILE replaces the bundle list and
// SSL_CERT_DIR (colon-separated) the directory list.
struct TrustSources {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};
TrustSources FindTrustSources(const EnvLookup& env = ProcessEnv);

// Loads the trust anchors into ctx and requires a verified peer. Fails when
// no source could be loaded, since every server would then be refused.
Status LoadTrustAnchors(SSL_CTX* ctx, const TrustSources& sources);

// Asks for the server name (SNI, unless host is an IP address) and checks the
// certificate against host.
Status ExpectPeer(SSL* ssl, const std::string& host);

// The failed certificate check of a handshake as an error: an untrusted
// authority has kind kUnknownAuthority.
Error VerifyFailure(long verify_result);

}  // namespace zelvora::net
