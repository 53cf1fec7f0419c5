#pragma once
// The capture's three serial queues, made once by the context's start-up.

#include "crashsdk/base/KELQueue.h"

#include <memory>

kel::DispatchQueue& FLTLoggingQueue();      // "com.faultline.mac.logging"
kel::DispatchQueue& FLTBinaryImagesQueue(); // "com.faultline.mac.binary-images"
kel::DispatchQueue& FLTExceptionQueue();    // "com.faultline.mac.exception"
std::shared_ptr<kel::DispatchQueue> FLTBinaryImagesQueuePointer();
