#pragma once

#include "AnswerBox.h"
#include "CountingChannel.h"
#include "HelperOptions.h"
#include "ThoroughOptions.h"
#include "MessageBoxes.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

// What the window benches share: TForm1 on Qt's offscreen platform,
// capturing through the helper beside the program (../libexec/vexmora/) and
// counting what it hands over, under the rule `options` choose (the default
// rule unless they enable the thorough one), its boxes answered by AnswerBox
// (a failure report sets `failed`), and SIGINT or SIGTERM as the request to
// stop.
class WindowBench {
public:
    // The platform is chosen before the application object reads it.
    WindowBench(int& argc, char** argv, const ThoroughOptions& options = {})
        : application((UseOffscreenPlatform(), argc), argv), window(MakeChannel(options),
                                                                    options.enabled ? CaptureRule::Thorough
                                                                                    : CaptureRule::Default)
    {
        WatchMessageBoxes([this](QMessageBox& box) { AnswerBox(box, failed); });
        Form1 = &window;
        window.show();
        struct sigaction action{};
        action.sa_handler = [](int) { stopRequested = 1; };
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;
    ~WindowBench()
    {
        WatchMessageBoxes({});
        Form1 = nullptr;
    }

    // Clicks 启动 (Button1), which returns once the helper is set up: false
    // after a failure report; otherwise "ready" goes to standard error.
    bool Start()
    {
        window.Button1->click();
        if (failed)
            return false;
        std::fprintf(stderr, "ready\n");
        return true;
    }

    // Handles the window's events until the application ends. Once a stop
    // has been asked for, `stop` runs every 50 ms; it should close the window.
    void RunUntilStopped(const std::function<void(TForm1&)>& stop)
    {
        QTimer stopWatch;
        QObject::connect(&stopWatch, &QTimer::timeout, &window, [this, &stop] {
            if (stopRequested != 0)
                stop(window);
        });
        stopWatch.start(50);
        QApplication::exec();
    }

    // The addresses the helper handed over: one for every packet that
    // yields one.
    long long HandedOver() const { return channel->received; }

    bool failed = false;

private:
    static void UseOffscreenPlatform() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

    std::unique_ptr<CountingChannel> MakeChannel(const ThoroughOptions& options)
    {
        auto made = std::make_unique<CountingChannel>(HelperArgumentsOf(options));
        channel = made.get();
        return made;
    }

    inline static volatile std::sig_atomic_t stopRequested = 0;
    QApplication application;
    const CountingChannel* channel = nullptr;

public:
    TForm1 window;
};
