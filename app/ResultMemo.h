#pragma once

#include "MemoryResultList.h"
#include "ResultList.h"

#include <QPlainTextEdit>
#include <QString>

#include <string_view>

// Shows `bytes`, text of code page 936, as Unicode. Bytes that do not form a
// character of the code page show as U+FFFD; the caller's bytes never change.
QString DecodeCodePage936(std::string_view bytes);

// The control that shows the result list, and the list itself. The list's
// bytes are kept exactly as appended; the control only shows them decoded, so
// what is compared and saved never passes through a conversion.
class ResultMemo final : public QPlainTextEdit, public ResultList {
public:
    explicit ResultMemo(QWidget* parent = nullptr);

    std::string_view WholeText() const override;
    bool Holds(std::string_view address) const override;

    // Adds the line, puts the caret behind it and scrolls it into view.
    void AppendLine(std::string_view line) override;

private:
    MemoryResultList kept;
};
