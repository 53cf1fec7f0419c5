/*
 * Turns the carried DER roots into certificates and answers TLS challenges with them. The
 * process-wide list is parsed on first use and can be given to a pinner, which offers its whole
 * list as anchors or cancels.
 */
#include "crashsdk/network/KELCertificatePinner.h"

KELCertificatePinner::KELCertificatePinner(QList<QSslCertificate> certificates)
    : certificates_(std::move(certificates)) {}

std::optional<QSslCertificate> KELCertificatePinner::createCertificationWithData(const uchar* bytes, qsizetype length) {
    // A negative length must stop here: QByteArray would take it as a request to search for a
    // terminating zero.
    if (!bytes || length <= 0)
        return std::nullopt;
    const QSslCertificate certificate(QByteArray(reinterpret_cast<const char*>(bytes), length), QSsl::Der);
    if (certificate.isNull())
        return std::nullopt;
    return certificate;
}

KELChallengeAnswer KELCertificatePinner::handleChallenge(const KELAuthenticationChallenge& challenge) const {
    if (!challenge.hasServerTrust || certificates_.isEmpty())
        return {KELChallengeDisposition::CancelAuthenticationChallenge, {}};
    return {KELChallengeDisposition::UseCredential, certificates_};
}

const QList<QSslCertificate>& KELSDKPinnedCertificates() {
    static const QList<QSslCertificate> certificates = [] {
        QList<QSslCertificate> made;
        for (int i = 0; i < kelPinnedRootCount; ++i) {
            // An entry that does not parse is left out, so three entries with one unreadable give
            // a list of two.
            if (auto certificate =
                    KELCertificatePinner::createCertificationWithData(kelPinnedRoots[i].der, kelPinnedRoots[i].length))
                made.append(*certificate);
        }
        return made;
    }();
    return certificates;
}
