#include "ListenerOwner.h"

#include "Descriptor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool AskForListeners(int diagnostics)
{
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1U << TCP_LISTEN;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(diagnostics, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel)
           == static_cast<ssize_t>(sizeof message);
}

// The owner that one socket's record names, when its name is `wanted`. Its
// attributes follow the record's fixed part, each aligned to 4 bytes.
std::optional<uid_t> OwnerIfNamed(const nlmsghdr& record, std::string_view wanted)
{
    const std::size_t start = NLMSG_LENGTH(sizeof(unix_diag_msg));
    if (record.nlmsg_len < start)
        return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(&record);
    bool named = false;
    std::optional<uid_t> owner;
    for (std::size_t at = NLMSG_ALIGN(start); record.nlmsg_len - at >= sizeof(rtattr);) {
        rtattr attribute{};
        std::memcpy(&attribute, bytes + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > record.nlmsg_len - at)
            break;
        const char* payload = bytes + at + sizeof attribute;
        const std::size_t size = attribute.rta_len - sizeof attribute;
        if (attribute.rta_type == UNIX_DIAG_NAME)
            named = std::string_view(payload, size) == wanted;
        else if (attribute.rta_type == UNIX_DIAG_UID && size == sizeof(std::uint32_t)) {
            std::uint32_t uid = 0;
            std::memcpy(&uid, payload, sizeof uid);
            owner = uid;
        }
        at += RTA_ALIGN(attribute.rta_len);
        if (at > record.nlmsg_len)
            break;
    }
    return named ? owner : std::nullopt;
}

} // namespace

std::optional<uid_t> AbstractListenerOwner(std::string_view name)
{
    const Descriptor diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics.Valid() || !AskForListeners(diagnostics.Get()))
        return std::nullopt;
    const std::string wanted = std::string(1, '\0').append(name);
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t received = 0;
        do
            received = ::recv(diagnostics.Get(), buffer, sizeof buffer, 0);
        while (received < 0 && errno == EINTR);
        if (received <= 0)
            return std::nullopt;
        auto left = static_cast<unsigned>(received);
        for (auto* record = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(record, left);
             record = NLMSG_NEXT(record, left)) {
            if (record->nlmsg_type == NLMSG_DONE || record->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (const auto owner = OwnerIfNamed(*record, wanted))
                return owner;
        }
    }
}
