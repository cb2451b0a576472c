/*
 * Implements the xAP transport. Init finds a client port by binding the loopback socket winsock1_
 * from 32768 upward, then binds winsock2_ on the chosen interface address at the same port. Every
 * send, heartbeat or message, leaves through winsock2_ to the broadcast address that Init resolved
 * once. Datagrams from either socket reach DataArrival, which only queues them under a byte limit
 * and arms the 50 ms receive timer; the timer then notifies the registered callback, which drains
 * the queue through GetMessage. Until Init has run, heartbeatTail_ and broadcastIP_ stay empty.
 */
#include "xap/xap.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <cstdio>
#include <exception>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/Log.h"
#include "process/WindowTimer.h"
#include "xap/XapMessage.h"

namespace zn {

namespace {

// True when the text starts with "xap-head" in any case, so with filtering on "xap-header"
// messages pass and "xap-hbeat" heartbeats are dropped; texts shorter than 8 characters never
// match.
bool IsLowerXapHead(std::string_view s) {
    return s.size() >= 8 && IEquals(s.substr(0, 8), "xap-head");
}

// When WholeNumber yields no value, the part counts as 0, and 0 fits any mask octet because 0 & m
// is 0.
long long OctetValue(std::string_view part) {
    return WholeNumber<long long>(Val(part), -2147483647, 2147483647, Rounding::TowardZero).value_or(0);
}

}  // namespace

bool AddressFitsMask(std::string_view mask, std::string_view address) {
    const std::vector<std::string> m = Split(mask, ".");
    const std::vector<std::string> a = Split(address, ".");
    if (m.size() != 4 || a.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const long long av = OctetValue(a[static_cast<std::size_t>(i)]);
        const long long mv = OctetValue(m[static_cast<std::size_t>(i)]);
        if (av != (av & mv)) return false;
    }
    return true;
}

std::string BuildHeartbeatText(std::string_view source, std::string_view uid,
                               std::string_view heartbeatClass) {
    // The text is built with '|' and turned into line breaks at the end, so a '|' inside uid,
    // class or source also becomes a line break. Callers append the interval digits and the port
    // tail.
    std::string text = "xap-hbeat|{|v=12|hop=1|uid=";
    text.append(uid)
        .append("|class=")
        .append(heartbeatClass)
        .append("|source=")
        .append(source)
        .append("|interval=");
    return ReplaceAll(text, "|", "\n");
}

std::string ResolveIPv4(const std::string& host) {
    // A dotted IPv4 text parses directly and comes back unchanged with no lookup; the empty string
    // does not parse and yields "".
    const QHostAddress numeric(QString::fromLatin1(host.c_str()));
    if (numeric.protocol() == QAbstractSocket::IPv4Protocol) return host;
    if (host.empty()) return std::string();
    // QHostInfo::fromName blocks until the lookup ends, so Init calls this only once, through
    // ResolveHost, and keeps the result.
    for (const QHostAddress& a : QHostInfo::fromName(QString::fromLatin1(host.c_str())).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a.toString().toLatin1().toStdString();
    return std::string();
}

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> outer, loopback;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
        // The interface socket binds the loopback socket's port, so it can never have 127.0.0.1.
        if (a == QHostAddress(QHostAddress::LocalHost)) continue;
        std::string text = a.toString().toLatin1().toStdString();
        (a.isLoopback() ? loopback : outer).push_back(std::move(text));
    }
    outer.insert(outer.end(), loopback.begin(), loopback.end());
    return outer;
}

// Delegates to the injecting constructor with native UDP ports and window timers.
xap::xap(Log& log, QObject* parent)
    : xap(log, std::make_unique<NativeUdpPort>(log, "Winsock1"),
          std::make_unique<NativeUdpPort>(log, "Winsock2"),
          std::make_unique<WindowTimer>(log, "ReceiveTimer", nullptr, 0, false),
          std::make_unique<WindowTimer>(log, "HBeatTimer", nullptr, 0, false), parent) {}

xap::xap(Log& log, std::unique_ptr<UdpPort> winsock1, std::unique_ptr<UdpPort> winsock2,
         std::unique_ptr<Timer> receiveTimer, std::unique_ptr<Timer> hbeatTimer, QObject* parent)
    : QObject(parent),
      log_(log),
      winsock1_(std::move(winsock1)),
      winsock2_(std::move(winsock2)),
      receiveTimer_(std::move(receiveTimer)),
      hbeatTimer_(std::move(hbeatTimer)) {
    // Wire runs only after all four objects have been moved in, because it dereferences each of
    // them.
    Wire();
}

xap::~xap() {
    // Stops the timers and closes the sockets before the members holding callbacks into this
    // object are destroyed.
    Unload();
}

void xap::Wire() {
    // Both socket controls are UDP with the remote port 3639.
    winsock1_->SetRemotePort(kXapPort);
    winsock2_->SetRemotePort(kXapPort);
    // Both sockets feed the same queue, and which socket a datagram came from is not kept.
    winsock1_->OnDataArrival = [this](std::string&& d) { DataArrival(std::move(d)); };
    winsock2_->OnDataArrival = [this](std::string&& d) { DataArrival(std::move(d)); };
    receiveTimer_->OnTimer = [this] { ReceiveTimer_Timer(); };
    hbeatTimer_->OnTimer = [this] { HBeatTimer_Timer(); };
    // Source and UID are still empty at this point; the setters rebuild the text again.
    RebuildHeartbeatText();
}

std::string xap::GetMessage() {
    if (receiveQueue_.empty()) {
        // An empty queue clears the full flag, so KeepWithinLimit reports a later overflow again.
        receiveQueueFull_ = false;
        return std::string();
    }
    std::string text = std::move(receiveQueue_.front());
    receiveQueue_.pop_front();
    // The cost is counted as in DataArrival, size plus kEntryCost, so the total returns to 0 when
    // the queue empties.
    receiveQueueCost_ -= text.size() + kEntryCost;
    return text;
}

void xap::SetXapSource(std::string v) {
    xapSource_ = std::move(v);
    RebuildHeartbeatText();
}

void xap::SetXapTarget(std::string v) {
    xapTarget_ = std::move(v);
    RebuildHeartbeatText();
}

void xap::SetXapUID(std::string v) {
    xapUID_ = std::move(v);
    headerPrefix_ = std::string(kHeaderPrefix);
    RebuildHeartbeatText();
}

void xap::RebuildHeartbeatText() {
    // Only source and UID go into the cached text, always with the alive class; xapTarget_ and
    // xapClass_ do not.
    heartbeatText_ = BuildHeartbeatText(xapSource_, xapUID_);
}

std::string xap::GetIP() {
    // Without a HostAddresses function the list is empty and the error path runs.
    const std::vector<std::string> addresses = HostAddresses ? HostAddresses() : std::vector<std::string>{};
    if (addresses.empty()) {
        log_.WriteErrorLog(kLogSource, "GetIP", 0, "no IPv4 interface address");
        return std::string();
    }
    // The first address that fits the InterfaceAddress mask wins; if none fits, the first address
    // in LocalIPv4Addresses order is used, which is a non-loopback one when any exists.
    for (const std::string& address : addresses)
        if (AddressFitsMask(interfaceAddress_, address)) return address;
    return addresses.front();
}

int xap::Init() {
    interfaceIP_ = GetIP();
    // IEquals ignores case, so the stored default "Default" selects the limited broadcast
    // 255.255.255.255.
    broadcastTarget_ =
        IEquals(broadcastAddress_, "default") ? std::string("255.255.255.255") : broadcastAddress_;
    broadcastIP_ = ResolveHost ? ResolveHost(broadcastTarget_) : broadcastTarget_;
    // An unresolved address is only logged; Init still binds, and every send goes to an empty
    // remote host.
    if (broadcastIP_.empty())
        log_.WriteErrorLog(kLogSource, "Init", 0,
                           "BroadcastAddress " + broadcastTarget_ + " cannot be resolved; nothing is sent");
    winsock1_->SetRemoteHost(broadcastIP_);

    int candidate = kFirstClientPort;
    bool bound = false;
    for (int tries = 0; tries < kClientPortTries; ++tries) {
        if (winsock1_->Bind("127.0.0.1", candidate) == 0) {
            bound = true;
            break;
        }
        ++candidate;
    }

    // The result stays -1 when no loopback port bound; candidate has then run to 32968, and
    // xapPort_ and heartbeatTail_ still take that value.
    int result = -1;
    if (bound) {
        winsock2_->SetRemoteHost(broadcastIP_);
        // winsock2_ takes the same port on the interface address; a positive error number is
        // negated, so every failure returns a negative value.
        const int e = winsock2_->Bind(interfaceIP_, candidate);
        if (e != 0) return e > 0 ? -e : e;  // HeartbeatTail keeps its previous value
        result = candidate;
        bound_ = true;
    }
    xapPort_ = candidate;
    // For example, port 32768 gives "\nport=32768\n}\n", which follows the interval digits.
    heartbeatTail_ = "\nport=" + std::to_string(xapPort_) + "\n}\n";
    return result;
}

void xap::SendHeartbeat(long LongInterval) {
    long i = 0;
    // A value of 0 or less stops the timer and announces "00"; 3 is raised to 5 and announces
    // "50"; 60 ticks every 60000 ms and announces "600".
    if (LongInterval <= 0) {
        i = 0;
    } else if (LongInterval < 5) {
        i = 5;
    } else {
        i = LongInterval;  // callers never pass more than 60
    }
    hbeatTimer_->SetInterval(static_cast<int>(i * 1000));
    hbeatTimer_->SetEnabled(i >= 1);
    // A heartbeat goes out every tenth tick, so the interval it announces is ten ticks in seconds;
    // with the timer stopped it reads "00", as it always has.
    char interval[24];
    std::snprintf(interval, sizeof interval, "%02ld", i * 10);
    winsock2_->SetRemoteHost(broadcastIP_);
    winsock2_->SendData(heartbeatText_ + interval + heartbeatTail_);
    // Kept so that SendHeartbeatStop can repeat the last announced interval.
    announcedInterval_ = interval;
}

void xap::SendHeartbeatStop() {
    // Together the two guards make this a one-shot: Unload clears bound_, and the cleared interval
    // blocks a second call until another heartbeat goes out.
    if (!bound_ || announcedInterval_.empty()) return;
    hbeatTimer_->SetEnabled(false);
    winsock2_->SetRemoteHost(broadcastIP_);
    // Built fresh with the stop class, because heartbeatText_ always holds the alive class.
    winsock2_->SendData(BuildHeartbeatText(xapSource_, xapUID_, kHeartbeatStop) + announcedInterval_ +
                        heartbeatTail_);
    announcedInterval_.clear();
}

void xap::HBeatTimer_Timer() {
    // Counts 0 to 9 and sends on the tenth tick; SendHeartbeat reads back the timer's own
    // interval, so a 60 s tick sends every 600 s, which matches the announced "600".
    heartbeatTicks_ = static_cast<std::int16_t>((heartbeatTicks_ + 1) % 10);
    if (heartbeatTicks_ == 0) SendHeartbeat(hbeatTimer_->Interval() / 1000);
}

void xap::DataArrival(std::string&& datagram) {
    try {
        // Arrival only copies and queues; parsing happens later, from the receive timer.
        if (!filterHeartbeats_ || IsLowerXapHead(datagram)) {
            // Room is made before this entry is counted, so the cost stays within the limit unless
            // this one datagram alone exceeds it.
            KeepWithinLimit(datagram.size() + kEntryCost);
            receiveQueueCost_ += datagram.size() + kEntryCost;
            receiveQueue_.push_back(std::move(datagram));
            // The callback runs later from the timer, not inside the socket's arrival event.
            receiveTimer_->SetInterval(50);
            receiveTimer_->SetEnabled(true);
        }
    } catch (const std::exception& e) {
        // The datagram is lost and is logged under the name ProcessReceivedMessage.
        log_.WriteErrorLog(kLogSource, "ProcessReceivedMessage", 0, e.what());
    }
}

void xap::KeepWithinLimit(std::size_t incoming) {
    // While the callback is held up (a nested wait, an endless stream) the queue must not grow without end.
    if (receiveQueueCost_ + incoming <= ReceiveQueueLimit) return;
    if (!receiveQueueFull_) {
        receiveQueueFull_ = true;
        log_.WriteErrorLog(kLogSource, "ProcessReceivedMessage", 0,
                           "the receive queue is full (" + std::to_string(receiveQueue_.size()) +
                               " messages); the oldest are dropped until it has been emptied");
    }
    // If the queue empties and the incoming entry alone still exceeds the limit, the loop stops
    // and DataArrival queues the entry anyway.
    while (!receiveQueue_.empty() && receiveQueueCost_ + incoming > ReceiveQueueLimit) {
        receiveQueueCost_ -= receiveQueue_.front().size() + kEntryCost;
        receiveQueue_.pop_front();
    }
}

void xap::TakeInArrived() {
    winsock1_->ReadPending();
    winsock2_->ReadPending();
    // Disabled after the reads so that the timer does not run the callback a second time for the
    // same queue.
    receiveTimer_->SetEnabled(false);
    if (callback_ && !receiveQueue_.empty()) callback_->onMessage();
}

void xap::ReceiveTimer_Timer() {
    // Disabled first, so the timer acts as a one-shot until the next arrival arms it again.
    receiveTimer_->SetEnabled(false);
    if (callback_) callback_->onMessage();
}

std::string xap::SendXap(std::string_view sTarget, std::string_view sClass, std::string_view sSection,
                         std::string_view sData, std::string_view sSubaddress, std::string_view sUID,
                         std::string_view sTargetSubaddress) {
    try {
        XapMessage msg;
        msg.SetMsgClass(std::string(sClass));
        std::string source = xapSource_;
        // For example, source "a.b.c" with subaddress "x" becomes "a.b.c:x".
        if (!sSubaddress.empty()) source.append(":").append(sSubaddress);
        msg.SetMsgSource(std::move(source));
        std::string target;
        // With no target the field stays empty, and a target subaddress is then ignored.
        if (!sTarget.empty()) {
            target.assign(sTarget);
            if (!sTargetSubaddress.empty()) target.append(":").append(sTargetSubaddress);
        }
        msg.SetMsgTarget(std::move(target));
        msg.SetMsgUID(sUID.empty() ? xapUID_ : std::string(sUID));
        msg.AddHeader();
        msg.AddSection(sSection);
        // Only items that hold an SOH become lines, all under the one section; for example,
        // "n\x01" "1" gives the line n=1.
        for (const auto& [name, value] : ParseItemList(sData)) msg.AddItem(sSection, name, value);
        winsock2_->SetRemoteHost(broadcastIP_);
        winsock2_->SendData(msg.ToXap());
    } catch (const std::exception&) {
        // A fault here is not reported; the caller is not told.
    }
    // Always "", whether the send went out or threw.
    return std::string();
}

void xap::SendRawXap(std::string_view sMessage) {
    winsock2_->SetRemoteHost(broadcastIP_);
    // Sent exactly as given, with no header added or checked.
    winsock2_->SendData(sMessage);
}

void xap::Unload() {
    // Faults during unload are ignored.
    receiveQueue_.clear();
    receiveQueueCost_ = 0;
    if (receiveTimer_) receiveTimer_->SetEnabled(false);
    if (hbeatTimer_) hbeatTimer_->SetEnabled(false);
    if (winsock1_) winsock1_->Close();
    if (winsock2_) winsock2_->Close();
    // Once this is cleared, SendHeartbeatStop sends nothing after Unload.
    bound_ = false;
}

}  // namespace zn
