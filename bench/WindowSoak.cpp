// The window's capture under a long flood: TForm1 on Qt's offscreen platform,
// started by a click on 启动 (Button1) on the host's first address through the
// capture helper (found beside this program, at ../libexec/vexmora/), its loop
// run by Timer1's event. While it runs, a timer of the window's own event
// handling writes a line each second to standard output,
//   heartbeat MS
// MS being the milliseconds since the capture started, so a stalled loop shows
// as a gap. On SIGINT or SIGTERM it clicks 停止 (Button2), closes the window
// (answering No to the save offer), and prints
//   handed-over N
//   lines L
// (N: the addresses the helper handed over, one for every packet that yields
// one) and writes the result list to LINES_FILE, one address a line (LF). "ready"
// goes to stderr once the capture is started. Any other message box is
// written to stderr and ends the program with status 1.
//
// usage: WindowSoak LINES_FILE [WINDOW OPTION]...
//   the window's options (vexmora --help), such as --thorough and its bounds

#include "ResultList.h"
#include "WindowBench.h"
#include "WindowOptions.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string_view>
#include <variant>

namespace {

// The list, one address a line (LF); the number of lines, or -1.
long WriteLines(const ResultList& results, const char* path)
{
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::perror(path);
        return -1;
    }
    long lines = 0;
    std::string_view text = results.WholeText();
    for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n"), ++lines) {
        std::fprintf(file, "%.*s\n", static_cast<int>(end), text.data());
        text.remove_prefix(end + 2);
    }
    std::fclose(file);
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: WindowSoak LINES_FILE [WINDOW OPTION]...\n");
        return 2;
    }
    QStringList options{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    const auto chosen = WindowOptionsOf(options);
    if (const auto* exit = std::get_if<WindowExit>(&chosen)) {
        std::fprintf(stderr, "%s", exit->text.c_str());
        return exit->status;
    }
    int applicationArgc = 1;
    WindowBench bench(applicationArgc, argv, std::get<ThoroughOptions>(chosen));
    if (!bench.Start())
        return 1;
    QElapsedTimer clock;
    clock.start();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, &bench.window, [&clock] {
        std::printf("heartbeat %lld\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
    });
    heartbeat.start(1000);
    bench.RunUntilStopped([](TForm1& window) {
        window.Button2->click();
        window.close();
    });
    heartbeat.stop();
    std::printf("handed-over %lld\nlines %ld\n", bench.HandedOver(), WriteLines(bench.window.Results(), argv[1]));
    return bench.failed ? 1 : 0;
}
