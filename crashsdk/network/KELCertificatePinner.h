#pragma once
// Certificate pinning: the kit accepts a TLS server only when its chain leads to one of the
// roots it carries. The handshake itself is verified with the pinned roots as its only
// anchors (the system's roots are not consulted), so answering a challenge means handing
// the handshake those anchors; a pinner without roots refuses every server.
// Immutable after creation; any thread.

#include "crashsdk/network/FLTURLSession.h"

#include <QList>
#include <QSslCertificate>

#include <optional>

class KELCertificatePinner {
public:
    explicit KELCertificatePinner(QList<QSslCertificate> certificates);

    // A certificate from DER bytes, or nothing when they are not one.
    static std::optional<QSslCertificate> createCertificationWithData(const uchar* bytes, qsizetype length);

    [[nodiscard]] const QList<QSslCertificate>& certificates() const { return certificates_; }
    // Use the pinned roots as the only anchors, or cancel (no server trust, or no roots).
    [[nodiscard]] KELChallengeAnswer handleChallenge(const KELAuthenticationChallenge& challenge) const;

private:
    QList<QSslCertificate> certificates_;
};

// The roots the kit pins, made once per process, in their fixed order. Only the roots that
// Debian ships are carried (see scripts/make-crashsdk-roots.sh).
const QList<QSslCertificate>& KELSDKPinnedCertificates();

// The DER bytes of the carried roots (generated).
struct KELPinnedRoot {
    const char* name;
    const uchar* der;
    qsizetype length;
};
extern const KELPinnedRoot kelPinnedRoots[];
extern const int kelPinnedRootCount;
