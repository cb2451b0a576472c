// FreePort: a TCP port on the loopback address that nothing listens on right now.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace zn::test {

inline int FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace zn::test
