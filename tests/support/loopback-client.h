// A plain TCP client on 127.0.0.1 for tests of loopback endpoints.
#pragma once

#include <string>

namespace quarvel::test {

// A connected socket, or -1 when the port refuses.
int dial_loopback(int port);

// Everything the server sends until it closes (30 s at most between pieces);
// closes `fd`. Empty: closed without an answer.
std::string read_to_end(int fd);

// Sends `request` (then ends our side when `half_close`) and reads the whole
// answer; "refused" when nothing listens.
std::string ask_loopback(int port, const std::string& request, bool half_close = false);

}  // namespace quarvel::test
