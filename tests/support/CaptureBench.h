#pragma once

#include "CaptureSession.h"
#include "MessageBoxes.h"
#include "ResultList.h"
#include "ScriptedCaptureChannel.h"
#include "Unit1.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A message box as the watcher found it open.
struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Counts the close requests a window gets, accepted or not.
class CloseCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++count;
        return false;
    }
};

// A shown window that captures through a scripted helper, or through
// `channel` when one is given, under `rule`. Its message
// boxes are recorded and answered (No where a question offers it, so a save
// offer writes nothing), and the close requests it gets are counted.
class CaptureBench {
public:
    explicit CaptureBench(std::unique_ptr<CaptureChannel> channel = nullptr, CaptureRule rule = CaptureRule::Default)
    {
        if (!channel) {
            auto scripted = std::make_unique<ScriptedCaptureChannel>();
            helper = scripted.get();
            channel = std::move(scripted);
        }
        WatchMessageBoxes([this](QMessageBox& box) { Answer(box); });
        window = std::make_unique<TForm1>(std::move(channel), rule);
        window->Capture().SetEventSlice(std::chrono::nanoseconds::zero());
        Form1 = window.get();
        window->installEventFilter(&closes);
        window->show();
    }

    ~CaptureBench()
    {
        actions.clear();
        Form1 = nullptr;
        window.reset();
        WatchMessageBoxes({});
    }

    void Start() { window->Button1->click(); }
    void Stop() { window->Button2->click(); }

    // Lets Timer1's event run the capture loop; returns once every loop has
    // returned. A loop still running after 10 s fails the test and is ended.
    void RunCapture()
    {
        ASSERT_TRUE(window->Timer1->isActive());
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the capture loop did not end";
            window->EndCapture();
        });
        watchdog.start(10000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->Timer1->isActive(); }, 10000));
    }

    // Runs `action` once, from the event handling, as soon as `ready` holds.
    void When(std::function<bool()> ready, std::function<void()> action)
    {
        auto poll = std::make_unique<QTimer>();
        QTimer* timer = poll.get();
        QObject::connect(timer, &QTimer::timeout, [timer, ready = std::move(ready), action = std::move(action)] {
            if (!ready())
                return;
            timer->stop();
            action();
        });
        timer->start(1);
        actions.push_back(std::move(poll));
    }

    // Runs `action` once, right after `line` has been added to the list:
    // inside the pass that handed its packet over.
    void AfterLine(const std::string& line, std::function<void()> action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(window->Memo2, &QPlainTextEdit::textChanged, window.get(),
                         [this, line, done, action = std::move(action)] {
                             if (*done || !Holds(line))
                                 return;
                             *done = true;
                             action();
                         });
    }

    // Clicks `button` at the next event handling, as the user would.
    void ClickSoon(QPushButton* button) { QTimer::singleShot(0, button, &QPushButton::click); }

    // The tries to take an address from helper number `started`.
    long Receives(int started) const
    {
        const std::string call = "TryNextAddress " + std::to_string(started);
        return std::count(helper->Calls().begin(), helper->Calls().end(), call);
    }

    bool Called(const std::string& call) const
    {
        return std::find(helper->Calls().begin(), helper->Calls().end(), call) != helper->Calls().end();
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string_view text = window->Results().WholeText();
        for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n")) {
            lines.emplace_back(text.substr(0, end));
            text.remove_prefix(end + 2);
        }
        return lines;
    }

    bool Holds(const std::string& line) const
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The scripted helper, owned by the window; none for a given channel.
    ScriptedCaptureChannel* helper = nullptr;
    std::unique_ptr<TForm1> window;
    std::vector<ShownBox> boxes;
    CloseCounter closes;

private:
    void Answer(QMessageBox& box)
    {
        boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons()});
        if (QAbstractButton* no = box.button(QMessageBox::No))
            no->click();
        else if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->click();
        else
            box.reject();
    }

    std::vector<std::unique_ptr<QTimer>> actions;
};
