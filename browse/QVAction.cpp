#include "browse/QVAction.h"

#include "platform/dispatch/DispatchQueue.h"

void QVAction::actionsWithItem(const std::shared_ptr<QVItem>& item, const ActionsCompletion& completion) {
    if (!completion)
        return;
    platform::dispatchAsyncMain([item, completion] { completion(item, std::nullopt); });
}
