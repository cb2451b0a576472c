// ValveSwitch: the one way the gateway's parts switch valves. xAP BSC commands, the status page, MQTT and
// scripts all switch through it, so the ON limit, the run-time limit and whatever else watches the valves
// see every switch the same way, whoever asked for it. Valve control is the one implementation.
#pragma once

namespace zn {

class ValveSwitch {
  public:
    virtual ~ValveSwitch() = default;
    // Switches the valve with that UID; returns after its status reply or 1 s: runs a nested event loop,
    // in which it may run again for another valve.
    virtual void SetZonvelZone(long uid, bool on) = 0;
    // Every valve off. May run a nested event loop (the commands are sent).
    virtual void ZonvelAllOff() = 0;
};

}  // namespace zn
