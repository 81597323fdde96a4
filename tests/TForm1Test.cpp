#include "Unit1.h"

#include "ResultMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class TForm1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TForm1>();
        Form1 = window.get();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override { Form1 = nullptr; }

    std::unique_ptr<TForm1> window;
};

struct Place {
    const char* name;
    const char* parent;
    QRect geometry;
};

// Finds each control by its object name in the layout.
void ExpectPlaces(const QWidget& window, std::initializer_list<Place> places)
{
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const QWidget* widget = window.findChild<QWidget*>(QString::fromLatin1(place.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(place.parent));
        EXPECT_EQ(widget->geometry(), place.geometry);
    }
}

TEST_F(TForm1Test, OpensWithTheStoredPlacesAndSizes)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(window->pos(), QPoint(351, 135));
    EXPECT_EQ(window->size(), QSize(450, 338));
    const std::initializer_list<Place> places = {
        {"Panel1", "Form1", {0, 0, 450, 338}},
        {"Panel3", "Panel1", {0, 0, 450, 89}},
        {"Panel2", "Panel1", {0, 89, 450, 230}},
        {"StatusBar1", "Panel1", {0, 319, 450, 19}},
        {"Memo2", "Panel2", {0, 0, 450, 230}},
        {"Image1", "Panel3", {0, -16, 98, 108}},
        {"RichEdit1", "Panel3", {104, 0, 217, 89}},
        {"Button1", "Panel3", {352, 0, 75, 25}},
        {"Button2", "Panel3", {352, 32, 75, 25}},
        {"Button3", "Panel3", {352, 64, 75, 25}},
    };
    ExpectPlaces(*window, places);
    EXPECT_EQ(window->StatusPanel1->width(), 220);
    EXPECT_EQ(window->Image1->pixmap().size(), QSize(98, 108));
}

TEST_F(TForm1Test, ResizingGivesEveryChangeToTheList)
{
    for (const QSize size : {QSize(640, 500), QSize(300, 200), QSize(450, 338)}) {
        SCOPED_TRACE(size.width() * 1000 + size.height());
        window->resize(size);
        QCoreApplication::processEvents();
        const int listHeight = size.height() - 89 - 19;
        ExpectPlaces(*window,
                     {
                         {"Panel3", "Panel1", {0, 0, size.width(), 89}},
                         {"Panel2", "Panel1", {0, 89, size.width(), listHeight}},
                         {"StatusBar1", "Panel1", {0, 89 + listHeight, size.width(), 19}},
                         {"Memo2", "Panel2", {0, 0, size.width(), listHeight}},
                         {"RichEdit1", "Panel3", {104, 0, 217, 89}},
                         {"Button3", "Panel3", {352, 64, 75, 25}},
                     });
        EXPECT_EQ(window->StatusPanel1->width(), 220);
        // The second hint reaches to the size grip at the right end.
        EXPECT_GT(window->StatusPanel2->geometry().right(), size.width() - 30);
    }
}

TEST_F(TForm1Test, HasNoSizeLimitsAndNoMaximiseButton)
{
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(window->minimumSize(), QSize(0, 0));
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST_F(TForm1Test, ShowsTheStoredTextsExactly)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QuorvinV1.0----------开发:Mervath(2004.4)"));
    EXPECT_EQ(window->Button1->text(), QStringLiteral("启动"));
    EXPECT_EQ(window->Button2->text(), QStringLiteral("停止"));
    EXPECT_EQ(window->Button3->text(), QStringLiteral("退出"));
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("得到影片地址后,可用\"影音传送带\"下载"));
    EXPECT_EQ(window->StatusPanel1->text().size(), 19);
    EXPECT_EQ(window->StatusPanel2->text(), QStringLiteral("部分网站在关闭播放器时出现影片地址"));
    const QStringList note = window->RichEdit1->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(note, QStringList({
                        QStringLiteral("    本软件系统资源占用很低。在使"),
                        QStringLiteral(" 用时注意："),
                        QStringLiteral(" 当启动后有数据包时反应较快，没"),
                        QStringLiteral(" 有数据包收到时可能反应迟钝有延"),
                        QStringLiteral(" 迟，这属正常现象。"),
                    }));
    for (const QPushButton* button : {window->Button1, window->Button2, window->Button3}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
        EXPECT_TRUE(button->isEnabled());
    }
}

TEST_F(TForm1Test, FocusStartsInTheListAndTabRunsThroughTheButtons)
{
    EXPECT_EQ(QApplication::focusWidget(), window->Memo2);
    const QWidget* expected[] = {window->Button1, window->Button2, window->Button3, window->Memo2,
                                 window->Button1};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window->Memo2);
}

TEST_F(TForm1Test, TheNoteTakesNoFocusYetShowsRedOnYellow)
{
    EXPECT_FALSE(window->RichEdit1->isEnabled());
    window->RichEdit1->setFocus();
    EXPECT_NE(QApplication::focusWidget(), window->RichEdit1);

    const QImage note = window->RichEdit1->grab().toImage();
    EXPECT_EQ(note.pixelColor(note.width() - 1, note.height() - 1), QColor(255, 255, 0));
    int red = 0;
    for (int y = 0; y < note.height(); ++y)
        for (int x = 0; x < note.width(); ++x)
            red += note.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 50) << "the note's text is drawn greyed out";
}

TEST_F(TForm1Test, TheListCanBeCopiedButNotEdited)
{
    ResultMemo* memo = window->Memo2;
    EXPECT_EQ(&window->Results(), static_cast<ResultList*>(memo));
    window->Results().AppendLine("mms://h/\xD6\xD0.wmv");
    QTest::keyClicks(memo, QStringLiteral("typed"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClick(memo, Qt::Key_Return);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("mms://h/中.wmv"));
    EXPECT_EQ(window->Results().WholeText(), "mms://h/\xD6\xD0.wmv\r\n");

    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mms://h/中.wmv"));
}

TEST_F(TForm1Test, LongAddressesStayOnOneLine)
{
    window->Results().AppendLine("mms://h/" + std::string(300, 'x') + ".wmv");
    QCoreApplication::processEvents();
    EXPECT_EQ(window->Memo2->document()->lineCount(), 1);
    EXPECT_TRUE(window->Memo2->horizontalScrollBar()->isVisible());
    EXPECT_GT(window->Memo2->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(window->Memo2->verticalScrollBar()->isVisible());
}

TEST_F(TForm1Test, StartsIdleWithTheTimerOff)
{
    EXPECT_FALSE(window->Capturing);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 1);
    EXPECT_EQ(window->SaveDialog1->parent(), window.get());
    EXPECT_FALSE(window->SaveDialog1->isVisible());
    EXPECT_TRUE(window->Results().WholeText().empty());
    EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(TForm1Test, ExitButtonClosesLikeTheCloseBox)
{
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(window->Button3, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

// Leaves a picture of the window as it first appears beside the test program,
// for anyone to look at.
TEST_F(TForm1Test, WritesAPictureOfTheWindow)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/window.png");
    ASSERT_TRUE(window->grab().save(path));
    EXPECT_FALSE(QImage(path).isNull());
}

} // namespace
