/*
 * Makes OpenSSL accept only a server whose certificate leads to one of the host's authorities and
 * names the expected peer. The order matters: LoadTrustAnchors prepares the context from what
 * FindTrustSources found before a connection is made from it, ExpectPeer sets the name before the
 * handshake, and VerifyFailure words the verification result after a failed one.
 */
#include "net/http_tls.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "base/gotext.h"

namespace zelvora::net {
namespace {

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a linked bundle counts as a file.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string OpenSslErrorText() {
  const unsigned long code = ERR_get_error();
  // Only the oldest queued error is reported; the rest are dropped so that they are not blamed on
  // a later call.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

TrustSources FindTrustSources(const EnvLookup& env) {
  TrustSources sources;
  if (auto file = env("SSL_CERT_FILE"); file && !file->empty()) {
    // Taken without checking that it exists: a wrong path shows up in LoadTrustAnchors and does
    // not bring back the built-in list.
    sources.files.push_back(*file);
  } else {
    for (const auto& f : kCaBundleFiles) {
      if (IsFile(f)) {
        sources.files.push_back(f);
        break;
      }
    }
  }
  if (auto dirs = env("SSL_CERT_DIR"); dirs && !dirs->empty()) {
    std::size_t start = 0;
    while (start <= dirs->size()) {
      std::size_t colon = dirs->find(':', start);
      if (colon == std::string::npos) colon = dirs->size();
      // Empty parts are skipped: "/a::/b" gives /a and /b.
      if (colon > start) sources.directories.push_back(dirs->substr(start, colon - start));
      start = colon + 1;
    }
  } else {
    for (const auto& d : kCaDirectories) {
      if (IsDirectory(d)) sources.directories.push_back(d);
    }
  }
  return sources;
}

Status LoadTrustAnchors(SSL_CTX* ctx, const TrustSources& sources) {
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  bool loaded = false;
  std::string last_failure = "no trusted certificate authorities found";
  // One source that loads is enough; a failure is reported only when none did.
  for (const auto& file : sources.files) {
    if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) == 1) {
      loaded = true;
    } else {
      last_failure = fmt::format("loading {}: {}", gotext::Quote(file), OpenSslErrorText());
    }
  }
  for (const auto& dir : sources.directories) {
    // OpenSSL accepts a directory path without opening it and looks certificates up during
    // verification, so a missing directory would otherwise count as loaded.
    if (IsDirectory(dir) && SSL_CTX_load_verify_locations(ctx, nullptr, dir.c_str()) == 1) {
      loaded = true;
    }
  }
  ERR_clear_error();
  if (!loaded) return Fail(fmt::format("failed to load trusted certificates: {}", last_failure));
  return {};
}

Status ExpectPeer(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (IsIpAddress(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return Fail("failed to set the expected server address: " + OpenSslErrorText());
    }
    return {};
  }
  // The first call sets the name sent to the server, the second the name its certificate must
  // carry. Without the second, a valid certificate for another host would pass.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return Fail("failed to set the expected server name: " + OpenSslErrorText());
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return {};
}

Error VerifyFailure(long verify_result) {
  // The listed codes share one kind because in each the chain reached no trusted authority, a
  // failure RetryingClient does not repeat.
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return Error(
          "tls: failed to verify certificate: x509: certificate signed by unknown authority",
          ErrorKind::kUnknownAuthority);
    default:
      return Error(fmt::format("tls: failed to verify certificate: x509: {}",
                               X509_verify_cert_error_string(verify_result)));
  }
}

}  // namespace zelvora::net
