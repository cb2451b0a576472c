/*
 * Exports the module's single function table, stamped with the program's version.
 */
#include "web/TlsModule.h"

const zn::TlsModule* zn_tls_module() {
    static const zn::TlsModule module{ZN_VERSION, zn::MakeSelfSignedIdentity, zn::LoadTlsIdentity};
    return &module;
}
