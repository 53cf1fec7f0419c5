// The readers under fuzzing never send a request; a request reaching here is a fault.

#include "torrents/tk/TKURLTask.h"

#include <cstdlib>

std::shared_ptr<TKDataTask> TKURLTask::dataTaskWithURL(const QUrl&, Handler) {
    std::abort();
}
