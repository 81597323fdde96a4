// The window's list under a flood of hostile addresses: TForm1 on Qt's
// offscreen platform is given ADDRESSES distinct addresses, each holding
// FEEDS line feeds, the way its capture loop lists what the helper hands
// over (a line the list holds already is not listed again), and shows them.
// It prints
//   resident-before KB    the window's resident memory, shown and idle
//   resident-after KB     the same once every address is listed and shown
//   peak KB               VmHWM
//   shown-ms MS           from the first address to the list shown
//   cpu-ms MS             the processor time the process spent meanwhile
//   lines N               the lines the list holds
//   full yes|no           whether its bound refused some
//
// usage: WindowListFlood [ADDRESSES [FEEDS]]   (defaults 3000 and 1300)

#include "ResultList.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

long StatusKilobytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

long long CpuMilliseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto milliseconds = [](const timeval& time) {
        return static_cast<long long>(time.tv_sec) * 1000 + time.tv_usec / 1000;
    };
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

std::string FloodAddress(int number, int feeds)
{
    return "mms://flood.example/" + std::to_string(number) + std::string(static_cast<std::size_t>(feeds), '\n')
           + ".wmv";
}

long Lines(std::string_view text)
{
    long lines = 0;
    for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", end + 2))
        ++lines;
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    const int addresses = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int feeds = argc > 2 ? std::atoi(argv[2]) : 1300;
    if (addresses <= 0 || feeds < 0) {
        std::fprintf(stderr, "usage: WindowListFlood [ADDRESSES [FEEDS]]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int applicationArgc = 1;
    QApplication application(applicationArgc, argv);
    TForm1 window;
    window.show();
    QApplication::processEvents();
    const long before = StatusKilobytes("VmRSS");

    const long long cpuBefore = CpuMilliseconds();
    QElapsedTimer clock;
    clock.start();
    ResultList& list = window.Results();
    for (int number = 0; number < addresses; ++number) {
        const std::string address = FloodAddress(number, feeds);
        if (!list.Holds(address))
            list.AppendLine(address);
        // The capture loop runs from the event loop, which paints between addresses.
        QApplication::processEvents();
    }
    window.repaint();
    QApplication::processEvents();
    const long long shown = clock.elapsed();
    const long long cpu = CpuMilliseconds() - cpuBefore;

    std::printf("resident-before %ld\nresident-after %ld\npeak %ld\nshown-ms %lld\ncpu-ms %lld\nlines %ld\nfull %s\n",
                before, StatusKilobytes("VmRSS"), StatusKilobytes("VmHWM"), shown, cpu, Lines(list.WholeText()),
                list.Full() ? "yes" : "no");
    return 0;
}
