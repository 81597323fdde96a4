// Qt's own texts on a Chinese desktop: the buttons of the save question and
// the save dialog come from Qt's translations for the user's locale. The
// application object is made here, not by a shared main, because Qt reads
// the system locale once, when it is first asked.

#include "CloseScript.h"
#include "PrivateNetwork.h"
#include "ScopedVariable.h"
#include "VexmoraApplication.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

class ChineseDesktop : public CloseScript {
protected:
    void SetUp() override
    {
        const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (!QFile::exists(translations + QStringLiteral("/qtbase_zh_CN.qm")))
            SKIP_OR_FAIL_UNDER_CI("Qt's Chinese translations are not installed in " + translations.toStdString()
                                  + " (Debian: qt6-translations-l10n)");
        application.emplace(argc, argv);
        CloseScript::SetUp();
    }

    void TearDown() override
    {
        CloseScript::TearDown();
        window.reset();
        application.reset();
    }

    ScopedVariable locale{"LC_ALL", "zh_CN.UTF-8"};
    ScopedVariable languages{"LANGUAGE", QByteArray()};
    ScopedVariable platform{"QT_QPA_PLATFORM", "offscreen"};
    int argc = 1;
    char name[8] = "vexmora";
    char* argv[2] = {name, nullptr};
    std::optional<VexmoraApplication> application;
};

TEST_F(ChineseDesktop, TheSaveQuestionAndTheSaveDialogSpeakChinese)
{
    Fill(TwoAddresses);
    QStringList questionButtons;
    WatchMessageBoxes([&](QMessageBox& box) {
        for (const QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            questionButtons << box.button(button)->text();
        box.button(QMessageBox::Yes)->click();
    });
    QStringList dialogButtons;
    WatchSaveDialogs([&](QFileDialog& dialog) {
        for (const QAbstractButton* button :
             dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->buttons())
            dialogButtons << button->text();
        dialog.reject();
    });
    EXPECT_FALSE(CloseWindow());
    EXPECT_EQ(questionButtons, (QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)"), QStringLiteral("取消")}));
    EXPECT_EQ(dialogButtons, (QStringList{QStringLiteral("保存(&S)"), QStringLiteral("取消")}));
}

} // namespace
