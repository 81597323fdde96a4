#include "StartUp.h"

#include "InstanceGuard.h"
#include "MessageBoxes.h"
#include "Unit1.h"
#include "VexmoraApplication.h"
#include "WindowOptions.h"
#include "WindowRights.h"

#include <memory>

namespace {

void WarnOfRunningCopy()
{
    ShowMessageBox(QStringLiteral("\n\n    该程序的一个实例正在运行!   \n\n"), QStringLiteral("警告"),
                   QMessageBox::NoIcon, QMessageBox::Ok);
}

} // namespace

int RunVexmora(int argc, char** argv)
{
    if (!DropWindowCapabilities())
        return 1;
    int status = 0;
    const auto options = TakeWindowOptions(argc, argv, status);
    if (!options)
        return status;

    // Claimed before anything else, so that of two copies starting together
    // exactly one gets past this line.
    const bool firstCopy = HoldInstanceName(InstanceName);

    VexmoraApplication application(argc, argv);
    if (!firstCopy) {
        WarnOfRunningCopy();
        return 0;
    }

    std::unique_ptr<TForm1> window;
    try {
        window = std::make_unique<TForm1>(*options);
        Form1 = window.get();
        Form1->show();
        application.exec();
    } catch (...) {
        ReportCurrentException();
    }
    Form1 = nullptr;
    return 0;
}
