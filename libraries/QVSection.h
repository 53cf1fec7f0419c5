#pragma once
// One section of a library group: an identifier and a title. An immutable value,
// safe to share between threads.

#include <QString>

#include <memory>

class QVSection {
public:
    QVSection(QString sectionId, QString title) : m_sectionId(std::move(sectionId)), m_title(std::move(title)) {}

    [[nodiscard]] static std::shared_ptr<QVSection> sectionWithId(const QString& sectionId, const QString& title) {
        return std::make_shared<QVSection>(sectionId, title);
    }

    const QString& sectionId() const { return m_sectionId; }
    const QString& title() const { return m_title; }

private:
    QString m_sectionId;
    QString m_title;
};
