#include "Unit1.h"

#include "CaptureSession.h"
#include "HelperOptions.h"
#include "HandOffMenu.h"
#include "HelperProcess.h"
#include "MessageBoxes.h"
#include "RecorderWindow.h"
#include "ResultMemo.h"
#include "SaveResults.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>

#include <cstddef>
#include <memory>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

// What the layout format cannot hold: a top-level window's place, its title
// bar buttons, and the components that are no widgets.
void FinishLoading(TForm1& form)
{
    form.move(351, 135);
    form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                        | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                        | Qt::WindowCloseButtonHint);
    form.Timer1->setInterval(1);
    QObject::connect(form.Timer1, &QTimer::timeout, &form, &TForm1::Timer1Timer);
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager& manager) {
                         // Without the session's leave no question may be
                         // asked, and the session ends regardless.
                         if (manager.allowsInteraction())
                             form.FormQueryEndSession([&manager] { manager.cancel(); });
                     });
}

// Any stream address with its CR LF is longer, so a text this short holds
// nothing worth a question.
constexpr std::size_t NothingToSaveLength = 4;

// The Yes answer. True once the list is saved; false when the user cancelled
// the file dialog or the file could not be written, so that the list, which
// lives nowhere else, is not lost by closing.
bool SaveResultsAs(TSaveDialog& dialog, std::string_view text)
{
    dialog.setNameFilter(QStringLiteral("*.TXT (*.TXT)"));
    if (!dialog.Execute())
        return false;
    if (WriteWholeFile(ResultsFileName(dialog.FileName), text))
        return true;
    ShowMessage(SaveFailedText);
    return false;
}

// False when the user keeps the running recordings, and so the window.
bool LetRecordingsStop(const RecorderWindow& recorder)
{
    const int running = recorder.RunningCount();
    if (running == 0)
        return true;
    return ShowMessageBox(QStringLiteral("还有 %1 个录制正在进行，停止录制吗?").arg(running),
                          QStringLiteral("Confirm"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace

TForm1::TForm1(QWidget* parent) : TForm1(std::make_unique<HelperProcess>(HelperProgramPath()), parent)
{
}

TForm1::TForm1(const ThoroughOptions& options, QWidget* parent)
    : TForm1(std::make_unique<HelperProcess>(HelperProgramPath(), HelperArgumentsOf(options)),
             options.enabled ? CaptureRule::Thorough : CaptureRule::Default, parent)
{
}

TForm1::TForm1(std::unique_ptr<CaptureChannel> channel, QWidget* parent)
    : TForm1(std::move(channel), CaptureRule::Default, parent)
{
}

TForm1::TForm1(std::unique_ptr<CaptureChannel> channel, CaptureRule captureRule, QWidget* parent)
    : QWidget(parent), Timer1(new QTimer(this)), SaveDialog1(new TSaveDialog(this)), rule(captureRule),
      capture(std::make_unique<CaptureSession>(std::move(channel), [this] { EndCapture(); }))
{
    // The layout's picture and icon live in the library's resources, which a
    // static library must register itself.
    Q_INIT_RESOURCE(vexmora);
    setupUi(this);
    FinishLoading(*this);
    // Said where the capture goes on undisturbed: a box would stop it.
    Memo2->WhenFull([this] { StatusPanel2->setText(QStringLiteral("列表已满,其后的地址不再列出")); });
    if (rule == CaptureRule::Thorough)
        setWindowTitle(windowTitle() + QString::fromUtf16(ThoroughCaptionSuffix));
    Recorder = new RecorderWindow(this);
    HandOff = new HandOffMenu(*Memo2, *Recorder, *this);
}

TForm1::~TForm1() = default;

void TForm1::FormCloseQuery(QObject*, bool& CanClose)
{
    if (!LetRecordingsStop(*Recorder)) {
        CanClose = false;
        return;
    }
    if (Results().TextLength() <= NothingToSaveLength)
        return;
    const QMessageBox::StandardButton answer =
        ShowMessageBox(QStringLiteral("是否保存结果?"), QStringLiteral("Confirm"),
                       QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                       QMessageBox::Yes, QMessageBox::Cancel);
    switch (answer) {
    case QMessageBox::Yes:
        CanClose = SaveResultsAs(*SaveDialog1, Results().WholeText());
        return;
    case QMessageBox::No:
        CanClose = true;
        return;
    default:
        CanClose = false;
        return;
    }
}

void TForm1::FormQueryEndSession(const std::function<void()>& refuse)
{
    bool CanClose = true;
    FormCloseQuery(this, CanClose);
    if (!CanClose) {
        lengthLetGoForSession.reset();
        refuse();
        return;
    }
    lengthLetGoForSession = Results().TextLength();
}

void TForm1::Button3Click()
{
    close();
}

ResultList& TForm1::Results()
{
    return *Memo2;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    // A session that ends after its question was answered quits the
    // application, which closes the window once more; the list it would ask
    // about has been answered for already.
    if (lengthLetGoForSession != Results().TextLength())
        FormCloseQuery(this, CanClose);
    event->setAccepted(CanClose);
    // A capture loop running below this event would otherwise hold the
    // application open until its next address.
    if (CanClose) {
        EndCapture();
        Recorder->StopAll();
    }
}
