// The HTTPS identity: the self-signed pair made for this host (names, validity, key file mode), loading
// named PEM files (a key that belongs to another certificate, a key inside the certificate's file), reusing
// the made pair on later starts, and the fingerprint as browsers show it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSslCertificateExtension>
#include <filesystem>

#include "LogLines.h"
#include "TempDir.h"
#include "process/Log.h"
#include "web/HttpsListener.h"
#include "web/TlsIdentity.h"

namespace zn {
namespace {

using test::TempDir;

// Returns only the permission bits (mask 0777) of the file. When stat fails it returns 0xFFFF,
// which no mode in these tests equals, so a missing file fails every mode check instead of passing
// as 0.
unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 0777;
}

// Gives one good host name, "localhost" and a name holding a comma followed by DNS text. The
// addresses are two parseable ones and one that is not an address. The first test expects the
// comma name and the non-address to be left out of the certificate.
TlsNames GardenNames() {
    return {{"garden", "localhost", "bad name,DNS:evil.example"}, {"127.0.0.2", "::1", "not an address"}};
}

// Members are built in declaration order, so the log exists before lines is given it in the
// constructor. Each test gets its own empty TempDir, and Path joins a relative name onto it.
struct IdentityFixture : ::testing::Test {
    IdentityFixture() : lines(log) {}
    std::string Path(const std::string& rel) const { return dir.str() + "/" + rel; }
    // The EXPECT prints the maker's error text when it fails. Returning ok lets each test stop
    // with ASSERT_TRUE instead of loading files that were never written.
    bool Make(const std::string& cert, const std::string& key) {
        std::string error;
        const bool ok = MakeSelfSignedIdentity(Path(cert), Path(key), GardenNames(), error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::optional<TlsIdentity> Load(const std::string& cert, const std::string& key, std::string& error) {
        return LoadTlsIdentity(Path(cert), Path(key), error);
    }

    TempDir dir;
    Log log;
    test::LogLines lines;
};

// The key file must be readable and writable by its owner alone (exactly 0600), while the
// certificate only has to carry the owner bits. No file named after either target with ".new"
// appended may be left beside it after a successful make.
TEST_F(IdentityFixture, AMadePairNamesTheHostAndItsAddressesForTenYearsWithAKeyOnlyItsOwnerReads) {
    ASSERT_TRUE(Make("cert.pem", "key.pem"));
    EXPECT_EQ(Mode(Path("key.pem")), 0600u);
    EXPECT_EQ(Mode(Path("cert.pem")) & 0600u, 0600u);
    EXPECT_FALSE(std::filesystem::exists(Path("key.pem.new")));
    EXPECT_FALSE(std::filesystem::exists(Path("cert.pem.new")));

    std::string error;
    const std::optional<TlsIdentity> id = Load("cert.pem", "key.pem", error);
    ASSERT_TRUE(id) << error;
    const QSslCertificate& c = id->certificate;
    EXPECT_EQ(c.subjectInfo(QSslCertificate::CommonName), QStringList{"garden"});
    // Self-signing is checked by issuer and subject giving the same display name.
    EXPECT_EQ(c.issuerDisplayName(), c.subjectDisplayName());  // self-signed
    const auto alt = c.subjectAlternativeNames();
    const auto sorted = [&alt](QSsl::AlternativeNameEntryType type) {
        QStringList names = alt.values(type);
        names.sort();
        return names.join(' ').toStdString();
    };
    // Names are sorted before joining, so the check does not depend on the order the certificate
    // lists them in.
    EXPECT_EQ(sorted(QSsl::DnsEntry), "garden localhost");  // the name with a comma is left out
    EXPECT_EQ(sorted(QSsl::IpAddressEntry), "127.0.0.2 ::1");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LT(c.effectiveDate(), now);
    // The expiry must fall within two days either side of now plus kMadeCertificateDays. This
    // leaves room for the clock and day boundaries between making and checking.
    EXPECT_GT(c.expiryDate(), now.addDays(kMadeCertificateDays - 2));
    EXPECT_LT(c.expiryDate(), now.addDays(kMadeCertificateDays + 2));
    EXPECT_EQ(id->key.algorithm(), QSsl::Ec);
    // notCa stays false when no basicConstraints extension is present. The certificate must
    // therefore carry that extension, and it must say ca is false.
    bool notCa = false;
    for (const QSslCertificateExtension& e : c.extensions())
        if (e.name() == "basicConstraints") notCa = !e.value().toMap().value("ca").toBool();
    EXPECT_TRUE(notCa);
}

// The leftover ".new" file is world-readable (0644) and is written before the make. The key still
// ending up 0600 shows its mode was not carried over. The second make must then differ from the
// first in both serial number and key.
TEST_F(IdentityFixture, EachMadePairIsNewAndALeftoverFileBesideTheKeyIsNeverReused) {
    // A world-readable leftover of an interrupted start must not become the key file.
    dir.Write("key.pem.new", "old");
    ::chmod(Path("key.pem.new").c_str(), 0644);
    ASSERT_TRUE(Make("a.pem", "key.pem"));
    EXPECT_EQ(Mode(Path("key.pem")), 0600u);
    ASSERT_TRUE(Make("b.pem", "key2.pem"));
    std::string error;
    const auto a = Load("a.pem", "key.pem", error);
    const auto b = Load("b.pem", "key2.pem", error);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->certificate.serialNumber(), b->certificate.serialNumber());
    EXPECT_NE(a->key.toPem(), b->key.toPem());
}

TEST_F(IdentityFixture, LoadingRefusesWhatCannotServeAndTakesAKeyFromTheCertificatesFile) {
    ASSERT_TRUE(Make("a.pem", "a-key.pem"));
    ASSERT_TRUE(Make("b.pem", "b-key.pem"));
    // both.pem holds the certificate followed by its key, so one path can serve as both files.
    // garbage.pem has certificate markers around a body that is not base64.
    dir.Write("both.pem", dir.Read("a.pem") + dir.Read("a-key.pem"));
    dir.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    struct Case {
        const char* cert;
        const char* key;
        const char* error;  // nullptr: loads
    } cases[] = {
        {"a.pem", "a-key.pem", nullptr},
        {"both.pem", "both.pem", nullptr},
        {"a.pem", "b-key.pem", "does not belong to the certificate"},
        {"missing.pem", "a-key.pem", "missing.pem: No such file"},
        {"a.pem", "missing-key.pem", "missing-key.pem: No such file"},
        {"garbage.pem", "a-key.pem", "garbage.pem: no PEM certificate"},
        {"a-key.pem", "a-key.pem", "a-key.pem: no PEM certificate"},
        {"a.pem", "a.pem", "a.pem: no unencrypted PEM private key"},
    };
    // An error only has to contain the expected fragment, so messages may carry more text, such as
    // the full path before the file name. A case with a null error must load.
    for (const Case& c : cases) {
        std::string error;
        const std::optional<TlsIdentity> id = Load(c.cert, c.key, error);
        if (!c.error) {
            EXPECT_TRUE(id) << c.cert << " " << error;
        } else {
            EXPECT_FALSE(id) << c.cert << " " << c.key;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST_F(IdentityFixture, TheFingerprintIsTheSha256OfTheCertificateInColonSeparatedCapitals) {
    ASSERT_TRUE(Make("cert.pem", "key.pem"));
    std::string error;
    const auto id = Load("cert.pem", "key.pem", error);
    ASSERT_TRUE(id);
    const std::string fingerprint = Sha256Fingerprint(id->certificate);
    // The pattern is 31 "XX:" groups followed by one final pair: 32 bytes, as 95 characters of
    // uppercase hex.
    EXPECT_TRUE(QRegularExpression("^([0-9A-F]{2}:){31}[0-9A-F]{2}$")
                    .match(QString::fromStdString(fingerprint))
                    .hasMatch())
        << fingerprint;
    // The expected value is computed independently: value(0) takes the first certificate in the
    // file, and its DER bytes are hashed with SHA-256.
    const QByteArray der =
        QSslCertificate::fromPath(QString::fromStdString(Path("cert.pem"))).value(0).toDer();
    const std::string expected =
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
    EXPECT_EQ(fingerprint, expected);
}

TEST_F(IdentityFixture, TheGatewayMakesItsPairOnceInConfigAndReusesIt) {
    // Empty certificate and key paths make ObtainTlsIdentity use its own pair under Config in the
    // application folder. The second call must load that pair without rewriting it or logging
    // another make.
    const HttpsSettings made{"8443", "", "", false};
    const auto first = ObtainTlsIdentity(*zn_tls_module(), made, dir.str(), GardenNames(), log);
    ASSERT_TRUE(first);
    EXPECT_EQ(lines.Count("HTTPS: made a self-signed certificate"), 1);
    EXPECT_EQ(Mode(Path("Config/https-key.pem")), 0600u);
    const std::string pem = dir.Read("Config/https-certificate.pem");
    const auto second = ObtainTlsIdentity(*zn_tls_module(), made, dir.str(), GardenNames(), log);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->certificate, first->certificate);
    EXPECT_EQ(dir.Read("Config/https-certificate.pem"), pem);
    EXPECT_EQ(lines.Count("HTTPS: made a self-signed certificate"), 1);

    // A made pair that no longer loads is made again; one whose key is gone too.
    dir.Write("Config/https-certificate.pem", "damaged");
    // A damaged certificate is logged as unusable and made again, which is the second make line.
    // Removing the key afterwards leads to a third make, hence the count of 3.
    const auto third = ObtainTlsIdentity(*zn_tls_module(), made, dir.str(), GardenNames(), log);
    ASSERT_TRUE(third);
    EXPECT_NE(third->certificate, first->certificate);
    EXPECT_EQ(lines.Count("the certificate made earlier is unusable"), 1);
    std::filesystem::remove(Path("Config/https-key.pem"));
    ASSERT_TRUE(ObtainTlsIdentity(*zn_tls_module(), made, dir.str(), GardenNames(), log));
    EXPECT_EQ(lines.Count("HTTPS: made a self-signed certificate"), 3);
}

// Relative names are resolved against dir.str(), and absolute paths are taken as given. A combined
// file with an empty key path also loads. The mismatched key and the missing certificate each give
// one "HTTPS not started: " line, and neither leads to a made pair or a created file.
TEST_F(IdentityFixture, NamedFilesAreFoundBelowTheApplicationFolderOrAbsoluteAndNeverReplaced) {
    std::filesystem::create_directories(Path("certs"));
    ASSERT_TRUE(Make("certs/own.pem", "certs/own-key.pem"));
    ASSERT_TRUE(Make("other.pem", "other-key.pem"));
    dir.Write("certs/combined.pem", dir.Read("certs/own.pem") + dir.Read("certs/own-key.pem"));
    std::string error;
    const QSslCertificate own = Load("certs/own.pem", "certs/own-key.pem", error)->certificate;
    struct Case {
        HttpsSettings settings;
        bool loads;
    } cases[] = {
        {{"8443", "certs/own.pem", "certs/own-key.pem", false}, true},
        {{"8443", Path("certs/own.pem"), Path("certs/own-key.pem"), false}, true},
        {{"8443", "certs/combined.pem", "", false}, true},
        {{"8443", "certs/own.pem", "other-key.pem", false}, false},
        {{"8443", "certs/missing.pem", "certs/own-key.pem", false}, false},
    };
    for (const Case& c : cases) {
        const auto id = ObtainTlsIdentity(*zn_tls_module(), c.settings, dir.str(), GardenNames(), log);
        EXPECT_EQ(id.has_value(), c.loads) << c.settings.certificate << " " << c.settings.key;
        if (id) {
            // Every case that loads must yield the very certificate stored under certs.
            EXPECT_EQ(id->certificate, own);
        }
    }
    EXPECT_EQ(lines.Count("HTTPS not started: "), 2);
    // A named certificate that fails is reported, never replaced by a made one.
    EXPECT_FALSE(std::filesystem::exists(Path("Config/https-certificate.pem")));
    EXPECT_FALSE(std::filesystem::exists(Path("certs/missing.pem")));
}

// Now is replaced by a hand-set counter. Measured from the line logged at 5000, notes at 5001,
// 30000 and 64999 stay under 60000 apart and are counted, not logged. At 65000 a line goes out
// carrying that count of 3, and the counter resets. A note at 65001 is again too soon.
TEST(FailureLog, OneLinePerMinuteCountingTheRest) {
    Log log;
    test::LogLines lines(log);
    FailureLog failures(log);
    std::int64_t now = 5000;
    failures.Now = [&now] { return now; };
    failures.Note("first");
    for (const std::int64_t t : {5001, 30000, 64999}) {
        now = t;
        failures.Note("again");
    }
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"HTTPS: first; connection closed"}));
    EXPECT_EQ(failures.Suppressed(), 3);
    now = 65000;
    failures.Note("later");
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[1],
              "HTTPS: later; connection closed (3 more failed TLS connections since the last such line)");
    EXPECT_EQ(failures.Suppressed(), 0);
    now = 65001;
    failures.Note("soon after");
    EXPECT_EQ(lines.lines.size(), 2u);
}

}  // namespace
}  // namespace zn
