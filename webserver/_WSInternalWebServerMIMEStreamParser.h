#pragma once
// An incremental parser of "multipart/form-data" (and nested "multipart/mixed") bodies.
// File parts stream to private temporary files; only in-memory fields, the current header
// block and a short tail are held, within a byte budget shared with nested parsers.
// Belongs to one request and is called from its connection's queue only.

#include "webserver/_WSInternalWebServerMultiPart.h"

#include <QList>

#include <memory>

class _WSInternalWebServerMIMEStreamParser {
public:
    // Bytes that a form may keep in memory, shared by a parser and its nested parsers.
    struct Budget {
        quint64 limit = UINT64_MAX;
        quint64 used = 0;
        bool exceeded = false;
    };

    // Nothing when the boundary is empty or not ASCII.
    static std::unique_ptr<_WSInternalWebServerMIMEStreamParser>
    create(const QString& boundary, const std::optional<QString>& defaultControlName,
           QList<_WSInternalWebServerMultiPartArgumentPtr>* arguments,
           QList<_WSInternalWebServerMultiPartFilePtr>* files, Budget* budget, int depth = 0);
    ~_WSInternalWebServerMIMEStreamParser();

    // False when the body is malformed, a file could not be written, or the budget ran out.
    [[nodiscard]] bool appendBytes(const QByteArray& bytes);
    bool isAtEnd() const { return m_state == State::End; }

private:
    enum class State { Unset, Start, Headers, Content, End };

    _WSInternalWebServerMIMEStreamParser() = default;
    bool parse();
    bool parseHeaders(qsizetype end);
    bool finishPart(qsizetype boundaryPosition);
    bool flushTail();
    bool writeToFile(const char* bytes, qsizetype length);
    void discardFile();
    bool withinBudget();

    QByteArray m_boundary;
    std::optional<QString> m_defaultControlName;
    State m_state = State::Unset;
    QByteArray m_data;
    qsizetype m_scanFrom = 0;
    QList<_WSInternalWebServerMultiPartArgumentPtr>* m_arguments = nullptr;
    QList<_WSInternalWebServerMultiPartFilePtr>* m_files = nullptr;
    Budget* m_budget = nullptr;
    int m_depth = 0;

    std::optional<QString> m_controlName;
    std::optional<QString> m_fileName;
    std::optional<QString> m_contentType;
    std::optional<QString> m_tmpPath;
    int m_tmpFile = -1;
    std::unique_ptr<_WSInternalWebServerMIMEStreamParser> m_subParser;
};
