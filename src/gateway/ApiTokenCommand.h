// ApiTokenCommand: the command line's way to make a bearer token for the JSON API (shown once, stored
// only as its hash) or to revoke one. The gateway does not start.
#pragma once

#include <string>

namespace zn {

struct ApiTokenRequest {
    std::string name;
    bool readOnly = false;  // the token may only read (GET)
    bool remove = false;
};

// Makes the token (replacing one of the same name) and prints it alone on one line of standard output,
// with everything else on standard error, or removes it; Config/tvxXapZonvelNet.ini below appDir holds
// them. Returns the process exit code: 0 when done, 1 for a name with no token to remove, 2 for a bad
// name, kExitFolderBusy, with nothing changed, while a gateway runs on appDir (see OfflineCommand.h).
int RunApiTokenCommand(const std::string& appDir, const ApiTokenRequest& request);

}  // namespace zn
