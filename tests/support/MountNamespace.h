#pragma once
// Tests that mount file systems run inside a private mount namespace, never on the
// machine's own table: outside it, a test hands itself over to a run of the same
// executable under `unshare --mount` and reports how that went (a skip where private
// namespaces cannot be had, as for a user who is not root).
//
//   TEST(Suite, Name) {
//       QV_RUN_IN_MOUNT_NAMESPACE()
//       ...                               // runs inside the namespace only
//   }

namespace qvtest {

bool insideMountNamespace();
void handOverToMountNamespace();

} // namespace qvtest

#define QV_RUN_IN_MOUNT_NAMESPACE()                                                                                    \
    if (!::qvtest::insideMountNamespace()) {                                                                           \
        ::qvtest::handOverToMountNamespace();                                                                          \
        return;                                                                                                        \
    }
