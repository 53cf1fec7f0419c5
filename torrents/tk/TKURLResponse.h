#pragma once
// What a finished request of the kit tells about the answer: the shared session's
// response (the URL that answered, the HTTP status, the header fields).

#include "platform/urlsession/URLResponse.h"

using TKURLResponse = platform::URLResponse;
