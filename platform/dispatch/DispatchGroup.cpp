#include "platform/dispatch/DispatchGroup.h"
