/*
 * Gives an error its display text, falling back to the form "(D error 7.)" for domain D, code 7.
 */
#include "crashsdk/base/KELError.h"

using namespace Qt::StringLiterals;

QString KELError::localizedDescription() const {
    const QString described = userInfo.value(u"NSLocalizedDescription"_s).toString();
    if (!described.isEmpty())
        return described;
    return u"The operation couldn't be completed. (%1 error %2.)"_s.arg(domain).arg(code);
}
