#pragma once
// Certificates made at test time for TLS tests: a throw-away certificate authority
// and the server certificates it issues. Keys are EC P-256 and stay in memory.
// Plain values once made: const use from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

struct TestCertificate {
  std::string certificatePem;
  std::string keyPem;
  std::vector<uint8_t> der;  // the certificate
};

class TestCertificateAuthority {
public:
  explicit TestCertificateAuthority(const std::string& name);

  // The CA's own certificate: what a client adds to its trust store.
  const std::vector<uint8_t>& der() const { return ca_.der; }

  // A server certificate for the given DNS names and IP addresses, valid from
  // notBeforeDays to notAfterDays (days relative to now; negative is in the past).
  TestCertificate issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses,
                        int notBeforeDays = -1, int notAfterDays = 30) const;

private:
  TestCertificate ca_;
};

}  // namespace kelvo::test
