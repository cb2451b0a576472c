// xap: the transport form, the system's one door to the xAP network. It binds two UDP
// sockets to a free port from 32768 up, sends the heartbeat, queues received messages for a callback.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Timer.h"
#include "xap/UdpPort.h"

namespace zn {

class Log;

// The receiver of new-message notices (the main form's onMessage).
class NewMessageCallback {
  public:
    virtual ~NewMessageCallback() = default;
    virtual void onMessage() = 0;
};

// AddressFitsMask(mask, address): every octet of address is a bit-subset of the mask's octet.
bool AddressFitsMask(std::string_view mask, std::string_view address);
inline constexpr std::string_view kHeartbeatAlive = "xap-hbeat.alive";
inline constexpr std::string_view kHeartbeatStop = "xap-hbeat.stop";
// The heartbeat text up to "interval=" for a source and UID, of the class given.
std::string BuildHeartbeatText(std::string_view source, std::string_view uid,
                               std::string_view heartbeatClass = kHeartbeatAlive);
// The machine's IPv4 interface addresses: non-loopback ones first, loopback ones last, never
// 127.0.0.1 (the loopback socket holds that address on the same port).
std::vector<std::string> LocalIPv4Addresses();

// A broadcast address as an IPv4 address text: dotted addresses as they are, a host name looked up (first
// IPv4 address); "" when it cannot be resolved.
std::string ResolveIPv4(const std::string& host);

inline constexpr int kXapPort = 3639;
inline constexpr int kFirstClientPort = 32768;
inline constexpr int kClientPortTries = 200;

class xap final : public QObject {
    Q_OBJECT
  public:
    // The real form: Qt sockets and window timers.
    explicit xap(Log& log, QObject* parent = nullptr);
    // A form on given sockets and timers (tests).
    xap(Log& log, std::unique_ptr<UdpPort> winsock1, std::unique_ptr<UdpPort> winsock2,
        std::unique_ptr<Timer> receiveTimer, std::unique_ptr<Timer> hbeatTimer, QObject* parent = nullptr);
    ~xap() override;

    void RegisterNewMessageCallback(NewMessageCallback* oForm) { callback_ = oForm; }
    // Removes and returns the oldest received text, or "" when none waits.
    std::string GetMessage();

    bool FilterHeartbeats() const { return filterHeartbeats_; }
    void SetFilterHeartbeats(bool on) { filterHeartbeats_ = on; }
    const std::string& XapClass() const { return xapClass_; }
    void SetXapClass(std::string v) { xapClass_ = std::move(v); }
    const std::string& BroadcastAddress() const { return broadcastAddress_; }
    void SetBroadcastAddress(std::string v) { broadcastAddress_ = std::move(v); }
    const std::string& InterfaceAddress() const { return interfaceAddress_; }
    void SetInterfaceAddress(std::string v) { interfaceAddress_ = std::move(v); }
    const std::string& XapSource() const { return xapSource_; }
    void SetXapSource(std::string v);
    const std::string& XapTarget() const { return xapTarget_; }
    void SetXapTarget(std::string v);
    const std::string& XapUID() const { return xapUID_; }
    void SetXapUID(std::string v);

    // Binds the sockets; returns the port, -1 when no port was free, or the negated error number of
    // the interface socket's bind.
    int Init();
    // Sets the heartbeat timer from the interval in seconds and sends one heartbeat.
    void SendHeartbeat(long LongInterval);
    // At the orderly end, before the sockets close: the heartbeat once more with the class
    // "xap-hbeat.stop" (the last interval and the port as before), so that a hub stops relaying to the
    // port at once instead of after two intervals; the heartbeat timer stops. Sent once, and only when
    // the port was bound and announced.
    void SendHeartbeatStop();
    // Builds one message from an item list and broadcasts it; returns "".
    std::string SendXap(std::string_view sTarget, std::string_view sClass, std::string_view sSection,
                        std::string_view sData, std::string_view sSubaddress = {}, std::string_view sUID = {},
                        std::string_view sTargetSubaddress = {});
    void SendRawXap(std::string_view sMessage);
    // The form's unload: drops the receive queue, stops the timers and closes both sockets.
    void Unload();
    // Takes in every datagram that has already arrived, also those no arrival event has reported yet,
    // and hands the queue to the callback now (shutdown: nothing that arrived before it is lost).
    void TakeInArrived();

    // The receive queue's limit, in bytes of text plus kEntryCost for each entry: far above anything a
    // nested wait or a burst of normal traffic piles up; above it the oldest messages are dropped.
    static constexpr std::size_t kEntryCost = 64;
    std::size_t ReceiveQueueLimit = std::size_t{64} << 20;

    // Read-only views of the form's state, for the Gateway and tests.
    const std::string& HeaderPrefix() const { return headerPrefix_; }
    const std::string& HeartbeatText() const { return heartbeatText_; }
    const std::string& HeartbeatTail() const { return heartbeatTail_; }
    const std::string& BroadcastTarget() const { return broadcastTarget_; }
    const std::string& InterfaceIP() const { return interfaceIP_; }
    int XapPort() const { return xapPort_; }
    std::size_t QueuedCount() const { return receiveQueue_.size(); }
    Timer& ReceiveTimer() { return *receiveTimer_; }
    Timer& HBeatTimer() { return *hbeatTimer_; }

    // The interface addresses GetIP chooses from; the machine's own unless a test replaces them.
    std::function<std::vector<std::string>()> HostAddresses = LocalIPv4Addresses;
    // Turns BroadcastTarget into the address every send goes to; called once by Init.
    std::function<std::string(const std::string&)> ResolveHost = ResolveIPv4;
    std::string GetIP();

    // Receive-path entry, as the sockets' DataArrival events call it.
    void DataArrival(std::string&& datagram);

  private:
    void Wire();
    void RebuildHeartbeatText();
    void ReceiveTimer_Timer();
    // Makes room for an incoming entry of that cost by dropping the oldest, reporting it once.
    void KeepWithinLimit(std::size_t incoming);
    void HBeatTimer_Timer();

    Log& log_;
    std::unique_ptr<UdpPort> winsock1_;
    std::unique_ptr<UdpPort> winsock2_;
    std::unique_ptr<Timer> receiveTimer_;
    std::unique_ptr<Timer> hbeatTimer_;

    std::string xapSource_;
    std::string xapUID_;
    std::string xapTarget_;
    std::string xapClass_;
    std::string headerPrefix_;
    std::string broadcastAddress_ = "Default";
    std::string interfaceAddress_ = "Default";
    std::string broadcastTarget_;
    std::string broadcastIP_;  // broadcastTarget_ resolved once (a host name would block every send)
    std::string interfaceIP_;
    int xapPort_ = 0;
    std::string heartbeatText_;
    std::string heartbeatTail_;      // what follows the interval digits: the port line and the closing brace
    bool bound_ = false;             // Init bound both sockets, and Unload has not closed them
    std::string announcedInterval_;  // the interval digits of the last heartbeat; "" once stopped
    std::deque<std::string> receiveQueue_;
    std::size_t receiveQueueCost_ = 0;  // what the queue holds, counted as ReceiveQueueLimit counts it
    bool receiveQueueFull_ = false;     // dropping was reported; again only after the queue emptied
    NewMessageCallback* callback_ = nullptr;
    bool filterHeartbeats_ = true;
    std::int16_t heartbeatTicks_ = 0;
};

}  // namespace zn
