#pragma once

#include <QAbstractButton>
#include <QMessageBox>

#include <cstdio>

// Answers the window's boxes in the bench drivers. The save offer that the
// closing window brings gets No: accepting it would cancel the close, and the
// program would never end. Any other box is a failure report, which marks
// `failed`.
inline void AnswerBox(QMessageBox& box, bool& failed)
{
    std::fprintf(stderr, "box: %s\n", box.text().toUtf8().constData());
    if (QAbstractButton* no = box.button(QMessageBox::No)) {
        no->click();
        return;
    }
    failed = true;
    box.accept();
}
