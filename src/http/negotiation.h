// What a request's headers say about the body it would like: the content codings it accepts
// (Accept-Encoding) and the bodies it already holds (If-None-Match).
#pragma once

#include <string_view>

#include "http/message.h"

namespace emberslate::http {

// Whether the request accepts content coding `coding` ("gzip", "br"): named in an Accept-Encoding
// field with a weight above zero, or not named while "*" is. A name with "q=0" refuses the coding
// even when "*" accepts everything else; "x-gzip" counts as "gzip". Without the field nothing
// but the bytes as they are is accepted.
bool AcceptsCoding(const Headers& headers, std::string_view coding);

// Whether the request's If-None-Match fields name `etag` (a quoted strong tag, `"abc"`) or are
// "*": the body the request would get is the one it holds, so a GET is answered 304. Weak tags
// (W/"abc") match their strong twin, as the field's comparison asks.
bool NotModified(const Headers& headers, std::string_view etag);

}  // namespace emberslate::http
