// Runs the program's own start-up (RunVexmora) with nobody at the screen:
// every message box is written to standard error as one line, tab-separated,
//   box  caption  icon number  text with line feeds as \n  other windows shown
// (the other windows by object name, comma-separated), and answered at once;
// every file dialog is written as "dialog" and cancelled; every line the list
// gains is written as "listed", a tab and its bytes. The tests start
// this instead of the installed program, which has no such switch.
//
// usage: vexmora.test-launcher [--answer yes|no|cancel|ok] [--start]
//                              [--run-for SECONDS] [--results FILE] [vexmora options]
//   --answer   a box that has this button gets it; every other box gets its
//              default button, or is closed when it has none
//   --start    presses 启动 once the window shows; "capturing" goes to
//              standard error once the capture loop runs
//   --run-for  closes the window after SECONDS, as its close box does
//   --results  writes the list's exact bytes to FILE ("-": standard output)
//              when the application ends
// SIGTERM, SIGINT and SIGUSR1 close the window the same way, so the close
// query runs: with --answer no the save offer lets the window close; without,
// its default Yes opens the file dialog, which is cancelled, and the window
// stays open.
// The exit status is the program's, or 2 on wrong usage.

#include "MessageBoxes.h"
#include "ResultList.h"
#include "SaveDialog.h"
#include "StartUp.h"
#include "Unit1.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct LaunchOptions {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    bool start = false;
    std::optional<int> runForSeconds;
    std::optional<std::string> resultsPath;
};

// What the routines that run inside the application need; set once in main.
struct Launch {
    LaunchOptions options;
    bool started = false;
    bool reportedCapturing = false;
    std::size_t reportedLength = 0;
};
Launch* launch = nullptr;

volatile std::sig_atomic_t closeRequested = 0;

void RequestClose(int)
{
    closeRequested = 1;
}

void WriteLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString OtherWindows(const QWidget& box)
{
    QStringList names;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window != &box && window->isVisible())
            names << window->objectName();
    }
    return names.join(QLatin1Char(','));
}

void ReportAndAnswer(QMessageBox& box)
{
    QString text = box.text();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    WriteLine(QStringLiteral("box\t%1\t%2\t%3\t%4")
                  .arg(box.windowTitle())
                  .arg(static_cast<int>(box.icon()))
                  .arg(text, OtherWindows(box)));
    QAbstractButton* answer = box.button(launch->options.answer);
    if (answer == nullptr)
        answer = box.defaultButton();
    if (answer != nullptr)
        answer->click();
    else
        box.reject();
}

void ReportAndCancel(QFileDialog& dialog)
{
    WriteLine(QStringLiteral("dialog"));
    dialog.reject();
}

// Writes the lines the list gained since the last call.
void ReportNewLines(std::string_view text)
{
    while (launch->reportedLength < text.size()) {
        const std::string_view rest = text.substr(launch->reportedLength);
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        std::fputs("listed\t", stderr);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        launch->reportedLength += end == std::string_view::npos ? rest.size() : end + 2;
    }
    std::fflush(stderr);
}

void CloseWindow()
{
    if (Form1 != nullptr)
        Form1->close();
}

// Runs every few milliseconds, also inside the capture loop's own event
// handling, which is where the loop's state can be seen.
void Tick()
{
    if (closeRequested != 0) {
        closeRequested = 0;
        CloseWindow();
    }
    if (Form1 == nullptr || !Form1->isVisible())
        return;
    if (launch->options.start && !launch->started) {
        launch->started = true;
        Form1->Button1->click();
    }
    if (Form1->Capturing && !launch->reportedCapturing) {
        launch->reportedCapturing = true;
        WriteLine(QStringLiteral("capturing"));
    }
    ReportNewLines(Form1->Results().WholeText());
}

void WriteResults(const std::string& path)
{
    if (Form1 == nullptr)
        return;
    const std::string_view text = Form1->Results().WholeText();
    const bool toStandardOutput = path == "-";
    std::FILE* file = toStandardOutput ? stdout : std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = file != nullptr && (toStandardOutput ? std::fflush(file) : std::fclose(file)) == 0;
    if (!written || !closed)
        std::fprintf(stderr, "cannot write the list to %s\n", path.c_str());
}

// Called by the application object's constructor, before the program shows
// anything.
void SetUpInsideApplication()
{
    auto* ticks = new QTimer(qApp);
    QObject::connect(ticks, &QTimer::timeout, Tick);
    ticks->start(20);
    if (launch->options.runForSeconds)
        QTimer::singleShot(*launch->options.runForSeconds * 1000, qApp, CloseWindow);
    if (launch->options.resultsPath) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                         [] { WriteResults(*launch->options.resultsPath); });
    }
}

std::optional<QMessageBox::StandardButton> ButtonNamed(std::string_view name)
{
    if (name == "yes")
        return QMessageBox::Yes;
    if (name == "no")
        return QMessageBox::No;
    if (name == "cancel")
        return QMessageBox::Cancel;
    if (name == "ok")
        return QMessageBox::Ok;
    return std::nullopt;
}

std::optional<int> Seconds(const char* text)
{
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || seconds < 0 || seconds > 86400)
        return std::nullopt;
    return static_cast<int>(seconds);
}

[[noreturn]] void Usage()
{
    std::fputs("usage: vexmora.test-launcher [--answer yes|no|cancel|ok] [--start] [--run-for SECONDS]"
               " [--results FILE] [vexmora options]\n",
               stderr);
    std::exit(2);
}

// Takes the launcher's own options out of `argv`; the rest goes to the program.
LaunchOptions TakeOptions(int argc, char** argv, std::vector<char*>& rest)
{
    LaunchOptions options;
    rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--start") {
            options.start = true;
        } else if (option == "--answer") {
            const auto button = hasValue ? ButtonNamed(argv[++i]) : std::nullopt;
            if (!button)
                Usage();
            options.answer = *button;
        } else if (option == "--run-for") {
            options.runForSeconds = hasValue ? Seconds(argv[++i]) : std::nullopt;
            if (!options.runForSeconds)
                Usage();
        } else if (option == "--results") {
            if (!hasValue)
                Usage();
            options.resultsPath = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> programArguments;
    Launch state{TakeOptions(argc, argv, programArguments)};
    launch = &state;

    struct sigaction action{};
    action.sa_handler = RequestClose;
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1})
        sigaction(signal, &action, nullptr);

    WatchMessageBoxes(ReportAndAnswer);
    WatchSaveDialogs(ReportAndCancel);
    qAddPreRoutine(SetUpInsideApplication);
    return RunVexmora(static_cast<int>(programArguments.size()) - 1, programArguments.data());
}
