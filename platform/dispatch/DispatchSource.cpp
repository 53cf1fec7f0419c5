#include "platform/dispatch/DispatchSource.h"
