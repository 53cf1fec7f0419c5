#include "platform/dispatch/DispatchSemaphore.h"
