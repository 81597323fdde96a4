#pragma once

// The fixture of the save-on-close tests: a shown main window, an empty
// folder, and a script that answers the window's boxes and file dialogs.

#include "MessageBoxes.h"
#include "SaveDialog.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline const std::string TwoAddresses = "mms://a.example/x.wmv\r\nmms://\xC4\xE3\xBA\xC3/a.wmv\r\n";

inline std::string ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

inline mode_t ModeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 07777;
}

inline void WriteAll(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// A message box as it was shown.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    std::vector<QMessageBox::StandardButton> buttonsLeftToRight;
};

inline std::vector<QMessageBox::StandardButton> ButtonsLeftToRight(const QMessageBox& box)
{
    QList<QAbstractButton*> buttons = box.buttons();
    std::sort(buttons.begin(), buttons.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    std::vector<QMessageBox::StandardButton> order;
    for (QAbstractButton* button : buttons)
        order.push_back(box.standardButton(button));
    return order;
}

// The file dialog keeps its last folder in the user's Qt settings; the tests
// keep theirs apart, so that they neither read nor change the user's.
inline void KeepDialogSettingsApart()
{
    static QTemporaryDir configuration;
    static const bool set = qputenv("XDG_CONFIG_HOME", configuration.path().toLocal8Bit());
    ASSERT_TRUE(set);
}

// Plays the user: answers each box with the next scripted button and each
// file dialog with the next scripted name (typed into the name box) or a
// cancel, and records what it saw.
class CloseScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeepDialogSettingsApart();
        ASSERT_TRUE(folder.isValid());
        WatchMessageBoxes([this](QMessageBox& box) { Answer(box); });
        WatchSaveDialogs([this](QFileDialog& dialog) { Answer(dialog); });
        NewWindow();
    }

    void TearDown() override
    {
        WatchMessageBoxes({});
        WatchSaveDialogs({});
        ExpectScriptPlayed();
        Form1 = nullptr;
    }

    // A fresh window with an empty list, an empty folder and nothing seen yet,
    // for each row of a table.
    void NewWindow()
    {
        ExpectScriptPlayed();
        boxes.clear();
        dialogStarts.clear();
        for (const QString& file : FolderEntries())
            QFile::remove(InFolder(file));
        window = std::make_unique<TForm1>();
        Form1 = window.get();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void ExpectScriptPlayed()
    {
        EXPECT_TRUE(boxAnswers.empty()) << "a scripted box was never shown";
        EXPECT_TRUE(dialogAnswers.empty()) << "a scripted file dialog was never shown";
        boxAnswers.clear();
        dialogAnswers.clear();
    }

    void Answer(QMessageBox& box)
    {
        boxes.push_back({box.text(), box.windowTitle(), box.icon(), ButtonsLeftToRight(box)});
        if (boxAnswers.empty()) {
            ADD_FAILURE() << "unexpected box: " << box.text().toStdString();
            box.reject();
            return;
        }
        const QMessageBox::StandardButton answer = boxAnswers.front();
        boxAnswers.pop_front();
        box.button(answer)->click();
    }

    void Answer(QFileDialog& dialog)
    {
        dialogStarts.push_back(dialog.selectedFiles().value(0));
        if (dialogAnswers.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            dialog.reject();
            return;
        }
        const std::optional<QString> answer = dialogAnswers.front();
        dialogAnswers.pop_front();
        if (!answer) {
            dialog.reject();
            return;
        }
        QLineEdit* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(*answer);
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog refused " << answer->toStdString();
            dialog.reject();
        }
    }

    void Fill(const std::string& wholeText)
    {
        std::string::size_type start = 0;
        while (start < wholeText.size()) {
            const std::string::size_type end = wholeText.find("\r\n", start);
            window->Results().AppendLine(std::string_view(wholeText).substr(start, end - start));
            start = end + 2;
        }
        ASSERT_EQ(window->Results().WholeText(), wholeText);
    }

    QString InFolder(const QString& name) const { return folder.filePath(name); }

    QStringList FolderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                             QDir::Name);
    }

    // Closes as the close box does; true when the window closed.
    bool CloseWindow()
    {
        const bool closed = window->close();
        EXPECT_EQ(window->isVisible(), !closed);
        return closed;
    }

    QTemporaryDir folder;
    std::unique_ptr<TForm1> window;
    std::deque<QMessageBox::StandardButton> boxAnswers;
    std::deque<std::optional<QString>> dialogAnswers;
    std::vector<SeenBox> boxes;
    std::vector<QString> dialogStarts;
};

inline const QString Question = QStringLiteral("是否保存结果?");
inline const QString SaveError = QStringLiteral("保存文件错误!");
