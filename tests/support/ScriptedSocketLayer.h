#pragma once

#include "SocketLayer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// A socket layer that plays a script, for testing the capture helper without
// the network: any step can be made to fail with a chosen code, receives
// deliver a queue of packets, "none ready yet" moments and failures, and
// every call is recorded.
//
// Handles count up from FirstHandle. The calls are recorded as "Socket 1001"
// (the handle returned, -1 on failure), "FirstHostAddress",
// "Bind 1001" ("Bind 1001 IPv6" for BindIpv4AndIpv6, which fails as Bind
// does), "ReceiveAll 1001", "TryReceive 1001" and "Close 1001"; WaitHandle
// is not recorded.
//
// WaitHandle gives one real descriptor (an eventfd) shared by all handles,
// readable exactly while the receive queue is not empty, so an event loop can
// wait on it; a "none ready" entry makes it readable too and then answers one
// receive with EAGAIN, as a spurious wake-up would.
class ScriptedSocketLayer final : public SocketLayer {
public:
    enum class Step { Socket, FirstHostAddress, Bind, ReceiveAll, Receive, Close };

    static constexpr int FirstHandle = 1001;

    ScriptedSocketLayer();
    ScriptedSocketLayer(const ScriptedSocketLayer&) = delete;
    ScriptedSocketLayer& operator=(const ScriptedSocketLayer&) = delete;
    ~ScriptedSocketLayer() override;

    // The next call of `step` fails with `errorCode`; for Receive, the next
    // receive, ahead of anything queued. Several calls queue several failures.
    void FailNext(Step step, int errorCode);

    void QueuePacket(std::vector<std::uint8_t> packet);
    void QueueNoneReady();
    void QueueFailure(int errorCode);
    std::size_t QueuedReceives() const { return receives.size(); }

    void SetHostAddress(Ipv4Address address) { hostAddress = address; }

    const std::vector<std::string>& Calls() const { return calls; }
    const std::set<int>& OpenHandles() const { return open; }
    // The address the last successful Bind of `handle` was given, if any.
    std::optional<Ipv4Address> BoundAddress(int handle) const;

    int Socket() override;
    std::optional<Ipv4Address> FirstHostAddress() override;
    int BindIpv4AndIpv6(int handle, Ipv4Address address) override;
    int Bind(int handle, Ipv4Address address) override;
    int ReceiveAll(int handle) override;
    int TryReceive(int handle, std::span<std::uint8_t> buffer) override;
    int WaitHandle(int handle) override;
    int Close(int handle) override;
    int LastError() const override { return lastError; }

private:
    struct Delivery {
        enum class Kind { Packet, NoneReady, Failure } kind;
        std::vector<std::uint8_t> packet;
        int errorCode = 0;
    };

    void Record(std::string call) { calls.push_back(std::move(call)); }
    bool TakeFailure(Step step);
    int Fail(int code);
    int Deliver(const char* name, int handle, std::span<std::uint8_t> buffer);
    int BindRecorded(int handle, Ipv4Address address);
    void UpdateReadiness();

    std::map<Step, std::deque<int>> failures;
    std::deque<Delivery> receives;
    std::vector<std::string> calls;
    std::set<int> open;
    std::map<int, Ipv4Address> bound;
    Ipv4Address hostAddress{{192, 0, 2, 1}};
    int nextHandle = FirstHandle;
    int lastError = 0;
    int readiness = -1;
};
