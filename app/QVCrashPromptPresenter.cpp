#include "app/QVCrashPromptPresenter.h"

#include "widgets/QVAlert.h"

#include <QPushButton>

int QVCrashPromptPresenter::runModal(const QString& title, const QString& message, const QStringList& buttons) {
    // The texts come from the crash service's settings: plain text, as every alert.
    QVAlert box(title, message, nullptr, buttons.value(0));
    box.setObjectName(QStringLiteral("crashPrompt"));
    box.setWindowTitle(title);
    // Every button stands in the kit's order: the default one too.
    QPushButton* first = box.defaultButton();
    box.removeButton(first);
    box.addButton(first, QMessageBox::ActionRole);
    box.setDefaultButton(first);
    QList<QAbstractButton*> added{first};
    for (const QString& text : buttons.mid(1))
        added.append(box.addButton(text, QMessageBox::ActionRole));
    box.exec();
    const qsizetype chosen = added.indexOf(box.clickedButton());
    // Closing the box without a button counts as the last one (don't send).
    return firstButtonReturn + int(chosen >= 0 ? chosen : added.size() - 1);
}
