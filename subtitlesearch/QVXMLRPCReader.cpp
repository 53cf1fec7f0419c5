// The response reader: a pull parser whose start, characters and end steps build the
// values with a stack of the open arrays and structs.
#include "subtitlesearch/QVXMLRPCSerializer.h"

#include <QCoreApplication>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// ASCII digits only, unlike QChar::isDigit, which accepts digits of other scripts. The callers
// subtract '0' or narrow to char, which is right only for these ten.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Gives the index of the first non-blank character, or the text's size when there is none, so
// callers check the bound before reading.
qsizetype skipBlanks(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// The leading integer of the text, saturating at the limits of 64 bits; 0 when none.
qint64 integerValue(QStringView text) {
    qsizetype i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    quint64 magnitude = 0;
    // The negative side reaches one further: the smallest qint64 has a magnitude of the maximum
    // plus one.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size() && isDigit(text.at(i)); ++i) {
        const quint64 digit = text.at(i).unicode() - u'0';
        // Tests before multiplying, so the product cannot overflow. With a limit ending in 807, a
        // magnitude of 922337203685477580 still takes the digit 7 but saturates on 8. Once at the
        // limit, the test holds for every further digit and the value stays there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // Negates while still unsigned, where wrapping is defined; negating the smallest value as a
    // qint64 would overflow.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// The leading decimal number of the text; 0 when none, infinite beyond the range.
double doubleValue(QStringView text) {
    qsizetype i = skipBlanks(text);
    // Collects only what std::from_chars accepts, which excludes leading blanks and a plus sign: "
    // +1.5abc" becomes "1.5". The result does not depend on the locale.
    std::string number;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        if (text.at(i++) == u'-')
            number += '-';
    qsizetype digits = 0;
    for (; i < text.size() && isDigit(text.at(i)); ++i, ++digits)
        number += char(text.at(i).unicode());
    if (i < text.size() && text.at(i) == u'.')
        for (number += '.', ++i; i < text.size() && isDigit(text.at(i)); ++i, ++digits)
            number += char(text.at(i).unicode());
    // `digits` counts both sides of the point, so ".5" and "5." are numbers while "." or "-" alone
    // gives 0.
    if (digits == 0)
        return 0;
    bool negativeExponent = false;
    if (i + 1 < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        // The exponent is built apart and joined only once a digit follows: "2e+" stays 2 rather
        // than handing over an incomplete exponent.
        std::string exponent = "e";
        qsizetype j = i + 1;
        if (text.at(j) == u'+' || text.at(j) == u'-') {
            negativeExponent = text.at(j) == u'-';
            exponent += char(text.at(j++).unicode());
        }
        if (j < text.size() && isDigit(text.at(j))) {
            for (; j < text.size() && isDigit(text.at(j)); ++j)
                exponent += char(text.at(j).unicode());
            number += exponent;
        }
    }
    double value = 0;
    // On a range error from_chars leaves `value` untouched, so the result is chosen here: "1e999"
    // gives infinity, "-1e999" minus infinity and "1e-999" zero.
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : (number.front() == '-' ? -INFINITY : INFINITY);
    return value;
}

// True for a leading "Y", "y", "T", "t" or a non-zero digit (after zeros and a sign).
bool booleanValue(QStringView text) {
    qsizetype i = skipBlanks(text);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    // Skipping zeros lets the next character decide: "007" is true, "00" and "-0" are false.
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// Expects start, characters and end in document order. Finished outermost values gather in
// `objects`; open containers wait on the stack. For an array holding the int 7, start("array")
// pushes an entry bound for the top level, end("int") appends 7 to it, and end("array") moves the
// list to `objects`, giving [[7]].
class ResponseBuilder {
public:
    QVariantList objects;
    std::optional<QString> failure;

    void start(QStringView name) {
        // Drops the blanks between tags, so a value's text holds only what follows its own start
        // tag.
        buffer.clear();
        if (name == u"struct")
            push(true);
        else if (name == u"array")
            push(false);
    }

    // Appends because the reader may deliver one text in several pieces; conversion waits for the
    // end tag.
    void characters(QStringView text) { buffer += text; }

    void end(QStringView name) {
        // Values are converted only when their element closes. A "name" is kept aside until the
        // next value or container claims it, and an element that is neither known nor structural
        // fails the whole response.
        if (name == u"i4" || name == u"int")
            appendObject(integerValue(buffer));
        else if (name == u"double")
            appendObject(doubleValue(buffer));
        else if (name == u"string")
            appendObject(buffer);
        else if (name == u"boolean")
            appendObject(booleanValue(buffer));
        else if (name == u"name")
            memberName = buffer;
        else if (name == u"array" || name == u"struct")
            pop(name);
        else if (!isStructural(name))
            cancel(QCoreApplication::translate("QVXMLRPCSerializer", "Can't parse element %1"), name);
    }

private:
    enum class Place { TopLevel, Member, Element, Dropped };
    // One unclosed container. Only `map` or `list` is filled, according to `isMap`; `place` and
    // `key` tell where the container itself goes in its parent.
    struct Open {
        bool isMap;
        QVariantMap map;
        QVariantList list;
        Place place;
        QString key;
    };

    // Wrappers whose end tag builds nothing. As "fault" is one of them, its struct ends up in
    // `objects` like any other value, and the caller has to tell it apart.
    static bool isStructural(QStringView name) {
        for (QStringView known : {u"methodResponse", u"fault", u"value", u"data", u"member", u"param", u"params"})
            if (name == known)
                return true;
        return false;
    }

    void cancel(const QString& format, QStringView name) {
        // Keeps the first failure, the one nearest the cause.
        if (!failure)
            failure = format.arg(name);
    }

    // Where a value goes now: the top level, a member of the open struct (using up the
    // member name), the end of the open array, or nowhere.
    std::pair<Place, QString> placement() {
        if (stack.empty())
            return {Place::TopLevel, {}};
        Open& top = stack.back();
        if (top.isMap && memberName) {
            QString key = *memberName;
            memberName.reset();
            return {Place::Member, key};
        }
        return {top.isMap ? Place::Dropped : Place::Element, {}};
    }

    void place(const QVariant& value, Place where, const QString& key) {
        switch (where) {
        case Place::TopLevel:
            objects.append(value);
            break;
        case Place::Member:
            // A repeated member name replaces the earlier value.
            stack.back().map.insert(key, value);
            break;
        case Place::Element:
            stack.back().list.append(value);
            break;
        case Place::Dropped:
            break;
        }
    }

    void appendObject(const QVariant& value) {
        const auto [where, key] = placement();
        place(value, where, key);
    }

    // A container is placed when it closes, where it was opened.
    void push(bool isMap) {
        // The place is taken at opening because it uses up the member name. If struct "a" contains
        // a member "b", waiting until the close would lose "a", since "b" has by then overwritten
        // it.
        auto [where, key] = placement();
        stack.push_back({isMap, {}, {}, where, std::move(key)});
    }

    void pop(QStringView name) {
        if (stack.empty()) {
            cancel(QCoreApplication::translate("QVXMLRPCSerializer", "Can't pop %1, no elements in the stack"), name);
            return;
        }
        // Removed from the stack before being placed, so that stack.back() in place() is the
        // parent and not the container itself.
        Open open = std::move(stack.back());
        stack.pop_back();
        place(open.isMap ? QVariant(open.map) : QVariant(open.list), open.place, open.key);
    }

    std::vector<Open> stack;
    std::optional<QString> memberName;
    QString buffer;
};

platform::Error serializerError(const QString& message) {
    return platform::Error::withDescription(QVXMLRPCSerializerErrorDomain, 0, message);
}

} // namespace

std::optional<QVariantList> QVXMLRPCSerializer::XMLRPCObjectsWithData(const QByteArray& data,
                                                                      std::optional<platform::Error>* error) {
    // `error` may be null; nullopt alone then tells of the failure.
    const auto fail = [error](platform::Error failure) -> std::optional<QVariantList> {
        if (error)
            *error = std::move(failure);
        return std::nullopt;
    };
    if (data.size() > MaximumResponseSize)
        return fail(serializerError(u"The response is too large."_s));
    QXmlStreamReader reader(data);
    ResponseBuilder builder;
    int depth = 0;
    // atEnd() is also true after a parse error, so malformed data ends the loop and is reported
    // below.
    while (!reader.atEnd() && !builder.failure) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Counts every element, not just containers: an array directly inside another adds
            // three levels, "data", "value" and "array". The limit also bounds the nesting of the
            // values built.
            if (++depth > MaximumDepth)
                return fail(serializerError(u"The response nests too deeply."_s));
            builder.start(reader.name());
            break;
        case QXmlStreamReader::Characters:
            builder.characters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            builder.end(reader.name());
            break;
        case QXmlStreamReader::DTD:
            // Entity declarations could expand without end; responses never need one.
            return fail(serializerError(u"Document type declarations are not accepted."_s));
        default:
            break;
        }
    }
    if (builder.failure)
        return fail(serializerError(*builder.failure));
    // Truncated data ends up here too, and the values completed before the error are discarded
    // rather than returned as a partial answer.
    if (reader.hasError())
        return fail(platform::Error::withDescription(u"NSXMLParserErrorDomain"_s, int(reader.error()),
                                                     reader.errorString()));
    return builder.objects;
}
