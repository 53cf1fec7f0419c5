#include "platform/dispatch/DispatchQueue.h"
