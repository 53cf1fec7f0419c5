/*
 * Sorts an action's children into all, input and output arguments on first use; each list getter
 * goes through fillCaches() and then returns its own list.
 */
#include "Netvane/UPNPAction.h"

using namespace Qt::StringLiterals;

// The lists are filled once for good, so the first getter call has to come after parsing: with no
// children yet, they stay empty.
void UPNPAction::fillCaches() const {
    std::call_once(m_once, [this] {
        const auto children = this->children();
        if (!children)
            return;
        for (const auto& child : *children) {
            auto argument = std::dynamic_pointer_cast<UPNPArgument>(child);
            if (!argument || argument->nodeName() != u"argument"_s)
                continue;
            // Added before the direction test, so an argument with direction "IN" shows up in this
            // list only.
            m_arguments.append(argument);
            const QString direction = argument->direction();
            if (direction == u"in"_s)
                m_input.append(argument);
            else if (direction == u"out"_s)
                m_output.append(argument);
        }
    });
}

QList<UPNPArgumentPtr> UPNPAction::arguments() const {
    fillCaches();
    return m_arguments;
}

QList<UPNPArgumentPtr> UPNPAction::inputArguments() const {
    fillCaches();
    return m_input;
}

QList<UPNPArgumentPtr> UPNPAction::returnArguments() const {
    fillCaches();
    return m_output;
}

UPNPArgumentPtr UPNPAction::argumentWithName(const QString& name) const {
    for (const auto& argument : arguments())
        if (argument->name() == name)
            return argument;
    return nullptr;
}
