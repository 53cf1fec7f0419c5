#pragma once
// One command on an item, offered by the context menu of every grid cell. The actions
// themselves come with the item pages; for now no item has any. Main thread only.

#include "catalogue/QVItem.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QVAction {
public:
    using ActionList = QList<std::shared_ptr<QVAction>>;
    using ActionsCompletion =
        std::function<void(const std::shared_ptr<QVItem>& item, const std::optional<ActionList>& actions)>;

    virtual ~QVAction() = default;
    virtual QString title() const = 0;
    virtual bool isSeparator() const { return false; }
    virtual void runWithCompletion(std::function<void(const std::optional<platform::Error>&)> completion) = 0;

    // The actions of the item, on the main queue; none yet. Nothing with an empty completion.
    static void actionsWithItem(const std::shared_ptr<QVItem>& item, const ActionsCompletion& completion);
};
