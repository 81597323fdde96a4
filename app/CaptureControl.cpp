// TForm1's capture handlers: the start, the capture loop, the stop and the
// failure report. The capture itself runs in the helper program, which hands
// the window the stream address of each packet; the window keeps the list.
#include "CaptureSession.h"
#include "HandOffMenu.h"
#include "MessageBoxes.h"
#include "ResultList.h"
#include "Unit1.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>

void TForm1::EndCapture()
{
    Capturing = false;
    Timer1->stop();
    capture->End();
}

CaptureSession& TForm1::Capture()
{
    return *capture;
}

// A fresh helper replaces the one before and sets the capture up; a step of
// it that fails comes back as its code. The window handles its events while
// the helper sets up; a start called off meanwhile has nothing to report.
void TForm1::Button1Click()
{
    // A loop that Timer1 ran during the wait would read a helper that has
    // not set up yet.
    Timer1->stop();
    const CaptureSession::Started started = capture->Start();
    if (started == CaptureSession::Started::CalledOff)
        return;
    const int result = started == CaptureSession::Started::Capturing ? 0 : -1;
    CheckSockError(result, "start");
    if (result == -1)
        return;
    HideCaptureNotice();
    Timer1->start();
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    Capturing = true;
    const std::uint64_t endsAtStart = capture->Ends();
    QElapsedTimer sinceEvents;
    while (Capturing) {
        // Handling the window's events costs a few microseconds even when
        // none wait, several times what an address costs: once per address,
        // a flood would outrun the loop. Addresses that follow each other
        // without a wait share one handling per slice; a wait handles them
        // anyway.
        if (!sinceEvents.isValid() || sinceEvents.nsecsElapsed() >= capture->EventSlice().count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            sinceEvents.start();
            if (capture->Ends() != endsAtStart)
                return;
        }
        const CaptureSession::Received received = capture->Receive(endsAtStart);
        using Kind = CaptureSession::Received::Kind;
        if (received.kind == Kind::Ended)
            return;
        if (received.kind == Kind::Failure) {
            CheckSockError(-1, "recv");
            return;
        }
        ListFound(received.address);
    }
}

void TForm1::Button2Click()
{
    Capturing = false;
    if (rule == CaptureRule::Thorough)
        FinishCapture();
}

void TForm1::FinishCapture()
{
    // The helper holds what the engine has not finished yet: an address
    // whose end has not arrived, a body still coming. Ended first, so that
    // the loop hands nothing on while the request's answers are listed.
    EndCapture();
    if (capture->RequestFinish() == -1) {
        // No helper runs, so nothing is held.
        if (capture->LastError() != EBADF)
            ReportFailure(static_cast<std::uint32_t>(capture->LastError()));
        return;
    }
    const std::uint64_t endsAtStart = capture->Ends();
    const auto deadline = std::chrono::steady_clock::now() + capture->FinishTime();
    for (;;) {
        const CaptureSession::Received received = capture->Receive(endsAtStart, deadline);
        using Kind = CaptureSession::Received::Kind;
        switch (received.kind) {
        case Kind::Address:
            ListFound(received.address);
            continue;
        case Kind::Ended:
            return;
        case Kind::TimedOut:
            // Busy or stuck rather than failed: what it handed over stays
            // listed and the window stays open.
            capture->Close();
            ShowCaptureNotice(QStringLiteral("捕获程序未能及时结束,已停止捕获"));
            return;
        case Kind::Failure:
            ReportFailure(static_cast<std::uint32_t>(capture->LastError()));
            return;
        }
    }
}

void TForm1::ListFound(std::string_view address)
{
    if (!Results().Holds(address) && !HandOff->HandedOn(address))
        Results().AppendLine(address);
}

void TForm1::ShowCaptureNotice(const QString& notice)
{
    if (!hiddenHint)
        hiddenHint = StatusPanel2->text();
    StatusPanel2->setText(notice);
}

void TForm1::HideCaptureNotice()
{
    if (hiddenHint)
        StatusPanel2->setText(*hiddenHint);
    hiddenHint.reset();
}

void TForm1::CheckSockError(std::int32_t result, std::string_view)
{
    if (result != -1)
        return;
    ReportFailure(static_cast<std::uint32_t>(capture->LastError()));
}

void TForm1::ReportFailure(std::uint32_t code)
{
    // Ended before the box opens: its event handling must neither run a
    // loop on the failed capture nor go on with the receive under way.
    EndCapture();
    ShowMessage(QStringLiteral("Error:") + QString::number(code));
    capture->Close();
    close();
}
