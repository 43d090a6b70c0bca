// Serves one connection's worth of bytes in memory, for fuzzing the transport: the same reading,
// limits and answers as a plain-HTTP connection of a Server, without sockets or threads.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"
#include "http/server.h"

namespace emberslate::http {

// Feeds `raw` as everything a client sent on one plain-HTTP connection, followed by the end of
// its input, and gives every byte the server wrote back, answers in order. The handler runs
// inline on the calling thread; requests come from "192.0.2.1:49152". Time limits do not apply
// (nothing waits: the input is all there), and neither do the connection caps. The certificate
// option is ignored.
std::string ServeBytes(const Handler& handler, const ServerOptions& options, std::string_view raw);

}  // namespace emberslate::http
