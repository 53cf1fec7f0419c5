#pragma once
// Whether an alert shows its texts as typed: each label of the message box is plain text
// with no link to follow, and draws exactly what a plain-text label with the same text
// draws in its place (so "<b>x</b>" shows its angle brackets). Header-only; main thread.

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace qvtest {

inline ::testing::AssertionResult showsItsTextsAsTyped(QMessageBox* alert) {
    if (!alert)
        return ::testing::AssertionFailure() << "no alert";
    alert->ensurePolished();
    if (alert->layout())
        alert->layout()->activate();
    int checked = 0;
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto* label = alert->findChild<QLabel*>(QString::fromLatin1(name));
        if (!label || label->text().isEmpty())
            continue;
        ++checked;
        if (label->textFormat() != Qt::PlainText)
            return ::testing::AssertionFailure() << name << " has text format " << int(label->textFormat());
        if (label->openExternalLinks() || (label->textInteractionFlags() & Qt::LinksAccessibleByMouse))
            return ::testing::AssertionFailure() << name << " follows links";
        QLabel typed(label->parentWidget());
        typed.setTextFormat(Qt::PlainText);
        typed.setWordWrap(label->wordWrap());
        typed.setAlignment(label->alignment());
        typed.setIndent(label->indent());
        typed.setMargin(label->margin());
        typed.setContentsMargins(label->contentsMargins());
        typed.setFont(label->font());
        typed.setPalette(label->palette());
        typed.setText(label->text());
        typed.setGeometry(label->geometry());
        if (label->grab().toImage() != typed.grab().toImage())
            return ::testing::AssertionFailure() << name << " does not draw \"" << label->text().toStdString()
                                                 << "\" as typed";
    }
    if (checked == 0)
        return ::testing::AssertionFailure() << "the alert shows no text";
    return ::testing::AssertionSuccess();
}

} // namespace qvtest
