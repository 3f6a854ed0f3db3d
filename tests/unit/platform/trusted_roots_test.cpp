// The PEM bundle reader and the Linux root locations: certificate blocks only, broken blocks
// reported with their file, CR LF line ends, SSL_CERT_FILE and SSL_CERT_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/trusted_roots.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::TrustedRoots;

// "AQID" is base64 for the bytes 1 2 3.
constexpr const char* kBlock = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";

TrustedRoots read(const std::string& text) {
    TrustedRoots roots;
    platform::read_pem_certificates(text, "b.pem", roots);
    return roots;
}

TEST(PemReaderTest, TakesCertificateBlocksAndReportsBrokenOnes) {
    struct Case {
        std::string text;
        std::size_t certificates;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {kBlock, 1, {}},
        {std::string("# comment\n") + kBlock + "trailing text\n" + kBlock, 2, {}},
        {"-----BEGIN CERTIFICATE-----\r\nAQ\r\nID\r\n-----END CERTIFICATE-----\r\n", 1, {}},
        {"-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----", 1, {}},
        // Foreign blocks are skipped, whatever they hold.
        {std::string("-----BEGIN PRIVATE KEY-----\n!!\n-----END PRIVATE KEY-----\n") + kBlock,
         1,
         {}},
        {"-----BEGIN TRUSTED CERTIFICATE-----\nAQID\n-----END TRUSTED CERTIFICATE-----\n", 0, {}},
        {"", 0, {}},
        {"-----BEGIN CERTIFICATE-----\nAQID\n",
         0,
         {"b.pem: CERTIFICATE block at line 1 has no end line"}},
        {std::string("-----BEGIN CERTIFICATE-----\nAQID\n") + kBlock,
         1,
         {"b.pem: CERTIFICATE block at line 1 has no end line"}},
        {"-----BEGIN CERTIFICATE-----\nAQID\n-----END X509 CRL-----\n",
         0,
         {"b.pem: CERTIFICATE block at line 1 ends as X509 CRL"}},
        {std::string("x\n-----BEGIN CERTIFICATE-----\nAQ*D\n-----END CERTIFICATE-----\n") + kBlock,
         1,
         {"b.pem: CERTIFICATE block at line 2 is not valid base64"}},
        {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
         0,
         {"b.pem: CERTIFICATE block at line 1 is not valid base64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto roots = read(c.text);
        EXPECT_EQ(roots.certificates.size(), c.certificates);
        EXPECT_EQ(roots.errors, c.errors);
    }
    EXPECT_EQ(read(kBlock).certificates.at(0), (std::vector<std::uint8_t>{1, 2, 3}));
}

class TrustedRootsTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("SSL_CERT_DIR"); }
    void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    test_support::TempDir dir_;
};

TEST_F(TrustedRootsTest, ReadsTheFileOfSslCertFileAndTheFoldersOfSslCertDir) {
    write(dir_.path() / "bundle.pem", std::string(kBlock) + kBlock);
    std::filesystem::create_directory(dir_.path() / "a");
    write(dir_.path() / "a" / "1.pem", kBlock);
    write(dir_.path() / "a" / "2.pem", "-----BEGIN CERTIFICATE-----\n");
    ::setenv("SSL_CERT_FILE", (dir_.path() / "bundle.pem").c_str(), 1);
    const auto missing = dir_.path() / "none";
    ::setenv("SSL_CERT_DIR", ((dir_.path() / "a").string() + ":" + missing.string()).c_str(), 1);
    const auto roots = platform::load_trusted_roots();
    EXPECT_EQ(roots.certificates.size(), 3u);
    EXPECT_EQ(roots.errors,
              (std::vector<std::string>{(dir_.path() / "a" / "2.pem").string() +
                                            ": CERTIFICATE block at line 1 has no end line",
                                        missing.string() + ": No such file or directory"}));
}

TEST_F(TrustedRootsTest, AMissingBundleIsAnErrorNamingIt) {
    const auto missing = dir_.path() / "missing.pem";
    ::setenv("SSL_CERT_FILE", missing.c_str(), 1);
    const auto roots = platform::load_trusted_roots();
    EXPECT_TRUE(roots.certificates.empty());
    EXPECT_EQ(roots.errors,
              std::vector<std::string>{missing.string() + ": No such file or directory"});
}

}  // namespace
