// A caller of a server under test: a plain TCP client on the loopback
// interface, 127.0.0.1 or ::1, never any other address.
#ifndef TARN_TESTS_SUPPORT_LOOPBACK_CALLER_H_
#define TARN_TESTS_SUPPORT_LOOPBACK_CALLER_H_

#include <cstdint>

// The connected socket (close-on-exec), or -1 when nobody listens on `port`.
int ConnectLoopback(uint16_t port, bool ipv6 = false);

#endif  // TARN_TESTS_SUPPORT_LOOPBACK_CALLER_H_
