#include "PrivateNetwork.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int CheckedOpen(const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        ThrowErrno(path);
    return fd;
}

ifreq RequestFor(const std::string& name)
{
    if (name.size() >= IFNAMSIZ)
        throw std::invalid_argument("interface name too long: " + name);
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    return request;
}

sockaddr InetAddress(Ipv4Address address)
{
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    std::memcpy(&inet.sin_addr, address.octets.data(), address.octets.size());
    sockaddr result{};
    std::memcpy(&result, &inet, sizeof inet);
    return result;
}

Ipv4Address Netmask(int prefixLength)
{
    const std::uint32_t bits = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
    return {{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
             static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)}};
}

// Interface settings go through an ioctl on any socket of the namespace.
void InterfaceControl(unsigned long command, ifreq& request, const char* what)
{
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        ThrowErrno("socket");
    const int result = ioctl(control, command, &request);
    const int error = errno;
    close(control);
    if (result != 0) {
        errno = error;
        ThrowErrno(std::string(what) + " " + request.ifr_name);
    }
}

void SetInterfaceUp(const std::string& name, bool up)
{
    ifreq request = RequestFor(name);
    InterfaceControl(SIOCGIFFLAGS, request, "SIOCGIFFLAGS");
    if (up)
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    else
        request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    InterfaceControl(SIOCSIFFLAGS, request, "SIOCSIFFLAGS");
}

void CarryPackets(const std::stop_token& stop, int a, int b)
{
    std::vector<std::uint8_t> packet(65536);
    pollfd ends[] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop.stop_requested()) {
        if (poll(ends, 2, 10) <= 0)
            continue;
        for (const auto& [from, to] : {std::pair{0, b}, std::pair{1, a}}) {
            if ((ends[from].revents & POLLIN) == 0)
                continue;
            const ssize_t length = read(ends[from].fd, packet.data(), packet.size());
            // A packet the other end refuses is lost, as on a real cable.
            if (length > 0) {
                [[maybe_unused]] const ssize_t written =
                    write(to, packet.data(), static_cast<std::size_t>(length));
            }
        }
    }
}

} // namespace

std::string WhyNoPrivateNetwork()
{
    if (geteuid() != 0)
        return "needs root to create network namespaces and packet sockets";
    return {};
}

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

NetworkNamespace::NetworkNamespace()
{
    original = CheckedOpen("/proc/thread-self/ns/net", O_RDONLY);
    if (unshare(CLONE_NEWNET) != 0)
        ThrowErrno("unshare(CLONE_NEWNET)");
    own = CheckedOpen("/proc/thread-self/ns/net", O_RDONLY);
    SetInterfaceUp("lo", true);
}

NetworkNamespace::~NetworkNamespace()
{
    setns(original, CLONE_NEWNET);
    close(own);
    close(original);
}

void NetworkNamespace::Enter() const
{
    if (setns(own, CLONE_NEWNET) != 0)
        ThrowErrno("setns");
}

void NetworkNamespace::Leave() const
{
    if (setns(original, CLONE_NEWNET) != 0)
        ThrowErrno("setns");
}

HostNameNamespace::HostNameNamespace(const std::string& hostName)
{
    original = CheckedOpen("/proc/thread-self/ns/uts", O_RDONLY);
    if (unshare(CLONE_NEWUTS) != 0)
        ThrowErrno("unshare(CLONE_NEWUTS)");
    if (sethostname(hostName.data(), hostName.size()) != 0)
        ThrowErrno("sethostname");
}

HostNameNamespace::~HostNameNamespace()
{
    setns(original, CLONE_NEWUTS);
    close(original);
}

void TunInterface::Create()
{
    fd = CheckedOpen("/dev/net/tun", O_RDWR);
    ifreq request = RequestFor(name);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(fd, TUNSETIFF, &request) != 0)
        ThrowErrno("TUNSETIFF " + name);
}

TunInterface::TunInterface(std::string interfaceName, const char* ipv6Address, int prefixLength)
    : name(std::move(interfaceName))
{
    Create();
    in6_ifreq request{};
    if (inet_pton(AF_INET6, ipv6Address, &request.ifr6_addr) != 1)
        throw std::invalid_argument(std::string("not an IPv6 address: ") + ipv6Address);
    request.ifr6_prefixlen = static_cast<std::uint32_t>(prefixLength);
    request.ifr6_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
    const int control = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        ThrowErrno("socket(AF_INET6)");
    const int result = ioctl(control, SIOCSIFADDR, &request);
    const int error = errno;
    close(control);
    if (result != 0) {
        errno = error;
        ThrowErrno("SIOCSIFADDR " + std::string(ipv6Address) + " " + name);
    }
    SetInterfaceUp(name, true);
}

TunInterface::TunInterface(std::string interfaceName, Ipv4Address address, int prefixLength)
    : name(std::move(interfaceName))
{
    Create();
    ifreq request = RequestFor(name);
    request.ifr_addr = InetAddress(address);
    InterfaceControl(SIOCSIFADDR, request, "SIOCSIFADDR");
    request = RequestFor(name);
    request.ifr_netmask = InetAddress(Netmask(prefixLength));
    InterfaceControl(SIOCSIFNETMASK, request, "SIOCSIFNETMASK");
    SetInterfaceUp(name, true);
}

TunInterface::~TunInterface()
{
    close(fd);
}

void TunInterface::Inject(std::span<const std::uint8_t> packet) const
{
    if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
        ThrowErrno("write to " + name);
}

void TunInterface::SetUp(bool up) const
{
    SetInterfaceUp(name, up);
}

int TunInterface::Promiscuity() const
{
    const std::string command = "ip -d link show dev " + name;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr)
        ThrowErrno(command);
    std::string text;
    for (char chunk[512]; std::fgets(chunk, sizeof chunk, output) != nullptr;)
        text += chunk;
    pclose(output);
    const auto at = text.find("promiscuity ");
    if (at == std::string::npos)
        throw std::runtime_error("no promiscuity in: " + text);
    return std::atoi(text.c_str() + at + std::strlen("promiscuity "));
}

TunWire::TunWire(const TunInterface& a, const TunInterface& b)
    : carrier(CarryPackets, a.Descriptor(), b.Descriptor())
{
}

int RunInChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0)
        ThrowErrno("fork");
    if (child == 0)
        _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

sockaddr_in SocketAddress(Ipv4Address address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::memcpy(&result.sin_addr, address.octets.data(), address.octets.size());
    return result;
}
