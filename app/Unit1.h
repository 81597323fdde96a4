#pragma once

#include "SaveDialog.h"
#include "ui_Unit1.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class CaptureChannel;
class CaptureSession;
class HandOffMenu;
class RecorderWindow;
class QCloseEvent;
class ResultList;
struct ThoroughOptions;

// The rule the capture follows: the default one (one address a packet, IPv4)
// or the thorough one (`vexmora --thorough`), whose 停止 first lists what the
// helper holds complete.
enum class CaptureRule { Default, Thorough };

// What the caption gains under the thorough rule: the title bar and the task
// bar show the mode, no control moves, and the caption before it stays as it
// is.
inline constexpr char16_t ThoroughCaptionSuffix[] = u" [全面]";

// The main window. Its controls, texts and the bindings of the buttons come
// from its stored layout, Unit1.ui, whose object names are the members below
// (Panel1, Button1, Button2, StatusBar1, Panel2, Memo2, Panel3, RichEdit1,
// Button3, Image1). The timer and the file dialog are no widgets the layout
// can hold, so they are members of their own with the stored settings.
class TForm1 : public QWidget, public Ui_TForm1 {
    Q_OBJECT

public:
    // Captures through the helper program beside the running one
    // (HelperProgramPath).
    explicit TForm1(QWidget* parent = nullptr);
    // Captures under `options`' rule, through the helper beside the running
    // one.
    explicit TForm1(const ThoroughOptions& options, QWidget* parent = nullptr);
    // Captures through `channel`.
    explicit TForm1(std::unique_ptr<CaptureChannel> channel, QWidget* parent = nullptr);
    // Captures through `channel` under `rule`.
    TForm1(std::unique_ptr<CaptureChannel> channel, CaptureRule rule, QWidget* parent = nullptr);
    ~TForm1() override;

    // Off, with an interval of 1 ms; its event runs Timer1Timer.
    QTimer* Timer1;
    // The save offer sets its filter and runs it.
    TSaveDialog* SaveDialog1;
    // The recordings started from the list, in a window of their own.
    RecorderWindow* Recorder;
    // The list's context menu and shortcuts for handing addresses on.
    HandOffMenu* HandOff;

    void CheckSockError(std::int32_t result, std::string_view stepName);

public slots:
    void Button2Click();
    void Timer1Timer();
    void Button1Click();

public:
    // The close query: every close of the window asks it first, and the
    // window stays open when it leaves CanClose false. While recordings run,
    // it first asks whether to stop them; No keeps the window open.
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    // The desktop session's question before log-off or shut-down: the same
    // close query, leaving the window open either way; `refuse` is called
    // when the query would keep the window open, which refuses the log-off.
    // Once the session has been let go, the close that ends the session does
    // not ask again about a list that has not grown since.
    void FormQueryEndSession(const std::function<void()>& refuse);

public slots:
    void Button3Click();

public:
    // The result list that Memo2 shows.
    ResultList& Results();

    bool Capturing = false;

    // Ends the capture at once for every running loop: clears Capturing,
    // stops Timer1 and wakes any receive waiting for an address, which then
    // hands nothing on. For an accepted close of the window, a failure report
    // and the end of the application.
    void EndCapture();
    CaptureSession& Capture();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // 停止 under the thorough rule: ends the capture loop, then lists what
    // the helper holds complete, waiting for it at most the session's
    // FinishTime. A helper that has not answered by then is ended; the list
    // stays as it is and the status bar says so.
    void FinishCapture();
    // A word about the capture in the status bar, in place of the hint there
    // until the next capture starts.
    void ShowCaptureNotice(const QString& notice);
    void HideCaptureNotice();
    // The failure report: ends the capture, shows Error:CODE, ends the
    // helper and closes the window.
    void ReportFailure(std::uint32_t code);
    // Adds a found address to the list unless it is there already or is what
    // the window itself handed on: a player's or the recorder's requests
    // pass the capture too, with the address as it was handed to them.
    void ListFound(std::string_view address);

    CaptureRule rule;
    std::unique_ptr<CaptureSession> capture;
    // The list's length when the session was last let go, if it was.
    std::optional<std::size_t> lengthLetGoForSession;
    // The status bar's hint while a notice stands in its place.
    std::optional<QString> hiddenHint;
};

// The one main window, set at start-up.
extern TForm1* Form1;
