#include "app/QVCrashPromptPresenter.h"

#include <QMessageBox>
#include <QPushButton>

int QVCrashPromptPresenter::runModal(const QString& title, const QString& message, const QStringList& buttons) {
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    QList<QAbstractButton*> added;
    for (const QString& text : buttons) {
        QPushButton* button = box.addButton(text, QMessageBox::ActionRole);
        if (added.isEmpty())
            box.setDefaultButton(button);
        added.append(button);
    }
    box.exec();
    const qsizetype chosen = added.indexOf(box.clickedButton());
    // Closing the box without a button counts as the last one (don't send).
    return firstButtonReturn + int(chosen >= 0 ? chosen : added.size() - 1);
}
