#include "test_certificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vekagent::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making test certificates failed: ") + what);
}

Key make_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  X509_EXTENSION_free(extension);
}

// Signs a certificate for `key` named `common_name`; a null issuer makes it self-signed.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, const char* subject_alt_names, bool authority,
                             X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Certificate certificate(X509_new(), &X509_free);
  X509* cert = certificate.get();
  check(X509_set_version(cert, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  check(X509_set_pubkey(cert, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &context, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, &context, NID_key_usage,
                authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  add_extension(cert, &context, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(cert, &context, NID_authority_key_identifier, "keyid:always");
  if (subject_alt_names) {
    add_extension(cert, &context, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &context, NID_subject_alt_name, subject_alt_names);
  }
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return certificate;
}

std::string to_pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(out.get(), certificate) == 1, "certificate PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string to_der(X509* certificate) {
  unsigned char* data = nullptr;
  const int size = i2d_X509(certificate, &data);
  check(size > 0, "certificate DER");
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  OPENSSL_free(data);
  return der;
}

TestCertificates make_test_certificates() {
  const Key ca_key = make_key();
  const Certificate ca = make_certificate(ca_key.get(), "VEK test authority", nullptr, true, nullptr, nullptr, 1);
  const Key loopback_key = make_key();
  const Certificate loopback = make_certificate(loopback_key.get(), "localhost", "IP:127.0.0.1,DNS:localhost", false,
                                                ca.get(), ca_key.get(), 2);
  const Key wrong_name_key = make_key();
  const Certificate wrong_name = make_certificate(wrong_name_key.get(), "broker.other.example",
                                                  "DNS:broker.other.example", false, ca.get(), ca_key.get(), 3);
  const Key self_signed_key = make_key();
  const Certificate self_signed = make_certificate(self_signed_key.get(), "broker.other.example",
                                                   "DNS:broker.other.example", false, nullptr, nullptr, 4);
  return {to_pem(ca.get()),
          to_der(ca.get()),
          {to_pem(loopback.get()), to_pem(loopback_key.get())},
          {to_pem(wrong_name.get()), to_pem(wrong_name_key.get())},
          {to_pem(self_signed.get()), to_pem(self_signed_key.get())}};
}

}  // namespace

const TestCertificates& test_certificates() {
  static const TestCertificates certificates = make_test_certificates();
  return certificates;
}

}  // namespace vekagent::testing
