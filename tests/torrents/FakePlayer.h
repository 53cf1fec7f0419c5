#pragma once
// A player that records the corner texts it is shown and answers its chooser as told.
// Main thread only.

#include "catalogue/QVFileProtocol.h"
#include "tests/support/SilentPlayer.h"

#include <QStringList>

#include <optional>

class FakePlayer : public qvtest::SilentPlayer {
public:
    // The chooser's answer: an index into the items, or nothing for "closed without a choice".
    std::optional<int> choice;
    QList<std::optional<QString>> cornerTexts;
    QStringList chooserNames;
    int chooserCalls = 0;

    void setCornerText(const std::optional<QString>& text) override { cornerTexts.append(text); }
    void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) override {
        ++chooserCalls;
        chooserNames.clear();
        for (const QVariant& item : items) {
            const auto file = item.value<std::shared_ptr<QVFileProtocol>>();
            chooserNames << (file ? file->basename() : QString());
        }
        completion(choice && *choice < items.size() ? items.at(*choice) : QVariant());
    }
};
