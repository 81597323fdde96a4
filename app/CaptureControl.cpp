#include "CaptureControl.h"

#include "LinuxSocketLayer.h"
#include "MessageBoxes.h"
#include "StreamAddressExtractor.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

int CaptureSocket = -1;
std::array<std::uint8_t, 65536> RecvBuffer{};

namespace {

SocketLayer* installedLayer = nullptr;

std::chrono::nanoseconds eventSlice = DefaultEventSlice;

// Counts the ends of the capture. A loop notes it when it begins and ends as
// soon as it changes: Capturing alone cannot tell, since a start after the
// end may run a fresh loop, which sets Capturing again, nested inside one
// that must end.
std::uint64_t captureEnds = 0;

// A receive's wait for the next packet: an event loop, so the window keeps
// handling its events, until the socket turns readable or the wait is called
// off. Waits nest when a loop runs inside another's wait; only the innermost
// watches its socket, since outer ones cannot act before it returns, and
// each called-off wait tries its receive again once control is back in it.
// A wait can also end for neither reason: when the application quits, every
// event loop ends, and a new one returns at once.
class PacketWait {
public:
    explicit PacketWait(int descriptor);
    PacketWait(const PacketWait&) = delete;
    PacketWait& operator=(const PacketWait&) = delete;
    ~PacketWait();

    // False when the wait ended without being woken or called off.
    bool Run()
    {
        loop.exec();
        return woken;
    }
    // Disables the notifier first: its descriptor may be closed next.
    void CallOff();

private:
    void Wake();

    QEventLoop loop;
    QSocketNotifier notifier;
    bool woken = false;
};

std::vector<PacketWait*> waits;

void CallOffWaits()
{
    for (PacketWait* wait : waits)
        wait->CallOff();
}

PacketWait::PacketWait(int descriptor) : notifier(descriptor, QSocketNotifier::Read)
{
    CallOffWaits();
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [this] { Wake(); });
    waits.push_back(this);
}

PacketWait::~PacketWait()
{
    std::erase(waits, this);
}

void PacketWait::Wake()
{
    woken = true;
    loop.quit();
}

void PacketWait::CallOff()
{
    notifier.setEnabled(false);
    Wake();
}

// Takes the next packet from the socket CaptureSocket holds at each try into
// RecvBuffer. While none is ready the window's events are handled; a start
// meanwhile calls the wait off, so the next try reads the new socket. Empty
// when the capture ended during the wait: no packet, nothing to report.
std::optional<int> ReceivePacket(TForm1& form, std::uint64_t endsAtStart)
{
    SocketLayer& layer = CaptureLayer();
    const auto capacity = std::span(RecvBuffer).first(RecvBuffer.size() - 1);
    for (;;) {
        const int handle = CaptureSocket;
        const int length = layer.TryReceive(handle, capacity);
        if (length != -1 || layer.LastError() != EAGAIN)
            return length;
        const int descriptor = layer.WaitHandle(handle);
        if (descriptor == -1)
            return -1;
        if (!PacketWait(descriptor).Run())
            EndCapture(form);
        if (captureEnds != endsAtStart)
            return std::nullopt;
    }
}

// A start replaces the capture socket, which would otherwise stay open and
// promiscuous until the process ends. Waits on it are called off before it
// closes and watch the new socket when they resume.
void ReleaseCaptureSocket(SocketLayer& layer)
{
    CallOffWaits();
    if (CaptureSocket != -1)
        layer.Close(CaptureSocket);
}

} // namespace

SocketLayer& CaptureLayer()
{
    if (installedLayer != nullptr)
        return *installedLayer;
    static LinuxSocketLayer linuxLayer;
    return linuxLayer;
}

void UseSocketLayer(SocketLayer* layer)
{
    installedLayer = layer;
}

void SetEventSlice(std::chrono::nanoseconds slice)
{
    eventSlice = slice;
}

void EndCapture(TForm1& form)
{
    ++captureEnds;
    form.Capturing = false;
    form.Timer1->stop();
    CallOffWaits();
}

// The socket layer needs no start-up on Linux, so the start begins with the
// socket itself.
void TForm1::Button1Click()
{
    SocketLayer& layer = CaptureLayer();
    const auto failed = [this](int result, std::string_view stepName) {
        CheckSockError(result, stepName);
        return result == -1;
    };
    ReleaseCaptureSocket(layer);
    CaptureSocket = layer.Socket();
    if (failed(CaptureSocket, "socket"))
        return;
    // gethostname leaves a name that fills all 255 bytes unterminated; the
    // 256th byte stays zero.
    std::array<char, 256> hostName{};
    if (failed(layer.HostName(std::span(hostName).first(255)), "gethostname"))
        return;
    const auto address = layer.FirstHostAddress(hostName.data());
    if (failed(address ? 0 : -1, "gethostbyname"))
        return;
    if (failed(layer.Bind(CaptureSocket, *address), "bind"))
        return;
    if (failed(layer.ReceiveAll(CaptureSocket), "Ioctl"))
        return;
    Timer1->start();
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    Capturing = true;
    const std::uint64_t endsAtStart = captureEnds;
    QElapsedTimer sinceEvents;
    while (Capturing) {
        // Handling the window's events costs a few microseconds even when
        // none wait, several times what a packet costs: once per packet, a
        // flood would outrun the loop. Packets that follow each other without
        // a wait share one handling per slice; a wait handles them anyway.
        if (!sinceEvents.isValid() || sinceEvents.nsecsElapsed() >= eventSlice.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sinceEvents.start();
            if (captureEnds != endsAtStart)
                return;
        }
        const std::optional<int> length = ReceivePacket(*this, endsAtStart);
        if (!length)
            return;
        CheckSockError(*length, "recv");
        if (*length == -1)
            return;
        DecodePacket(RecvBuffer.data(), *length, Results());
    }
}

void TForm1::Button2Click()
{
    Capturing = false;
}

void TForm1::CheckSockError(std::int32_t result, std::string_view)
{
    if (result != -1)
        return;
    SocketLayer& layer = CaptureLayer();
    const auto code = static_cast<std::uint32_t>(layer.LastError());
    // Ended before the box opens: its event handling must neither run a
    // loop on the failed socket nor go on with the receive under way.
    EndCapture(*this);
    ShowMessage(QStringLiteral("Error:") + QString::number(code));
    layer.Close(CaptureSocket);
    close();
}
