#pragma once
// Tests against real UPnP peers and real multicast run inside private network namespaces
// (tests/Netvane/upnp-namespace.sh), never on the machine's network: outside them, a test
// hands itself over to a run of the same executable inside them and reports how that went.
//
//   TEST(Suite, Name) {
//       QV_RUN_IN_UPNP_NAMESPACES(true)   // true: with gmediarender and minidlna as peers
//       ...                               // runs inside the namespaces only
//   }

#include <QStringList>

namespace qvtest {

bool insideUPnPNamespace();
// Runs the current test again inside the namespaces; a skip when they cannot be had here.
// `extraScriptArguments` go to the script before the command (as "--media-count 500").
void handOverToUPnPNamespace(bool peers, const QStringList& extraScriptArguments = {});
// Established TCP connections to a local port of this network namespace (-1 when
// /proc/net/tcp cannot be read): how a test sees that a peer's connection has closed.
int establishedConnectionsTo(quint16 port);

} // namespace qvtest

#define QV_RUN_IN_UPNP_NAMESPACES(peers)                                                                               \
    if (!::qvtest::insideUPnPNamespace()) {                                                                            \
        ::qvtest::handOverToUPnPNamespace(peers);                                                                      \
        return;                                                                                                        \
    }
