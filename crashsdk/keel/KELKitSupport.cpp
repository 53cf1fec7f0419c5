// The out-of-line parts of the SDK's public kit protocol and exception.

#include "crashsdk/KELException.h"
#include "crashsdk/FLTAlertPresenter.h"
#include "crashsdk/KELKit.h"

KELKit::~KELKit() = default;

// The base answer is nullopt, which a caller can tell from an empty version text.
std::optional<QString> KELKit::kitBuildVersion() const {
    return std::nullopt;
}

bool KELKit::initializeIfNeeded() {
    return false;
}

// std::runtime_error holds the reason as UTF-8 for what(), while reason_ keeps the QString
// unconverted.
KELException::KELException(const QString& reason)
    : std::runtime_error(reason.toStdString()), reason_(reason) {}

KELException::~KELException() = default;

QString KELException::name() const {
    return QStringLiteral("KELException");
}

FLTAlertPresenter::~FLTAlertPresenter() = default;
