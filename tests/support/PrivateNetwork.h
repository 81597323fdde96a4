#pragma once

#include "SocketLayer.h"

#include <cstdint>
#include <netinet/in.h>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Network namespaces and tun interfaces that a test makes for itself, so its
// traffic never leaves them. The namespaces have no name: the kernel discards
// each once nothing refers to it, whatever happens to the test.

// Why this process cannot make private networks (it needs root), or empty.
std::string WhyNoPrivateNetwork();

// True when a test that cannot run must fail rather than skip (env CI=true).
bool UnderCi();

// Skips a test that cannot run for `why`, or fails it under CI, where every
// test must run.
#define SKIP_OR_FAIL_UNDER_CI(why)                                                     \
    do {                                                                               \
        if (UnderCi())                                                                 \
            FAIL() << (why) << " (CI=true: this test must run)";                       \
        GTEST_SKIP() << (why);                                                         \
    } while (false)

// Skips, or under CI fails, a test that needs private networks it cannot make.
#define REQUIRE_PRIVATE_NETWORK()                                                      \
    if (const std::string whyNoNetwork = WhyNoPrivateNetwork(); !whyNoNetwork.empty()) \
    SKIP_OR_FAIL_UNDER_CI(whyNoNetwork)

// A fresh network namespace with its loopback up. Constructing it moves the
// calling thread into it; Enter and Leave move between it and the namespace
// the thread was in before; destroying it leaves it.
class NetworkNamespace {
public:
    NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;
    ~NetworkNamespace();

    void Enter() const;
    void Leave() const;

private:
    int original = -1;
    int own = -1;
};

// A fresh UTS namespace whose host name is `hostName`, for the calling thread
// and the processes it starts from now on, until the object goes.
class HostNameNamespace {
public:
    explicit HostNameNamespace(const std::string& hostName);
    HostNameNamespace(const HostNameNamespace&) = delete;
    HostNameNamespace& operator=(const HostNameNamespace&) = delete;
    ~HostNameNamespace();

private:
    int original = -1;
};

// A tun interface in the calling thread's namespace, up, with an address:
// what the test injects arrives on the interface as received from outside;
// what the kernel sends out of it, the test can read.
class TunInterface {
public:
    TunInterface(std::string name, Ipv4Address address, int prefixLength);
    // Up, with only the IPv6 address `address` ("2001:db8::1") and no IPv4
    // address.
    TunInterface(std::string name, const char* ipv6Address, int prefixLength);
    TunInterface(const TunInterface&) = delete;
    TunInterface& operator=(const TunInterface&) = delete;
    ~TunInterface();

    const std::string& Name() const { return name; }
    int Descriptor() const { return fd; }
    void Inject(std::span<const std::uint8_t> packet) const;
    // Only from the namespace the interface lives in.
    void SetUp(bool up) const;
    // How many holders keep the interface promiscuous; SIOCGIFFLAGS shows
    // only promiscuity set through the flags themselves, so ask `ip`.
    int Promiscuity() const;

private:
    void Create();

    std::string name;
    int fd = -1;
};

// Joins two tun interfaces (in different namespaces) like a cable: a thread
// hands each packet that one sends to the other as received.
class TunWire {
public:
    TunWire(const TunInterface& a, const TunInterface& b);

private:
    std::jthread carrier;
};

// Runs `body` in a forked child and returns its exit status (0-255), or -1
// when the child did not exit normally.
int RunInChild(const std::function<int()>& body);

// The socket address of `address` and `port`, for connect and bind.
sockaddr_in SocketAddress(Ipv4Address address, std::uint16_t port);
