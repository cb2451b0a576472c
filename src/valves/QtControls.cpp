/*
 * Wraps QTcpSocket and QSerialPort behind the socket and serial control interfaces. Each Qt signal
 * becomes a queued call that runs the matching On... handler inside Trap, so a handler runs after
 * Qt's signal delivery has returned and may close, reopen or wait. The TCP control drops the
 * disconnect and error signals that follow its own Close by a flag set in Close and cleared in
 * Connect. The serial control finds its device by mapping CommPort through deviceFor, applies the
 * "baud,parity,bits,stop" text, then raises DTR and RTS when asked.
 */
#include "valves/QtControls.h"

#include <limits>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/Trap.h"

namespace zn {

namespace {
// The socket control's error numbers for the failures the bridge can meet.
int WinsockNumber(QAbstractSocket::SocketError e) {
    // Qt errors with no listed number become 10000 plus Qt's own enum value.
    switch (e) {
        case QAbstractSocket::ConnectionRefusedError:
            return 10061;
        case QAbstractSocket::RemoteHostClosedError:
            return 10053;
        case QAbstractSocket::HostNotFoundError:
            return 11001;
        case QAbstractSocket::SocketTimeoutError:
            return 10060;
        case QAbstractSocket::NetworkError:
            return 10065;
        default:
            return 10000 + static_cast<int>(e);
    }
}
}  // namespace

TcpSocketControl::TcpSocketControl(Log& log, std::string name, QObject* parent)
    : QObject(parent), log_(log), name_(std::move(name)) {
    // Queued connections: OnConnect and OnDataArrival run from the event loop, not inside the
    // socket's signal.
    connect(
        &socket_, &QTcpSocket::connected, this,
        [this] {
            Event("Connect", [this] {
                if (OnConnect) OnConnect();
            });
        },
        Qt::QueuedConnection);
    connect(
        &socket_, &QTcpSocket::readyRead, this,
        [this] {
            Event("DataArrival", [this] {
                if (OnDataArrival) OnDataArrival();
            });
        },
        Qt::QueuedConnection);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        // A disconnect caused by our own Close raises no Close event.
        if (closingByUs_) return;
        // Queued, so the handler may reconnect this very socket.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Event("Close", [this] {
                    if (OnClose) OnClose();
                });
            },
            Qt::QueuedConnection);
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // A remote close also brings the disconnected signal, so reporting it here would raise it
        // twice.
        if (closingByUs_ || e == QAbstractSocket::RemoteHostClosedError)
            return;  // a close is the Close event
        const int number = WinsockNumber(e);
        // Read while the signal runs and captured by value, so the queued call reports this error
        // even if the socket's state changes meanwhile.
        const std::string text = socket_.errorString().toLatin1().toStdString();
        QMetaObject::invokeMethod(
            this,
            [this, number, text] {
                // Capturing text by reference holds because Event runs the handler before the
                // outer lambda returns.
                Event("Error", [this, number, &text] {
                    if (OnError) OnError(number, text);
                });
            },
            Qt::QueuedConnection);
    });
}

void TcpSocketControl::Event(const char* event, const std::function<void()>& handler) {
    // The log label is the control's name, the event and a space, e.g. "UPB PIM Winsock1_Connect
    // ".
    Trap(log_, name_ + "_" + event + " ", handler);
}

int TcpSocketControl::State() const {
    switch (socket_.state()) {
        case QAbstractSocket::UnconnectedState:
            return kClosed;
        case QAbstractSocket::HostLookupState:
            return 4;
        case QAbstractSocket::ConnectingState:
            return kConnecting;
        case QAbstractSocket::ConnectedState:
            return kConnected;
        case QAbstractSocket::BoundState:
            return 1;
        case QAbstractSocket::ListeningState:
            return 2;
        case QAbstractSocket::ClosingState:
            return 8;
    }
    // Reached only for a state value outside the listed ones.
    return kClosed;
}

void TcpSocketControl::Connect() {
    // Cleared before connecting, so a later drop of this connection is reported again.
    closingByUs_ = false;
    socket_.connectToHost(QString::fromLatin1(host_.c_str()), static_cast<quint16>(port_));
}

void TcpSocketControl::Close() {
    // Set before abort, so any disconnected or error signal the abort causes is ignored.
    closingByUs_ = true;
    socket_.abort();
}

void TcpSocketControl::SendData(const std::string& bytes) {
    socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string TcpSocketControl::GetData() {
    const QByteArray data = socket_.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

bool ApplyLineSettings(QSerialPort& port, const std::string& settings) {
    // Lowercased, so "4800,N,8,1" reads like "4800,n,8,1": baud 4800, no parity, 8 data bits, one
    // stop bit.
    const std::vector<std::string> f = Split(LCase(settings), ",");
    if (f.size() != 4) return false;
    const auto baud = WholeNumber(Val(f[0]), 1, std::numeric_limits<int>::max(), Rounding::TowardZero);
    // Data bits outside 5 to 8 fail; the cast works because QSerialPort's Data5..Data8 hold the
    // values 5..8.
    const auto bits = WholeNumber(Val(f[2]), 5, 8, Rounding::TowardZero);
    const std::string stop = Trim(f[3]);
    if (!baud || !bits) return false;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    const std::string p = Trim(f[1]);
    if (p == "e") {
        parity = QSerialPort::EvenParity;
    } else if (p == "o") {
        parity = QSerialPort::OddParity;
    } else if (p == "m") {
        parity = QSerialPort::MarkParity;
    } else if (p == "s") {
        parity = QSerialPort::SpaceParity;
    } else if (p != "n") {
        return false;
    }
    // The chain stops at the first setter that fails, leaving the port partly configured.
    return port.setBaudRate(*baud) && port.setParity(parity) &&
           port.setDataBits(static_cast<QSerialPort::DataBits>(*bits)) &&
           port.setStopBits(stop == "2"     ? QSerialPort::TwoStop
                            : stop == "1.5" ? QSerialPort::OneAndHalfStop
                                            : QSerialPort::OneStop);
}

SerialPortControl::SerialPortControl(std::function<std::string(int)> deviceFor, Log& log,
                                     std::string onCommText, QObject* parent)
    : QObject(parent), log_(log), onCommText_(std::move(onCommText)), deviceFor_(std::move(deviceFor)) {
    connect(
        &port_, &QSerialPort::readyRead, this, [this] { Raise(kEventReceive); }, Qt::QueuedConnection);
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // The device went away (a USB adapter unplugged, a pseudo-terminal hung up): close it at once,
        // or the port keeps reporting the failed reads, and tell the link.
        if ((e != QSerialPort::ResourceError && e != QSerialPort::ReadError) || !port_.isOpen()) return;
        port_.close();
        // Raised after the close, so OnComm sees PortOpen false with CommEvent kEventBreak.
        QMetaObject::invokeMethod(
            this, [this] { Raise(kEventBreak); }, Qt::QueuedConnection);
    });
}

void SerialPortControl::Raise(int event) {
    // Set before the handler runs, so CommEvent() inside OnComm tells which event it is; it keeps
    // that value until the next event.
    commEvent_ = event;
    Trap(log_, onCommText_, [this] {
        if (OnComm) OnComm();
    });
}

bool SerialPortControl::Open(std::string& error) {
    // An open port returns true without reapplying Settings or DTR/RTS; a changed Settings or
    // CommPort takes effect only after Close.
    if (port_.isOpen()) return true;
    const std::string device = deviceFor_ ? deviceFor_(CommPort) : std::string();
    if (device.empty()) {
        error = "No device for port number " + std::to_string(CommPort);
        return false;
    }
    port_.setPortName(QString::fromLocal8Bit(device.c_str()));
    if (!port_.open(QIODevice::ReadWrite)) {
        error = device + ": " + port_.errorString().toLocal8Bit().toStdString() +
                " (check the device and its permissions, or map the port number in section COMPORTS)";
        return false;
    }
    // Line properties: no handshaking, the given settings.
    if (!ApplyLineSettings(port_, Settings) || !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        error = device + ": cannot apply the line settings " + Settings;
        // Closed again, so the next Open does not take the badly configured port for a ready one.
        port_.close();
        return false;
    }
    // The lines are only raised here; with the flags off they are left as the port opened them.
    if (DTREnable) port_.setDataTerminalReady(true);
    if (RTSEnable) port_.setRequestToSend(true);
    return true;
}

void SerialPortControl::Close() {
    if (port_.isOpen()) port_.close();
}

void SerialPortControl::Output(const std::string& bytes) {
    // Writing to a closed port is silently skipped.
    if (port_.isOpen()) port_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string SerialPortControl::Input() {
    // A closed port yields an empty string, as does an open one with nothing waiting.
    if (!port_.isOpen()) return {};
    const QByteArray data = port_.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

}  // namespace zn
