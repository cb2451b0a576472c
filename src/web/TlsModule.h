// TlsModule: making and reading the HTTPS certificate and key (libcrypto) as a module that the web server
// loads when it starts HTTPS (see process/Module.h). A gateway without HTTPS, the default, never maps
// libcrypto for it.
#pragma once

#include <optional>
#include <string>

#include "web/TlsIdentity.h"

namespace zn {

struct TlsModule {
    const char* version;  // the program's: a module left from another build is refused
    bool (*makeSelfSignedIdentity)(const std::string& certificateFile, const std::string& keyFile,
                                   const TlsNames& names, std::string& error);
    std::optional<TlsIdentity> (*loadTlsIdentity)(const std::string& certificateFile,
                                                  const std::string& keyFile, std::string& error);
};

inline constexpr const char* kTlsModuleFile = "xaptvxZonvelNet-tls.so";
inline constexpr const char* kTlsModuleEntry = "zn_tls_module";

// Loads the module from the program's private library folder; null with the reason in error.
const TlsModule* LoadTlsModule(std::string& error);

}  // namespace zn

// The module's entry: its table of functions.
extern "C" __attribute__((visibility("default"))) const zn::TlsModule* zn_tls_module();
