// WebUserCommand: the command line's way to add a user of the web pages' Basic security, change a
// password or level, or remove a user, without editing hashes by hand. The gateway does not start.
#pragma once

#include <string>

namespace zn {

struct WebUserRequest {
    std::string name;
    int level = 10;
    bool remove = false;
};

// Reads the password (twice, without echo, on a terminal; one line otherwise), stores the user in
// Config/tvxXapZonvelNet.ini below appDir and says what it did. Returns the process exit code:
// kExitFolderBusy, with nothing changed, while a gateway runs on appDir (see OfflineCommand.h).
int RunWebUserCommand(const std::string& appDir, const WebUserRequest& request);

}  // namespace zn
