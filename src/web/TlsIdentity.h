// TlsIdentity: the certificate and private key the HTTPS listener presents: read from PEM files, or made
// once as a self-signed pair for this host and kept in the Config folder for every later start.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <optional>
#include <string>
#include <vector>

namespace zn {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// What a made certificate names: the DNS names and IP addresses of its subjectAltName; the first DNS
// name is also its common name.
struct TlsNames {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
};

// The files the gateway makes when no certificate is named, below its Config folder.
inline constexpr const char* kMadeCertificateFile = "https-certificate.pem";
inline constexpr const char* kMadeKeyFile = "https-key.pem";
// A made certificate is valid from a day before it was made (a clock a little behind still takes it)
// for ten years.
inline constexpr int kMadeCertificateDays = 3650;

// Makes an EC P-256 key and a self-signed certificate for names, and writes them as PEM. The key file
// is created with mode 0600 from its first byte (never readable by others) and is replaced only once the
// new one is whole. false with a description in error when anything fails; no half pair is left behind.
bool MakeSelfSignedIdentity(const std::string& certificateFile, const std::string& keyFile,
                            const TlsNames& names, std::string& error);

// Reads a PEM certificate (the first of the file) and its private key (RSA or EC, not encrypted); the key
// may lie in the certificate's file. nullopt with a description in error when either is unreadable or
// the key does not belong to the certificate.
std::optional<TlsIdentity> LoadTlsIdentity(const std::string& certificateFile, const std::string& keyFile,
                                           std::string& error);

// The certificate's SHA-256 fingerprint as browsers show it: upper-case hex pairs joined by ':'.
std::string Sha256Fingerprint(const QSslCertificate& certificate);

// A path setting: relative paths lie below the application folder, absolute ones stay as they are.
std::string PathBelowApp(const std::string& appPath, const std::string& setting);

}  // namespace zn
