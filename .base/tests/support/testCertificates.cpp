/*
 * Generates a self-signed certificate authority and server certificates signed by it, using
 * OpenSSL. Each OpenSSL object is held in a unique_ptr with its free function, and check turns
 * each failed step into std::runtime_error. The constructor builds and signs the CA certificate
 * and keeps only its exported PEM, key PEM and DER. issue parses those PEMs back into OpenSSL
 * objects on each call, creates a fresh key, builds the certificate through newCertificate and
 * addExtension, signs it with the CA key and exports it.
 */
#include "testCertificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kelvo::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
  // A new EC key on the P-256 curve on every call.
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// data points into the BIO's own buffer, so it is copied into a string before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, size_t(size));
}

std::string keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  // The null cipher and passphrase arguments write the key unencrypted.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bioText(bio.get());
}

TestCertificate exportCertificate(X509* certificate, EVP_PKEY* key) {
  TestCertificate out;
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  out.certificatePem = bioText(bio.get());
  out.keyPem = keyPem(key);
  // With a null output, i2d_X509 only returns the length; the second call writes into der and
  // advances cursor.
  const int size = i2d_X509(certificate, nullptr);
  check(size > 0, "certificate DER");
  out.der.resize(size_t(size));
  unsigned char* cursor = out.der.data();
  i2d_X509(certificate, &cursor);
  return out;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Naming issuer and subject lets extensions such as the authority key identifier read the
  // issuer's subject key identifier; no config database is used.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  // −1 appends the extension after any already present.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for key, issued by issuer (itself when null).
Certificate newCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer, int notBeforeDays,
                           int notAfterDays) {
  Certificate certificate(X509_new(), X509_free);
  check(certificate != nullptr, "allocation");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // DER integers are two's complement, so clearing the top bit keeps the serial positive.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Days become seconds relative to the current time: −1 means one day ago.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), long(notBeforeDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), long(notAfterDays) * 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // With a null issuer, the certificate names itself as issuer: it is self-issued.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  // Returned unsigned because the signature covers the extensions, which the callers add before
  // calling X509_sign.
  return certificate;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& name) {
  Key key = newKey();
  // Valid from one day ago for 365 days.
  Certificate certificate = newCertificate(name, key.get(), nullptr, -1, 365);
  addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" gives the CA a key identifier, which issued certificates reference through
  // keyid:always.
  addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");
  ca_ = exportCertificate(certificate.get(), key.get());
}

TestCertificate TestCertificateAuthority::issue(const std::vector<std::string>& dnsNames,
                                                const std::vector<std::string>& addresses, int notBeforeDays,
                                                int notAfterDays) const {
  // The CA is kept only as plain text and bytes, so every call parses it back into OpenSSL
  // objects.
  Bio caBio(BIO_new_mem_buf(ca_.certificatePem.data(), int(ca_.certificatePem.size())), BIO_free);
  Certificate issuer(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr), X509_free);
  Bio keyBio(BIO_new_mem_buf(ca_.keyPem.data(), int(ca_.keyPem.size())), BIO_free);
  Key issuerKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  check(issuer && issuerKey, "reading the authority");

  Key key = newKey();
  // The common name is the first DNS name, else the first address; with both lists empty, at(0)
  // throws std::out_of_range.
  const std::string commonName = dnsNames.empty() ? addresses.at(0) : dnsNames[0];
  Certificate certificate = newCertificate(commonName, key.get(), issuer.get(), notBeforeDays, notAfterDays);
  std::string names;
  for (const std::string& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& address : addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  addExtension(certificate.get(), issuer.get(), NID_subject_alt_name, names);
  addExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, but the key exported with the certificate is the server's new one.
  check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "signing");
  return exportCertificate(certificate.get(), key.get());
}

}  // namespace kelvo::test
