/*
 * Builds and loads the certificate and private key that HTTPS serves. MakeSelfSignedIdentity makes
 * a self-signed EC certificate for the given names and writes the key and the certificate files,
 * each through a replacing write. LoadTlsIdentity reads such a pair, or one a user supplies,
 * checks that the key matches the certificate, and re-encodes both for Qt's TLS types. Library
 * objects are held by unique_ptr owners, so every early return frees them. Errors leave through
 * the error string, which starts with the library's own error text when it has one.
 */
#include "web/TlsIdentity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zn {

namespace {

// Owners of the library's objects, so every early return frees them.
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

// The library's last error as text (its queue is emptied), or fallback when it has none.
std::string LibraryError(const std::string& fallback) {
    // ERR_get_error takes the oldest queued code. The clear drops the rest, so a later call does
    // not report errors left over from this failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fallback + ": " + text;
}

std::string MemoryText(BIO* bio) {
    // The memory BIO's data is not NUL-terminated, so it is copied by the size it returns.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// A DNS name the certificate may carry: letters, digits, '-', '.' and '_' (as host names have).
bool PlainDnsName(const std::string& name) {
    // Only the length and the characters are checked, not the labels. Because commas are excluded,
    // a name cannot split the comma-separated subjectAltName value.
    if (name.empty() || name.size() > 253) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The subjectAltName value: each usable name once, in the order given.
std::string AltNames(const TlsNames& names) {
    std::string out;
    std::vector<std::string> seen;
    const auto add = [&](const std::string& entry) {
        for (const std::string& s : seen)
            if (s == entry) return;
        seen.push_back(entry);
        if (!out.empty()) out += ',';
        out += entry;
    };
    for (const std::string& dns : names.dns)
        if (PlainDnsName(dns)) add("DNS:" + dns);
    for (const std::string& ip : names.ips) {
        QHostAddress address;
        if (!address.setAddress(QString::fromLatin1(ip.c_str()))) continue;
        bool v4 = false;
        const quint32 mapped = address.toIPv4Address(&v4);
        if (v4) address = QHostAddress(mapped);
        address.setScopeId(QString());
        add("IP:" + address.toString().toStdString());
    }
    return out;
}

bool AddExtension(X509* cert, int nid, const std::string& value, std::string& error) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject, as it signs itself. The "hash" key identifier
    // reads its public key, so X509_set_pubkey must come before the extensions.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        error = LibraryError(std::string("certificate extension ") + OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

// Writes text to path through a fresh file of the given mode beside it, then renames it over path: a
// reader sees the old file or the whole new one, and the mode holds from the first byte.
bool WriteReplacing(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());  // a leftover of an interrupted start; O_EXCL below refuses to reuse one
    // The mode given to open is reduced by the process umask.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = fresh + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // The loop resumes a partial write and retries one interrupted by a signal. A return of 0
    // counts as failure, so the loop cannot spin.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the name never points at a file whose content is
    // not yet on disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) error = fresh + ": " + std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = fresh + ": " + std::strerror(errno);
    }
    if (ok && ::rename(fresh.c_str(), path.c_str()) != 0) {
        ok = false;
        error = path + ": " + std::strerror(errno);
    }
    // On any failure the path keeps its old file and the partial new one is removed.
    if (!ok) ::unlink(fresh.c_str());
    return ok;
}

// The error string is set only when the file cannot be opened, so callers test it for emptiness
// and must pass it in empty.
std::string ReadAll(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    // A PEM file is a few kilobytes; anything past 1 MB is not one.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20))
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

bool MakeSelfSignedIdentity(const std::string& certificateFile, const std::string& keyFile,
                            const TlsNames& names, std::string& error) {
    ERR_clear_error();
    const Key key(EVP_EC_gen("P-256"));
    if (!key) {
        error = LibraryError("key generation");
        return false;
    }
    const Certificate cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which the extensions need.
    if (!cert || X509_set_version(cert.get(), 2) != 1) {
        error = LibraryError("certificate");
        return false;
    }
    // A random positive 64-bit serial: a browser that saw an earlier certificate of this host under the
    // same issuer name and serial would refuse the new one.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        error = LibraryError("random serial");
        return false;
    }
    // Clearing the top bit keeps the DER integer positive. Setting the low bit of the first byte
    // makes that byte nonzero, so the serial keeps all 8 bytes: 0x80 becomes 0x01, and 0xFF
    // becomes 0x7F.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    if (!serialSet) {
        error = LibraryError("certificate serial");
        return false;
    }
    // Valid from one day back, so a client whose clock runs somewhat behind still accepts the
    // certificate. It stays valid for kMadeCertificateDays from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), kMadeCertificateDays, 0, nullptr);
    X509_set_pubkey(cert.get(), key.get());

    // The common name is the first DNS name that passes PlainDnsName, otherwise "localhost".
    std::string commonName = "localhost";
    for (const std::string& dns : names.dns) {
        if (PlainDnsName(dns)) {
            commonName = dns;
            break;
        }
    }
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto text = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); };
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("xaptvxZonvelNet"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(commonName), -1, -1, 0);
    // The issuer name equals the subject name, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), subject);

    std::string alt = AltNames(names);
    if (alt.empty()) alt = "DNS:localhost";
    // The chain of || stops at the first failure, so error describes that extension.
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE", error) ||
        !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature", error) ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth", error) ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash", error) ||
        !AddExtension(cert.get(), NID_subject_alt_name, alt, error))
        return false;
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        error = LibraryError("certificate signature");
        return false;
    }

    const Bio keyPem(BIO_new(BIO_s_mem()));
    const Bio certPem(BIO_new(BIO_s_mem()));
    // The key is written without a cipher, which LoadTlsIdentity requires, since it refuses
    // encrypted keys.
    if (!keyPem || !certPem ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certPem.get(), cert.get()) != 1) {
        error = LibraryError("PEM encoding");
        return false;
    }
    // The key first: a certificate without its key is never left in place of a working pair.
    if (!WriteReplacing(keyFile, MemoryText(keyPem.get()), 0600, error)) return false;
    if (!WriteReplacing(certificateFile, MemoryText(certPem.get()), 0644, error)) {
        ::unlink(keyFile.c_str());
        return false;
    }
    return true;
}

std::optional<TlsIdentity> LoadTlsIdentity(const std::string& certificateFile, const std::string& keyFile,
                                           std::string& error) {
    // The error string must be empty on entry, as the checks below rely on ReadAll setting it.
    ERR_clear_error();
    const std::string certText = ReadAll(certificateFile, error);
    if (!error.empty()) return std::nullopt;
    // A combined file is read only once. Each PEM reader below picks the block of its own kind
    // from the same text.
    const std::string keyText = keyFile == certificateFile ? certText : ReadAll(keyFile, error);
    if (!error.empty()) return std::nullopt;

    const Bio certIn(BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size())));
    const Certificate cert(certIn ? PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        error = LibraryError(certificateFile + ": no PEM certificate");
        return std::nullopt;
    }
    // No pass phrase: an encrypted key fails here instead of asking on a terminal nobody watches.
    const Bio keyIn(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    const Key key(keyIn ? PEM_read_bio_PrivateKey(
                              keyIn.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                        : nullptr);
    if (!key) {
        error = LibraryError(keyFile + ": no unencrypted PEM private key");
        return std::nullopt;
    }
    // This compares the certificate's public key with the private key and fails for a pair that
    // does not belong together.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        error = LibraryError(keyFile + ": the key does not belong to the certificate " + certificateFile);
        return std::nullopt;
    }
    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    // QSslKey needs the algorithm stated, so any key type other than EC or RSA is refused here.
    switch (EVP_PKEY_get_base_id(key.get())) {
        case EVP_PKEY_EC:
            algorithm = QSsl::Ec;
            break;
        case EVP_PKEY_RSA:
            algorithm = QSsl::Rsa;
            break;
        default:
            error = keyFile + ": only RSA and EC keys are served";
            return std::nullopt;
    }
    // Both are written out again from the parsed objects. Qt then receives exactly one certificate
    // and the key in one PEM form, free of any other text or blocks the files held.
    const Bio keyOut(BIO_new(BIO_s_mem()));
    const Bio certOut(BIO_new(BIO_s_mem()));
    if (!keyOut || !certOut ||
        PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certOut.get(), cert.get()) != 1) {
        error = LibraryError("PEM encoding");
        return std::nullopt;
    }
    TlsIdentity identity;
    identity.certificate = QSslCertificate(QByteArray::fromStdString(MemoryText(certOut.get())), QSsl::Pem);
    identity.key = QSslKey(QByteArray::fromStdString(MemoryText(keyOut.get())), algorithm, QSsl::Pem);
    // Qt's TLS backend can still reject data that OpenSSL parsed; a null result means it did.
    if (identity.certificate.isNull() || identity.key.isNull()) {
        error = certificateFile + ": the TLS library does not take this certificate or key";
        return std::nullopt;
    }
    return identity;
}

}  // namespace zn
