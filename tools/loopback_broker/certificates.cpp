/*
 * Makes keys and X.509 certificates with OpenSSL and hands them back as PEM text. make_key creates
 * a P-256 or RSA 2048 key. make_certificate reads an issuer's PEM back into OpenSSL objects, sets
 * the version, serial, validity, public key, subject and issuer, adds the extensions for an
 * authority or a server, and signs with the issuer's key or its own. The public functions choose
 * between authority and server extensions, and der_of_certificate turns a PEM certificate into
 * DER. A checked OpenSSL step that fails becomes a std::runtime_error naming that step.
 */
#include "certificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vekagent::loopback {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Long enough for a development broker's certificates to outlast its use.
constexpr long kValidSeconds = 397L * 24 * 3600;

// Turns a failed OpenSSL step into a std::runtime_error whose message ends with `what`, so the
// caller can tell which step failed.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making certificates failed: ") + what);
}

Key make_key(KeyKind kind) {
  // EVP_PKEY_Q_keygen takes the RSA size as a size_t bit count and the EC curve as a group name;
  // any kind other than Rsa2048 gives a P-256 key, and a null result is caught by the check below.
  Key key(kind == KeyKind::Rsa2048 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
          &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

Bio memory_of(std::string_view pem) {
  // A read-only memory BIO over the caller's bytes, which must outlive it; the size is narrowed to
  // int because BIO_new_mem_buf takes an int.
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  check(in != nullptr, "buffer");
  return in;
}

Certificate read_certificate(std::string_view pem) {
  Bio in = memory_of(pem);
  // Only the first certificate in the PEM text is read; no password callback is given.
  Certificate certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
  check(certificate != nullptr, "reading a certificate");
  return certificate;
}

Key read_key(std::string_view pem) {
  Bio in = memory_of(pem);
  Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  check(key != nullptr, "reading a key");
  return key;
}

std::string text_of(BIO* out) {
  char* data = nullptr;
  // BIO_get_mem_data points `data` into the BIO's own buffer and returns its length, so the string
  // must copy it before the BIO is freed.
  const long size = BIO_get_mem_data(out, &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string to_pem(X509* certificate) {
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(out.get(), certificate) == 1, "certificate PEM");
  return text_of(out.get());
}

std::string to_pem(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher and no password, so the key PEM is written unencrypted.
  check(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return text_of(out.get());
}

void add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  // The value uses OpenSSL's config form such as "critical,CA:TRUE"; the context gives the issuer
  // and subject that key identifiers are derived from.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  // X509_add_ext keeps its own copy, so this one is freed after adding.
  X509_EXTENSION_free(extension);
}

// Signs a certificate for `key` named `common_name`; a null issuer makes it self-signed.
PemIdentity make_certificate(Key key, std::string_view common_name, const std::string* subject_alt_names,
                             bool authority, const PemIdentity* issuer, long serial) {
  // Stay empty for a self-signed certificate; with an issuer they must live until signing, since
  // `signer` and the signing key point into them.
  Certificate issuer_certificate(nullptr, &X509_free);
  Key issuer_key(nullptr, &EVP_PKEY_free);
  if (issuer) {
    issuer_certificate = read_certificate(issuer->certificate);
    issuer_key = read_key(issuer->private_key);
  }
  Certificate certificate(X509_new(), &X509_free);
  X509* cert = certificate.get();
  // Version value 2 means X.509 v3, which the extensions added below need.
  check(X509_set_version(cert, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // notBefore is an hour in the past so a peer whose clock runs slightly behind still accepts it;
  // notAfter is kValidSeconds ahead, 397 days or 34,300,800 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidSeconds);
  check(X509_set_pubkey(cert, key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string common(common_name);
  // Copied into a std::string for a NUL-terminated C string; length -1 reads up to the NUL, and
  // location -1 appends the entry.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common.c_str()), -1,
                             -1, 0);
  // With no issuer the certificate signs itself, so its issuer name is its own subject name.
  X509* signer = issuer ? issuer_certificate.get() : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer first, then subject; no request and no CRL.
  X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
  // Both extensions are critical: an authority may only sign certificates and CRLs, and a server
  // certificate may sign and encipher keys but never issue.
  add_extension(cert, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, &context, NID_key_usage,
                authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  // "hash" derives the subject key identifier from the public key; "keyid:always" then copies the
  // issuer's subject key identifier and fails the extension when the issuer has none.
  add_extension(cert, &context, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(cert, &context, NID_authority_key_identifier, "keyid:always");
  // Only server certificates pass names, so only they get serverAuth usage and the subject
  // alternative names.
  if (subject_alt_names) {
    add_extension(cert, &context, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &context, NID_subject_alt_name, subject_alt_names->c_str());
  }
  // SHA-256 with the issuer's key, or with the certificate's own key when self-signed; X509_sign
  // returns the signature length, so above zero is success.
  check(X509_sign(cert, issuer ? issuer_key.get() : key.get(), EVP_sha256()) > 0, "signature");
  // The pair holds the new certificate and its subject's key, never the issuer's key.
  return {to_pem(cert), to_pem(key.get())};
}

}  // namespace

// A root when `issuer` is null, else an intermediate signed by it; it carries no subject names, so
// it gets no serverAuth usage.
PemIdentity make_authority(std::string_view common_name, const PemIdentity* issuer, long serial, KeyKind key) {
  return make_certificate(make_key(key), common_name, nullptr, true, issuer, serial);
}

PemIdentity make_server_certificate(std::string_view common_name, std::string_view subject_alt_names,
                                    const PemIdentity* issuer, long serial, KeyKind key) {
  // Kept as a std::string so make_certificate can pass OpenSSL a NUL-terminated string.
  const std::string names(subject_alt_names);
  return make_certificate(make_key(key), common_name, &names, false, issuer, serial);
}

std::string der_of_certificate(std::string_view pem) {
  const Certificate certificate = read_certificate(pem);
  unsigned char* data = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself and returns its length, or a
  // value of zero or less on failure; the bytes are copied before OPENSSL_free releases it.
  const int size = i2d_X509(certificate.get(), &data);
  check(size > 0, "certificate DER");
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  OPENSSL_free(data);
  return der;
}

}  // namespace vekagent::loopback
